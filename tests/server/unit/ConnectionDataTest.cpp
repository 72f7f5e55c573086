#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
#include <string>

#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/InputLog.h"
#include "server/direct/ConnectionData.h"
#include "support/LogCapture.h"

using QVLib::HttpServer::ConnectionData;
using Result = ConnectionData::ParseResult;

namespace {

Result feed(ConnectionData& data, std::string_view bytes) {
    data.receiveBuffer.write(bytes.data(), bytes.size());
    return data.parse();
}

// Feeds the bytes one at a time; the result of the last parse, and the number
// of bytes fed when it first was not NeedMore.
Result feedBytewise(ConnectionData& data, std::string_view bytes, std::size_t& fedAtResult) {
    Result result = Result::NeedMore;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        result = feed(data, bytes.substr(i, 1));
        if (result != Result::NeedMore) {
            fedAtResult = i + 1;
            return result;
        }
    }
    fedAtResult = bytes.size();
    return result;
}

std::string basic(const std::string& credentials) {
    return "Authorization: Basic " + QVLib::base64Encode(credentials.data(), credentials.size()) + "\r\n";
}

struct ParseCase {
    const char* name;
    std::string bytes;
    Result result;
    std::size_t completesAt;  // bytes needed before the result (0: all)
};

}  // namespace

