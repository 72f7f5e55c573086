// RTSP request heads parsed out of received bytes: what a request becomes,
// what closes the connection, what is skipped, and what waits for more.
#include <gtest/gtest.h>

#include <string>

#include "server/rtsp/RequestParser.h"

namespace {

using QVLib::HttpServer::Request;
using QVLib::RtspServer::parseRequest;
using QVLib::RtspServer::ParseResult;
using QVLib::RtspServer::ParseStatus;

ParseResult parse(const std::string& bytes, Request& request) {
    return parseRequest(bytes.data(), bytes.size(), request);
}

TEST(RtspRequestParser, OptionsRequestBecomesMethodUrlPathAndHeaders) {
    const std::string bytes =
        "OPTIONS rtsp://host/qvnvr/live/1 RTSP/1.0\r\nCSeq: 1\r\nUser-Agent:  player 1.0 \r\n\r\n";
    Request request;
    const ParseResult result = parse(bytes, request);
    ASSERT_EQ(result.status, ParseStatus::kComplete);
    EXPECT_EQ(result.consumed, bytes.size());
    EXPECT_EQ(request.method, "OPTIONS");
    EXPECT_EQ(request.url, "rtsp://host/qvnvr/live/1");
    EXPECT_EQ(request.queryString, "/qvnvr/live/1");
    EXPECT_EQ(request.headers.at("CSeq"), "1");
    EXPECT_EQ(request.headers.at("User-Agent"), "player 1.0");
    EXPECT_EQ(request.role, 1);
    EXPECT_TRUE(result.rejectedLines.empty());
}

TEST(RtspRequestParser, RequestLinesThatCannotBeServedAreInvalid) {
    const char* const lines[] = {
        "OPTIONS rtsp://host/a RTSP/2.0",  "OPTIONS rtsp://host/a RTSP/1.0 extra",
        "OPTIONS rtsp://host/a",           "GET /a HTTP/1.1",
        "OPTIONS rtsp:///a RTSP/1.0",      "OPTIONS rtsp://host:99999/a RTSP/1.0",
        "OPTIONS rtsp://ho st/a rtsp/1.0",
    };
    for (const char* line : lines) {
        Request request;
        EXPECT_EQ(parse(std::string(line) + "\r\nCSeq: 1\r\n\r\n", request).status, ParseStatus::kInvalid)
            << line;
    }
}

TEST(RtspRequestParser, WaitsForTheWholeHeadAndBodyAndRefusesWhatCanNeverFit) {
    const struct {
        std::string bytes;
        ParseStatus status;
    } cases[] = {
        {"OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n", ParseStatus::kIncomplete},
        {"OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r", ParseStatus::kIncomplete},
        {"\r\n\r\n", ParseStatus::kIncomplete},
        {"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: 10\r\n\r\nhello", ParseStatus::kIncomplete},
        {"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: ten\r\n\r\nhello", ParseStatus::kInvalid},
        {"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: -1\r\n\r\n", ParseStatus::kInvalid},
        {"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: 70000\r\n\r\n", ParseStatus::kInvalid},
        {"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n",
         ParseStatus::kInvalid},
        {std::string("OPTIONS rtsp://h/a RTSP/1.0\r\nX: a\0b\r\n", 38), ParseStatus::kInvalid},
        {"OPTIONS rtsp://h/a RTSP/1.0\r\nX: " + std::string(70000, 'x'), ParseStatus::kInvalid},
    };
    for (const auto& c : cases) {
        Request request;
        EXPECT_EQ(parse(c.bytes, request).status, c.status) << c.bytes.substr(0, 80);
    }
}

TEST(RtspRequestParser, BodyIsReadAndRequestsSentAheadFollowOneByOne) {
    const std::string first =
        "SET_PARAMETER rtsp://h/a RTSP/1.0\nCSeq: 2\nContent-Length: 5\nX-Old: 1\n\nhello\r\n";
    const std::string second = "OPTIONS rtsp://h/b RTSP/1.0\r\nCSeq: 3\r\n\r\n";
    const std::string bytes = first + second;
    Request request;
    ParseResult result = parse(bytes, request);
    ASSERT_EQ(result.status, ParseStatus::kComplete);
    EXPECT_EQ(request.body, "hello");
    EXPECT_EQ(result.consumed, first.size()) << "the blank characters after the body go with it";

    result = parse(bytes.substr(first.size()), request);
    ASSERT_EQ(result.status, ParseStatus::kComplete);
    EXPECT_EQ(request.queryString, "/b");
    EXPECT_EQ(request.headers.at("CSeq"), "3");
    EXPECT_EQ(request.headers.count("X-Old"), 0u) << "nothing of the earlier request stays";
    EXPECT_TRUE(request.body.empty());
}

TEST(RtspRequestParser, BasicCredentialsAndMalformedLines) {
    // user:pass, user::pass (adjacent colons are one), a:b:c (three parts).
    const struct {
        std::string value;
        std::string user;
        std::string password;
        bool rejected;
    } cases[] = {
        {"Basic dXNlcjpwYXNz", "user", "pass", false},
        {"bAsIc dXNlcjpwYXNz", "user", "pass", false},
        {"Basic dXNlcjo6cGFzcw==", "user", "pass", false},
        {"Basic YTpiOmM=", "", "", true},
        {"Basic", "", "", true},
        {"Digest username=\"u\"", "", "", true},
        {"Basic !!!!", "", "", true},
    };
    for (const auto& c : cases) {
        Request request;
        const ParseResult result = parse(
            "DESCRIBE rtsp://h/a RTSP/1.0\r\nAuthorization: " + c.value + "\r\nCSeq: 4\r\n\r\n", request);
        ASSERT_EQ(result.status, ParseStatus::kComplete) << c.value;
        EXPECT_EQ(request.userName, c.user) << c.value;
        EXPECT_EQ(request.password, c.password) << c.value;
        EXPECT_EQ(result.rejectedLines.size(), c.rejected ? 1u : 0u) << c.value;
        EXPECT_EQ(request.headers.at("CSeq"), "4") << "the request goes on: " << c.value;
    }

    Request request;
    const ParseResult result =
        parse("DESCRIBE rtsp://h/a RTSP/1.0\r\nno colon here\r\nEmpty:   \r\nCSeq: 5\r\n\r\n", request);
    ASSERT_EQ(result.status, ParseStatus::kComplete);
    EXPECT_EQ(result.rejectedLines, (std::vector<std::string>{"no colon here", "Empty:   "}));
    EXPECT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers.at("cseq"), "5") << "field names ignore case";
}

}  // namespace
