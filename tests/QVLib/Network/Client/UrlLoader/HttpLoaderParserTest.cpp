#include "QVLib/Network/Client/UrlLoader/HttpLoaderParser.h"

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using QVLib::CircularBuffer;
using namespace QVLib::Network::Client;

// What a loader ends up with after feeding a response to the parser the way
// the HTTP loaders do: append to the raw buffer, run the parser while the head
// is pending or the response is chunked, stop when the expected length is
// reached.
struct Outcome {
    int error = 0;
    int status = 0;
    bool headComplete = false;
    bool chunked = false;
    bool multipart = false;
    bool complete = false;
    int expectedLength = 0;
    std::string presented;  // what getReceivedData holds
    std::string boundary;
    std::map<std::string, std::string> headers;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{error " << o.error << ", status " << o.status << ", head " << o.headComplete
              << ", chunked " << o.chunked << ", multipart " << o.multipart << ", complete " << o.complete
              << ", expected " << o.expectedLength << ", presented '" << o.presented << "', boundary '"
              << o.boundary << "'}";
}

Outcome feed(const std::string& response, const std::vector<std::size_t>& cuts) {
    CircularBuffer raw(16u << 20, 4096);
    HttpLoaderParser parser;
    Outcome out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(response.size());
    for (std::size_t to : ends) {
        if (to > from) {
            EXPECT_EQ(raw.write(response.data() + from, to - from), 0);
            from = to;
        }
        if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
            out.error = parser.parse(raw);
            if (out.error < 0) break;
        }
        const CircularBuffer& presented = parser.isChunked() ? parser : raw;
        if (parser.getExpectedLength() != 0 &&
            presented.getSize() >= static_cast<uint64_t>(parser.getExpectedLength())) {
            out.complete = true;
            break;
        }
    }
    out.status = parser.getStatus();
    out.headComplete = parser.areResponseHeadersComplete();
    out.chunked = parser.isChunked();
    out.multipart = parser.isMultipart();
    out.expectedLength = parser.getExpectedLength();
    out.presented = (parser.isChunked() ? static_cast<const CircularBuffer&>(parser) : raw).toString();
    // Bytes behind a complete response depend on how the reads were cut.
    if (out.complete) out.presented.resize(static_cast<std::size_t>(out.expectedLength));
    out.boundary = parser.getMultipartBoundary();
    out.headers = parser.getResponseHeaders();
    return out;
}

Outcome feedWhole(const std::string& response) {
    return feed(response, {});
}

const std::string kLengthHead = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 10\r\n\r\n";
const std::string kLengthResponse = kLengthHead + "0123456789";
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nServer: cam\r\n\r\n";
const std::string kChunkedResponse = kChunkedHead + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";
const std::string kMultipartHead =
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";
const std::string kMultipartBody =
    "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\nabc\r\n";
const std::string kPlainResponse = "HTTP/1.0 200 OK\nServer: cam\n\n<html>no length</html>";

TEST(HttpLoaderParser, ContentLength) {
    const Outcome o = feedWhole(kLengthResponse);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.status, 200);
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.expectedLength, static_cast<int>(kLengthHead.size() + 10));
    EXPECT_EQ(o.presented, kLengthResponse);
    EXPECT_EQ(o.headers.at("Content-Type"), "image/jpeg");
    EXPECT_EQ(o.headers.at("Content-Length"), "10");

    // The head alone: the length is known, the response is not complete yet.
    const Outcome head = feedWhole(kLengthHead);
    EXPECT_TRUE(head.headComplete);
    EXPECT_FALSE(head.complete);
    EXPECT_EQ(head.expectedLength, static_cast<int>(kLengthHead.size() + 10));
}

TEST(HttpLoaderParser, NoLengthReadsToTheEnd) {
    const Outcome o = feedWhole(kPlainResponse);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.status, 200);
    EXPECT_TRUE(o.headComplete);
    EXPECT_FALSE(o.complete);
    EXPECT_EQ(o.expectedLength, 0);
    EXPECT_EQ(o.presented, kPlainResponse);
    EXPECT_EQ(o.headers.at("Server"), "cam");  // bare LF line ends are read too
}