TEST(ConnectionDataParse, ResultsWholeAndByteByByte) {
    const std::string get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    const ParseCase cases[] = {
        {"crlf", get, Result::Complete, 0},
        {"lf only", "GET /a HTTP/1.1\nHost: x\n\n", Result::Complete, 0},
        {"lf cr lf", "GET /a HTTP/1.1\n\r\n", Result::Complete, 0},
        {"cr cr", "GET /a HTTP/1.1\r\rX", Result::Complete, 0},
        {"trailing request ignored", get + "GET /b HTTP/1.1\r\n\r\n", Result::Complete, get.size()},
        {"two tokens", "GET /a\r\n\r\n", Result::BadRequest, 0},
        {"empty head", "\r\n\r\n", Result::BadRequest, 0},
        {"nul in head", std::string("GET /a HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), Result::BadRequest, 22},
        {"body waits", "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", Result::NeedMore, 0},
        {"content length letters", "POST / HTTP/1.1\r\nContent-Length: 4x\r\n\r\n", Result::BadRequest, 0},
        {"content length negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Result::BadRequest, 0},
        {"content length signed", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", Result::BadRequest, 0},
        {"content length 2^31", "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", Result::BadRequest,
         0},
        // RFC 9112: field names in any case, one body length or none.
        {"lower-case content length", "POST / HTTP/1.1\r\ncontent-length: 2\r\n\r\nab", Result::Complete, 0},
        {"upper-case content length", "POST / HTTP/1.1\r\nCONTENT-LENGTH: 2\r\n\r\nab", Result::Complete, 0},
        {"content length twice, same", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\na",
         Result::Complete, 0},
        {"content length list, same", "POST / HTTP/1.1\r\nContent-Length: 1 , 1\r\n\r\na", Result::Complete,
         0},
        {"content length twice, differing",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n", Result::BadRequest, 0},
        {"content length list, differing", "POST / HTTP/1.1\r\nContent-Length: 1,2\r\n\r\n",
         Result::BadRequest, 0},
        {"content length empty", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", Result::BadRequest, 0},
        {"transfer encoding with content length",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", Result::BadRequest, 0},
        {"transfer encoding alone", "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n",
         Result::UnsupportedTransferCoding, 0},
        {"body at the limit", "POST / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n", Result::NeedMore, 0},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 2097153\r\n\r\n", Result::BodyTooLarge,
         0},
        // Invalid field lines (RFC 9112 section 5).
        {"no colon", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", Result::BadRequest, 0},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", Result::BadRequest, 0},
        {"empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n", Result::BadRequest, 0},
        {"folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", Result::BadRequest, 0},
        {"bare cr in a line", "GET / HTTP/1.1\r\nX: a\rY: b\r\n\r\n", Result::BadRequest, 0},
        {"empty line before the request line", "\r\nGET / HTTP/1.1\r\n\r\n", Result::Complete, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        QVLib::Testing::ScopedLogCapture quiet;
        ConnectionData whole;
        EXPECT_EQ(feed(whole, c.bytes), c.result);
        ConnectionData bytewise;
        std::size_t fed = 0;
        EXPECT_EQ(feedBytewise(bytewise, c.bytes, fed), c.result);
        if (c.result != Result::NeedMore) {
            EXPECT_EQ(fed, c.completesAt ? c.completesAt : c.bytes.size());
        }
    }
}

TEST(ConnectionDataParse, FillsTheRequest) {
    ConnectionData data;
    const std::string bytes =
        "POST  /qvnvr/devices?a=1&b=2?c HTTP/1.1 extra\r\n"
        "Host:  example  \r\n"
        "X-Same: first\r\n"
        "x-same:\tsecond\r\n"
        "X-Empty:   \r\n"
        "content-length: 5\r\n"
        "\r\n"
        "helloEXTRA";
    QVLib::Testing::ScopedLogCapture log;
    ASSERT_EQ(feed(data, bytes), Result::Complete);
    const auto& r = data.request;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "/qvnvr/devices?a=1&b=2?c");
    EXPECT_EQ(r.queryString, "a=1&b=2?c");
    EXPECT_EQ(r.query.at("a"), "1");
    // Names are found in any case; repeated lines are joined (RFC 9110 5.3).
    EXPECT_EQ(r.headers.at("Host"), "example");
    EXPECT_EQ(r.headers.at("HOST"), "example");
    EXPECT_EQ(r.headers.at("X-Same"), "first, second");
    EXPECT_EQ(r.headers.count("X-Empty"), 0u);
    EXPECT_EQ(r.headers.at("Content-Length"), "5");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.userId, QVLib::HttpServer::Request::kNoUser);
    EXPECT_EQ(feed(data, "more"), Result::AlreadyComplete);
    EXPECT_TRUE(log.calls().empty());
}

TEST(ConnectionDataParse, ZeroContentLengthCompletesAtTheHead) {
    ConnectionData data;
    EXPECT_EQ(feed(data, "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), Result::Complete);
    EXPECT_TRUE(data.request.body.empty());
}

TEST(ConnectionDataParse, BasicCredentials) {
    // Every line of a place is written here (no once-a-second limit).
    const QVLib::ScopedInputLogInterval everyLine(std::chrono::milliseconds(0));
    struct Case {
        std::string header;
        std::string user;
        std::string password;
        bool logged;
    } cases[] = {
        {basic("admin:secret"), "admin", "secret", false},
        {basic("admin:pa:ss::word"), "admin", "pa:ss::word", false},
        {basic("admin:"), "admin", "", false},
        {basic(":only"), "", "only", false},
        {"authorization: basic " + QVLib::base64Encode("a:b", 3) + "\r\n", "a", "b", false},
        {"Authorization: bAsIc " + QVLib::base64Encode("a:b", 3) + "\r\n", "a", "b", false},
        {basic("nocolon"), "", "", true},
        {"Authorization: Digest username=\"a\", response=\"zzz\"\r\n", "", "", true},
        {"Authorization: Bearer abc.def\r\n", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        QVLib::Testing::ScopedLogCapture log;
        ConnectionData data;
        ASSERT_EQ(feed(data, "GET /x HTTP/1.1\r\n" + c.header + "\r\n"), Result::Complete);
        EXPECT_EQ(data.request.userName, c.user);
        EXPECT_EQ(data.request.password, c.password);
        for (const auto& call : log.calls()) {
            // Only the scheme of a credential ever reaches the log.
            EXPECT_EQ(call.comment.find("zzz"), std::string::npos);
            EXPECT_EQ(call.comment.find("abc"), std::string::npos);
            EXPECT_EQ(call.comment.find(QVLib::base64Encode("nocolon", 7)), std::string::npos);
        }
        if (c.logged) {
            EXPECT_FALSE(log.calls().empty());
        }
    }
}

TEST(ConnectionDataParse, HeadOverItsLimitIsTooLarge) {
    const std::size_t limit = ConnectionData::kMaxHeadSize;
    // A head of exactly the limit, its closing empty line included, passes.
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    const std::string fits = line + std::string(limit - line.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), limit);
    ConnectionData atLimit;
    EXPECT_EQ(feed(atLimit, fits), Result::Complete);
    ConnectionData over;
    EXPECT_EQ(feed(over, "X" + fits), Result::HeadTooLarge);
    // Without its end, a head waits up to the limit and no further.
    ConnectionData open;
    EXPECT_EQ(feed(open, "GET /" + std::string(limit - 5, 'a')), Result::NeedMore);
    EXPECT_EQ(feed(open, "a"), Result::HeadTooLarge);
}

TEST(ConnectionDataHead, GoldenStatusLinesAndFields) {
    const struct {
        int status;
        const char* line;
    } table[] = {{200, "HTTP/1.1 200 OK\r\n"},
                 {301, "HTTP/1.1 301 Moved Permanently\r\n"},
                 {307, "HTTP/1.1 307 Temporary Redirect\r\n"},
                 {400, "HTTP/1.1 400 Bad Request\r\n"},
                 {401, "HTTP/1.1 401 Authorization Required\r\n"},
                 {403, "HTTP/1.1 403 Forbidden\r\n"},
                 {404, "HTTP/1.1 404 Not Found\r\n"},
                 {413, "HTTP/1.1 413 Content Too Large\r\n"},
                 {415, "HTTP/1.1 415 Unsupported Media Type\r\n"},
                 {429, "HTTP/1.1 429 Too Many Requests\r\n"},
                 {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
                 {501, "HTTP/1.1 501 Not Implemented\r\n"},
                 {503, "HTTP/1.1 503 Service Unavailable\r\n"}};
    for (const auto& row : table) {
        std::string head;
        ASSERT_FALSE(ConnectionData::makeResponseHead(row.status, {{"A", "1"}, {"B", "x y"}}, head));
        EXPECT_EQ(head, std::string(row.line) + "A: 1\r\nB: x y\r\n\r\n");
    }
    for (const int bad : {0, 100, 201, 302, 402, 500, 502}) {
        std::string head = "untouched";
        EXPECT_EQ(ConnectionData::makeResponseHead(bad, {}, head), std::errc::invalid_argument) << bad;
        EXPECT_EQ(head, "untouched");
    }
    std::string head;
    EXPECT_EQ(ConnectionData::makeResponseHead(200, {{"Location", "/a\r\nSet-Cookie: x"}}, head),
              std::errc::invalid_argument);
}

TEST(RequestQueryValue, ConvertsOrThrows) {
    QVLib::HttpServer::Request request;
    request.queryString = "n=42&b=1&z=0001&d=2.5&bad=4x&big=99999999999";
    request.parseQuery();
    EXPECT_EQ(request.getQueryValue<int>("n"), 42);
    EXPECT_EQ(request.getQueryValue<std::string>("bad"), "4x");
    EXPECT_TRUE(request.getQueryValue<bool>("b"));
    EXPECT_DOUBLE_EQ(request.getQueryValue<double>("d"), 2.5);
    EXPECT_EQ(request.getQueryValue<unsigned long>("big"), 99999999999ul);
    EXPECT_THROW(request.getQueryValue<int>("missing"), std::invalid_argument);
    EXPECT_THROW(request.getQueryValue<int>("bad"), boost::bad_lexical_cast);
    EXPECT_THROW(request.getQueryValue<bool>("n"), boost::bad_lexical_cast);
}
