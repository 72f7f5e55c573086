// Reading a streamer's multipart output back with the recorder's own
// multipart reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "server/streamers/MultipartStream.h"
#include "server/unit/MultipartTestSupport.h"

namespace QVTest::Multipart {

using Part = QVLib::Network::InputStreams::MultipartSampleReader::Part;

// The sample parts the reader makes of a stream's bytes. `rest`, when
// given, receives the bytes left after the last whole part.
inline std::vector<Part> readBack(const std::string& wire,
                                  QVLib::Network::InputStreams::MultipartSampleReader& reader,
                                  std::string* rest = nullptr) {
    using QVLib::HttpServer::Multipart::kBoundary;
    using QVLib::HttpServer::Multipart::kStreamHead;
    EXPECT_EQ(wire.substr(0, kStreamHead.size()), kStreamHead);
    reader.takeBoundary(std::string(kBoundary));
    std::string buffer = wire.substr(kStreamHead.size());
    std::vector<Part> parts;
    for (;;) {
        Part part;
        const uint64_t taken = reader.processPart(bytesOf(buffer), buffer.size(), part);
        if (taken == 0) break;
        buffer.erase(0, taken);
        if (part.sample) parts.push_back(part);
    }
    if (rest) *rest = buffer;
    return parts;
}

}  // namespace QVTest::Multipart
