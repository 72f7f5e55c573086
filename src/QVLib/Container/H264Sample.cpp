#include "QVLib/Container/H264Sample.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "QVLib/Util/Log.h"
#include "QVLib/Bitstream/H264.h"

namespace QVLib::Codecs::Video::H264 {

namespace {

// H.264 Annex B.1: a start code is 00 00 01, after any number of zero bytes.
bool hasStartCode(const uint8_t* data, size_t length) {
    for (size_t i = 0; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return true;
    return false;
}

}  // namespace

AutoVideoSample createSampleFromAnnexB(const MediaTypePtr& mediaType, const uint8_t* data, size_t length) {
    if (!mediaType || !mediaType->getIsH264()) {
        logError(__FILE__, __LINE__, "createSampleFromAnnexB", "no h264 mediatype");
        return {};
    }
    // Too short to hold a start code and a unit: an empty sample, which the
    // caller may still hand on (it is no key frame and shows nothing).
    if (length <= 4) return VideoSample::createH264Sample(nullptr, 0, mediaType.get());
    if (data == nullptr) return {};
    // The units are written once, straight into the buffer the sample keeps.
    std::unique_ptr<uint8_t[]> units;
    size_t size = 0;
    if (!hasStartCode(data, length)) {
        // Bytes without any start code are taken as one unit, judged by its
        // own header byte.
        const int type = data[0] & 0x1F;
        if (type >= 6 && type <= 9) return {};
        if (length > UINT32_MAX) return {};
        const auto n = static_cast<uint32_t>(length);
        units = std::make_unique_for_overwrite<uint8_t[]>(length + 4);
        units[0] = static_cast<uint8_t>(n >> 24);
        units[1] = static_cast<uint8_t>(n >> 16);
        units[2] = static_cast<uint8_t>(n >> 8);
        units[3] = static_cast<uint8_t>(n);
        std::memcpy(units.get() + 4, data, length);
        size = length + 4;
    } else {
        if (!annexBToLengthPrefixed(data, length, units, size) || size == 0) return {};
    }
    AutoVideoSample sample = VideoSample::createH264Sample(nullptr, 0, mediaType.get());
    if (sample) sample->adoptData(std::move(units), size);
    return sample;
}

}  // namespace QVLib::Codecs::Video::H264
