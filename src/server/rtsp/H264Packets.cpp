#include "server/rtsp/H264Packets.h"

#include <cmath>

namespace QVLib::RtspServer {

bool splitLengthPrefixed(const uint8_t* data, std::size_t size, std::vector<NalUnit>& out) {
    out.clear();
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            out.clear();
            return false;
        }
        const std::size_t length = (static_cast<std::size_t>(data[at]) << 24) |
                                   (static_cast<std::size_t>(data[at + 1]) << 16) |
                                   (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        if (length > size - at || (length > 0 && (data[at] & 0x80) != 0)) {
            out.clear();
            return false;
        }
        if (length > 0) out.push_back({data + at, length});
        at += length;
    }
    return true;
}

std::vector<RtpPayload> packetize(const std::vector<NalUnit>& units, std::size_t maxPayload) {
    std::vector<RtpPayload> payloads;
    for (const NalUnit& unit : units) {
        if (unit.size <= maxPayload) {
            RtpPayload single;
            single.data = unit.data;
            single.size = unit.size;
            payloads.push_back(single);
            continue;
        }
        // FU-A (RFC 6184 section 5.8): the indicator keeps F and NRI of the
        // unit with type 28; the FU header carries S, E and the unit's type.
        // The unit's own header byte is not sent: its fields travel in these.
        const uint8_t indicator = static_cast<uint8_t>((unit.data[0] & 0xE0) | 28);
        const uint8_t type = static_cast<uint8_t>(unit.data[0] & 0x1F);
        const std::size_t piece = maxPayload - 2;
        std::size_t at = 1;
        while (at < unit.size) {
            const std::size_t n = unit.size - at < piece ? unit.size - at : piece;
            RtpPayload fragment;
            fragment.head[0] = indicator;
            fragment.head[1] =
                static_cast<uint8_t>(type | (at == 1 ? 0x80 : 0) | (at + n == unit.size ? 0x40 : 0));
            fragment.headSize = 2;
            fragment.data = unit.data + at;
            fragment.size = n;
            payloads.push_back(fragment);
            at += n;
        }
    }
    if (!payloads.empty()) payloads.back().last = true;
    return payloads;
}

void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequenceNumber,
                    uint32_t timestamp, uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(sequenceNumber >> 8);
    out[3] = static_cast<uint8_t>(sequenceNumber);
    out[4] = static_cast<uint8_t>(timestamp >> 24);
    out[5] = static_cast<uint8_t>(timestamp >> 16);
    out[6] = static_cast<uint8_t>(timestamp >> 8);
    out[7] = static_cast<uint8_t>(timestamp);
    out[8] = static_cast<uint8_t>(ssrc >> 24);
    out[9] = static_cast<uint8_t>(ssrc >> 16);
    out[10] = static_cast<uint8_t>(ssrc >> 8);
    out[11] = static_cast<uint8_t>(ssrc);
}

uint32_t rtpTimestamp(double referenceSeconds) {
    const double ticks = std::trunc(referenceSeconds * 90000.0);
    // Beyond what 64 bits hold the time is nonsense; it still yields a value.
    if (!(std::fabs(ticks) < 9.2e18)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(ticks)));
}

}  // namespace QVLib::RtspServer
