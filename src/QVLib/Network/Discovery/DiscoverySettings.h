#pragma once

// Limits and durations shared by the discoverers. The owner (the recorder
// service, or a test) passes them in, so that expiry and timeouts can run in
// milliseconds under test; the defaults are the named constants below.
//
// Also the helpers that keep every discoverer's record list bounded and
// fresh, and that turn untrusted names into safe display text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"

namespace QVLib {
class DriverRegistry;
}

namespace QVLib::Network::Discovery {

// A record not confirmed for this long is forgotten (SSDP and vendor
// discoverers; Bonjour records follow the announcements instead).
inline constexpr std::chrono::milliseconds kRecordLifetime = std::chrono::hours(1);
// Records kept per discoverer; the least recently seen one makes room.
inline constexpr std::size_t kMaxRecords = 256;
// Display names are cut to this many bytes (on a UTF-8 character boundary).
inline constexpr std::size_t kMaxNameBytes = 256;
// Longest host text accepted from a discovery answer.
inline constexpr std::size_t kMaxHostBytes = 255;
// A UPnP device description must arrive within this time.
inline constexpr std::chrono::milliseconds kDescriptionTimeout = std::chrono::seconds(10);
// Largest device description response (head and body) accepted.
inline constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;
// Device descriptions fetched at the same time; answers beyond are recorded
// without fetching.
inline constexpr std::size_t kMaxDescriptionRequests = 16;
// Bonjour: resolutions in progress at once; services heard beyond are dropped.
inline constexpr std::size_t kMaxPendingResolutions = 64;

struct DiscoverySettings {
    std::chrono::milliseconds recordLifetime = kRecordLifetime;
    std::size_t maxRecords = kMaxRecords;
    std::chrono::milliseconds descriptionTimeout = kDescriptionTimeout;
    std::size_t maxDescriptionBytes = kMaxDescriptionBytes;
    std::size_t maxDescriptionRequests = kMaxDescriptionRequests;
    std::size_t maxPendingResolutions = kMaxPendingResolutions;
    // The wall clock of lastSeen and expiry (the owner's); required.
    std::shared_ptr<QVLib::IClock> clock;
    // The runtime's drivers (outliving the discoverers), by which found
    // cameras get theirs; none when null.
    const QVLib::DriverRegistry* drivers = nullptr;

    QVLib::Time now() const { return QVLib::requireClock(clock, "DiscoverySettings")->now(); }
    // The lifetime in 100-ns ticks.
    uint64_t lifetimeTicks() const;
};

// Untrusted text (a device's name) made fit for display and logs: every
// control byte (0x00-0x1F, 0x7F) removed, blanks trimmed at both ends, then
// cut to maxBytes without splitting a UTF-8 character.
std::string sanitizeName(std::string_view text, std::size_t maxBytes = kMaxNameBytes);

// True for a host name or address that may stand in a base URL: 1 to
// kMaxHostBytes bytes of letters, digits, "-", "." and "_" or bytes of
// UTF-8 characters (0x80 and above), nothing that would end the authority
// of a URL or add user information.
bool isSafeHostText(std::string_view host);

// True when the text is a decimal port number 1..65535 (digits only).
bool isPortText(std::string_view text);

// The record's camera (plain records, or records that carry one).
inline DiscoveredCamera& cameraOf(DiscoveredCamera& record) {
    return record;
}
inline const DiscoveredCamera& cameraOf(const DiscoveredCamera& record) {
    return record;
}

// Drops the records whose lastSeen plus the lifetime does not lie after now;
// the rest keep their order.
template <class Record>
void dropExpired(std::vector<Record>& records, QVLib::Time now, uint64_t lifetimeTicks) {
    std::erase_if(records, [&](const Record& record) {
        return cameraOf(record).lastSeen.getTicks() + lifetimeTicks <= now.getTicks();
    });
}

// Appends the record; when the list already holds maxRecords, the least
// recently seen record (the first of equals) is removed first.
template <class Record>
void appendBounded(std::vector<Record>& records, Record record, std::size_t maxRecords) {
    if (maxRecords == 0) return;
    while (records.size() >= maxRecords) {
        auto oldest = records.begin();
        for (auto it = records.begin(); it != records.end(); ++it)
            if (cameraOf(*it).lastSeen < cameraOf(*oldest).lastSeen) oldest = it;
        records.erase(oldest);
    }
    records.push_back(std::move(record));
}

}  // namespace QVLib::Network::Discovery
