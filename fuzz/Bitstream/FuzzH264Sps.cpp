// Sequence parameter set reader: the input as the set itself, and behind an
// SPS header byte so that the body is always parsed.
#include <cstdint>
#include <vector>

#include "QuietLog.h"
#include "QVLib/Bitstream/H264.h"

namespace H264 = QVLib::Codecs::Video::H264;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> sps(data, data + size);
    H264::StreamInfo info = H264::getStreamInfo(sps, {});
    if (info.error != 0 && (info.width != 0 || info.height != 0)) __builtin_trap();

    sps.insert(sps.begin(), 0x67);
    info = H264::getStreamInfo(sps, {});
    if (info.error == 0 && (info.width == 0 || info.height == 0)) __builtin_trap();
    return 0;
}
