#include "QVLib/Network/PortMap/DefaultGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace QVLib::Network {

namespace {

// Route flags of the kernel (linux/route.h).
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteGateway = 0x0002;
// A route table larger than this is not read on (a real one is far smaller).
constexpr std::size_t kMaxRouteTableBytes = 1024 * 1024;

bool parseHex(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    return end && *end == '\0';
}

}  // namespace

std::string defaultGatewayFromRouteTable(const std::string& table) {
    std::istringstream lines(table.substr(0, kMaxRouteTableBytes));
    std::string line;
    bool heading = true;
    while (std::getline(lines, line)) {
        if (heading) {
            heading = false;
            continue;
        }
        std::istringstream fields(line);
        std::string iface, destinationText, gatewayText, flagsText;
        if (!(fields >> iface >> destinationText >> gatewayText >> flagsText)) continue;
        // Mask is the eighth field: Iface Destination Gateway Flags RefCnt Use Metric Mask.
        std::string refCount, use, metric, maskText;
        if (!(fields >> refCount >> use >> metric >> maskText)) continue;
        unsigned long destination = 0, gateway = 0, flags = 0, mask = 0;
        if (!parseHex(destinationText, destination) || !parseHex(gatewayText, gateway) ||
            !parseHex(flagsText, flags) || !parseHex(maskText, mask))
            continue;
        if (destination != 0 || mask != 0 || gateway == 0) continue;
        if ((flags & kRouteUp) == 0 || (flags & kRouteGateway) == 0) continue;
        // The kernel prints the address as the 32-bit word in memory order,
        // which is network order read in the machine's byte order.
        in_addr address{};
        address.s_addr = static_cast<in_addr_t>(gateway);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address, text, sizeof text)) continue;
        return text;
    }
    return {};
}

std::string getDefaultGateway() {
    // The table of the calling thread's network namespace; /proc/net is that
    // of the process's first thread.
    std::ifstream file("/proc/thread-self/net/route");
    if (!file) file.open("/proc/net/route");
    if (!file) return {};
    std::string table;
    std::vector<char> chunk(4096);
    while (table.size() < kMaxRouteTableBytes &&
               file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())),
           file.gcount() > 0) {
        table.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    return defaultGatewayFromRouteTable(table);
}

}  // namespace QVLib::Network
