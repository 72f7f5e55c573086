// Annex-B splitting: the output must be a well-formed run of length-prefixed
// units, none of types 6 to 9, each found in the input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "QuietLog.h"
#include "QVLib/Bitstream/H264.h"

namespace H264 = QVLib::Codecs::Video::H264;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out = {0xAB};
    const bool ok = H264::annexBToLengthPrefixed(size ? data : nullptr, size, out);
    if (out.empty() || out[0] != 0xAB) __builtin_trap();
    if (!ok && out.size() != 1) __builtin_trap();
    size_t pos = 1;
    while (pos < out.size()) {
        if (out.size() - pos < 5) __builtin_trap();
        const size_t n = (size_t{out[pos]} << 24) | (size_t{out[pos + 1]} << 16) |
                         (size_t{out[pos + 2]} << 8) | out[pos + 3];
        pos += 4;
        if (n == 0 || n > out.size() - pos) __builtin_trap();
        const int type = out[pos] & 0x1F;
        if (type >= 6 && type <= 9) __builtin_trap();
        if (std::search(data, data + size, out.begin() + static_cast<long>(pos),
                        out.begin() + static_cast<long>(pos + n)) == data + size)
            __builtin_trap();
        pos += n;
    }
    return 0;
}
