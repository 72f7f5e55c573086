// How much the raw TCP loader takes per read, against an in-process peer.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/Client/UrlLoader/TcpUrlLoader.h"
#include "QVLib/Util/CircularBuffer.h"

namespace QVLib::Network::Client {
namespace {

using boost::asio::ip::tcp;
using QVTest::RecordingDelegate;

// A loader connected to an in-process camera socket.
class TcpLoaderReadSizeTest : public ::testing::Test {
  protected:
    void connect() {
        acceptor.async_accept(camera, [](const boost::system::error_code&) {});
        loader =
            loaders->createTcpLoader(delegate, "127.0.0.1", acceptor.local_endpoint().port(), 0, 1, nullptr);
        ASSERT_TRUE(
            QVTest::runUntil(*io, [&] { return delegate->count("connected") == 1 && camera.is_open(); }));
    }
    void TearDown() override {
        if (loader) loader->close();
        QVTest::drain(*io);
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    tcp::acceptor acceptor{*io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    tcp::socket camera{*io};
    std::shared_ptr<AsioUrlLoaderFactory> loaders =
        std::make_shared<AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader;
};

// Interleaved RTSP frames worth one 1080p picture, all arrived before the
// loader reads: one read takes them, not one read per few kilobytes.
TEST_F(TcpLoaderReadSizeTest, APictureThatHasArrivedIsTakenInOneRead) {
    ASSERT_NO_FATAL_FAILURE(connect());

    // Written while the loader's I/O context does not run: all of it waits
    // in the loader's socket when the read comes.
    const std::string picture(48 * 1024, 'p');
    boost::asio::write(camera, boost::asio::buffer(picture));
    ASSERT_TRUE(
        QVTest::runUntil(*io, [&] { return loader->getReceivedData()->getSize() >= picture.size(); }));
    EXPECT_EQ(delegate->count("data"), 1);
}

// A reader that consumes every picture gets the whole buffer for the next
// read: the second picture is not cut into the room left behind the first.
TEST_F(TcpLoaderReadSizeTest, EachReadAfterAConsumedPictureHasTheWholeBuffer) {
    uint64_t taken = 0;
    delegate->onData = [&taken](const IUrlLoaderPtr& loader) {
        QVLib::CircularBuffer* buffer = loader->getReceivedData();
        taken += buffer->getSize();
        buffer->consume(buffer->getSize());
    };
    ASSERT_NO_FATAL_FAILURE(connect());

    const std::string first(48 * 1024, 'p');
    boost::asio::write(camera, boost::asio::buffer(first));
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return taken >= first.size(); }));
    const std::string second(56 * 1024, 'q');
    boost::asio::write(camera, boost::asio::buffer(second));
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return taken >= first.size() + second.size(); }));
    EXPECT_EQ(delegate->count("data"), 2);
}

// With a low watermark, packets written one by one wake the reader once the
// mark is reached, in one read; what is left below the mark when the peer
// closes still arrives before the end.
TEST_F(TcpLoaderReadSizeTest, ALowWatermarkGathersSmallWritesAndTheEndStillWakes) {
    ASSERT_NO_FATAL_FAILURE(connect());

    constexpr int kPacketBytes = 1400;
    constexpr int kPackets = 12;
    ASSERT_EQ(loader->setReceiveLowWatermark(kPacketBytes * kPackets), 0);
    const std::string packet(kPacketBytes, 'r');
    for (int i = 0; i < kPackets - 1; ++i) {
        boost::asio::write(camera, boost::asio::buffer(packet));
        io->restart();
        io->poll();
    }
    // Loopback data is queued by the time write returns: below the mark
    // nothing has woken the reader.
    EXPECT_EQ(delegate->count("data"), 0);
    boost::asio::write(camera, boost::asio::buffer(packet));
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return delegate->count("data") == 1; }));
    EXPECT_EQ(loader->getReceivedData()->getSize(), static_cast<uint64_t>(kPacketBytes * kPackets));

    const std::string tail(100, 't');
    boost::asio::write(camera, boost::asio::buffer(tail));
    camera.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return delegate->count("complete") == 1; }));
    EXPECT_EQ(loader->getReceivedData()->getSize(),
              static_cast<uint64_t>(kPacketBytes * kPackets) + tail.size());

    loader->close();
    EXPECT_EQ(loader->setReceiveLowWatermark(1), -1);
}

}  // namespace
}  // namespace QVLib::Network::Client
