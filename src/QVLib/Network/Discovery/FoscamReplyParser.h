#pragma once

// Readers of the answers to Foscam's two discovery probes. Both inputs come
// from the network: every offset is checked against the datagram's length.
// Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace QVLib::Network::Discovery {

// The binary answer to the UDP probe on port 10000: at least this many bytes.
inline constexpr std::size_t kFoscamProbeAnswerMinSize = 100;
// Field positions and widths of the answer.
inline constexpr std::size_t kFoscamIdOffset = 23;
inline constexpr std::size_t kFoscamIdSize = 12;
inline constexpr std::size_t kFoscamNameOffset = 36;
inline constexpr std::size_t kFoscamNameSize = 20;
inline constexpr std::size_t kFoscamPortOffset = 75;
// Largest text answer to the "SEARCH * HDS/1.0" probe that is read.
inline constexpr std::size_t kFoscamSearchAnswerMaxSize = 64512;

struct FoscamProbeAnswer {
    // Sanitised texts (control bytes, zero padding included, removed; trimmed).
    std::string name;
    std::string identifier;
    // The camera's HTTP port (low byte first in the answer).
    uint16_t port = 0;
};

// 0 with the fields; -1 when the answer is shorter than
// kFoscamProbeAnswerMinSize, -2 when it does not begin with "MO_I".
int parseFoscamProbeAnswer(const uint8_t* data, std::size_t size, FoscamProbeAnswer& answer);

// The text answer to the search: lines separated by LF, the first beginning
// with "HDS/1.0 200 OK". 0 with the value of the first "Http-Port" line (after
// its first "=", trimmed) when that is a port number 1..65535, else with an
// empty port; -1 when the first line is not the expected one or the answer
// is larger than kFoscamSearchAnswerMaxSize.
int parseFoscamSearchAnswer(const char* data, std::size_t size, std::string& port);

}  // namespace QVLib::Network::Discovery
