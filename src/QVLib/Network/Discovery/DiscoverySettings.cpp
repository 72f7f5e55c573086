#include "QVLib/Network/Discovery/DiscoverySettings.h"

#include <algorithm>

namespace QVLib::Network::Discovery {

uint64_t DiscoverySettings::lifetimeTicks() const {
    const auto milliseconds = recordLifetime.count();
    return milliseconds <= 0 ? 0
                             : static_cast<uint64_t>(milliseconds) * (QVLib::Time::kTicksPerSecond / 1000);
}

std::string sanitizeName(std::string_view text, std::size_t maxBytes) {
    std::string clean;
    clean.reserve(std::min(text.size(), maxBytes + 4));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        clean.push_back(c);
    }
    const std::size_t first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    clean.erase(0, first);
    clean.erase(clean.find_last_not_of(' ') + 1);
    if (clean.size() > maxBytes) {
        std::size_t cut = maxBytes;
        // Step back over continuation bytes (10xxxxxx) so that no UTF-8
        // character is split.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
        clean.erase(clean.find_last_not_of(' ') + 1);
    }
    return clean;
}

bool isSafeHostText(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes) return false;
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        const bool ok = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                        byte >= 0x80;
        if (!ok) return false;
    }
    return true;
}

bool isPortText(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace QVLib::Network::Discovery
