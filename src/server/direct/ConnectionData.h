// The per-connection protocol state shared by the plain and the TLS
// connection: the request being filled, the receive buffer, the request
// parser, the response-head writer and the queue of pending send items.
//
// A connection carries its requests one after the other: the head is parsed
// once, then as many body bytes as Content-Length announced are awaited;
// nothing after that is read until nextRequest() starts the next one on the
// bytes already received (RFC 9112 section 9.3). The head follows RFC 9112: field names without regard to
// case, a Content-Length that is invalid or given twice with different values, and a Transfer-Encoding, are
// refused; so are a head or a body over the limits.
//
// Threads: used by its connection on the recorder service thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/CircularBuffer.h"
#include "server/common/IConnection.h"

namespace QVLib::HttpServer {

class ConnectionData {
  public:
    // The receive buffer holds at most this many unread bytes (head and
    // body), keeping this much free space for each read.
    static constexpr uint64_t kReceiveBufferMaxSize = 0x200000;
    static constexpr uint64_t kReceiveBufferMinFree = 4096;
    // The whole head: the request line, the header lines and the empty line
    // that ends them.
    static constexpr std::size_t kMaxHeadSize = 64 * 1024;
    // The body a Content-Length may announce.
    static constexpr uint64_t kMaxBodySize = kReceiveBufferMaxSize;

    // What the connection answers for each refusal is in brackets.
    enum class ParseResult {
        AlreadyComplete = 0,
        NeedMore = 1,
        HeadTooLarge = 2,  // (431) more than kMaxHeadSize bytes without the head's end
        BadRequest = 3,    // (400) no request line, an invalid field line or Content-Length
        Complete = 4,
        BodyTooLarge = 5,               // (413) Content-Length above kMaxBodySize
        UnsupportedTransferCoding = 6,  // (501) a Transfer-Encoding without Content-Length
    };

    // The bytes of one send item: its own, or bytes that `owner` keeps.
    struct SendBufferItem {
        std::vector<uint8_t> bytes;
        std::shared_ptr<const void> owner;
        const uint8_t* heldData = nullptr;
        std::size_t heldSize = 0;

        const uint8_t* data() const { return owner ? heldData : bytes.data(); }
        std::size_t size() const { return owner ? heldSize : bytes.size(); }
    };
    // An item's storage up to this size is kept for the next item, so that
    // a connection answering small requests one after the other does not
    // allocate for each reply.
    static constexpr std::size_t kSpareSendBufferMaxSize = 16 * 1024;

    ConnectionData();

    // Consumes the bytes received so far. Scanning for the end of the head
    // resumes where the previous call stopped.
    ParseResult parse();
    // Drops the complete request (head and body) and readies the parser for
    // the next one, which may already have begun in the received bytes.
    void nextRequest();
    // RFC 9112 section 9.3: whether the client lets the connection stay open
    // after the reply to the parsed request: HTTP/1.1 without the "close"
    // option, HTTP/1.0 only with the "keep-alive" option.
    bool clientKeepsAlive() const;
    bool isHttp10() const { return httpVersion_ == HttpVersion::Http10; }
    // How many bytes the next read may add: the free space, bounded so that
    // no more than kReceiveBufferMaxSize unread bytes are held.
    uint64_t receiveRoom();

    // "HTTP/1.1 <status text>\r\n", each field as "name: value\r\n", "\r\n".
    // std::errc::invalid_argument (nothing written) for a status outside
    // the table, or a field holding CR, LF or NUL.
    static std::error_code makeResponseHead(int status, const HeadFields& fields, std::string& out);
    // The same with "Connection: <connection>" after the fields when
    // `connection` is not empty. `out` is replaced, its storage reused.
    static std::error_code makeResponseHead(int status, const HeadFields& fields, std::string_view connection,
                                            std::string& out);
    // The status line text ("200 OK"), null for a status outside the table.
    static const char* statusText(int status);

    void addSendBuffer(const std::vector<ByteRange>& ranges);
    // One item of `count` ranges.
    void addSendBuffer(const ByteRange* ranges, std::size_t count);
    // An item of bytes that `owner` keeps, not copied.
    void addHeldSendBuffer(std::shared_ptr<const void> owner, const void* data, std::size_t size);
    // Byte size of the first item; -1 when the queue is empty.
    int64_t firstSendBufferSize() const;
    const SendBufferItem& firstSendBuffer() const { return sendBuffers_.front(); }
    // The item at `index` (below sendQueueLength()). Items stay in place
    // while later ones are added.
    const SendBufferItem& sendBuffer(std::size_t index) const { return sendBuffers_[index]; }
    void popFirstSendBuffer();
    // Removes the first `count` items (all when fewer are queued).
    void popSendBuffers(std::size_t count);
    bool areSendBuffersEmpty() const { return sendBuffers_.empty(); }
    std::size_t sendQueueLength() const { return sendBuffers_.size(); }
    void clearSendBuffers();

    Request request;
    CircularBuffer receiveBuffer;
    bool headParsed = false;
    bool complete = false;
    int32_t contentLength = 0;

  private:
    enum class HttpVersion { Other, Http10, Http11 };

    ParseResult parseHead(const char* head, std::size_t size);
    // Keeps the item's storage for the next item when it is the largest
    // seen within kSpareSendBufferMaxSize.
    void keepAsSpare(SendBufferItem& item);
    // False for a line that is no valid field line.
    bool parseHeaderLine(std::string_view line);
    void parseAuthorization(std::string_view value);

    // Bytes of the unread data already scanned for the end of the head.
    std::size_t scanned_ = 0;
    bool badContentLength_ = false;
    bool hasContentLength_ = false;
    bool hasTransferEncoding_ = false;
    HttpVersion httpVersion_ = HttpVersion::Other;
    // The lines this connection's input has caused (each place once).
    InputLogScope logScope_;
    std::deque<SendBufferItem> sendBuffers_;
    // Scratch space of parseAuthorization, kept from one request to the next.
    std::string decodedCredentials_;
    // Storage of a sent item, empty, for the next one (kSpareSendBufferMaxSize).
    std::vector<uint8_t> spareSendBuffer_;
};

}  // namespace QVLib::HttpServer
