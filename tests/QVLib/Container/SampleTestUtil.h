// Fixture bytes and H.264 access units for the media-type and sample tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Util/File.h"

namespace QVLib::Testing {

using Bytes = std::vector<uint8_t>;

inline Bytes readTestData(const std::string& relativePath) {
    Bytes bytes;
    EXPECT_EQ(File::readFile(std::string(QV_TEST_DATA) + "/" + relativePath, bytes), 0) << relativePath;
    return bytes;
}

// The NAL units of an Annex B stream, split on every 00 00 01 (zero bytes before
// a start code belong to no unit).
inline std::vector<Bytes> splitAnnexB(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]),
                           stream.begin() + static_cast<long>(end));
    }
    return units;
}

inline int nalType(const Bytes& unit) {
    return unit.empty() ? -1 : unit[0] & 0x1f;
}

// Joins units as Annex B with 4-byte start codes.
inline Bytes toAnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Joins units with 4-byte big-endian lengths.
inline Bytes toLengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        const uint32_t n = static_cast<uint32_t>(u.size());
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

}  // namespace QVLib::Testing
