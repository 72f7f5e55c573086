#pragma once

// The part of the Bonjour discoverer that runs on the Avahi thread and can be
// tested without a daemon: what a browse or resolve event means, which
// resolutions are in progress, and how Avahi's answers become the
// discoverer's terms. The Avahi calls themselves stay behind IResolvers.
//
// Threads: the Avahi thread only (its callbacks run with the poll's lock
// held); no locking of its own.

#include <avahi-common/defs.h>
#include <avahi-common/strlst.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"

namespace QVLib::Network::Discovery {

using BonjourLink = MDNSBonjourCameraDiscovery::Link;
using BonjourService = MDNSBonjourCameraDiscovery::ServiceId;

// What the browse learns, in the order it learns it (the discoverer posts
// each call to the service thread).
class IBrowseEvents {
  public:
    virtual ~IBrowseEvents() = default;
    virtual void announced(const BonjourLink& link, const BonjourService& service) = 0;
    virtual void withdrawn(const BonjourLink& link, const BonjourService& service) = 0;
    virtual void resolved(const BonjourService& service, const std::string& hostTarget, uint16_t port) = 0;
    // Nothing more will come.
    virtual void ended() = 0;
};

// Starts and releases resolutions (Avahi service resolvers).
class IResolvers {
  public:
    virtual ~IResolvers() = default;
    // A handle for the resolution, or null when it could not start.
    virtual void* startResolve(const BonjourLink& link, const BonjourService& service) = 0;
    virtual void releaseResolve(void* handle) = 0;
};

// One resolution per service and link while the service is announced there;
// at most maxPending at once (services heard beyond are listed as announced
// but not resolved, and logged). A resolution ends with its answer or its
// failure, or when its service is withdrawn from its link.
class AvahiBrowseTracker {
  public:
    AvahiBrowseTracker(IResolvers& resolvers, IBrowseEvents& events, std::size_t maxPending);
    AvahiBrowseTracker(const AvahiBrowseTracker&) = delete;
    AvahiBrowseTracker& operator=(const AvahiBrowseTracker&) = delete;

    // A service browser's event (AVAHI_BROWSER_NEW, _REMOVE, _FAILURE; the
    // "all for now" and "cache exhausted" hints change nothing). Null texts
    // are ignored.
    void onBrowse(AvahiBrowserEvent event, const BonjourLink& link, const char* name, const char* type,
                  const char* domain);
    // A service resolver's event for a handle startResolve gave.
    void onResolve(void* handle, AvahiResolverEvent event, const char* hostName, uint16_t port);
    // The browse cannot go on (the daemon went away, or the browser failed):
    // every resolution is released and ended() reported, once.
    void endBrowse();
    // Releases every resolution without reporting anything (shutdown).
    void releaseAll();

    std::size_t pendingCount() const { return pending_.size(); }
    bool hasEnded() const { return ended_; }

  private:
    struct Pending {
        void* handle;
        BonjourLink link;
        BonjourService service;
    };

    IResolvers& resolvers_;
    IBrowseEvents& events_;
    std::size_t maxPending_;
    std::vector<Pending> pending_;
    bool ended_ = false;
};

// The host target of a resolution as a URL host: Avahi reports a host name
// without the root label's dot ("cam.local"); it is written in absolute form
// ("cam.local.", RFC 1034 section 3.1), as the records always carried it.
std::string hostTargetOf(std::string_view hostName);

// The TXT record of the recorder's own service as an Avahi string list, made
// from getTxtRecord's wire bytes (RFC 6763 section 6); the caller frees it
// with avahi_string_list_free. Null when the bytes do not parse.
AvahiStringList* makeTxtRecordList();

}  // namespace QVLib::Network::Discovery
