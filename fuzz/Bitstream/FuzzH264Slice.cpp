// Slice header reader and IDR test: the first byte chooses the frame_num
// width, the rest is the NAL unit.
#include <cstdint>
#include <vector>

#include "QuietLog.h"
#include "QVLib/Bitstream/H264.h"

namespace H264 = QVLib::Codecs::Video::H264;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int frameNumBits = data[0] % 18;  // 17 is out of range on purpose
    // An exactly sized copy, so that AddressSanitizer sees any over-read.
    std::vector<uint8_t> nal(data + 1, data + size);
    const int length = static_cast<int>(nal.size());
    const uint8_t* bytes = nal.empty() ? nullptr : nal.data();
    const H264::SliceHeaderStart header = H264::parseSliceHeader(bytes, length, frameNumBits);
    if (header.error == 0 && frameNumBits < 16 && header.frameNum >= (1u << frameNumBits)) __builtin_trap();
    H264::isIdrNal(bytes, length);
    if (length > 0) H264::isAccessUnitStartType(nal[0] & 0x1F);
    return 0;
}
