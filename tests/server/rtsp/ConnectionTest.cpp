// RTSP connections on 127.0.0.1 behind a real listener, driven by a
// scripted client: the specified front's 401 on a connection that stays
// open, requests that close it, the head deadline, RTP over UDP, and a
// client that vanishes while it plays.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "server/rtsp/RtspTestSupport.h"
#include "support/TcpClient.h"
#include "support/Wait.h"

namespace {

using namespace QVTest::Rtsp;
using QVTest::TcpClient;

// Reads until `count` whole replies (heads ending in a blank line) are in.
std::string readReplies(TcpClient& client, std::size_t count) {
    std::string got;
    while (true) {
        std::size_t seen = 0;
        for (std::size_t at = got.find("\r\n\r\n"); at != std::string::npos;
             at = got.find("\r\n\r\n", at + 4))
            ++seen;
        if (seen >= count || !client.readSome(got)) return got;
    }
}

std::string connectionHeaderOf(const std::string& reply, const std::string& name) {
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
}

TEST(RtspConnection, SpecifiedFrontAnswers401ToEveryRequestOnOneOpenConnection) {
    RtspListener listener(
        std::make_shared<QVLib::RtspServer::RtspRecorderApi>(nullptr, QVLib::makeSystemClock()));
    TcpClient client(listener.port);
    ASSERT_TRUE(client.connected);
    const std::string url = listener.url(1);
    // One request, then two sent together, the second with credentials.
    ASSERT_TRUE(client.write("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    std::string replies = readReplies(client, 1);
    ASSERT_TRUE(client.write("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\nSETUP " + url +
                             " RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n"
                             "Transport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n"));
    replies += readReplies(client, 2);
    std::size_t at = 0;
    for (const char* cseq : {"1", "2", "3"}) {
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = replies.find("\r\n\r\n", at);
        ASSERT_NE(end, std::string::npos) << replies;
        const std::string reply = replies.substr(at, end + 4 - at);
        EXPECT_EQ(reply.rfind("RTSP/1.0 401 Unauthorized\r\n", 0), 0u) << reply;
        EXPECT_EQ(connectionHeaderOf(reply, "CSeq"), cseq);
        EXPECT_EQ(connectionHeaderOf(reply, "WWW-Authenticate"), "Basic realm=\"Velmora Secure Area\"");
        at = end + 4;
    }
    EXPECT_EQ(at, replies.size());
    EXPECT_EQ(listener.connections(), 1u) << "the connection stays open";
    EXPECT_EQ(listener.sessions(), 0u);
}

TEST(RtspConnection, RequestsThatCannotBeParsedCloseWithoutAReply) {
    RtspListener listener(std::make_shared<AdmittingFront>());
    const std::string cases[] = {
        "OPTIONS rtsp://127.0.0.1/qvnvr/live/1 RTSP/2.0\r\nCSeq: 1\r\n\r\n",
        "OPTIONS rtsp://127.0.0.1/qvnvr/live/1 RTSP/1.0 x\r\nCSeq: 1\r\n\r\n",
        "OPTIONS rtsp:///qvnvr/live/1 RTSP/1.0\r\n\r\n",
        "OPTIONS rtsp://127.0.0.1/qvnvr/live/1 RTSP/1.0\r\nX: " + std::string(70000, 'x'),
    };
    for (const std::string& bytes : cases) {
        TcpClient client(listener.port);
        ASSERT_TRUE(client.connected);
        client.write(bytes);
        const auto rest = client.readToEnd();
        ASSERT_TRUE(rest.has_value()) << bytes.substr(0, 60);
        EXPECT_EQ(*rest, "") << bytes.substr(0, 60);
    }
    EXPECT_TRUE(QVTest::waitUntil([&] { return listener.connections() == 0; }));
}

TEST(RtspConnection, HeadNotCompleteWithinItsDeadlineCloses) {
    QVLib::HttpServer::ServerOptions options;
    options.connection.firstByteTimeout = std::chrono::milliseconds(100);
    options.connection.headTimeout = std::chrono::milliseconds(100);
    RtspListener listener(
        std::make_shared<QVLib::RtspServer::RtspRecorderApi>(nullptr, QVLib::makeSystemClock()), options);
    TcpClient silent(listener.port);
    TcpClient partial(listener.port);
    ASSERT_TRUE(partial.write("OPTIONS rtsp://127.0.0.1/qvnvr/live/1 RTSP/1.0\r\nCSeq: 1\r\n"));
    EXPECT_EQ(silent.readToEnd(), std::optional<std::string>(""));
    EXPECT_EQ(partial.readToEnd(), std::optional<std::string>(""));
}

// A UDP socket on 127.0.0.1 that receives the RTP of a session.
class UdpReceiver {
  public:
    UdpReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpReceiver() { ::close(fd_); }
    // One datagram and the port it came from; empty after the time limit.
    std::string receive(uint16_t& fromPort) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0) return {};
        fromPort = ntohs(from.sin_port);
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(RtspConnection, UdpSessionSendsToTheClientsOwnAddressAtItsPort) {
    RtspListener listener(std::make_shared<AdmittingFront>());
    const AutoVideoSample key =
        h264Sample(lengthPrefixed({std::string("\x65\x01\x02\x03", 4)}), 2.0, smallH264Type());
    listener.service.run([&] { listener.cameras.latest[1] = key; });
    UdpReceiver receiver;
    TcpClient client(listener.port);
    const std::string clientPort =
        "client_port=" + std::to_string(receiver.port()) + "-" + std::to_string(receiver.port() + 1);
    ASSERT_TRUE(client.write("SETUP " + listener.url(1) +
                             " RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/UDP;unicast;" + clientPort +
                             "\r\n\r\n"));
    const std::string setup = readReplies(client, 1);
    ASSERT_EQ(setup.rfind("RTSP/1.0 200 OK", 0), 0u) << setup;
    const std::string transport = connectionHeaderOf(setup, "Transport");
    const std::string session = connectionHeaderOf(setup, "Session").substr(0, 8);
    ASSERT_TRUE(
        client.write("PLAY " + listener.url(1) + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n"));
    ASSERT_EQ(readReplies(client, 1).rfind("RTSP/1.0 200 OK", 0), 0u);
    listener.service.run([&] { listener.cameras.feed(1, key); });

    uint16_t from = 0;
    const std::string packet = receiver.receive(from);
    ASSERT_GE(packet.size(), 12u);
    EXPECT_EQ(packet[1] & 0x7F, 96);
    EXPECT_EQ(transport, "RTP/AVP;unicast;" + clientPort + ";server_port=" + std::to_string(from) + "-" +
                             std::to_string(from + 1) +
                             ";ssrc=" + transport.substr(transport.find("ssrc=") + 5, 8) + ";mode=\"PLAY\"");
}

TEST(RtspConnection, ClientVanishingWhilePlayingFreesItsSessionAndConnection) {
    RtspListener listener(std::make_shared<AdmittingFront>());
    const AutoVideoSample key =
        h264Sample(lengthPrefixed({std::string("\x65\x01\x02\x03", 4)}), 2.0, smallH264Type());
    listener.service.run([&] { listener.cameras.latest[1] = key; });
    for (const char* transport :
         {"RTP/AVP/TCP;unicast;interleaved=0-1", "RTP/AVP;unicast;client_port=9-10"}) {
        {
            TcpClient client(listener.port);
            ASSERT_TRUE(client.write("SETUP " + listener.url(1) +
                                     " RTSP/1.0\r\nCSeq: 1\r\nTransport: " + transport + "\r\n\r\n"));
            const std::string setup = readReplies(client, 1);
            const std::string session = connectionHeaderOf(setup, "Session").substr(0, 8);
            ASSERT_TRUE(client.write("PLAY " + listener.url(1) +
                                     " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n"));
            ASSERT_EQ(readReplies(client, 1).rfind("RTSP/1.0 200 OK", 0), 0u);
            EXPECT_EQ(listener.sessions(), 1u);
        }
        EXPECT_TRUE(QVTest::waitUntil([&] {
            listener.service.run([&] { listener.cameras.feed(1, key); });
            return listener.sessions() == 0 && listener.connections() == 0;
        })) << transport;
        std::size_t listeners = 1;
        listener.service.run([&] { listeners = listener.cameras.listenerCount(1); });
        EXPECT_EQ(listeners, 0u) << transport;
    }
}

}  // namespace
