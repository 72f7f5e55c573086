#pragma once

// H.264 samples from Annex B byte streams (H.264 Annex B), as demuxers and
// RTSP clients deliver them.

#include <cstddef>
#include <cstdint>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib::Codecs::Video::H264 {

// A new H.264 sample with mediaType (which must be of kind H.264) holding every
// NAL unit of the Annex B bytes except SEI, parameter sets and delimiters
// (types 6 to 9), each after its 4-byte big-endian length. Bytes before the
// first start code belong to no unit. Bytes without any start code are taken
// as one unit. Four bytes or fewer give an empty sample (no data). Null when
// the bytes hold no picture (their last unit is of type 6 to 9, or start
// codes without a unit) or when mediaType is not an H.264 media type.
AutoVideoSample createSampleFromAnnexB(const MediaTypePtr& mediaType, const uint8_t* data, size_t length);

}  // namespace QVLib::Codecs::Video::H264
