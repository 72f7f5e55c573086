#include "QVLib/Network/Client/UrlLoader/HttpLoaderParser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "QVLib/Util/HeaderEnd.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Client {

namespace detail {

// Where the lines of a head end: the offset of each line break (CR LF, a lone
// LF or a lone CR) but the last one. Most heads have a few dozen lines, kept
// without an allocation.
class LineEnds {
  public:
    void clear() {
        count_ = 0;
        more_.clear();
    }
    void push(std::size_t offset) {
        if (count_ < kInline)
            inline_[count_] = offset;
        else
            more_.push_back(offset);
        ++count_;
    }
    std::size_t size() const { return count_; }
    std::size_t operator[](std::size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

  private:
    static constexpr std::size_t kInline = 64;
    std::size_t inline_[kInline];
    std::size_t count_ = 0;
    std::vector<std::size_t> more_;
};

}  // namespace detail

using detail::LineEnds;

namespace {

// Content-Length must fit, with the head, into the int expected length.
constexpr uint64_t kMaxContentLength = static_cast<uint64_t>(INT_MAX) - HttpLoaderParser::kMaxHeadSize;

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// The line ends of a complete head [data, headEnd), which holds no NUL.
void collectLineEnds(const char* data, const char* headEnd, LineEnds& ends) {
    const std::size_t count = static_cast<std::size_t>(headEnd - data);
    QVLib::detail::LineBreakScanner scanner(data, count);
    for (std::size_t i = scanner.next(0); i < count;) {
        ends.push(i);
        i = scanner.next(data[i] == '\r' && i + 1 < count && data[i + 1] == '\n' ? i + 2 : i + 1);
    }
}

// ASCII case-insensitive equality; header names and the tokens compared here
// are ASCII (RFC 9110 section 5.1).
bool equalsNoCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() && equalsNoCase(text.substr(0, lower.size()), lower);
}

bool startsWith(const char* data, std::size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// The next line of a head from `p`, which moves past its line break: CR LF, a
// lone LF or a lone CR (RFC 9112 section 2.2 lets a recipient accept a bare LF
// as a line terminator).
std::string_view nextLine(const char*& p, const char* end) {
    const char* start = p;
    p = QVLib::detail::findBreakOrNul(p, end);
    while (p < end && *p == '\0') p = QVLib::detail::findBreakOrNul(p + 1, end);
    const std::string_view line(start, static_cast<std::size_t>(p - start));
    if (p < end) p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
    return line;
}

using HeaderMap = std::map<std::string, std::string>;

// Header maps and map nodes of finished parsers, reused by the heads parsed
// next on the same thread, so that storing a header costs no allocation.
// Camera polling parses many small responses in a row on the I/O thread, and
// the replies of one server carry the same header names every time: a whole
// map whose names are those of the new head only takes the new values.
// Bounded: at most kMaxMaps maps of at most kMaxMapSize fields and kMaxNodes
// single nodes, none with a long name or value.
// Set when the thread's pool has been destroyed (at thread exit); a plain bool
// stays valid until the thread's very end.
thread_local bool tNodePoolGone = false;

class NodePool {
  public:
    // The calling thread's pool; null once the thread's objects are being
    // destroyed and the pool is gone (a parser destroyed that late frees its
    // nodes).
    static NodePool* local() {
        if (tNodePoolGone) return nullptr;
        thread_local NodePool pool;
        return &pool;
    }
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() { tNodePoolGone = true; }
    HeaderMap::node_type take() {
        if (nodes_.empty()) return {};
        HeaderMap::node_type node = std::move(nodes_.back());
        nodes_.pop_back();
        return node;
    }
    void give(HeaderMap::node_type node) {
        if (nodes_.size() >= kMaxNodes || !isShort(node.key()) || !isShort(node.mapped())) return;
        nodes_.push_back(std::move(node));
    }
    // The most recently given map, empty when there is none.
    HeaderMap takeMap() {
        if (maps_.empty()) return {};
        HeaderMap map = std::move(maps_.back());
        maps_.pop_back();
        return map;
    }
    // Keeps a whole map (false: not taken, the caller keeps it).
    bool giveMap(HeaderMap& map) {
        if (maps_.size() >= kMaxMaps || map.empty() || map.size() > kMaxMapSize) return false;
        for (const auto& [name, value] : map)
            if (!isShort(name) || !isShort(value)) return false;
        maps_.push_back(std::move(map));
        map.clear();
        return true;
    }
    // Hands the nodes of a map to the single nodes.
    void giveNodes(HeaderMap& map) {
        while (!map.empty()) give(map.extract(std::prev(map.end())));
    }
    // Storage for the copy of a head: `text` takes a kept string's when it
    // has less room than `size`.
    void takeText(std::string& text, std::size_t size) {
        if (texts_.empty() || text.capacity() >= size) return;
        text.swap(texts_.back());
        texts_.pop_back();
    }
    void giveText(std::string& text) {
        if (texts_.size() >= kMaxTexts || text.capacity() > kMaxHeadText || text.capacity() == 0) return;
        texts_.push_back(std::move(text));
        text = std::string();
    }

  private:
    static bool isShort(const std::string& text) { return text.capacity() <= kMaxText; }

    static constexpr std::size_t kMaxNodes = 64;
    static constexpr std::size_t kMaxMaps = 4;
    static constexpr std::size_t kMaxMapSize = 32;
    static constexpr std::size_t kMaxText = 256;
    static constexpr std::size_t kMaxTexts = 4;
    static constexpr std::size_t kMaxHeadText = 4096;
    std::vector<HeaderMap::node_type> nodes_;
    std::vector<HeaderMap> maps_;
    std::vector<std::string> texts_;
};

// A header line's name and value inside the head. Plain pointers and sizes,
// so that the inline storage of FieldList needs no initialising.
struct Field {
    const char* nameData;
    std::size_t nameSize;
    const char* valueData;
    std::size_t valueSize;

    std::string_view name() const { return {nameData, nameSize}; }
    std::string_view value() const { return {valueData, valueSize}; }
};

// The header fields of one head: most heads have a few dozen at most, kept
// without an allocation.
class FieldList {
  public:
    void push(std::string_view name, std::string_view value) {
        if (count_ < kInline)
            inline_[count_] = {name.data(), name.size(), value.data(), value.size()};
        else
            more_.push_back({name.data(), name.size(), value.data(), value.size()});
        ++count_;
    }
    std::size_t size() const { return count_; }
    bool isInline() const { return count_ <= kInline; }
    // Field i of a list held inline.
    const Field& operator[](std::size_t i) const { return inline_[i]; }

    template <typename Fn>
    void forEach(Fn&& fn) const {
        for (std::size_t i = 0; i < count_ && i < kInline; ++i) fn(inline_[i]);
        for (const Field& field : more_) fn(field);
    }

    // Orders the fields by name, last first in the header map's order (bytes
    // compared as unsigned), keeping the order of equal names: filling the map
    // is then a run of insertions at its front, each found with a single
    // comparison. Only a list held inline is sorted.
    void sortByNameDescending() {
        if (count_ > kInline) return;
        for (std::size_t i = 1; i < count_; ++i) {
            const Field field = inline_[i];
            std::size_t j = i;
            for (; j > 0 && nameGreater(field.name(), inline_[j - 1].name()); --j)
                inline_[j] = inline_[j - 1];
            inline_[j] = field;
        }
    }

  private:
    // The reverse of std::string's order; names are short, so a plain loop
    // beats a call.
    static bool nameGreater(std::string_view a, std::string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto ca = static_cast<unsigned char>(a[i]);
            const auto cb = static_cast<unsigned char>(b[i]);
            if (ca != cb) return ca > cb;
        }
        return a.size() > b.size();
    }

    static constexpr std::size_t kInline = 48;
    Field inline_[kInline];
    std::size_t count_ = 0;
    std::vector<Field> more_;
};

// Gives `map` the values of `fields` (held inline, sorted by name, last
// first) when its names are exactly theirs. False, with some values already
// changed, when they are not.
bool takeValues(const FieldList& fields, HeaderMap& map) {
    auto it = map.begin();
    // From the back of the list, names come in the map's order; of equal
    // names the one received last comes first and is kept, as in the map.
    for (std::size_t i = fields.size(); i > 0;) {
        const Field& field = fields[--i];
        if (it == map.end() || std::string_view(it->first) != field.name()) return false;
        it->second.assign(field.valueData, field.valueSize);
        while (i > 0 && fields[i - 1].name() == field.name()) --i;
        ++it;
    }
    return it == map.end();
}

// The lines of a head as text (for the one-shot splitter).
std::vector<std::string_view> splitHeadLines(const char* begin, const char* end) {
    std::vector<std::string_view> lines;
    for (const char* p = begin; p < end;) lines.push_back(nextLine(p, end));
    return lines;
}

// A Content-Length value (RFC 9110 section 8.6): decimal digits; a list of
// identical values, as some intermediaries send, counts as one value.
std::optional<uint64_t> parseContentLength(std::string_view value) {
    std::optional<uint64_t> result;
    std::size_t pos = 0;
    while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::size_t b = pos, e = comma;
        while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
        if (b == e) return std::nullopt;
        uint64_t n = 0;
        for (std::size_t i = b; i < e; ++i) {
            const char c = value[i];
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > kMaxContentLength) return std::nullopt;
        }
        if (result && *result != n) return std::nullopt;
        result = n;
        pos = comma + 1;
    }
    return result;
}

