#include "media/Codecs/H264Config.h"

namespace QVLib::Codecs::Video::detail {

std::vector<uint8_t> makeAvcC(const H264MediaType& type) {
    const std::vector<uint8_t>& sps = type.sprop1;
    const std::vector<uint8_t>& pps = type.sprop2;
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return {};
    std::vector<uint8_t> out;
    out.reserve(11 + sps.size() + pps.size());
    out.push_back(1);       // configurationVersion
    out.push_back(sps[1]);  // AVCProfileIndication
    out.push_back(sps[2]);  // profile_compatibility
    out.push_back(sps[3]);  // AVCLevelIndication
    out.push_back(0xFF);    // reserved bits, lengthSizeMinusOne = 3
    out.push_back(0xE1);    // reserved bits, one SPS
    out.push_back(static_cast<uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<uint8_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);  // one PPS
    out.push_back(static_cast<uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<uint8_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

}  // namespace QVLib::Codecs::Video::detail
