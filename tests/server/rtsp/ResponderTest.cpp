// The responder's replies and RTP output, the H.264 packets and the RTP
// sink, on a connection that records what is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "server/rtsp/H264Packets.h"
#include "server/rtsp/Responder.h"
#include "server/rtsp/RtpTcpSink.h"
#include "server/rtsp/RtspTestSupport.h"

namespace {

using namespace QVTest::Rtsp;
using QVLib::HttpServer::Request;
using QVLib::RtspServer::Responder;
using QVLib::RtspServer::RtpTcpSink;

// 2026-12-12 13:00:00 UTC.
constexpr int64_t kUnixNoon = 1797080400;

std::shared_ptr<QVLib::ManualClock> clockAtNoon() {
    return std::make_shared<QVLib::ManualClock>(
        QVLib::Time(QVLib::Time::kOffset1970 +
                    static_cast<uint64_t>(kUnixNoon) * QVLib::Time::kTicksPerSecond + 13000000));
}

Request requestWithCSeq(const std::string& cseq) {
    Request request;
    request.method = "OPTIONS";
    request.url = "rtsp://h/qvnvr/live/1";
    if (!cseq.empty()) request.headers["CSeq"] = cseq;
    return request;
}

uint16_t be16(const std::string& s, std::size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
uint32_t be32(const std::string& s, std::size_t at) {
    return (static_cast<uint32_t>(be16(s, at)) << 16) | be16(s, at + 2);
}

struct RtpPacket {
    bool marker;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint32_t ssrc;
    std::string payload;
};

// The interleaved frames of channel 0 in `bytes`; fails the test on any
// other byte.
std::vector<RtpPacket> interleavedPackets(const std::string& bytes) {
    std::vector<RtpPacket> packets;
    std::size_t at = 0;
    while (at < bytes.size()) {
        EXPECT_EQ(bytes[at], '$');
        EXPECT_EQ(bytes[at + 1], 0);
        const std::size_t length = be16(bytes, at + 2);
        const std::string packet = bytes.substr(at + 4, length);
        EXPECT_EQ(packet.size(), length);
        EXPECT_EQ(static_cast<uint8_t>(packet[0]), 0x80);
        packets.push_back({(packet[1] & 0x80) != 0, static_cast<uint8_t>(packet[1] & 0x7F), be16(packet, 2),
                           be32(packet, 4), be32(packet, 8), packet.substr(12)});
        at += 4 + length;
    }
    return packets;
}

// The NAL units a client rebuilds from the payloads (single units and FU-A
// fragments, RFC 6184 sections 5.6 and 5.8).
std::vector<std::string> depacketise(const std::vector<RtpPacket>& packets) {
    std::vector<std::string> units;
    for (const RtpPacket& p : packets) {
        const uint8_t type = p.payload[0] & 0x1F;
        if (type != 28) {
            units.push_back(p.payload);
            continue;
        }
        const uint8_t fuHeader = static_cast<uint8_t>(p.payload[1]);
        if (fuHeader & 0x80)
            units.push_back(std::string(1, static_cast<char>((p.payload[0] & 0xE0) | (fuHeader & 0x1F))));
        units.back() += p.payload.substr(2);
    }
    return units;
}

std::string nal(uint8_t header, std::size_t size) {
    std::string unit(size, '\0');
    unit[0] = static_cast<char>(header);
    for (std::size_t i = 1; i < size; ++i) unit[i] = static_cast<char>(i * 7);
    return unit;
}

TEST(RtspResponder, RepliesAreWholeTextsWithCSeqHeadersInMapOrderAndDate) {
    const auto connection = std::make_shared<RecordingConnection>();
    Responder responder(connection, clockAtNoon());
    EXPECT_FALSE(responder.sendResponse(requestWithCSeq("7"),
                                        {{"Session", "abc"}, {"Content-Type", "text/plain"}}, "hello"));
    EXPECT_FALSE(responder.sendResponse(requestWithCSeq(""), {}, ""));
    EXPECT_FALSE(responder.sendAccessDenied(requestWithCSeq("8")));
    ASSERT_EQ(connection->sent.size(), 3u);
    EXPECT_EQ(
        connection->sent[0],
        "RTSP/1.0 200 OK\r\nCSeq: 7\r\nContent-Type: text/plain\r\nSession: abc\r\nContent-Length: 5\r\n"
        "Date: Sat, 12 Dec 2026 13:00:01 GMT\r\n\r\nhello");
    EXPECT_EQ(connection->sent[1],
              "RTSP/1.0 200 OK\r\nCSeq: \r\nDate: Sat, 12 Dec 2026 13:00:01 GMT\r\n\r\n");
    EXPECT_EQ(
        connection->sent[2],
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 8\r\nWWW-Authenticate: Basic realm=\"Velmora Secure Area\"\r\n"
        "Date: Sat, 12 Dec 2026 13:00:01 GMT\r\n\r\n");
    EXPECT_EQ(connection->finishes, 0) << "401 leaves the connection open";
}

TEST(RtspResponder, NotFoundFinishesEvenWhenItsWriteFailsAndDetachedSendsNothing) {
    const auto failing = std::make_shared<RecordingConnection>();
    failing->failSends = true;
    Responder responder(failing, clockAtNoon());
    EXPECT_FALSE(responder.sendNotFound(requestWithCSeq("1")));
    EXPECT_EQ(failing->finishes, 1);

    const auto connection = std::make_shared<RecordingConnection>();
    Responder detached(connection, clockAtNoon());
    detached.detach();
    EXPECT_FALSE(detached.sendAccessDenied(requestWithCSeq("1")));
    EXPECT_FALSE(detached.sendNotFound(requestWithCSeq("1")));
    uint16_t sequence = 10;
    EXPECT_FALSE(detached.writeSample(h264Sample(lengthPrefixed({nal(0x65, 10)}), 1.0, smallH264Type()), 96,
                                      sequence, 1));
    EXPECT_TRUE(connection->sent.empty());
    EXPECT_EQ(connection->finishes, 0);
}

TEST(RtspResponder, SmallSampleIsOneInterleavedFrameWithMarkerAndNinetyKilohertzTime) {
    const auto connection = std::make_shared<RecordingConnection>();
    Responder responder(connection, clockAtNoon());
    const std::string unit = nal(0x41, 20);
    uint16_t sequence = 0x1234;
    ASSERT_FALSE(responder.writeSample(h264Sample(lengthPrefixed({unit}), 1.0, smallH264Type()), 96, sequence,
                                       0xA1B2C3D4));
    ASSERT_EQ(connection->sent.size(), 1u);
    const std::string expected =
        std::string("$\0\0\x20\x80\xE0\x12\x34\x00\x01\x5F\x90\xA1\xB2\xC3\xD4", 16) + unit;
    EXPECT_EQ(connection->sent[0], expected);
    EXPECT_EQ(sequence, 0x1235);
}

TEST(RtspResponder, LargeUnitsGoAsFragmentsThatRebuildTheAccessUnit) {
    // Sizes around the payload limit, and an access unit of several units.
    const std::vector<std::vector<std::string>> units = {
        {nal(0x41, QVLib::RtspServer::kMaxRtpPayload)},
        {nal(0x41, QVLib::RtspServer::kMaxRtpPayload + 1)},
        {nal(0x06, 30), nal(0x41, 70000)},
        {nal(0x41, 5000), nal(0x41, 3), nal(0x41, 2 * (QVLib::RtspServer::kMaxRtpPayload - 2) + 1)},
    };
    for (const auto& unitsOfSample : units) {
        const auto connection = std::make_shared<RecordingConnection>();
        Responder responder(connection, clockAtNoon());
        uint16_t sequence = 65530;
        ASSERT_FALSE(responder.writeSample(h264Sample(lengthPrefixed(unitsOfSample), 2.5, smallH264Type()),
                                           96, sequence, 7));
        ASSERT_EQ(connection->sent.size(), 1u) << "one send per sample";
        const std::vector<RtpPacket> packets = interleavedPackets(connection->sent[0]);
        ASSERT_FALSE(packets.empty());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << i;
            EXPECT_EQ(packets[i].sequenceNumber, static_cast<uint16_t>(65530 + i));
            EXPECT_EQ(packets[i].timestamp, 225000u);
            EXPECT_LE(packets[i].payload.size(), QVLib::RtspServer::kMaxRtpPayload);
        }
        EXPECT_EQ(sequence, static_cast<uint16_t>(65530 + packets.size()));
        EXPECT_EQ(depacketise(packets), unitsOfSample);
    }
}

TEST(RtspResponder, KeyFrameWithoutParameterSetsGetsThoseOfItsTypeAndBadUnitsAreLeftOut) {
    const QVLib::MediaTypePtr type = smallH264Type();
    ASSERT_TRUE(type);
    const QVLib::H264MediaType& sets = *type->getH264MediaType();
    const std::string sps(sets.sprop1.begin(), sets.sprop1.end());
    const std::string pps(sets.sprop2.begin(), sets.sprop2.end());
    const std::string idr = nal(0x65, 40);
    const struct {
        std::string sample;
        std::vector<std::string> units;  // empty: nothing sent
    } cases[] = {
        {lengthPrefixed({idr}), {sps, pps, idr}},
        {lengthPrefixed({sps, pps, idr}), {sps, pps, idr}},
        {lengthPrefixed({nal(0x41, 40)}), {nal(0x41, 40)}},
        {lengthPrefixed({idr}).substr(0, 20), {}},
        {lengthPrefixed({nal(0xC1, 40)}), {}},
        {std::string("\0\0\0\0", 4), {}},
    };
    for (const auto& c : cases) {
        const auto connection = std::make_shared<RecordingConnection>();
        Responder responder(connection, clockAtNoon());
        uint16_t sequence = 100;
        EXPECT_FALSE(responder.writeSample(h264Sample(c.sample, 1.0, type), 96, sequence, 1));
        if (c.units.empty()) {
            EXPECT_TRUE(connection->sent.empty());
            EXPECT_EQ(sequence, 101) << "a sample left out still counts";
        } else {
            ASSERT_EQ(connection->sent.size(), 1u);
            EXPECT_EQ(depacketise(interleavedPackets(connection->sent[0])), c.units);
        }
    }
}

TEST(RtspResponder, TimestampsFollowSampleTimes) {
    const struct {
        double seconds;
        uint32_t timestamp;
    } cases[] = {{0.0, 0},
                 {1.0, 90000},
                 {1.0 / 90000 * 0.99, 0},
                 {47721.8588334, 4294967295u},
                 {47721.858845, 0},
                 {8.0e8, static_cast<uint32_t>(72000000000000ULL)},
                 {-1.0, 0xFFFEA070u}};
    for (const auto& c : cases)
        EXPECT_EQ(QVLib::RtspServer::rtpTimestamp(c.seconds), c.timestamp) << c.seconds;
}

class SinkErrors : public QVLib::RtspServer::IRtpTcpSinkDelegate {
  public:
    void onSinkError(const std::shared_ptr<RtpTcpSink>& sink) override { errors.push_back(sink); }
    std::vector<std::shared_ptr<RtpTcpSink>> errors;
};

TEST(RtspRtpSink, PlaysFromTheFirstKeyFrameWithConsecutiveSequenceNumbers) {
    const QVLib::MediaTypePtr type = smallH264Type();
    const auto connection = std::make_shared<RecordingConnection>();
    SinkErrors delegate;
    const auto sink = std::make_shared<RtpTcpSink>(
        &delegate, 1, std::make_shared<Responder>(connection, clockAtNoon()), 5, 65535);
    const AutoVideoSample delta = h264Sample(lengthPrefixed({nal(0x41, 20)}), 1.0, type);
    const AutoVideoSample key = h264Sample(lengthPrefixed({nal(0x65, 20)}), 1.04, type);

    sink->onLiveSample(key);
    EXPECT_TRUE(connection->sent.empty()) << "idle until PLAY";
    sink->play();
    sink->onLiveSample(delta);
    EXPECT_TRUE(connection->sent.empty()) << "nothing before a key frame";
    sink->onLiveSample(key);
    sink->onLiveSample(delta);
    sink->onLiveSample(QVLib::VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("abcd"), 4));
    std::vector<RtpPacket> packets;
    for (const std::string& item : connection->sent)
        for (const RtpPacket& p : interleavedPackets(item)) packets.push_back(p);
    // Key frame: SPS, PPS, IDR; then the delta frame; sequence wraps.
    ASSERT_EQ(packets.size(), 4u);
    const uint16_t expected[] = {65535, 0, 1, 2};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].sequenceNumber, expected[i]);
        EXPECT_EQ(packets[i].ssrc, 5u);
        EXPECT_EQ(packets[i].payloadType, 96);
    }
    EXPECT_TRUE(delegate.errors.empty());
}

