#include "QVLib/Network/RTP/UdpSocket.h"

#include <gtest/gtest.h>

#include "QVLib/Network/RTP/RtpTestSupport.h"

namespace QVLib::Network::RTP {
namespace {

using boost::asio::ip::udp;
using RtpTest::Bytes;
using RtpTest::runUntil;

class Receiver : public IRTPSocketDelegate {
  public:
    int rtpSocketReceivedData(IRTPSocketPtr socket, QVLib::CircularBuffer& buffer) override {
        datagrams.emplace_back(buffer.getReadPointer(), buffer.getReadPointer() + buffer.getSize());
        if (closeOnReceive) socket->close();
        return 0;
    }
    std::vector<Bytes> datagrams;
    bool closeOnReceive = false;
};

const boost::asio::ip::address kLoopback = boost::asio::ip::make_address("127.0.0.1");

class UdpSocketTest : public ::testing::Test {
  protected:
    void send(const Bytes& data, int port, const char* from = "127.0.0.1") {
        udp::socket sender(io, udp::endpoint(boost::asio::ip::make_address(from), 0));
        sender.send_to(boost::asio::buffer(data),
                       udp::endpoint(kLoopback, static_cast<unsigned short>(port)));
    }
    boost::asio::io_context io;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

bool isUdpPortFree(boost::asio::io_context& io, int port) {
    udp::socket probe(io);
    boost::system::error_code error;
    probe.open(udp::v4(), error);
    if (!error) probe.bind(udp::endpoint(udp::v4(), static_cast<unsigned short>(port)), error);
    return !error;
}

TEST_F(UdpSocketTest, AutomaticPortsAreEvenAndSkipTakenOnes) {
    // A base whose next ports are free on this machine.
    int base = 0;
    for (int candidate = 41000; candidate < 60000 && base == 0; candidate += 1000) {
        bool free = true;
        for (int step = 2; step <= 8; step += 2) free = free && isUdpPortFree(io, candidate + step);
        if (free) base = candidate;
    }
    ASSERT_NE(base, 0);
    UdpSocket::setLastAutoPort(base);
    // base + 6 is held by another socket without address reuse.
    udp::socket holder(io, udp::endpoint(udp::v4(), static_cast<unsigned short>(base + 6)));
    std::vector<int> ports;
    std::vector<std::shared_ptr<UdpSocket>> sockets;
    for (int i = 0; i < 3; ++i) {
        auto socket = std::make_shared<UdpSocket>(receiver);
        int port = -1;
        ASSERT_EQ(socket->open(io, 0, port), 0);
        ports.push_back(port);
        sockets.push_back(socket);
    }
    EXPECT_EQ(ports, (std::vector<int>{base + 2, base + 4, base + 8}));
    for (auto& s : sockets) s->close();
}

TEST_F(UdpSocketTest, TakenFixedPortFailsAfterTheAttemptsWithOneLogLine) {
    udp::socket holder(io, udp::endpoint(udp::v4(), 0));
    const int taken = holder.local_endpoint().port();
    RtpTest::ScopedLogCapture capture;
    auto socket = std::make_shared<UdpSocket>(receiver);
    int port = 12345;
    EXPECT_EQ(socket->open(io, taken, port), -1);
    EXPECT_EQ(port, 12345);
    EXPECT_EQ(capture.sink().lines().size(), 1u);
}

TEST_F(UdpSocketTest, DeliversWholeDatagramsFromTheCameraOnly) {
    auto socket = std::make_shared<UdpSocket>(receiver);
    int port = 0;
    ASSERT_EQ(socket->open(io, 0, port), 0);

    // Nothing is delivered before the camera's address is known.
    send({1, 2, 3}, port);
    runUntil(
        io, [&] { return socket->getRejectedCount() == 1; }, std::chrono::milliseconds(2000));
    EXPECT_EQ(socket->getRejectedCount(), 1u);

    socket->setAllowedSenders({kLoopback});
    const Bytes big(65507, 0x5A);
    send(big, port);
    send({9}, port, "127.0.0.2");  // another host
    send({}, port);
    ASSERT_TRUE(runUntil(io, [&] { return receiver->datagrams.size() == 2; }));
    EXPECT_EQ(receiver->datagrams[0], big);
    EXPECT_TRUE(receiver->datagrams[1].empty());
    EXPECT_EQ(socket->getRejectedCount(), 2u);
    socket->close();
}

// A picture's burst waiting on the socket, longer than one batch and with
// strangers' datagrams among it, reaches the delegate whole and in order.
TEST_F(UdpSocketTest, BurstLongerThanABatchArrivesInOrder) {
    auto socket = std::make_shared<UdpSocket>(receiver);
    int port = 0;
    ASSERT_EQ(socket->open(io, 0, port), 0);
    socket->setAllowedSenders({kLoopback});
    const std::size_t count = 2 * UdpSocket::kBatchDatagrams + 5;
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < count; ++i) {
        sent.push_back(Bytes(1000 + 7 * i, static_cast<uint8_t>(i)));
        send(sent.back(), port);
        if (i % 10 == 3) send({0xEE}, port, "127.0.0.2");
    }
    ASSERT_TRUE(runUntil(io, [&] { return receiver->datagrams.size() == count; }));
    EXPECT_EQ(receiver->datagrams, sent);
    EXPECT_EQ(socket->getRejectedCount(), 4u);
    socket->close();
}

TEST_F(UdpSocketTest, NothingIsDeliveredAfterClose) {
    auto socket = std::make_shared<UdpSocket>(receiver);
    int port = 0;
    ASSERT_EQ(socket->open(io, 0, port), 0);
    socket->setAllowedSenders({kLoopback});
    receiver->closeOnReceive = true;
    send({1}, port);
    send({2}, port);
    ASSERT_TRUE(runUntil(io, [&] { return receiver->datagrams.size() == 1; }));
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(receiver->datagrams.size(), 1u);

    // A datagram already waiting when close() runs is dropped too.
    auto second = std::make_shared<UdpSocket>(receiver);
    ASSERT_EQ(second->open(io, 0, port), 0);
    second->setAllowedSenders({kLoopback});
    send({3}, port);
    second->close();
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(receiver->datagrams.size(), 1u);
}

TEST_F(UdpSocketTest, RtcpSocketBindsAndDiscards) {
    auto rtcp = std::make_shared<RtcpSocket>();
    udp::socket probe(io, udp::endpoint(udp::v4(), 0));
    const int port = probe.local_endpoint().port();
    probe.close();
    EXPECT_EQ(rtcp->open(io, port), 0);
    send({0x80, 201, 0, 1, 0, 0, 0, 1}, port);
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
    rtcp->close();

    udp::socket holder(io, udp::endpoint(udp::v4(), 0));
    RtpTest::ScopedLogCapture capture;
    auto blocked = std::make_shared<RtcpSocket>();
    EXPECT_EQ(blocked->open(io, holder.local_endpoint().port()), -2);
}

}  // namespace
}  // namespace QVLib::Network::RTP