// The boundary parameter of a Content-Type value: the first parameter named
// "boundary" (RFC 2046 section 5.1.1), with one leading and one trailing
// quote removed. Parameters without "=" are passed over.
std::optional<std::string_view> findBoundary(std::string_view contentType) {
    std::size_t pos = 0;
    while (pos <= contentType.size()) {
        std::size_t semi = contentType.find(';', pos);
        if (semi == std::string_view::npos) semi = contentType.size();
        std::string_view name, value;
        if (QVLib::splitPair(contentType.substr(pos, semi - pos), '=', name, value) == 0 &&
            equalsNoCase(name, "boundary")) {
            if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
            if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
            return value;
        }
        pos = semi + 1;
    }
    return std::nullopt;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Most responses are not chunked and never write into this buffer: its
// storage is taken at the first write.
HttpLoaderParser::HttpLoaderParser()
    : CircularBuffer(kBufferMaxSize, kBufferMinFreeSize, 0, CircularBuffer::Storage::kAtFirstWrite) {
    reset();
}

HttpLoaderParser::~HttpLoaderParser() {
    NodePool* pool = NodePool::local();
    if (pool == nullptr) return;
    if (!pool->giveMap(headers_)) pool->giveNodes(headers_);
    pool->giveText(headText_);
}

void HttpLoaderParser::reset() {
    isChunked_ = false;
    isMultipart_ = false;
    areResponseHeadersComplete_ = false;
    lastChunkRead_ = false;
    firstChunkSeen_ = false;
    chunkState_ = ChunkState::kSizeLine;
    chunkLeft_ = 0;
    bodySize_ = 0;
    expectedLength_ = 0;
    error_ = kHttpParseOk;
    headScanned_ = 0;
    headLineStart_ = 0;
    clear();
    boundary_.clear();
}

int HttpLoaderParser::fail(int error) {
    error_ = error;
    return error;
}

int HttpLoaderParser::parse(QVLib::CircularBuffer& raw) {
    if (error_ != kHttpParseOk) return error_;
    if (!areResponseHeadersComplete_) {
        const int rc = parseHead(raw);
        if (rc != kHttpParseOk) return fail(rc);
        if (!areResponseHeadersComplete_) return kHttpParseOk;
    } else if (!isChunked_) {
        // The head of a plain response is read once; the loader counts the
        // body itself.
        return kHttpParseNotExpected;
    }
    if (isChunked_) {
        const int rc = parseChunks(raw);
        if (rc != kHttpParseOk) return fail(rc);
    }
    return kHttpParseOk;
}

int HttpLoaderParser::parseHead(QVLib::CircularBuffer& raw) {
    const char* data = reinterpret_cast<const char*>(raw.getReadPointer());
    const std::size_t size = raw.getSize();

    // An RTSP reply read through this parser counts as complete as soon as 8
    // bytes are there; it is recognised once 10 bytes are in, however the
    // first reads were cut.
    if (startsWith(data, size, "RTSP/1.0")) {
        if (size < 10) return kHttpParseOk;
        expectedLength_ = 8;
        areResponseHeadersComplete_ = true;
        return kHttpParseOk;
    }
    if (size < 8) return kHttpParseOk;
    if (!startsWith(data, size, "HTTP/1.")) {
        // Not an HTTP/1.x response: no status, no length; read to the end.
        areResponseHeadersComplete_ = true;
        return kHttpParseOk;
    }

    const std::size_t scan = std::min(size, kMaxHeadSize);
    // Forms of the empty line are at most 4 bytes long; one that started
    // earlier would have been found by the previous call.
    const std::size_t resume = headScanned_ > 4 ? headScanned_ - 4 : 0;
    if (resume > scan) return kHttpParseOk;  // the caller consumed from the raw buffer: nothing new
    const char* bodyStart = nullptr;
    bool nulFound = false;
    // A head found in one scan from its start comes with its line ends.
    LineEnds lineEnds;
    const bool collect = resume == 0;
    const char* headEnd = QVLib::detail::scanHeaderEnd(data + resume, scan - resume, &bodyStart, nulFound,
                                                       [&](std::size_t offset) {
                                                           if (collect) lineEnds.push(offset);
                                                       });
    if (headEnd == nullptr) {
        // A NUL stops the search for good; no HTTP head holds one.
        if (nulFound) return kHttpParseBadHeadByte;
        for (std::size_t i = std::max(resume, headScanned_); i < scan; ++i) {
            if (!isLineBreak(data[i])) continue;
            if (i - headLineStart_ > kMaxLineLength) return kHttpParseLineTooLong;
            headLineStart_ = i + 1;
        }
        headScanned_ = scan;
        if (scan - headLineStart_ > kMaxLineLength) return kHttpParseLineTooLong;
        if (size >= kMaxHeadSize) return kHttpParseHeadTooLarge;
        return kHttpParseOk;
    }
    if (resume != 0) collectLineEnds(data, headEnd, lineEnds);
    const int rc = readHead(data, headEnd, bodyStart, lineEnds);
    if (rc != kHttpParseOk) return rc;

    const std::size_t headLength = static_cast<std::size_t>(bodyStart - data);
    areResponseHeadersComplete_ = true;
    if (isChunked_) {
        // The head, with any further line ends, moves into this buffer; the
        // de-chunked body will follow it.
        std::size_t end = headLength;
        while (end < size && isLineBreak(data[end])) ++end;
        clear();
        if (write(data, end) != CircularBuffer::kOk) return kHttpParseBodyTooLarge;
        raw.consume(end);
    } else {
        // The multipart reader wants the raw buffer to begin with the body.
        if (isMultipart_) raw.consume(headLength);
        // Nothing to give back when no chunked response ever used the buffer.
        if (getExtent() != 0) CircularBuffer::reset();
    }
    return kHttpParseOk;
}

// Reads the head in place: every line, name and value is a view into the
// receive buffer; only what is kept (the header map) is copied.
int HttpLoaderParser::readHead(const char* data, const char* headEnd, const char* bodyStart,
                               const LineEnds& lineEnds) {
    const std::size_t headSize = static_cast<std::size_t>(headEnd - data);
    std::size_t lineStart = 0;
    // Line n of the head, n from 0 to lineEnds.size().
    const auto line = [&](std::size_t n) {
        const std::size_t end = n < lineEnds.size() ? lineEnds[n] : headSize;
        const std::string_view text(data + lineStart, end - lineStart);
        if (end < headSize) lineStart = end + (data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
        return text;
    };
    const std::string_view statusLine = line(0);
    if (statusLine.size() > kMaxLineLength) return kHttpParseLineTooLong;

    // One pass over the header lines: the limits, the framing and the fields.
    // Nothing is stored before the whole head has been accepted.
    bool chunked = false;
    bool multipart = false;
    std::optional<uint64_t> contentLength;
    bool badContentLength = false;
    std::optional<std::string_view> boundary;
    FieldList fields;
    for (std::size_t n = 1; n <= lineEnds.size(); ++n) {
        const std::string_view text = line(n);
        if (text.size() > kMaxLineLength) return kHttpParseLineTooLong;
        std::string_view name, value;
        if (QVLib::splitPair(text, ':', name, value) != 0 || name.empty()) continue;
        fields.push(name, value);
        if (equalsNoCase(name, "transfer-encoding")) {
            if (equalsNoCase(value, "chunked")) chunked = true;
        } else if (equalsNoCase(name, "content-length")) {
            // RFC 9110 section 8.6: several differing values make the framing
            // invalid.
            const auto length = parseContentLength(value);
            if (!length || (contentLength && *contentLength != *length))
                badContentLength = true;
            else
                contentLength = length;
        } else if (equalsNoCase(name, "content-type")) {
            if (startsWithNoCase(value, "multipart")) multipart = true;
            if (const auto found = findBoundary(value)) boundary = found;
        }
    }

    int expected = 0;
    if (!chunked && !multipart) {
        // RFC 9112 section 6.3: an invalid Content-Length is an unrecoverable
        // framing error (a chunked coding overrides it, a multipart body is
        // read to the end).
        if (badContentLength) return kHttpParseBadContentLength;
        if (contentLength && *contentLength != 0)
            expected = static_cast<int>(*contentLength + static_cast<uint64_t>(bodyStart - data));
    }

    // Store. The fields go into the map when someone asks for it: a previous
    // head's first, then this head's are kept, as offsets into a copy of it.
    QVLib::parseHttpStatus(std::string(statusLine), status_);
    if (pendingCount_ != 0) fillHeaders();
    if (NodePool* pool = NodePool::local()) pool->takeText(headText_, headSize);
    headText_.assign(data, headSize);
    // kMaxHeadSize keeps every offset within 32 bits.
    fields.forEach([this, data](const Field& field) {
        const PendingField pending{
            static_cast<uint32_t>(field.nameData - data), static_cast<uint32_t>(field.nameSize),
            static_cast<uint32_t>(field.valueData - data), static_cast<uint32_t>(field.valueSize)};
        if (pendingCount_ < kInlineFields)
            pendingInline_[pendingCount_] = pending;
        else
            pendingMore_.push_back(pending);
        ++pendingCount_;
    });
    isChunked_ = chunked;
    isMultipart_ = multipart;
    if (boundary) boundary_.assign(boundary->data(), boundary->size());
    expectedLength_ = expected;
    return kHttpParseOk;
}

void HttpLoaderParser::fillHeaders() const {
    // A repeated name keeps the last value.
    FieldList fields;
    const auto push = [this, &fields](const PendingField& field) {
        fields.push({headText_.data() + field.nameAt, field.nameSize},
                    {headText_.data() + field.valueAt, field.valueSize});
    };
    for (std::size_t i = 0; i < pendingCount_ && i < kInlineFields; ++i) push(pendingInline_[i]);
    for (const PendingField& field : pendingMore_) push(field);
    pendingCount_ = 0;
    pendingMore_.clear();
    NodePool* pool = NodePool::local();
    fields.sortByNameDescending();
    if (headers_.empty() && pool != nullptr && fields.isInline()) {
        // A kept map with these names needs only the values.
        HeaderMap kept = pool->takeMap();
        if (!kept.empty()) {
            if (takeValues(fields, kept)) {
                headers_.swap(kept);
                return;
            }
            pool->giveNodes(kept);
        }
    }
    fields.forEach([this, pool](const Field& field) {
        // In descending name order a new name goes at the front of the map:
        // the hint saves the search. A name already there takes the new value.
        HeaderMap::node_type node = pool != nullptr ? pool->take() : HeaderMap::node_type();
        if (node.empty()) {
            const std::size_t before = headers_.size();
            const auto it = headers_.emplace_hint(headers_.begin(), std::piecewise_construct,
                                                  std::forward_as_tuple(field.name()),
                                                  std::forward_as_tuple(field.value()));
            if (headers_.size() == before) it->second.assign(field.valueData, field.valueSize);
            return;
        }
        node.key().assign(field.nameData, field.nameSize);
        node.mapped().assign(field.valueData, field.valueSize);
        const auto it = headers_.insert(headers_.begin(), std::move(node));
        if (!node.empty()) {
            it->second.assign(field.valueData, field.valueSize);
            pool->give(std::move(node));
        }
    });
}

// Chunked transfer coding, RFC 9112 section 7.1:
//   chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
//   last-chunk = 1*("0") [ chunk-ext ] CRLF
// Bare CR or LF line ends are accepted too. Chunk data moves into this buffer
// as it arrives, so the raw buffer never holds more than one read of it. The
// trailer section after the last chunk stays in the raw buffer.
int HttpLoaderParser::parseChunks(QVLib::CircularBuffer& raw) {
    while (!lastChunkRead_ && raw.getSize() != 0) {
        const char* data = reinterpret_cast<const char*>(raw.getReadPointer());
        const std::size_t size = raw.getSize();

        if (chunkState_ == ChunkState::kData) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, chunkLeft_));
            if (write(data, n) != CircularBuffer::kOk) return kHttpParseBodyTooLarge;
            raw.consume(n);
            chunkLeft_ -= n;
            bodySize_ += n;
            if (chunkLeft_ == 0) chunkState_ = ChunkState::kDataEnd;
            continue;
        }

        if (chunkState_ == ChunkState::kDataEnd) {
            // The line end after the data: CR LF, a lone CR or a lone LF.
            std::size_t n = 1;
            if (data[0] == '\r') {
                if (size < 2) return kHttpParseOk;
                if (data[1] == '\n') n = 2;
            } else if (data[0] != '\n') {
                return kHttpParseBadChunkEnd;
            }
            raw.consume(n);
            chunkState_ = ChunkState::kSizeLine;
            continue;
        }

        if (!firstChunkSeen_ && isLineBreak(data[0])) {
            // More line ends after the head: they belong with the head.
            std::size_t n = 0;
            while (n < size && isLineBreak(data[n])) ++n;
            if (write(data, n) != CircularBuffer::kOk) return kHttpParseBodyTooLarge;
            raw.consume(n);
            continue;
        }

        // The chunk-size line.
        const std::size_t lineScan = std::min(size, kMaxChunkLineLength + 1);
        const char* lineBreak = data;
        while (lineBreak < data + lineScan && !isLineBreak(*lineBreak)) ++lineBreak;
        const std::size_t lineEnd = static_cast<std::size_t>(lineBreak - data);
        if (lineEnd == lineScan) {
            if (lineScan > kMaxChunkLineLength) return kHttpParseChunkLineTooLong;
            return kHttpParseOk;  // wait for the line end
        }
        std::size_t pos = 0;
        while (pos < lineEnd && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
        const std::size_t digitsStart = pos;
        uint64_t chunkSize = 0;
        for (; pos < lineEnd && hexValue(data[pos]) >= 0; ++pos) {
            chunkSize = chunkSize * 16 + static_cast<uint64_t>(hexValue(data[pos]));
            if (chunkSize > kMaxChunkSize) return kHttpParseChunkTooLarge;
        }
        if (pos == digitsStart) return kHttpParseBadChunkSize;
        // After the digits only blanks and chunk extensions may follow.
        if (pos < lineEnd && data[pos] != ';' && data[pos] != ' ' && data[pos] != '\t')
            return kHttpParseBadChunkSize;
        firstChunkSeen_ = true;

        if (chunkSize == 0) {
            // Last chunk: the response is complete with what this buffer holds.
            lastChunkRead_ = true;
            expectedLength_ = static_cast<int>(getSize());
            return kHttpParseOk;
        }
        // The limit is on the body this buffer holds; the head in front of it
        // does not count. A response read whole at its end holds every body
        // byte received, but a stream (a camera's pictures, whatever its
        // Content-Type says) is taken out of this buffer by its reader as it
        // goes: the bytes that passed through count no more. The head goes
        // first when the reader takes, so what is held of the body is the
        // smaller of the two sizes.
        const uint64_t bodyHeld = std::min<uint64_t>(bodySize_, getSize());
        if (chunkSize > kMaxBodySize - bodyHeld) return kHttpParseBodyTooLarge;

        std::size_t dataStart = lineEnd + 1;
        if (data[lineEnd] == '\r') {
            if (lineEnd + 1 >= size) return kHttpParseOk;  // CR LF or a lone CR: need one more byte
            if (data[lineEnd + 1] == '\n') dataStart = lineEnd + 2;
        }
        raw.consume(dataStart);
        chunkLeft_ = chunkSize;
        chunkState_ = ChunkState::kData;
    }
    return kHttpParseOk;
}

