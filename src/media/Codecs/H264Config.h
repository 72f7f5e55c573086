// Private to the codecs: the decoder configuration record of an H.264 stream.
#pragma once

#include <cstdint>
#include <vector>

#include "QVLib/Container/MediaType.h"

namespace QVLib::Codecs::Video::detail {

/// The AVCDecoderConfigurationRecord (ISO/IEC 14496-15 clause 5.2.4.1) of one
/// SPS and one PPS with 4-byte NAL lengths, the form in which our samples
/// carry their NAL units. Empty when a set is too long for its 16-bit length.
std::vector<uint8_t> makeAvcC(const H264MediaType& type);

}  // namespace QVLib::Codecs::Video::detail
