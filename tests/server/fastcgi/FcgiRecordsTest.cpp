// FastCGI records without sockets: name-value pairs, written records, and
// the reader that gathers one request from the bytes as they arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/fastcgi/FcgiRecords.h"
#include "server/fastcgi/FcgiTestRecords.h"

namespace QVLib::FcgiServer {
namespace {

using QVTest::fcgiBegin;
using QVTest::fcgiPairs;
using QVTest::fcgiRecord;
using QVTest::fcgiRequest;
using State = RequestReader::State;

const QVTest::Params kGetSystem = {{"REQUEST_METHOD", "GET"},
                                   {"REQUEST_URI", "/qvnvr/system?a=1&b=2"},
                                   {"QUERY_STRING", "a=1&b=2"},
                                   {"HTTP_HOST", "example"}};

State feed(RequestReader& reader, const std::string& bytes) {
    return reader.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string base64(const std::string& text) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

TEST(FcgiPairs, LengthsBelow128TakeOneByteAndLongerOnesFourWithTheTopBitSet) {
    struct Case {
        std::size_t nameLength;
        std::size_t valueLength;
        std::size_t lengthBytes;
    };
    for (const Case& c : {Case{0, 0, 2}, Case{1, 127, 2}, Case{128, 0, 5}, Case{200, 3, 5}, Case{5, 70000, 5},
                          Case{300, 300, 8}}) {
        SCOPED_TRACE(std::to_string(c.nameLength) + "/" + std::to_string(c.valueLength));
        const std::string name(c.nameLength, 'n');
        const std::string value(c.valueLength, 'v');
        std::string content;
        appendPair(content, name, value);
        ASSERT_EQ(content.size(), c.lengthBytes + c.nameLength + c.valueLength);
        if (c.nameLength >= 128) {
            EXPECT_EQ(static_cast<uint8_t>(content[0]), 0x80);
            EXPECT_EQ(static_cast<uint8_t>(content[3]), c.nameLength & 0xff);
        }
        std::vector<std::pair<std::string, std::string>> pairs;
        ASSERT_TRUE(decodePairs(content + content, pairs));
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_EQ(pairs[1].first, name);
        EXPECT_EQ(pairs[1].second, value);
    }
}

TEST(FcgiPairs, ContentCutAnywhereButBetweenPairsIsRefused) {
    std::string content;
    appendPair(content, std::string(200, 'a'), "short");
    const std::size_t firstEnd = content.size();
    appendPair(content, "b", std::string(130, 'c'));
    for (std::size_t cut = 0; cut <= content.size(); ++cut) {
        std::vector<std::pair<std::string, std::string>> pairs;
        const bool betweenPairs = cut == 0 || cut == firstEnd || cut == content.size();
        EXPECT_EQ(decodePairs(content.substr(0, cut), pairs), betweenPairs) << "cut at " << cut;
    }
    // Lengths that no record can hold are refused, not added up past the end.
    std::vector<std::pair<std::string, std::string>> pairs;
    EXPECT_FALSE(decodePairs(std::string("\xff\xff\xff\xff\x01") + "x", pairs));
    EXPECT_FALSE(decodePairs(std::string("\x01\xff\xff\xff\xff") + "x", pairs));
}

TEST(FcgiRecordsOut, PaddedToAMultipleOfEightAndStdoutCutAt30720Bytes) {
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 30720u, 65535u}) {
        std::vector<uint8_t> out;
        appendRecord(out, kStdout, 0x1234, std::string(size, 'x'));
        const RecordHeader header = readHeader(out.data());
        EXPECT_EQ(out.size() % 8, 0u) << size;
        EXPECT_EQ(out.size(), kHeaderSize + size + header.paddingLength) << size;
        EXPECT_LT(header.paddingLength, 8) << size;
        EXPECT_EQ(header.version, 1);
        EXPECT_EQ(header.requestId, 0x1234);
        EXPECT_EQ(header.contentLength, size);
    }
    std::vector<uint8_t> out;
    appendStdout(out, 3, std::string(70000, 'y'));
    const auto records = QVTest::readRecords(std::string(out.begin(), out.end()));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].content.size(), 30720u);
    EXPECT_EQ(records[1].content.size(), 30720u);
    EXPECT_EQ(records[2].content.size(), 8560u);
    out.clear();
    appendStdout(out, 3, {});
    EXPECT_TRUE(out.empty()) << "an empty STDOUT record would end the output";
}

