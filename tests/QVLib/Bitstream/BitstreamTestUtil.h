// Helpers shared by the bitstream tests: fixture files, a naive Annex-B
// splitter (independent of the one under test) and an Exp-Golomb writer to
// build parameter sets and slice headers bit by bit.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QVLib::Testing {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes readFixture(const std::string& relativePath) {
    return readFile(std::string(QV_TEST_DATA) + "/" + relativePath);
}

// Splits on every 00 00 01 and drops the zero bytes before each prefix.
inline std::vector<Bytes> splitNalUnits(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]),
                           stream.begin() + static_cast<long>(end));
    }
    return units;
}

class BitWriter {
  public:
    void bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit(static_cast<int>((value >> i) & 1));
    }
    void bit(int b) {
        if (used_ == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    void ue(uint64_t value) {
        const uint64_t v = value + 1;
        int n = 0;
        while ((v >> (n + 1)) != 0) ++n;
        bits(0, n);
        bits(v, n + 1);
    }
    void se(int64_t value) {
        ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value));
    }
    // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
    void trailing() {
        bit(1);
        while (used_ != 0) bit(0);
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    int used_ = 0;
};

// Inserts emulation_prevention_three_byte where H.264 clause 7.4.1 requires.
inline Bytes addEmulationPrevention(const Bytes& rbsp) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    return out;
}

inline bool containsEmulationPrevention(const Bytes& nal) {
    for (size_t i = 0; i + 2 < nal.size(); ++i) {
        if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) return true;
    }
    return false;
}

}  // namespace QVLib::Testing