void parseResponseHead(HttpResponseHead& head, const uint8_t* bytes, std::size_t size, int& error) {
    head.status = 0;
    head.headers.clear();
    head.body.clear();
    if (bytes == nullptr || size == 0) {
        error = -1;
        return;
    }
    const char* data = reinterpret_cast<const char*>(bytes);
    const char* bodyStart = nullptr;
    const char* headEnd =
        QVLib::findHeaderEnd(data, std::min(size, HttpLoaderParser::kMaxHeadSize), &bodyStart);
    if (headEnd == nullptr) {
        error = -2;
        return;
    }
    const std::vector<std::string_view> lines = splitHeadLines(data, headEnd);
    std::vector<std::string> statusLines;
    if (!lines.empty()) statusLines.emplace_back(lines[0]);
    int status = 0;
    const int rc = QVLib::parseHttpStatusLines(statusLines, status);
    if (rc != 0) {
        error = rc;
        return;
    }
    head.status = status;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view name, value;
        if (QVLib::splitPair(lines[i], ':', name, value) != 0) continue;
        if (name.empty() || value.empty()) continue;
        head.headers.emplace_back(std::string(name), std::string(value));
    }
    head.body.assign(reinterpret_cast<const uint8_t*>(bodyStart), bytes + size);
    error = 0;
}

void parseResponseHead(HttpResponseHead& head, const QVLib::CircularBuffer& buffer, int& error) {
    parseResponseHead(head, buffer.getReadPointer(), buffer.getSize(), error);
}

}  // namespace QVLib::Network::Client