TEST(HttpLoaderParser, ChunkedBodyIsDechunkedBehindTheHead) {
    const Outcome o = feedWhole(kChunkedResponse);
    EXPECT_EQ(o.error, 0);
    EXPECT_TRUE(o.chunked);
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.presented, kChunkedHead + "Wikipedia");
    EXPECT_EQ(o.expectedLength, static_cast<int>(kChunkedHead.size() + 9));

    // Chunk extensions, upper-case digits, leading zeros.
    const std::string body(26, 'x');
    const Outcome ext = feedWhole(kChunkedHead + "1a;name=\"v\"\r\n" + body + "\r\n0001\r\ny\r\n000\r\n\r\n");
    EXPECT_EQ(ext.error, 0);
    EXPECT_TRUE(ext.complete);
    EXPECT_EQ(ext.presented, kChunkedHead + body + "y");

    // Chunked wins over a Content-Length (RFC 9112 section 6.3), even a bad one.
    const Outcome both = feedWhole(
        "HTTP/1.1 200 OK\r\nContent-Length: nonsense\r\nTransfer-Encoding: "
        "Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(both.error, 0);
    EXPECT_TRUE(both.complete);
    EXPECT_EQ(both.presented.substr(both.presented.size() - 3), "abc");
}

TEST(HttpLoaderParser, MultipartLeavesTheBodyInTheRawBuffer) {
    const Outcome o = feedWhole(kMultipartHead + kMultipartBody);
    EXPECT_EQ(o.error, 0);
    EXPECT_TRUE(o.multipart);
    EXPECT_FALSE(o.complete);
    EXPECT_EQ(o.expectedLength, 0);
    EXPECT_EQ(o.boundary, "myboundary");
    EXPECT_EQ(o.presented, kMultipartBody);
}

TEST(HttpLoaderParser, ContentTypeParameters) {
    struct Case {
        const char* contentType;
        bool multipart;
        const char* boundary;
    };
    const Case cases[] = {
        {"multipart/x-mixed-replace; boundary=myboundary", true, "myboundary"},
        {"multipart/x-mixed-replace;boundary=\"--quoted\"", true, "--quoted"},
        {"multipart/x-mixed-replace; boundary='single'", true, "single"},
        {"Multipart/Mixed; BOUNDARY = spaced ; charset=x", true, "spaced"},
        {"multipart/x-mixed-replace; charset=utf-8; boundary=second; boundary=third", true, "second"},
        {"multipart/x-mixed-replace", true, ""},
        {"text/html; note=multipart", false, ""},
        {"text/html; boundary=notmultipart", false, "notmultipart"},
    };
    for (const Case& c : cases) {
        const Outcome o =
            feedWhole(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.contentType + "\r\n\r\n");
        EXPECT_EQ(o.error, 0) << c.contentType;
        EXPECT_EQ(o.multipart, c.multipart) << c.contentType;
        EXPECT_EQ(o.boundary, c.boundary) << c.contentType;
    }
}

// Every response gives the same outcome however its bytes are split into reads.
TEST(HttpLoaderParser, SameOutcomeAtEverySplit) {
    const std::string responses[] = {
        kLengthResponse,
        kChunkedResponse,
        kMultipartHead + kMultipartBody,
        kPlainResponse,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n2;x=1\r\nab\n1\rc\r\n0\n\n",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",
    };
    for (const std::string& response : responses) {
        const Outcome whole = feedWhole(response);
        ASSERT_EQ(whole.error, 0) << response;
        for (std::size_t cut = 1; cut < response.size(); ++cut)
            ASSERT_EQ(feed(response, {cut}), whole) << "split at " << cut << " of " << response;
        for (std::size_t a = 1; a < response.size(); a += 3)
            for (std::size_t b = a + 1; b < response.size(); b += 5)
                ASSERT_EQ(feed(response, {a, b}), whole) << "split at " << a << " and " << b;
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < response.size(); ++i) everyByte.push_back(i);
        ASSERT_EQ(feed(response, everyByte), whole) << "byte by byte: " << response;
    }
}

