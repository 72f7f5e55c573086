#include "server/fastcgi/FcgiRecords.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "QVLib/Util/StringUtils.h"

namespace QVLib::FcgiServer {

namespace {

constexpr uint8_t kLongLengthFlag = 0x80;
constexpr std::size_t kLongLengthSize = 4;
constexpr const char* kBasicPrefix = "BASIC ";
constexpr std::size_t kBasicPrefixSize = 6;

// Reads one pair length at `at`; false when the content ends inside it.
bool readLength(std::string_view content, std::size_t& at, std::size_t& length) {
    if (at >= content.size()) return false;
    const auto first = static_cast<uint8_t>(content[at]);
    if ((first & kLongLengthFlag) == 0) {
        length = first;
        at += 1;
        return true;
    }
    if (content.size() - at < kLongLengthSize) return false;
    length = (static_cast<std::size_t>(first & 0x7f) << 24) |
             (static_cast<std::size_t>(static_cast<uint8_t>(content[at + 1])) << 16) |
             (static_cast<std::size_t>(static_cast<uint8_t>(content[at + 2])) << 8) |
             static_cast<std::size_t>(static_cast<uint8_t>(content[at + 3]));
    at += kLongLengthSize;
    return true;
}

void appendLength(std::string& out, std::size_t length) {
    if (length < kLongLengthFlag) {
        out.push_back(static_cast<char>(length));
        return;
    }
    out.push_back(static_cast<char>(((length >> 24) & 0x7f) | kLongLengthFlag));
    out.push_back(static_cast<char>((length >> 16) & 0xff));
    out.push_back(static_cast<char>((length >> 8) & 0xff));
    out.push_back(static_cast<char>(length & 0xff));
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

}  // namespace

RecordHeader readHeader(const uint8_t* bytes) {
    RecordHeader header;
    header.version = bytes[0];
    header.type = bytes[1];
    header.requestId = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    header.contentLength = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    header.paddingLength = bytes[6];
    return header;
}

void appendRecord(std::vector<uint8_t>& out, uint8_t type, uint16_t requestId, std::string_view content) {
    const std::size_t length = std::min(content.size(), kMaxContentLength);
    // Content padded to a multiple of 8 bytes (section 3.3).
    const std::size_t padding = 7 - ((length + 7) % 8);
    const uint8_t header[kHeaderSize] = {kVersion,
                                         type,
                                         static_cast<uint8_t>(requestId >> 8),
                                         static_cast<uint8_t>(requestId & 0xff),
                                         static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length & 0xff),
                                         static_cast<uint8_t>(padding),
                                         0};
    out.insert(out.end(), header, header + kHeaderSize);
    out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(length));
    out.insert(out.end(), padding, 0);
}

void appendStdout(std::vector<uint8_t>& out, uint16_t requestId, std::string_view content) {
    while (!content.empty()) {
        const std::size_t piece = std::min(content.size(), kMaxStdoutContent);
        appendRecord(out, kStdout, requestId, content.substr(0, piece));
        content.remove_prefix(piece);
    }
}

std::string endRequestBody() {
    return std::string(8, '\0');
}

void appendPair(std::string& out, std::string_view name, std::string_view value) {
    appendLength(out, name.size());
    appendLength(out, value.size());
    out.append(name);
    out.append(value);
}

bool decodePairs(std::string_view content, std::vector<std::pair<std::string, std::string>>& pairs) {
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t nameLength = 0;
        std::size_t valueLength = 0;
        if (!readLength(content, at, nameLength) || !readLength(content, at, valueLength)) return false;
        // Compared without adding, so that lengths near 2^31 cannot wrap.
        if (nameLength > content.size() - at) return false;
        const std::string_view name = content.substr(at, nameLength);
        at += nameLength;
        if (valueLength > content.size() - at) return false;
        const std::string_view value = content.substr(at, valueLength);
        at += valueLength;
        pairs.emplace_back(std::string(name), std::string(value));
    }
    return true;
}