// The same request must come out whether its bytes arrive at once, in two
// pieces cut at any byte, or one byte at a time.
TEST(FcgiRequestReader, OneRequestWhateverTheReadsCutItInto) {
    // Senders may pad their records; the parameters come in several records.
    std::string bytes = fcgiBegin(7);
    bytes += fcgiRecord(kParams, 7, fcgiPairs({kGetSystem[0], kGetSystem[1]}), 5);
    bytes += fcgiRecord(kParams, 7, fcgiPairs({kGetSystem[2], kGetSystem[3]}), 0);
    bytes += fcgiRecord(kParams, 7, {}, 3);
    bytes += fcgiRecord(kStdin, 7, "body-", 3);
    bytes += fcgiRecord(kStdin, 7, "end", 0);
    bytes += fcgiRecord(kStdin, 7, {}, 0);
    const auto check = [](RequestReader& reader, const std::string& how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(reader.state(), State::Complete);
        EXPECT_EQ(reader.requestId(), 7);
        HttpServer::Request& request = reader.request();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.url, "/qvnvr/system?a=1&b=2");
        EXPECT_EQ(request.queryString, "a=1&b=2");
        EXPECT_EQ(request.query.at("b"), "2");
        EXPECT_EQ(request.headers.at("HTTP_HOST"), "example");
        EXPECT_EQ(request.body, "body-end");
    };
    {
        RequestReader reader;
        feed(reader, bytes);
        check(reader, "whole");
    }
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        RequestReader reader;
        ASSERT_EQ(feed(reader, bytes.substr(0, cut)), State::NeedMore) << "cut at " << cut;
        feed(reader, bytes.substr(cut));
        check(reader, "cut at " + std::to_string(cut));
    }
    RequestReader reader;
    for (char c : bytes) feed(reader, std::string(1, c));
    check(reader, "byte by byte");
    EXPECT_EQ(reader.pendingBytes(), 0u);
}

TEST(FcgiRequestReader, ManyRecordsAndMissingParametersReadAsEmpty) {
    std::string bytes = fcgiBegin(1);
    for (int i = 0; i < 500; ++i)
        bytes += fcgiRecord(kParams, 1, fcgiPairs({{"P" + std::to_string(i), "v"}}));
    bytes += fcgiRecord(kParams, 1, {});
    for (int i = 0; i < 500; ++i) bytes += fcgiRecord(kStdin, 1, "x");
    bytes += fcgiRecord(kStdin, 1, {});
    RequestReader reader;
    ASSERT_EQ(feed(reader, bytes), State::Complete);
    EXPECT_EQ(reader.request().body, std::string(500, 'x'));
    EXPECT_EQ(reader.request().headers.at("P499"), "v");
    EXPECT_EQ(reader.request().method, "");
    EXPECT_EQ(reader.request().url, "");
    EXPECT_EQ(reader.request().headers.count("REQUEST_URI"), 1u);
}

TEST(FcgiRequestReader, RequestIsCompleteOnlyAtTheEmptyStdinRecord) {
    std::string bytes = fcgiBegin(1) + fcgiRecord(kParams, 1, fcgiPairs(kGetSystem)) +
                        fcgiRecord(kParams, 1, {}) + fcgiRecord(kStdin, 1, "part");
    RequestReader reader;
    EXPECT_EQ(feed(reader, bytes), State::NeedMore);
    EXPECT_EQ(feed(reader, fcgiRecord(kStdin, 1, {})), State::Complete);
    EXPECT_EQ(reader.request().body, "part");
    // While it is answered, records other than its abort change nothing.
    EXPECT_EQ(feed(reader, fcgiRecord(kStdin, 1, "late")), State::Complete);
    EXPECT_EQ(reader.request().body, "part");
    EXPECT_EQ(feed(reader, fcgiRecord(kAbortRequest, 1, {})), State::Aborted);
}