TEST(RtspRtpSink, BacklogLeavesSamplesOutUntilTheNextKeyFrame) {
    const QVLib::MediaTypePtr type = smallH264Type();
    const auto connection = std::make_shared<RecordingConnection>();
    SinkErrors delegate;
    const auto sink = std::make_shared<RtpTcpSink>(
        &delegate, 1, std::make_shared<Responder>(connection, clockAtNoon()), 5, 1);
    sink->play();
    const AutoVideoSample delta = h264Sample(lengthPrefixed({nal(0x41, 20)}), 1.0, type);
    const AutoVideoSample key = h264Sample(lengthPrefixed({nal(0x65, 20)}), 1.0, type);
    sink->onLiveSample(key);
    connection->queueLength = Responder::kMaxQueuedSamples;
    sink->onLiveSample(delta);
    connection->queueLength = 0;
    sink->onLiveSample(delta);
    EXPECT_EQ(connection->sent.size(), 1u) << "the client waits for a key frame after a gap";
    sink->onLiveSample(key);
    EXPECT_EQ(connection->sent.size(), 2u);
    EXPECT_EQ(sink->droppedSamples(), 2u);
}

TEST(RtspRtpSink, FailedWriteOrGoneConnectionIsReportedAndClosedSinkIgnoresSamples) {
    const QVLib::MediaTypePtr type = smallH264Type();
    const AutoVideoSample key = h264Sample(lengthPrefixed({nal(0x65, 20)}), 1.0, type);

    const auto failing = std::make_shared<RecordingConnection>();
    failing->failSends = true;
    SinkErrors delegate;
    const auto playing =
        std::make_shared<RtpTcpSink>(&delegate, 1, std::make_shared<Responder>(failing, clockAtNoon()), 5, 1);
    playing->play();
    playing->onLiveSample(key);
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0], playing);

    // A session set up but never played whose client went away.
    const auto gone = std::make_shared<RecordingConnection>();
    const auto idle =
        std::make_shared<RtpTcpSink>(&delegate, 1, std::make_shared<Responder>(gone, clockAtNoon()), 5, 1);
    gone->closed = true;
    idle->onLiveSample(key);
    ASSERT_EQ(delegate.errors.size(), 2u);
    EXPECT_EQ(delegate.errors[1], idle);

    const auto connection = std::make_shared<RecordingConnection>();
    const auto closed = std::make_shared<RtpTcpSink>(
        &delegate, 1, std::make_shared<Responder>(connection, clockAtNoon()), 5, 1);
    closed->play();
    closed->close();
    EXPECT_EQ(connection->finishes, 1);
    closed->onLiveSample(key);
    EXPECT_TRUE(connection->sent.empty());
    EXPECT_EQ(delegate.errors.size(), 2u);

    EXPECT_THROW(RtpTcpSink(&delegate, 1, std::make_shared<Responder>(connection, clockAtNoon()), 0, 1),
                 std::invalid_argument);
    EXPECT_THROW(RtpTcpSink(&delegate, 1, std::make_shared<Responder>(connection, clockAtNoon()), 1, 0),
                 std::invalid_argument);
    EXPECT_THROW(RtpTcpSink(nullptr, 1, std::make_shared<Responder>(connection, clockAtNoon()), 1, 1),
                 std::invalid_argument);
}

}  // namespace
