// FastCGI records (FastCGI Specification 1.0, section 3) and the reader that
// turns the records of one responder request into an HTTP request.
//
// Only what a responder over one connection needs is read: BEGIN_REQUEST,
// PARAMS (name-value pairs, section 3.4), STDIN and ABORT_REQUEST. Every
// length is checked against the bytes held and against named limits; input
// that breaks the record rules ends the request as Malformed, never as an
// assertion.
//
// Threads: no shared state; a reader belongs to one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QVLib/Network/Http/HttpRequest.h"

namespace QVLib::FcgiServer {

// Record types (section 8).
enum RecordType : uint8_t {
    kBeginRequest = 1,
    kAbortRequest = 2,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
    kData = 8,
    kGetValues = 9,
    kGetValuesResult = 10,
    kUnknownType = 11,
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr uint8_t kVersion = 1;
inline constexpr std::size_t kBeginRequestBodySize = 8;
inline constexpr std::size_t kMaxContentLength = 0xffff;
inline constexpr std::size_t kMaxPaddingLength = 0xff;
// The largest record a header can announce.
inline constexpr std::size_t kMaxRecordSize = kHeaderSize + kMaxContentLength + kMaxPaddingLength;
// Output is cut into STDOUT records of at most this much content.
inline constexpr std::size_t kMaxStdoutContent = 30720;

struct RecordHeader {
    uint8_t version = 0;
    uint8_t type = 0;
    uint16_t requestId = 0;
    uint16_t contentLength = 0;
    uint8_t paddingLength = 0;
};

// The header held in the first kHeaderSize bytes at `bytes`.
RecordHeader readHeader(const uint8_t* bytes);

// Appends one record: the header, the content and zero padding up to a
// multiple of 8 bytes. The content must fit a record (kMaxContentLength).
void appendRecord(std::vector<uint8_t>& out, uint8_t type, uint16_t requestId, std::string_view content);
// Appends STDOUT records carrying `content` in pieces of at most
// kMaxStdoutContent bytes; nothing for empty content (an empty STDOUT record
// ends the output stream, section 5.3).
void appendStdout(std::vector<uint8_t>& out, uint16_t requestId, std::string_view content);
// The END_REQUEST body of a completed request: application status 0,
// protocol status FCGI_REQUEST_COMPLETE (section 5.5).
std::string endRequestBody();

// Appends one name-value pair, each length in one byte below 128 and in
// four bytes (top bit set) from 128 on.
void appendPair(std::string& out, std::string_view name, std::string_view value);
// Splits PARAMS content into its pairs; false when it ends inside a length,
// a name or a value.
bool decodePairs(std::string_view content, std::vector<std::pair<std::string, std::string>>& pairs);

// Gathers the records of one request from the bytes a connection receives.
class RequestReader {
  public:
    // Limits on what one request may carry: the parameters (names and values
    // together, as the head of an HTTP request), their number, and the body.
    static constexpr std::size_t kMaxParamsBytes = 64 * 1024;
    static constexpr std::size_t kMaxParamCount = 1000;
    static constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
    // The parameter that carries the client's Authorization value.
    static constexpr const char* kAuthParameter = "VELMORA_AUTH";

    enum class State {
        NeedMore,
        // The empty STDIN record arrived: request() is complete.
        Complete,
        // The web server gave the request up (ABORT_REQUEST).
        Aborted,
        // Records out of order, of an unused type, of another request, or
        // content that does not fit its record.
        Malformed,
        // Parameters or body over their limits (the request id is known, so
        // an error reply can still be sent).
        ParamsTooLarge,
        BodyTooLarge,
    };

    // Takes received bytes and handles every whole record among them. Once
    // the state is anything but NeedMore, further bytes change nothing,
    // except that an ABORT_REQUEST after a complete request is still seen.
    State add(const uint8_t* bytes, std::size_t size);
    State state() const { return state_; }
    // The request id of BEGIN_REQUEST (0 before it).
    uint16_t requestId() const { return requestId_; }
    bool begun() const { return begun_; }
    // The request, filled in once Complete: method, URL and query string
    // from REQUEST_METHOD, REQUEST_URI and QUERY_STRING, the parameters as
    // its header map, the body, and user and password from a Basic value of
    // kAuthParameter.
    HttpServer::Request& request() { return request_; }
    // Bytes received and not yet handled (a record not yet whole).
    std::size_t pendingBytes() const { return pending_.size() - consumed_; }

  private:
    // Handles one whole record; the new state.
    State handle(const RecordHeader& header, std::string_view content);
    State handleParams(std::string_view content);
    void complete();

    State state_ = State::NeedMore;
    std::vector<uint8_t> pending_;
    std::size_t consumed_ = 0;
    bool begun_ = false;
    uint16_t requestId_ = 0;
    std::size_t paramsBytes_ = 0;
    HttpServer::Request request_;
};

}  // namespace QVLib::FcgiServer
