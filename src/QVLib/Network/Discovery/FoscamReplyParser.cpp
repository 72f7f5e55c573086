#include "QVLib/Network/Discovery/FoscamReplyParser.h"

#include <cstring>
#include <string>
#include <vector>

#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Discovery {

namespace {

constexpr char kProbeMagic[] = "MO_I";
constexpr char kSearchStatus[] = "HDS/1.0 200 OK";

std::string field(const uint8_t* data, std::size_t offset, std::size_t size) {
    return sanitizeName(std::string_view(reinterpret_cast<const char*>(data) + offset, size));
}

}  // namespace

int parseFoscamProbeAnswer(const uint8_t* data, std::size_t size, FoscamProbeAnswer& answer) {
    static_assert(kFoscamPortOffset + 2 <= kFoscamProbeAnswerMinSize);
    static_assert(kFoscamNameOffset + kFoscamNameSize <= kFoscamProbeAnswerMinSize);
    if (!data || size < kFoscamProbeAnswerMinSize) return -1;
    if (std::memcmp(data, kProbeMagic, 4) != 0) return -2;
    answer.identifier = field(data, kFoscamIdOffset, kFoscamIdSize);
    answer.name = field(data, kFoscamNameOffset, kFoscamNameSize);
    answer.port = static_cast<uint16_t>(data[kFoscamPortOffset] | (data[kFoscamPortOffset + 1] << 8));
    return 0;
}

int parseFoscamSearchAnswer(const char* data, std::size_t size, std::string& port) {
    if (!data || size == 0 || size > kFoscamSearchAnswerMaxSize) return -1;
    const std::vector<std::string> lines = QVLib::split(std::string(data, size), "\n");
    if (lines.empty() || lines.front().size() < sizeof(kSearchStatus) - 1 ||
        lines.front().compare(0, sizeof(kSearchStatus) - 1, kSearchStatus) != 0)
        return -1;
    port.clear();
    const std::string line = QVLib::findPrefix("Http-Port", lines);
    std::string name;
    std::string value;
    if (!line.empty() && QVLib::splitPair(line, "=", name, value) == 0 && isPortText(value))
        port = std::to_string(std::stoi(value));
    return 0;
}

}  // namespace QVLib::Network::Discovery