TEST(HttpLoaderParser, StartOfTheReply) {
    // Fewer than 8 bytes: wait.
    Outcome o = feedWhole("HTTP/1.");
    EXPECT_FALSE(o.headComplete);
    // 8 bytes that are not HTTP/1.x: complete head, no status, read to the end.
    o = feedWhole("ICY 200 ");
    EXPECT_TRUE(o.headComplete);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.expectedLength, 0);
    // An RTSP reply is complete as soon as 8 bytes are there, once 10 came in.
    o = feedWhole("RTSP/1.0 ");
    EXPECT_FALSE(o.headComplete);
    o = feedWhole("RTSP/1.0 200 OK\r\n");
    EXPECT_TRUE(o.headComplete);
    EXPECT_EQ(o.expectedLength, 8);
    EXPECT_TRUE(o.complete);
    // A status line without a number leaves the status as it was.
    o = feedWhole("HTTP/1.1 OK\r\nA: b\r\n\r\n");
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.headers.at("A"), "b");
}

TEST(HttpLoaderParser, ViolationsAreErrors) {
    const std::string bigLine(HttpLoaderParser::kMaxLineLength + 1, 'a');
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    while (manyLines.size() <= HttpLoaderParser::kMaxHeadSize)
        manyLines += "X-Filler: " + std::string(100, 'f') + "\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string tooMuchBody = chunked;
    for (int i = 0; i < 17; ++i) tooMuchBody += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";

    struct Case {
        std::string name;
        std::string response;
        int error;
    };
    const Case cases[] = {
        {"head never ends", manyLines, kHttpParseHeadTooLarge},
        {"long status line, no end yet", "HTTP/1.1 200 " + bigLine, kHttpParseLineTooLong},
        {"long header line", "HTTP/1.1 200 OK\r\nX: " + bigLine + "\r\n\r\n", kHttpParseLineTooLong},
        {"NUL in head", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 28), kHttpParseBadHeadByte},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n", kHttpParseBadContentLength},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", kHttpParseBadContentLength},
        {"length beyond int", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
         kHttpParseBadContentLength},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         kHttpParseBadContentLength},
        {"chunk size not hex", chunked + "zz\r\n", kHttpParseBadChunkSize},
        {"chunk size with 0x", chunked + "0x10\r\n", kHttpParseBadChunkSize},
        {"chunk size missing", chunked + "4\r\nabcd\r\n\r\n", kHttpParseBadChunkSize},
        {"chunk size negative", chunked + "-1\r\n", kHttpParseBadChunkSize},
        {"chunk size huge", chunked + "FFFFFFFFFFFFFFFFFFFFFFFF\r\n", kHttpParseChunkTooLarge},
        {"chunk line without end", chunked + "5;" + std::string(HttpLoaderParser::kMaxChunkLineLength, 'e'),
         kHttpParseChunkLineTooLong},
        {"data longer than its size", chunked + "3\r\nabcd\r\n", kHttpParseBadChunkEnd},
        {"body beyond the limit", tooMuchBody, kHttpParseBodyTooLarge},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(feedWhole(c.response).error, c.error) << c.name;
        // The same when the bytes come one read at a time, where that is cheap.
        if (c.response.size() < 20000) {
            std::vector<std::size_t> everyByte;
            for (std::size_t i = 1; i < c.response.size(); ++i) everyByte.push_back(i);
            EXPECT_EQ(feed(c.response, everyByte).error, c.error) << c.name << " byte by byte";
        }
    }
}

// The body limit counts the de-chunked body; the head in front of it in the
// same buffer does not.
TEST(HttpLoaderParser, ChunkedBodyLimit) {
    const std::size_t limit = HttpLoaderParser::kMaxBodySize;
    std::string bigHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    for (int i = 0; i < 100; ++i)
        bigHead += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
    bigHead += "\r\n";
    struct Case {
        const char* name;
        std::string head;
        std::size_t bodySize;
        std::size_t chunkSize;
        int error;
    };
    const Case cases[] = {
        {"exactly the limit", kChunkedHead, limit, 0x10000, kHttpParseOk},
        {"exactly the limit in one chunk", kChunkedHead, limit, limit, kHttpParseOk},
        {"exactly the limit behind a 10 KiB head", bigHead, limit, 0x3000, kHttpParseOk},
        {"one byte more", kChunkedHead, limit + 1, 0x10000, kHttpParseBodyTooLarge},
        {"one byte more in one chunk", kChunkedHead, limit + 1, limit + 1, kHttpParseChunkTooLarge},
    };
    for (const Case& c : cases) {
        std::string response = c.head;
        std::string body;
        for (std::size_t done = 0; done < c.bodySize;) {
            const std::size_t n = std::min(c.chunkSize, c.bodySize - done);
            char line[32];
            std::snprintf(line, sizeof line, "%zx\r\n", n);
            const std::string data(n, static_cast<char>('a' + done / c.chunkSize % 26));
            response += line + data + "\r\n";
            body += data;
            done += n;
        }
        response += "0\r\n\r\n";
        // Whole, and in the 4 KiB reads of a loader.
        std::vector<std::size_t> reads;
        for (std::size_t at = 4096; at < response.size(); at += 4096) reads.push_back(at);
        for (const Outcome& o : {feedWhole(response), feed(response, reads)}) {
            EXPECT_EQ(o.error, c.error) << c.name;
            if (c.error != kHttpParseOk) continue;
            EXPECT_TRUE(o.complete) << c.name;
            EXPECT_EQ(o.presented.size(), c.head.size() + body.size()) << c.name;
            EXPECT_TRUE(o.presented == c.head + body) << c.name;
        }
    }
}

