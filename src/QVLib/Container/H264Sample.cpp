#include "QVLib/Container/H264Sample.h"

#include <vector>

#include "QVLib/Util/Log.h"
#include "media/Bitstream/H264.h"

namespace QVLib::Codecs::Video::H264 {

AutoVideoSample createSampleFromAnnexB(const MediaTypePtr& mediaType, const uint8_t* data, size_t length) {
    if (!mediaType || !mediaType->getIsH264()) {
        logError(__FILE__, __LINE__, "createSampleFromAnnexB", "no h264 mediatype");
        return {};
    }
    if (data == nullptr) return {};
    std::vector<uint8_t> units;
    units.reserve(length + 16);
    if (!annexBToLengthPrefixed(data, length, units) || units.empty()) return {};
    return VideoSample::createH264Sample(units.data(), units.size(), mediaType.get());
}

}  // namespace QVLib::Codecs::Video::H264
