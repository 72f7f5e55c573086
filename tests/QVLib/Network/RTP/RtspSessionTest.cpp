#include "QVLib/Network/RTP/RtspSession.h"

#include <gtest/gtest.h>

#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network {
namespace {

std::vector<std::string> lines(std::initializer_list<const char*> texts) {
    return {texts.begin(), texts.end()};
}

RtspSession sessionAt(const std::string& url) {
    RtspSession s;
    s.url = url;
    s.transport = RtspSession::kTransportUdp;
    return s;
}

TEST(RtspSessionTest, RequestTextsConsumeOneCSeqEach) {
    RtspSession s = sessionAt("rtsp://host:554/live");
    EXPECT_EQ(s.makeOptionsRequest({}, ""), "OPTIONS rtsp://host:554/live RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(s.cseq, 3);
    EXPECT_EQ(s.makeDescribeRequest({}, ""),
              "DESCRIBE rtsp://host:554/live RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n");

    s.trackControl = "trackID=1";
    EXPECT_EQ(s.makeSetupRequest(6970, {}, ""),
              "SETUP rtsp://host:554/live/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
              "Transport: RTP/AVP;unicast;client_port=6970-6971\r\n\r\n");
    s.transport = RtspSession::kTransportTcp;
    s.trackControl = "rtsp://other:8554/abs/track";
    EXPECT_EQ(s.makeSetupRequest(6970, {}, ""),
              "SETUP rtsp://other:8554/abs/track RTSP/1.0\r\nCSeq: 5\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    s.trackControl.clear();
    EXPECT_EQ(s.getTrackUrl(), "rtsp://host:554/live/");

    s.sessionId = "12345678";
    EXPECT_EQ(
        s.makePlayRequest({}, ""),
        "PLAY rtsp://host:554/live RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678\r\nRange: npt=0.000-\r\n\r\n");
    EXPECT_EQ(s.makeSetParameterRequest(),
              "SET_PARAMETER rtsp://host:554/live RTSP/1.0\r\nCSeq: 7\r\nSession: 12345678\r\n\r\n");
    EXPECT_EQ(s.cseq, 8);
}

TEST(RtspSessionTest, AuthorizationLine) {
    RtspSession s = sessionAt("rtsp://h:554/x");
    EXPECT_EQ(s.makeAuthorizationLine({"", ""}, ""), "");
    EXPECT_EQ(s.makeAuthorizationLine({"user", "pass"}, ""), "Authorization: Basic dXNlcjpwYXNz\r\n");
    EXPECT_EQ(s.makeAuthorizationLine({"user", "pass"}, "Authorization: Digest x\r\n"),
              "Authorization: Digest x\r\n");
    EXPECT_EQ(s.makeDescribeRequest({}, "Authorization: Digest x\r\n"),
              "DESCRIBE rtsp://h:554/x RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest x\r\n"
              "Accept: application/sdp\r\n\r\n");
}

TEST(RtspSessionTest, ParseMediaLine) {
    struct Case {
        const char* text;
        int result;
        int port;
        int format;
    };
    const Case cases[] = {
        {"video 0 RTP/AVP 96", 0, 0, 96},
        {"video  5004\tRTP/AVP 26 27", 0, 5004, 26},
        {"video 0 RTP/AVP", kMediaLineTooFewFields, -1, -1},
        {"video x RTP/AVP 96", kMediaLineNotNumeric, -1, -1},
        {"video 0 RTP/AVP 9a", kMediaLineNotNumeric, -1, -1},
        {"video 70000 RTP/AVP 96", kMediaLineNotNumeric, -1, -1},
        {"video 99999999999999999999 RTP/AVP 96", kMediaLineNotNumeric, -1, -1},
    };
    for (const Case& c : cases) {
        std::string media, protocol;
        int port = -1, format = -1;
        EXPECT_EQ(RtspSession::parseMediaLine(c.text, media, port, protocol, format), c.result) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(format, c.format) << c.text;
    }
}

TEST(RtspSessionTest, DescribeReplyWithH264ParameterSets) {
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xE0, 0x1F, 0xDA, 0x01};
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    const std::string fmtp = "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;sprop-parameter-sets=" +
                             base64Encode(sps.data(), sps.size()) + "," +
                             base64Encode(pps.data(), pps.size());
    RtspSession s;
    const std::vector<std::string> reply = {"RTSP/1.0 200 OK",
                                            "CSeq: 3",
                                            "Content-Base: rtsp://host/live/",
                                            "Content-Type: application/sdp",
                                            "",
                                            "v=0",
                                            "a=control:*",
                                            "m=video 0 RTP/AVP 96",
                                            "a=rtpmap:96 H264/90000",
                                            fmtp,
                                            "a=control:track1",
                                            "m=audio 0 RTP/AVP 0",
                                            "a=control:track2"};
    int mediaPort = -1, payloadType = 0;
    std::vector<uint8_t> outSps, outPps, profile;
    ASSERT_EQ(s.parseDescribeReply(reply, mediaPort, payloadType, outSps, outPps, profile), kDescribeOk);
    EXPECT_EQ(payloadType, 96);
    EXPECT_EQ(mediaPort, 0);
    EXPECT_EQ(s.trackControl, "track1");
    EXPECT_EQ(profile, (std::vector<uint8_t>{0x42, 0xE0, 0x1F}));
    EXPECT_EQ(outSps, sps);
    EXPECT_EQ(outPps, pps);
    EXPECT_EQ(s.contentBase, "rtsp://host/live/");
}

// RFC 2326 C.1.1.
TEST(RtspSessionTest, ControlUrlResolution) {
    struct Case {
        const char* base;
        const char* control;
        const char* expected;
    };
    const Case cases[] = {
        {"rtsp://h:554/live", "track1", "rtsp://h:554/live/track1"},
        {"rtsp://h:554/live/", "trackID=1", "rtsp://h:554/live/trackID=1"},
        {"rtsp://h:554/live", "", "rtsp://h:554/live/"},
        {"rtsp://h:554/live", "*", "rtsp://h:554/live"},
        {"rtsp://h:554/live/", "*", "rtsp://h:554/live/"},
        {"rtsp://h:554/live", "rtsp://other:8554/abs/track", "rtsp://other:8554/abs/track"},
        {"rtsp://h:554/live", "rtsps://other/x", "rtsps://other/x"},
        {"rtsp://h:554/a/b", "/c/track1", "rtsp://h:554/c/track1"},
        {"rtsp://h:554", "/track1", "rtsp://h:554/track1"},
        {"rtsp://h:554?x=1", "track1", "rtsp://h:554/track1?x=1"},
        // A query: the control goes into the path, the query stays.
        {"rtsp://h:554/cam/realmonitor?channel=1&subtype=0", "trackID=0",
         "rtsp://h:554/cam/realmonitor/trackID=0?channel=1&subtype=0"},
        {"rtsp://h:554/cam/realmonitor?channel=1&subtype=0", "/other", "rtsp://h:554/other"},
        // A base that ends in "/" after its query (as some cameras send it): appended.
        {"rtsp://h:554/cam/realmonitor?channel=1&subtype=0/", "trackID=0",
         "rtsp://h:554/cam/realmonitor?channel=1&subtype=0/trackID=0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtspSession::resolveControlUrl(c.base, c.control), c.expected)
            << c.base << " + " << c.control;
    }
}

// The base: Content-Base, else Content-Location, else the request URL;
// only absolute URLs that fit into a request line count.
TEST(RtspSessionTest, TrackUrlFromTheDescriptionBase) {
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        const char* trackUrl;
        const char* aggregateUrl = "rtsp://cam:554/cam/realmonitor?channel=1";
    };
    const Case cases[] = {
        {"request url", {}, "rtsp://cam:554/cam/realmonitor/stream=0?channel=1"},
        {"content-base",
         {"Content-Base: rtsp://cam:554/cam/realmonitor/"},
         "rtsp://cam:554/cam/realmonitor/stream=0",
         "rtsp://cam:554/cam/realmonitor/"},
        {"content-location",
         {"Content-Location: rtsp://cam:554/loc/"},
         "rtsp://cam:554/loc/stream=0",
         "rtsp://cam:554/loc/"},
        {"content-base over content-location",
         {"content-location: rtsp://cam:554/loc/", "CONTENT-BASE: rtsp://cam:554/base/"},
         "rtsp://cam:554/base/stream=0",
         "rtsp://cam:554/base/"},
        {"relative content-base ignored",
         {"Content-Base: /base/"},
         "rtsp://cam:554/cam/realmonitor/stream=0?channel=1"},
        {"content-base with a blank ignored",
         {"Content-Base: rtsp://cam:554/a b/"},
         "rtsp://cam:554/cam/realmonitor/stream=0?channel=1"},
    };
    for (const Case& c : cases) {
        RtspSession s;
        s.url = "rtsp://cam:554/cam/realmonitor?channel=1";
        std::vector<std::string> reply = {"RTSP/1.0 200 OK", "CSeq: 3"};
        reply.insert(reply.end(), c.headers.begin(), c.headers.end());
        for (const char* line : {"", "v=0", "a=control:*", "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                                 "a=control:stream=0"})
            reply.push_back(line);
        int mediaPort = -1, payloadType = 0;
        std::vector<uint8_t> sps, pps, profile;
        ASSERT_EQ(s.parseDescribeReply(reply, mediaPort, payloadType, sps, pps, profile), kDescribeOk)
            << c.name;
        EXPECT_EQ(s.getTrackUrl(), c.trackUrl) << c.name;
        // PLAY and the keep-alive go to the aggregate URL.
        EXPECT_EQ(s.getAggregateUrl(), c.aggregateUrl) << c.name;
        EXPECT_EQ(s.makePlayRequest({}, "").rfind("PLAY " + std::string(c.aggregateUrl) + " RTSP/1.0", 0), 0u)
            << c.name;
    }
}

// A session-level control names the aggregate URL; media-level ones do not.
TEST(RtspSessionTest, AggregateControl) {
    struct Case {
        std::vector<std::string> body;
        const char* aggregateUrl;
    };
    const Case cases[] = {
        {lines({"a=control:rtsp://cam:554/agg", "m=video 0 RTP/AVP 26", "a=control:t"}),
         "rtsp://cam:554/agg"},
        {lines({"a=control:sub", "m=video 0 RTP/AVP 26", "a=control:t"}), "rtsp://cam:554/live/sub"},
        {lines({"m=video 0 RTP/AVP 26", "a=control:t"}), "rtsp://cam:554/live"},
    };
    for (const Case& c : cases) {
        RtspSession s;
        s.url = "rtsp://cam:554/live";
        std::vector<std::string> reply = {"RTSP/1.0 200 OK", ""};
        reply.insert(reply.end(), c.body.begin(), c.body.end());
        int mediaPort = -1, payloadType = 0;
        std::vector<uint8_t> sps, pps, profile;
        ASSERT_EQ(s.parseDescribeReply(reply, mediaPort, payloadType, sps, pps, profile), kDescribeOk);
        EXPECT_EQ(s.getAggregateUrl(), c.aggregateUrl);
        EXPECT_EQ(s.getTrackUrl(), "rtsp://cam:554/live/t");
    }
}

TEST(RtspSessionTest, DescribeReplyCases) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int result;
        int payloadType;
        const char* control;
        bool hasSps;
    };
    const Case cases[] = {
        {"jpeg", lines({"m=video 0 RTP/AVP 26", "a=control:trackID=0"}), kDescribeOk, 26, "trackID=0", false},
        {"jpeg before h264 wins",
         lines({"m=video 0 RTP/AVP 26", "a=control:j", "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                "a=control:h"}),
         kDescribeOk, 26, "j", false},
        {"h264 without parameter sets", lines({"m=video 0 RTP/AVP 97", "a=rtpmap:97 H264/90000"}),
         kDescribeOk, 97, "", false},
        {"one parameter set only is not read",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=fmtp:96 sprop-parameter-sets=Z0LgH9oB"}),
         kDescribeOk, 96, "", false},
        {"no video", lines({"m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"}), kDescribeNoVideo, 0, "", false},
        {"other codec", lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000"}), kDescribeNoVideo, 96, "",
         false},
        {"rtpmap without media line", lines({"a=rtpmap:0 H264/90000"}), kDescribeNoMediaLine, 0, "", false},
        {"bad media port", lines({"m=video x RTP/AVP 96", "a=rtpmap:96 H264/90000"}), kDescribeBadMediaLine,
         96, "", false},
        {"short jpeg media line", lines({"m=video 0 26"}), kDescribeBadMediaLine, 26, "", false},
        {"control with a blank", lines({"m=video 0 RTP/AVP 26", "a=control:a b"}), kDescribeUnsafeControl, 26,
         "", false},
        {"control with a line break", lines({"m=video 0 RTP/AVP 26", "a=control:a\nInjected: 1"}),
         kDescribeUnsafeControl, 26, "", false},
    };
    for (const Case& c : cases) {
        RtspSession s;
        int mediaPort = -1, payloadType = 0;
        std::vector<uint8_t> sps, pps, profile;
        EXPECT_EQ(s.parseDescribeReply(c.lines, mediaPort, payloadType, sps, pps, profile), c.result)
            << c.name;
        EXPECT_EQ(payloadType, c.payloadType) << c.name;
        EXPECT_EQ(s.trackControl, c.control) << c.name;
        EXPECT_EQ(!sps.empty(), c.hasSps) << c.name;
    }
}

TEST(RtspSessionTest, SetupReplySessionId) {
    struct Case {
        std::vector<std::string> lines;
        int result;
        const char* id;
    };
    const Case cases[] = {
        {lines({"RTSP/1.0 200 OK", "Session: 12345678;timeout=60"}), 0, "12345678"},
        {lines({"Session:   abc ;timeout=60"}), 0, "abc"},
        {lines({"Session: first", "Session: second"}), 0, "second"},
        {lines({"session: lower"}), 0, "lower"},
        {lines({"SESSION: upper"}), 0, "upper"},
        {lines({"Sessions: x"}), -1, ""},
        {lines({"Session: ;;"}), -1, ""},
        {lines({"Session: bad\x01id"}), -1, ""},
        {lines({"RTSP/1.0 200 OK", "Transport: RTP/AVP"}), -1, ""},
    };
    for (const Case& c : cases) {
        RtspSession s;
        EXPECT_EQ(s.parseSetupReply(c.lines), c.result) << c.id;
        EXPECT_EQ(s.sessionId, c.id);
    }
}

}  // namespace
}  // namespace QVLib::Network
