#include "QVLib/Bitstream/Jpeg.h"

#include <algorithm>
#include <cstring>

namespace QVLib::Codecs::Video::Jpeg {
namespace {

// ITU-T T.81 Table K.1, luminance quantisation, in natural (row) order.
constexpr uint8_t kLumaQuantizer[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

// ITU-T T.81 Table K.2, chrominance quantisation, in natural order.
constexpr uint8_t kChromaQuantizer[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Natural-order index of each zigzag position (T.81 Figure A.6).
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10,  //
    17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34,  //
    27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36,  //
    29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46,  //
    53, 60, 61, 54, 47, 55, 62, 63,
};

// T.81 Table K.3: luminance DC coefficient differences.
constexpr uint8_t kLumaDcCodeLengths[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kLumaDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// T.81 Table K.4: chrominance DC coefficient differences.
constexpr uint8_t kChromaDcCodeLengths[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kChromaDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// T.81 Table K.5: luminance AC coefficients.
constexpr uint8_t kLumaAcCodeLengths[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kLumaAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// T.81 Table K.6: chrominance AC coefficients.
constexpr uint8_t kChromaAcCodeLengths[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kChromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

constexpr int sum(const uint8_t (&counts)[16]) {
    int total = 0;
    for (uint8_t c : counts) total += c;
    return total;
}
static_assert(sum(kLumaDcCodeLengths) == sizeof(kLumaDcSymbols));
static_assert(sum(kChromaDcCodeLengths) == sizeof(kChromaDcSymbols));
static_assert(sum(kLumaAcCodeLengths) == sizeof(kLumaAcSymbols));
static_assert(sum(kChromaAcCodeLengths) == sizeof(kChromaAcSymbols));

// Fixed segment sizes, markers included, of what makeHeaders writes.
constexpr int kSoiSize = 2;
constexpr int kApp0Size = 2 + 16;
constexpr int kDriSize = 2 + 4;
constexpr int kSof0Size = 2 + 17;
constexpr int kDhtSize = 4 * (2 + 2 + 1 + 16) + 2 * 12 + 2 * 162;
constexpr int kSosSize = 2 + 12;
constexpr int kDqtSegmentOverhead = 2 + 2 + 1;  // marker, length, Pq/Tq
constexpr int kMaxTablesLength = 65535;

int clampTablesLength(int tablesLength) {
    return std::clamp(tablesLength, 0, kMaxTablesLength);
}

// Scale factor of RFC 2435 Appendix A (MakeTables).
int quantScale(int q) {
    const int factor = std::clamp(q, 1, 99);
    return q < 50 ? 5000 / factor : 200 - factor * 2;
}

uint8_t scaledQuant(int value, int scale) {
    return static_cast<uint8_t>(std::clamp((value * scale + 50) / 100, 1, 255));
}

class Writer {
  public:
    explicit Writer(uint8_t* out) : out_(out) {}
    void byte(int value) { out_[position_++] = static_cast<uint8_t>(value); }
    void word(int value) {
        byte((value >> 8) & 0xFF);
        byte(value & 0xFF);
    }
    void bytes(const uint8_t* data, int count) {
        if (count > 0) std::memcpy(out_ + position_, data, static_cast<size_t>(count));
        position_ += count;
    }
    void marker(int code) {
        byte(0xFF);
        byte(code);
    }

    void huffmanTable(int tableClass, int id, const uint8_t (&codeLengths)[16], const uint8_t* symbols,
                      int symbolCount) {
        marker(0xC4);  // DHT, T.81 B.2.4.2
        word(2 + 1 + 16 + symbolCount);
        byte((tableClass << 4) | id);
        bytes(codeLengths, 16);
        bytes(symbols, symbolCount);
    }

    void quantTable(int id, const uint8_t* table, int count) {
        marker(0xDB);  // DQT, T.81 B.2.4.1; 8-bit precision
        word(count + 3);
        byte(id);
        bytes(table, count);
    }

  private:
    uint8_t* out_;
    int position_ = 0;
};

inline uint16_t readWord(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

void makeQuantTables(uint8_t* out, int q) {
    const int scale = quantScale(q);
    for (int i = 0; i < 64; ++i) {
        out[i] = scaledQuant(kLumaQuantizer[kZigzag[i]], scale);
        out[64 + i] = scaledQuant(kChromaQuantizer[kZigzag[i]], scale);
    }
}

int getHeaderSize(int tablesLength, int restartInterval) {
    tablesLength = clampTablesLength(tablesLength);
    const int dqtSegments = tablesLength <= 64 ? 1 : 2;
    return kSoiSize + kApp0Size + (restartInterval != 0 ? kDriSize : 0) + dqtSegments * kDqtSegmentOverhead +
           tablesLength + kSof0Size + kDhtSize + kSosSize;
}

void makeHeaders(uint8_t* out, int type, int width, int height, const uint8_t* tables, int tablesLength,
                 int restartInterval) {
    tablesLength = clampTablesLength(tablesLength);
    Writer w(out);

    w.marker(0xD8);  // SOI

    // JFIF APP0: version 1.1, no density units, aspect 1:1, no thumbnail.
    w.marker(0xE0);
    w.word(16);
    static constexpr uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
    w.bytes(kJfif, 5);
    w.byte(1);
    w.byte(1);
    w.byte(0);
    w.word(1);
    w.word(1);
    w.byte(0);
    w.byte(0);

    if (restartInterval != 0) {
        w.marker(0xDD);  // DRI
        w.word(4);
        w.word(restartInterval & 0xFFFF);
    }

    // RFC 2435 carries the luminance table first, then the chrominance table.
    const bool twoTables = tablesLength > 64;
    if (!twoTables) {
        w.quantTable(0, tables, tablesLength);
    } else {
        const int first = tablesLength / 2;
        w.quantTable(0, tables, first);
        w.quantTable(1, tables + first, tablesLength - first);
    }

    // SOF0: baseline, 8-bit samples, three components (Y, Cb, Cr). RFC 2435
    // type 0 is 4:2:2 (luma 2x1), type 1 is 4:2:0 (luma 2x2).
    w.marker(0xC0);
    w.word(17);
    w.byte(8);
    w.word(height & 0xFFFF);
    w.word(width & 0xFFFF);
    w.byte(3);
    w.byte(1);
    w.byte(type == 0 ? 0x21 : 0x22);
    w.byte(0);
    const int chromaTable = twoTables ? 1 : 0;
    w.byte(2);
    w.byte(0x11);
    w.byte(chromaTable);
    w.byte(3);
    w.byte(0x11);
    w.byte(chromaTable);

    w.huffmanTable(0, 0, kLumaDcCodeLengths, kLumaDcSymbols, sizeof(kLumaDcSymbols));
    w.huffmanTable(1, 0, kLumaAcCodeLengths, kLumaAcSymbols, sizeof(kLumaAcSymbols));
    w.huffmanTable(0, 1, kChromaDcCodeLengths, kChromaDcSymbols, sizeof(kChromaDcSymbols));
    w.huffmanTable(1, 1, kChromaAcCodeLengths, kChromaAcSymbols, sizeof(kChromaAcSymbols));

    // SOS: all three components, Y with DC/AC tables 0, Cb and Cr with 1;
    // full spectral selection, no successive approximation.
    w.marker(0xDA);
    w.word(12);
    w.byte(3);
    w.byte(1);
    w.byte(0x00);
    w.byte(2);
    w.byte(0x11);
    w.byte(3);
    w.byte(0x11);
    w.byte(0);
    w.byte(63);
    w.byte(0);
}

namespace {

// The first 0xFF in data[from, to), or `to`. memchr reads many bytes per step,
// which matters in entropy-coded data, where an 0xFF is rare.
size_t nextFF(const uint8_t* data, size_t from, size_t to) {
    if (from >= to) return to;
    const void* found = std::memchr(data + from, 0xFF, to - from);
    return found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - data) : to;
}

}  // namespace

bool findImage(const uint8_t* data, size_t length, const uint8_t** start, const uint8_t** end) {
    if (data == nullptr || length < 4) return false;
    size_t soi = 0;
    while (true) {
        soi = nextFF(data, soi, length - 2);
        if (soi + 2 >= length) return false;
        if (data[soi + 1] == 0xD8 && data[soi + 2] == 0xFF) break;
        ++soi;
    }

    // Walk the segments (T.81 B.1.1); entropy-coded data is passed over up to
    // its next 0xFF, FF 00 (stuffing) and RSTn being part of it. A marker
    // needs its two bytes, so the last byte of the buffer never starts one.
    size_t pos = soi + 2;
    while (pos + 2 <= length) {
        if (data[pos] != 0xFF) {
            pos = nextFF(data, pos + 1, length - 1);
            continue;
        }
        const uint8_t code = data[pos + 1];
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (code == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (code == 0xD9) {
            *start = data + soi;
            *end = data + pos + 2;
            return true;
        }
        // A marker segment: its 2-byte length counts itself and the payload.
        if (pos + 2 >= length - 2) return false;
        const size_t segmentEnd = pos + 2 + readWord(data + pos + 2);
        if (segmentEnd > length - 2) {
            *start = data + soi;
            if (data[length - 2] == 0xFF && data[length - 1] == 0xD9) {
                *end = data + length;
                return true;
            }
            return false;
        }
        pos = segmentEnd;
    }
    *start = data + soi;
    return false;
}

bool checkImageBounds(const uint8_t* data, size_t length, const uint8_t** end) {
    if (data == nullptr || length < 5) return false;
    size_t last = length;
    while (last > 0 && (data[last - 1] == '\r' || data[last - 1] == '\n')) --last;
    // SOI followed by a marker, and EOI: five bytes at least.
    if (last < 5 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF || data[last - 2] != 0xFF ||
        data[last - 1] != 0xD9)
        return false;
    *end = data + last;
    return true;
}

bool getImageSize(const uint8_t* data, size_t length, int* width, int* height) {
    if (data == nullptr || length <= 3) return false;
    size_t pos = 2;
    while (pos + 2 <= length) {
        if (data[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t code = data[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        // Standalone markers (T.81 Table B.1): stuffing, TEM, RSTn, SOI.
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (code == 0xD9) return false;
        if (pos + 2 >= length - 2) return false;
        const size_t segmentLength = readWord(data + pos + 2);
        const size_t segmentEnd = pos + 2 + segmentLength;
        if (segmentEnd > length - 2) return false;
        if (code == 0xC0 || code == 0xC2) {
            // Frame header (T.81 B.2.2): length, P, Y (height), X (width).
            if (segmentLength < 7) return false;
            *height = readWord(data + pos + 5);
            *width = readWord(data + pos + 7);
            return true;
        }
        pos = segmentEnd;
    }
    return false;
}

}  // namespace QVLib::Codecs::Video::Jpeg
