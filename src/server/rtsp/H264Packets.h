// RTP packets of H.264 access units: the RTP fixed header (RFC 3550
// section 5.1) and the H.264 payload format (RFC 6184) in packetization
// mode 1: a NAL unit that fits a packet goes as a single NAL unit packet
// (section 5.6), a larger one as FU-A fragments (section 5.8). The last
// packet of an access unit carries the marker bit (section 5.1).
//
// Pure and stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QVLib::RtspServer {

struct NalUnit {
    const uint8_t* data;
    std::size_t size;
};

// One RTP payload: up to two header bytes of its own (the FU indicator and
// FU header of a fragment), then bytes of the access unit.
struct RtpPayload {
    uint8_t head[2] = {0, 0};
    uint8_t headSize = 0;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    bool last = false;
};

constexpr std::size_t kRtpHeaderSize = 12;
// The largest RTP payload: with the IP, UDP and RTP headers, a packet fits
// an Ethernet frame (1500 bytes) with room to spare for tunnels.
constexpr std::size_t kMaxRtpPayload = 1400;

// The NAL units of an access unit whose units each follow a 4-byte
// big-endian length (ISO/IEC 14496-15). Empty units are skipped. False, and
// `out` empty, when a length runs past the data or a unit has its
// forbidden_zero_bit set.
bool splitLengthPrefixed(const uint8_t* data, std::size_t size, std::vector<NalUnit>& out);

// The payloads carrying `units` in order, each at most `maxPayload` bytes
// (at least 3); the last one marked.
std::vector<RtpPayload> packetize(const std::vector<NalUnit>& units, std::size_t maxPayload);

// The 12-byte header: version 2, no padding, extension or CSRC.
void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequenceNumber,
                    uint32_t timestamp, uint32_t ssrc);

// The 90 kHz timestamp of a sample time in seconds since 2001-01-01,
// truncated toward zero, low 32 bits.
uint32_t rtpTimestamp(double referenceSeconds);

}  // namespace QVLib::RtspServer