RequestReader::State RequestReader::add(const uint8_t* bytes, std::size_t size) {
    if (state_ != State::NeedMore && state_ != State::Complete) return state_;
    // Handled bytes are dropped before new ones are kept: at most one
    // unfinished record and the new bytes are held.
    if (consumed_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    pending_.insert(pending_.end(), bytes, bytes + size);
    while (pending_.size() - consumed_ >= kHeaderSize) {
        const uint8_t* at = pending_.data() + consumed_;
        const RecordHeader header = readHeader(at);
        const std::size_t whole = kHeaderSize + header.contentLength + header.paddingLength;
        if (pending_.size() - consumed_ < whole) break;
        const std::string_view content(reinterpret_cast<const char*>(at + kHeaderSize), header.contentLength);
        consumed_ += whole;
        const State next = handle(header, content);
        if (next != State::NeedMore) state_ = next;
        if (state_ != State::NeedMore && state_ != State::Complete) break;
    }
    if (state_ != State::NeedMore && state_ != State::Complete) {
        pending_.clear();
        consumed_ = 0;
    }
    return state_;
}

RequestReader::State RequestReader::handle(const RecordHeader& header, std::string_view content) {
    if (state_ == State::Complete) {
        // The request is being answered: only its abort matters now.
        if (header.type == kAbortRequest && header.requestId == requestId_) return State::Aborted;
        return State::Complete;
    }
    if (header.type == kBeginRequest) {
        // One request per connection; its body is the role and the flags,
        // which change nothing here.
        if (begun_ || header.requestId == 0 || content.size() != kBeginRequestBodySize)
            return State::Malformed;
        begun_ = true;
        requestId_ = header.requestId;
        return State::NeedMore;
    }
    // Everything else belongs to the request begun (section 3.3: request id
    // 0 is for management records, which a responder here does not serve).
    if (!begun_ || header.requestId != requestId_) return State::Malformed;
    switch (header.type) {
        case kParams:
            return handleParams(content);
        case kStdin:
            if (content.empty()) {
                complete();
                return State::Complete;
            }
            if (request_.body.size() + content.size() > kMaxBodyBytes) return State::BodyTooLarge;
            request_.body.append(content);
            return State::NeedMore;
        case kAbortRequest:
            return State::Aborted;
        default:
            return State::Malformed;
    }
}

RequestReader::State RequestReader::handleParams(std::string_view content) {
    // The empty record ends the parameters and stores nothing.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!decodePairs(content, pairs)) return State::Malformed;
    for (auto& [name, value] : pairs) {
        paramsBytes_ += name.size() + value.size();
        if (paramsBytes_ > kMaxParamsBytes) return State::ParamsTooLarge;
        request_.headers[name] = std::move(value);
        if (request_.headers.size() > kMaxParamCount) return State::ParamsTooLarge;
    }
    return State::NeedMore;
}

void RequestReader::complete() {
    HttpServer::HeaderMap& params = request_.headers;
    // A parameter that is missing reads as empty, and is added so.
    request_.method = params["REQUEST_METHOD"];
    request_.url = params["REQUEST_URI"];
    request_.queryString = params["QUERY_STRING"];
    request_.parseQuery();
    const auto auth = params.find(kAuthParameter);
    if (auth != params.end() && startsWithIgnoringCase(auth->second, kBasicPrefix)) {
        const std::vector<uint8_t> decoded = base64Decode(auth->second.substr(kBasicPrefixSize));
        const std::string text(decoded.begin(), decoded.end());
        // RFC 7617 section 2: the user id holds no ":".
        const std::size_t split = text.find(':');
        if (!text.empty() && split != std::string::npos) {
            request_.userName = text.substr(0, split);
            request_.password = text.substr(split + 1);
        }
    }
}

}  // namespace QVLib::FcgiServer