// A chunked stream has no end: what its reader has taken out of the buffer no
// longer counts against the body limit, whatever the Content-Type (a camera
// may call its multipart stream application/octet-stream), while a reader
// that stops taking still fails the response once the limit is held.
TEST(HttpLoaderParser, ChunkedStreamIsLimitedByWhatIsHeld) {
    const std::size_t chunk = 0x8000;
    const std::size_t total = 4 * HttpLoaderParser::kMaxBodySize;
    for (const char* contentType :
         {"multipart/x-mixed-replace;boundary=ffmpeg", "application/octet-stream"}) {
        const std::string head =
            std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: ") + contentType +
            "\r\n\r\n";
        for (const bool readerTakes : {true, false}) {
            SCOPED_TRACE(std::string(contentType) + (readerTakes ? ", reader takes" : ", reader stops"));
            CircularBuffer raw(16u << 20, 4096);
            HttpLoaderParser parser;
            ASSERT_EQ(raw.write(head.data(), head.size()), 0);
            int error = parser.parse(raw);
            std::size_t taken = 0;
            std::size_t sent = 0;
            for (; sent < total && error == kHttpParseOk; sent += chunk) {
                char line[32];
                std::snprintf(line, sizeof line, "%zx\r\n", chunk);
                const std::string framed = line + std::string(chunk, 'j') + "\r\n";
                ASSERT_EQ(raw.write(framed.data(), framed.size()), 0);
                error = parser.parse(raw);
                if (readerTakes) {
                    taken += parser.getSize();
                    parser.consume(parser.getSize());
                }
            }
            if (readerTakes) {
                EXPECT_EQ(error, kHttpParseOk);
                EXPECT_EQ(taken, head.size() + total);  // the head is presented first
            } else {
                EXPECT_EQ(error, kHttpParseBodyTooLarge);
                // Right after the limit, not at the end of the buffer's storage.
                EXPECT_EQ(sent, HttpLoaderParser::kMaxBodySize + chunk);
            }
        }
    }
}

TEST(HttpLoaderParser, ErrorIsStickyUntilReset) {
    CircularBuffer raw(1u << 20, 4096);
    HttpLoaderParser parser;
    const std::string bad = "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n";
    raw.write(bad.data(), bad.size());
    EXPECT_EQ(parser.parse(raw), kHttpParseBadContentLength);
    EXPECT_EQ(parser.parse(raw), kHttpParseBadContentLength);
    EXPECT_EQ(parser.getError(), kHttpParseBadContentLength);

    parser.reset();
    raw.clear();
    raw.write(kLengthResponse.data(), kLengthResponse.size());
    EXPECT_EQ(parser.parse(raw), kHttpParseOk);
    EXPECT_EQ(parser.getExpectedLength(), static_cast<int>(kLengthResponse.size()));
    // The head of a plain response is read once.
    EXPECT_EQ(parser.parse(raw), kHttpParseNotExpected);
}

