#include "recorder/Recorder/Config/RecorderId.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Recorder {

std::vector<NetworkInterface> listNetworkInterfaces() {
    std::vector<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        logError(__FILE__, __LINE__, "getifaddrs returned", std::strerror(errno));
        return out;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            entry->ifa_name == nullptr)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetworkInterface item;
        item.name = entry->ifa_name;
        item.flags = entry->ifa_flags;
        const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
        item.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        out.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::string> recorderIdFromInterfaces(std::vector<NetworkInterface> interfaces) {
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const NetworkInterface& a, const NetworkInterface& b) { return a.name < b.name; });
    for (const NetworkInterface& item : interfaces) {
        if ((item.flags & IFF_LOOPBACK) != 0) continue;
        const auto& address = item.hardwareAddress;
        if (std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; })) continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(address.data(), address.size(), digest, &digestLength, EVP_md5(), nullptr) != 1) {
            logError(__FILE__, __LINE__, "MD5 failed", item.name);
            return std::nullopt;
        }
        return base64Encode(digest, digestLength);
    }
    return std::nullopt;
}

}  // namespace QVLib::Recorder
