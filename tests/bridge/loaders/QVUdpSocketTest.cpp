#include "bridge/loaders/QVUdpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QTest>

#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace {

using Bridge::QVUdpSocket;

struct Received {
    QByteArray data;
    uint32_t address = 0;
    uint16_t port = 0;
};

class Collector : public Bridge::QVUdpSocketDelegate {
  public:
    void udpSocketOnRecvData(QVUdpSocket* socket, const QByteArray& data, uint32_t address,
                             uint16_t port) override {
        received.push_back({data, address, port});
        if (stopAfterFirst) socket->stop();
    }
    std::vector<Received> received;
    bool stopAfterFirst = false;
};

TEST(ViewerUdpSocket, DatagramsGoBothWaysAndReachTheDelegateOnTheMainThread) {
    QVUdpSocket a;
    QVUdpSocket b;
    Collector collector;
    b.setDelegate(&collector);
    ASSERT_EQ(a.bind(), 0);
    ASSERT_EQ(b.bindToPort(0), 0);
    EXPECT_GT(b.port(), 0);
    EXPECT_EQ(b.getLocalPort(), b.port());

    const std::string hello = "hello";
    EXPECT_EQ(a.send(reinterpret_cast<const uint8_t*>(hello.data()), 5, "127.0.0.1", b.port()), 0);
    EXPECT_EQ(a.sendToIPv4Address(reinterpret_cast<const uint8_t*>("again"), 5, htonl(0x7f000001), b.port()),
              0);
    EXPECT_EQ(a.send(reinterpret_cast<const uint8_t*>("x"), 1, "not an address", b.port()), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return collector.received.size() == 2; }, 5000));
    EXPECT_EQ(collector.received[0].data, "hello");
    EXPECT_EQ(collector.received[1].data, "again");
    EXPECT_EQ(collector.received[0].address, 0x7f000001u);
    EXPECT_EQ(collector.received[0].port, a.port());

    // A delegate that stops the socket while it is read gets nothing more.
    collector.received.clear();
    collector.stopAfterFirst = true;
    for (const char* text : {"one", "two", "three"})
        a.send(reinterpret_cast<const uint8_t*>(text), 3, "127.0.0.1", b.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !collector.received.empty(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(collector.received.size(), 1u);
    EXPECT_EQ(b.port(), 0);
    EXPECT_EQ(b.send(reinterpret_cast<const uint8_t*>("x"), 1, "127.0.0.1", a.port()), -1);
}

TEST(ViewerUdpSocket, EvenPortsComeFromACounterAndFailedBindsAreLogged) {
    QVUdpSocket first;
    QVUdpSocket second;
    ASSERT_EQ(first.bindToEvenPort(0), 0);
    ASSERT_EQ(second.bindToEvenPort(0), 0);
    EXPECT_EQ(first.port() % 2, 0);
    EXPECT_GE(first.port(), QVUdpSocket::kFirstEvenPort + 2);
    EXPECT_EQ(second.port(), first.port() + 2);

    QVLib::Testing::ScopedLogCapture log;
    QVUdpSocket taken;
    EXPECT_EQ(taken.bindToEvenPort(first.port()), QVUdpSocket::kBindFailed);
    EXPECT_TRUE(log.logged("Could not bind socket to port " + std::to_string(first.port()) + " (98)."));
    EXPECT_EQ(taken.bindToPort(second.port()), QVUdpSocket::kBindFailed);
    EXPECT_TRUE(log.logged("Could not bind socket (98)."));
    EXPECT_EQ(taken.port(), 0);
}

}  // namespace