TEST(HttpLoaderParser, ResetKeepsStatusAndHeaders) {
    CircularBuffer raw(1u << 20, 4096);
    HttpLoaderParser parser;
    const std::string first = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    raw.write(first.data(), first.size());
    ASSERT_EQ(parser.parse(raw), 0);
    EXPECT_EQ(parser.getStatus(), 401);

    parser.reset();
    raw.clear();
    EXPECT_FALSE(parser.areResponseHeadersComplete());
    EXPECT_EQ(parser.getStatus(), 401);
    ASSERT_EQ(parser.getResponseHeaders().count("WWW-Authenticate"), 1u);

    raw.write(kChunkedResponse.data(), kChunkedResponse.size());
    ASSERT_EQ(parser.parse(raw), 0);
    EXPECT_EQ(parser.getStatus(), 200);
    EXPECT_EQ(parser.getResponseHeaders().count("WWW-Authenticate"), 1u);
    EXPECT_EQ(parser.getResponseHeaders().at("Server"), "cam");
    EXPECT_EQ(parser.toString(), kChunkedHead + "Wikipedia");
    // The trailer section stays in the raw buffer.
    EXPECT_EQ(raw.toString(), "0\r\n\r\n");
}

// A repeated name keeps its last value, in one head and across a reset, both
// for the first parser of a thread and for one that reuses the map nodes of
// parsers destroyed before it.
TEST(HttpLoaderParser, RepeatedNameKeepsTheLastValue) {
    const auto check = [](const char* when) {
        CircularBuffer raw(1u << 20, 4096);
        HttpLoaderParser parser;
        const std::string first =
            "HTTP/1.1 401 Unauthorized\r\nX-A: 1\r\nSet-Cookie: a=1\r\nx-a: low\r\nSet-Cookie: "
            "b=2\r\nContent-Length: 0\r\n\r\n";
        raw.write(first.data(), first.size());
        ASSERT_EQ(parser.parse(raw), 0) << when;
        EXPECT_EQ(parser.getResponseHeaders(),
                  (std::map<std::string, std::string>{
                      {"X-A", "1"}, {"x-a", "low"}, {"Set-Cookie", "b=2"}, {"Content-Length", "0"}}))
            << when;

        parser.reset();
        raw.clear();
        const std::string second = "HTTP/1.1 200 OK\r\nSet-Cookie: c=3\r\nContent-Length: 2\r\n\r\nok";
        raw.write(second.data(), second.size());
        ASSERT_EQ(parser.parse(raw), 0) << when;
        EXPECT_EQ(parser.getResponseHeaders(),
                  (std::map<std::string, std::string>{
                      {"X-A", "1"}, {"x-a", "low"}, {"Set-Cookie", "c=3"}, {"Content-Length", "2"}}))
            << when;
    };
    std::thread([&] {
        check("first parser of its thread");
        {
            // The map asked for only after both heads, their bytes in the
            // receive buffer long overwritten.
            CircularBuffer raw(1u << 20, 4096);
            HttpLoaderParser parser;
            const std::string first = "HTTP/1.1 401 Unauthorized\r\nX-A: 1\r\nSet-Cookie: a=1\r\n\r\n";
            raw.write(first.data(), first.size());
            ASSERT_EQ(parser.parse(raw), 0);
            parser.reset();
            raw.clear();
            const std::string second = "HTTP/1.1 200 OK\r\nSet-Cookie: c=3\r\nContent-Length: 2\r\n\r\nok";
            raw.write(second.data(), second.size());
            ASSERT_EQ(parser.parse(raw), 0);
            raw.clear();
            const std::string other(second.size(), '#');
            raw.write(other.data(), other.size());
            EXPECT_EQ(parser.getResponseHeaders(),
                      (std::map<std::string, std::string>{
                          {"X-A", "1"}, {"Set-Cookie", "c=3"}, {"Content-Length", "2"}}));
        }
        {
            // Leaves its nodes behind for the next parser of this thread.
            CircularBuffer raw(1u << 20, 4096);
            HttpLoaderParser parser;
            std::string head = "HTTP/1.1 200 OK\r\n";
            for (int i = 0; i < 100; ++i)
                head += "H" + std::to_string(i) + ": " + std::string(i, 'v') + "\r\n";
            head += "\r\n";
            raw.write(head.data(), head.size());
            ASSERT_EQ(parser.parse(raw), 0);
            ASSERT_EQ(parser.getResponseHeaders().size(), 100u);
        }
        check("parser after others");
    }).join();
}

