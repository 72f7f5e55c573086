// The RTP packets of an access unit of arbitrary bytes. Checks: nothing is
// read outside the input; a unit the splitter takes is rebuilt exactly from
// its packets (single NAL units and FU-A fragments, RFC 6184), each within
// the payload limit, the last one alone marked.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/rtsp/H264Packets.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QVLib::RtspServer;
    if (size < 1) return 0;
    // The first byte picks the payload limit, small ones included.
    const std::size_t maxPayload = 3 + data[0] * 8;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    std::vector<NalUnit> units;
    if (!splitLengthPrefixed(bytes.data(), bytes.size(), units)) {
        check(units.empty());
        return 0;
    }
    const std::vector<RtpPayload> payloads = packetize(units, maxPayload);
    std::vector<std::string> rebuilt;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const RtpPayload& p = payloads[i];
        check(p.headSize + p.size <= maxPayload);
        check(p.last == (i + 1 == payloads.size()));
        if (p.headSize == 0) {
            rebuilt.emplace_back(reinterpret_cast<const char*>(p.data), p.size);
        } else {
            check(p.headSize == 2 && (p.head[0] & 0x1F) == 28);
            if (p.head[1] & 0x80)
                rebuilt.emplace_back(1, static_cast<char>((p.head[0] & 0xE0) | (p.head[1] & 0x1F)));
            check(!rebuilt.empty());
            rebuilt.back().append(reinterpret_cast<const char*>(p.data), p.size);
        }
    }
    check(rebuilt.size() == units.size());
    for (std::size_t i = 0; i < units.size(); ++i)
        check(rebuilt[i] == std::string(reinterpret_cast<const char*>(units[i].data), units[i].size));
    return 0;
}