TEST(FcgiRequestReader, RecordsThatBreakTheRulesEndTheRequest) {
    const std::string params = fcgiRecord(kParams, 1, fcgiPairs(kGetSystem));
    struct Case {
        const char* what;
        std::string bytes;
        State state;
    };
    std::string cutPair = fcgiPairs({{"NAME", "value"}});
    cutPair.pop_back();
    const std::vector<Case> cases = {
        {"parameters before BEGIN_REQUEST", params, State::Malformed},
        {"BEGIN_REQUEST body of 7 bytes", fcgiRecord(kBeginRequest, 1, std::string(7, '\0')),
         State::Malformed},
        {"BEGIN_REQUEST with request id 0", fcgiRecord(kBeginRequest, 0, std::string(8, '\0')),
         State::Malformed},
        {"second BEGIN_REQUEST", fcgiBegin(1) + fcgiBegin(2), State::Malformed},
        {"record of another request", fcgiBegin(1) + fcgiRecord(kParams, 2, fcgiPairs(kGetSystem)),
         State::Malformed},
        {"management record", fcgiBegin(1) + fcgiRecord(kGetValues, 0, {}), State::Malformed},
        {"DATA record", fcgiBegin(1) + fcgiRecord(kData, 1, "x"), State::Malformed},
        {"unknown type", fcgiBegin(1) + fcgiRecord(200, 1, "x"), State::Malformed},
        {"pair cut inside its value", fcgiBegin(1) + fcgiRecord(kParams, 1, cutPair), State::Malformed},
        {"pair cut inside a length", fcgiBegin(1) + fcgiRecord(kParams, 1, std::string("\x80\x00", 2)),
         State::Malformed},
        {"abort", fcgiBegin(1) + params + fcgiRecord(kAbortRequest, 1, {}), State::Aborted},
    };
    for (const Case& c : cases) {
        RequestReader reader;
        EXPECT_EQ(feed(reader, c.bytes), c.state) << c.what;
        // Nothing after that revives the request.
        EXPECT_EQ(feed(reader, fcgiRequest(1, kGetSystem)), c.state) << c.what;
    }
}

TEST(FcgiRequestReader, ParametersAndBodyOverTheirLimitsAreRefused) {
    {
        // Many records of parameters, each within its record.
        std::string bytes = fcgiBegin(1);
        const std::string value(60000, 'v');
        bytes += fcgiRecord(kParams, 1, fcgiPairs({{"A", value}}));
        bytes += fcgiRecord(kParams, 1, fcgiPairs({{"B", value}}));
        RequestReader reader;
        EXPECT_EQ(feed(reader, bytes), State::ParamsTooLarge);
    }
    {
        std::string bytes = fcgiBegin(1);
        for (std::size_t i = 0; i <= RequestReader::kMaxParamCount; ++i)
            bytes += fcgiRecord(kParams, 1, fcgiPairs({{"N" + std::to_string(i), ""}}));
        RequestReader reader;
        EXPECT_EQ(feed(reader, bytes), State::ParamsTooLarge);
    }
    {
        std::string bytes = fcgiBegin(1) + fcgiRecord(kParams, 1, {});
        const std::string piece(kMaxContentLength, 'b');
        RequestReader reader;
        State state = feed(reader, bytes);
        for (std::size_t sent = 0; state == State::NeedMore && sent <= RequestReader::kMaxBodyBytes;
             sent += piece.size())
            state = feed(reader, fcgiRecord(kStdin, 1, piece));
        EXPECT_EQ(state, State::BodyTooLarge);
        // What it holds stays bounded by one record.
        EXPECT_LE(reader.pendingBytes(), kMaxRecordSize);
    }
}

TEST(FcgiRequestReader, BasicCredentialsFromTheAuthParameter) {
    struct Case {
        std::string value;
        std::string user;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"Basic " + base64("ann:pa:ss"), "ann", "pa:ss"},
        {"bAsIc " + base64(":token"), "", "token"},
        {"Digest " + base64("ann:pw"), "", ""},
        {"Basic " + base64("no-colon"), "", ""},
        {"Basic", "", ""},
        {"Basic !!!", "", ""},
    };
    for (const Case& c : cases) {
        RequestReader reader;
        ASSERT_EQ(feed(reader, fcgiRequest(1, {{RequestReader::kAuthParameter, c.value}})), State::Complete);
        EXPECT_EQ(reader.request().userName, c.user) << c.value;
        EXPECT_EQ(reader.request().password, c.password) << c.value;
    }
}

}  // namespace
}  // namespace QVLib::FcgiServer
