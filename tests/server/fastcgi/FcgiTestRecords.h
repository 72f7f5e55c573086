// FastCGI records as a web server writes them, and the records a
// connection wrote, read back: for the tests of the FastCGI connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/fastcgi/FcgiRecords.h"

namespace QVTest {

using Params = std::vector<std::pair<std::string, std::string>>;

// One record with `padding` bytes of padding (any value a sender picks).
inline std::string fcgiRecord(uint8_t type, uint16_t id, std::string_view content, uint8_t padding = 0) {
    std::string out;
    out += static_cast<char>(1);
    out += static_cast<char>(type);
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(id & 0xff);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xff);
    out += static_cast<char>(padding);
    out += '\0';
    out.append(content);
    out.append(padding, '\x5a');
    return out;
}

inline std::string fcgiBegin(uint16_t id) {
    // Role responder (1), flags 0, five reserved bytes.
    return fcgiRecord(QVLib::FcgiServer::kBeginRequest, id, std::string("\0\1\0\0\0\0\0\0", 8));
}

inline std::string fcgiPairs(const Params& params) {
    std::string content;
    for (const auto& [name, value] : params) QVLib::FcgiServer::appendPair(content, name, value);
    return content;
}

// A whole request: BEGIN_REQUEST, the parameters in one record, the empty
// PARAMS record, the body in one STDIN record when not empty, the empty
// STDIN record.
inline std::string fcgiRequest(uint16_t id, const Params& params, const std::string& body = {}) {
    std::string out = fcgiBegin(id);
    out += fcgiRecord(QVLib::FcgiServer::kParams, id, fcgiPairs(params));
    out += fcgiRecord(QVLib::FcgiServer::kParams, id, {});
    if (!body.empty()) out += fcgiRecord(QVLib::FcgiServer::kStdin, id, body);
    out += fcgiRecord(QVLib::FcgiServer::kStdin, id, {});
    return out;
}

struct FcgiRecord {
    uint8_t type = 0;
    uint16_t id = 0;
    std::string content;
    uint8_t padding = 0;
};

// The records in `bytes`; `whole` tells whether they end at a record's end.
inline std::vector<FcgiRecord> readRecords(const std::string& bytes, bool* whole = nullptr) {
    std::vector<FcgiRecord> records;
    std::size_t at = 0;
    while (bytes.size() - at >= QVLib::FcgiServer::kHeaderSize) {
        const auto header =
            QVLib::FcgiServer::readHeader(reinterpret_cast<const uint8_t*>(bytes.data() + at));
        const std::size_t size = QVLib::FcgiServer::kHeaderSize + header.contentLength + header.paddingLength;
        if (bytes.size() - at < size) break;
        records.push_back({header.type, header.requestId,
                           bytes.substr(at + QVLib::FcgiServer::kHeaderSize, header.contentLength),
                           header.paddingLength});
        at += size;
    }
    if (whole) *whole = at == bytes.size();
    return records;
}

// The content of every STDOUT record, joined.
inline std::string stdoutText(const std::vector<FcgiRecord>& records) {
    std::string out;
    for (const FcgiRecord& record : records)
        if (record.type == QVLib::FcgiServer::kStdout) out += record.content;
    return out;
}

}  // namespace QVTest
