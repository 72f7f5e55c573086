#include "server/icehttp/LocalAddressFinder.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QVLib/Util/Log.h"

namespace QVLib::Network {

std::vector<std::string> LocalAddressFinder::getLocalAddresses() {
    std::vector<std::string> out;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logError(__FILE__, __LINE__, "ioctl", errno);
        return out;
    }
    std::vector<ifreq> entries(8000 / sizeof(ifreq));
    ifconf conf{};
    conf.ifc_len = static_cast<int>(entries.size() * sizeof(ifreq));
    conf.ifc_req = entries.data();
    if (::ioctl(fd, SIOCGIFCONF, &conf) < 0) {
        logError(__FILE__, __LINE__, "ioctl", errno);
        ::close(fd);
        return out;
    }
    const std::size_t count = static_cast<std::size_t>(conf.ifc_len) / sizeof(ifreq);
    for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
        if (entries[i].ifr_addr.sa_family != AF_INET) continue;
        sockaddr_in address{};
        std::memcpy(&address, &entries[i].ifr_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) continue;
        const std::string value(text);
        if (value == "127.0.0.1" || std::find(out.begin(), out.end(), value) != out.end()) continue;
        out.push_back(value);
    }
    ::close(fd);
    return out;
}

}  // namespace QVLib::Network
