// How much the raw TCP loader takes per read, against an in-process peer.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/Client/UrlLoader/TcpUrlLoader.h"

namespace QVLib::Network::Client {
namespace {

using boost::asio::ip::tcp;
using QVTest::RecordingDelegate;

// A raw TCP loader connected to a camera socket of the test.
class TcpLoaderReadSizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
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
    std::shared_ptr<AsioUrlLoaderFactory> loaders = std::make_shared<AsioUrlLoaderFactory>(io);
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    IUrlLoaderPtr loader;
};

// Interleaved RTSP frames worth one 1080p picture, all arrived before the
// loader reads: one read takes them, not one read per few kilobytes.
TEST_F(TcpLoaderReadSizeTest, APictureThatHasArrivedIsTakenInOneRead) {
    // Written while the loader's I/O context does not run: all of it waits
    // in the loader's socket when the read comes.
    const std::string picture(48 * 1024, 'p');
    boost::asio::write(camera, boost::asio::buffer(picture));
    ASSERT_TRUE(
        QVTest::runUntil(*io, [&] { return loader->getReceivedData()->getSize() >= picture.size(); }));
    EXPECT_EQ(delegate->count("data"), 1);
}

// With a low-water mark the loader hears of nothing until that many bytes
// wait, then takes them in one read; set back to one byte, a few bytes come
// through again.
TEST_F(TcpLoaderReadSizeTest, LowWaterMarkHoldsSmallPiecesBack) {
    loader->setReceiveLowWater(4096);

    boost::asio::write(camera, boost::asio::buffer(std::string(100, 'a')));
    io->restart();
    io->run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->count("data"), 0);
    boost::asio::write(camera, boost::asio::buffer(std::string(4000, 'b')));
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return delegate->count("data") >= 1; }));
    EXPECT_EQ(delegate->count("data"), 1);
    EXPECT_EQ(loader->getReceivedData()->getSize(), 4100u);

    loader->setReceiveLowWater(1);
    boost::asio::write(camera, boost::asio::buffer(std::string(10, 'c')));
    ASSERT_TRUE(QVTest::runUntil(*io, [&] { return loader->getReceivedData()->getSize() == 4110u; }));
}

}  // namespace
}  // namespace QVLib::Network::Client