// Parsers of one thread reuse the maps of parsers destroyed before them: a
// map whose names are the new head's only takes new values. Heads in a row
// with the same, fewer, more, differently cased and repeated names must each
// give exactly their own map.
TEST(HttpLoaderParser, MapOfAnEarlierParserKeepsNothingStale) {
    using Map = std::map<std::string, std::string>;
    struct Step {
        const char* name;
        std::string fields;  // header lines
        Map expected;
        bool readMap = true;
    };
    const std::string longValue(300, 'v');
    const std::vector<Step> steps = {
        {"first", "A: 1\r\nB: 2\r\nC: 3\r\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"same names, new values", "C: 30\r\nA: 10\r\nB: 20\r\n", {{"A", "10"}, {"B", "20"}, {"C", "30"}}},
        {"one name fewer", "A: 11\r\nB: 21\r\n", {{"A", "11"}, {"B", "21"}}},
        {"one name more", "A: 12\r\nB: 22\r\nD: 42\r\n", {{"A", "12"}, {"B", "22"}, {"D", "42"}}},
        {"a name cased differently", "a: 13\r\nB: 23\r\nD: 43\r\n", {{"a", "13"}, {"B", "23"}, {"D", "43"}}},
        {"a repeated name", "a: x\r\nB: 24\r\nD: 44\r\na: 14\r\n", {{"a", "14"}, {"B", "24"}, {"D", "44"}}},
        {"same names, repeated the other way",
         "a: 15\r\nB: 25\r\nB: 26\r\nD: 45\r\n",
         {{"a", "15"}, {"B", "26"}, {"D", "45"}}},
        {"map never read", "a: 16\r\nB: 27\r\nD: 46\r\n", {}, false},
        {"a long value", "a: " + longValue + "\r\nB: 28\r\n", {{"a", longValue}, {"B", "28"}}},
        {"after the long value", "a: 17\r\nB: 29\r\n", {{"a", "17"}, {"B", "29"}}},
        {"no fields", "", {}},
        {"after no fields", "a: 18\r\nB: 30\r\n", {{"a", "18"}, {"B", "30"}}},
    };
    std::thread([&] {
        for (const Step& step : steps) {
            CircularBuffer raw(1u << 20, 4096);
            HttpLoaderParser parser;
            const std::string head = "HTTP/1.1 200 OK\r\n" + step.fields + "\r\n";
            raw.write(head.data(), head.size());
            ASSERT_EQ(parser.parse(raw), 0) << step.name;
            // The receive buffer moves on before the map is asked for.
            raw.clear();
            const std::string other(head.size(), '#');
            raw.write(other.data(), other.size());
            if (step.readMap) {
                EXPECT_EQ(parser.getResponseHeaders(), step.expected) << step.name;
            }
        }
    }).join();
}

TEST(ParseResponseHead, Table) {
    struct Case {
        std::string name;
        std::string input;
        int error;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    const Case cases[] = {
        {"empty", "", -1, 0, {}, ""},
        {"no empty line", "HTTP/1.1 200 OK\r\nA: b\r\n", -2, 0, {}, ""},
        {"HTTP/2", "HTTP/2 200 OK\r\nA: b\r\n\r\nbody", -2, 0, {}, ""},
        {"short status line", "HTTP/1.1\r\nA: b\r\n\r\n", -1, 0, {}, ""},
        {"no code", "HTTP/1.1 OK xxx\r\nA: b\r\n\r\n", -3, 0, {}, ""},
        {"complete",
         "HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nEmpty:\r\nno colon\r\nSet-Cookie: b=2\r\n\r\n{\"id\":1}",
         0,
         201,
         {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}},
         "{\"id\":1}"},
        {"head ends the buffer", "HTTP/1.0 204 No Content\r\nX: y\r\n\r\n", 0, 204, {{"X", "y"}}, ""},
    };
    for (const Case& c : cases) {
        HttpResponseHead head;
        int error = 99;
        parseResponseHead(head, reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(head.status, c.status) << c.name;
        EXPECT_EQ(head.headers, c.headers) << c.name;
        EXPECT_EQ(std::string(head.body.begin(), head.body.end()), c.body) << c.name;
    }

    CircularBuffer buffer(1024, 0);
    buffer.write(kLengthResponse.data(), kLengthResponse.size());
    HttpResponseHead head;
    int error = 99;
    parseResponseHead(head, buffer, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(head.body.begin(), head.body.end()), "0123456789");
}

}  // namespace
