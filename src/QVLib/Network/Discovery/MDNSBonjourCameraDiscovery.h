#pragma once

// Finds devices that announce a web interface over multicast DNS service
// discovery (RFC 6762, RFC 6763): browses "_http._tcp" from construction on,
// resolves each service announced to a host and port and keeps one record per
// service. The list follows the browse: a record stays as long as its service
// is announced (on any interface and IP protocol) and goes when the service is
// withdrawn; records do not expire by age, since a service that stays
// announced is not announced again. A service whose name begins with one of a
// camera driver's Bonjour prefixes gets that driver. Optionally publishes the
// recorder's own HTTP service.
//
// Uses Avahi's client library, which talks to avahi-daemon over the system
// D-Bus. Without a reachable daemon nothing is browsed (logged once).
//
// Threads: the Avahi connection has a thread of its own (Avahi's threaded
// poll), which makes every Avahi call and receives every Avahi callback,
// including the blocking D-Bus calls; what it learns is posted to the I/O
// context. The records are therefore touched only on the recorder service
// thread, which also calls start, getCameras and the destructor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"

namespace QVLib {

namespace Network::Discovery {
class AvahiBrowse;
}

class MDNSBonjourCameraDiscovery : public ICameraDiscovery {
  public:
    // Publishes serviceName on port when the name is not empty, and starts
    // browsing; both happen on the Avahi thread, so construction never waits
    // for the daemon.
    MDNSBonjourCameraDiscovery(Network::Client::BoostIoServicePtr ioService, const std::string& serviceName,
                               uint16_t port, const Network::Discovery::DiscoverySettings& settings);
    // Stops the Avahi thread, withdraws the publication and ends the browse.
    // Results still queued on the I/O context are dropped.
    ~MDNSBonjourCameraDiscovery() override;
    MDNSBonjourCameraDiscovery(const MDNSBonjourCameraDiscovery&) = delete;
    MDNSBonjourCameraDiscovery& operator=(const MDNSBonjourCameraDiscovery&) = delete;

    // "Bonjour".
    std::string getName() const override;
    // Browsing runs all the time: does nothing. Returns 0.
    int start() override;
    // Replaces the list's contents with the current records. Returns 0.
    int getCameras(std::vector<DiscoveredCamera>& cameras) override;

    // The first listed IP-camera driver of `drivers`, in type-name order, with
    // a Bonjour prefix that begins the service name (ignoring case); null when
    // none.
    static IHttpApi* findApiForService(const DriverRegistry& drivers, const std::string& serviceName);

    // The 9-byte TXT record published with the service: length 8, "path=/qv".
    static std::string getTxtRecord();

    // A service as the browse names it.
    struct ServiceId {
        std::string name;
        std::string type;
        std::string domain;
        bool operator==(const ServiceId&) const = default;
    };

    // Where an announcement was heard: an interface index and an IP protocol
    // (Avahi's values). Multicast DNS answers arrive separately for IPv4 and
    // IPv6 and for every interface, and are withdrawn separately too.
    struct Link {
        int32_t interfaceIndex = -1;
        int32_t protocol = -1;
        bool operator==(const Link&) const = default;
    };

    // The browse's results as the Avahi thread posts them (service thread).
    // Announced on a link: the service counts as present. Withdrawn from a
    // link: once it is announced on none, its record is dropped.
    void serviceAnnounced(const Link& link, const ServiceId& service);
    void serviceWithdrawn(const Link& link, const ServiceId& service);

    // A resolved service: records "http://host:port", or updates the
    // service's record. Ignored when the service is no longer announced. A
    // host text that could change the meaning of the URL is refused (logged).
    // Service thread.
    void addResolvedService(const ServiceId& service, IHttpApi* api, const std::string& hostTarget,
                            uint16_t port);

    // The browse has ended (the daemon went away): no withdrawal can arrive
    // any more, so nothing listed can be kept true. Service thread.
    void browseEnded();

    // True while the browse runs: after the daemon accepted it, until it
    // ends. Any thread.
    bool isBrowsing() const;

  private:
    struct Record {
        DiscoveredCamera camera;
        ServiceId service;
        friend DiscoveredCamera& cameraOf(Record& record) { return record.camera; }
        friend const DiscoveredCamera& cameraOf(const Record& record) { return record.camera; }
    };
    struct Announcement {
        ServiceId service;
        std::vector<Link> links;
    };

    bool isAnnounced(const ServiceId& service) const;

    std::vector<Record> records_;
    // Services announced now, with the links they are announced on.
    std::vector<Announcement> announced_;
    Network::Client::BoostIoServicePtr ioService_;
    Network::Discovery::DiscoverySettings settings_;
    // Handlers posted by the Avahi thread hold it weakly: once it is gone
    // (destruction, on the service thread) they do nothing.
    std::shared_ptr<char> alive_;
    std::unique_ptr<Network::Discovery::AvahiBrowse> avahi_;
};

// Publishes a named "_http._tcp" service for the user-interface layer. The
// publications stay in force until unregisterAll or the object's end; an
// Avahi thread of the publisher handles renaming after a name conflict. The
// owner (the composition root of the user-interface layer) makes one.
class QVBonjourServer {
  public:
    QVBonjourServer();
    // Withdraws every publication.
    ~QVBonjourServer();
    QVBonjourServer(const QVBonjourServer&) = delete;
    QVBonjourServer& operator=(const QVBonjourServer&) = delete;

    // Announces name on port in the "local" domain. Returns 0, or Avahi's
    // error code (negative) when the daemon cannot be reached or refused
    // (logged). Any thread but the Avahi thread; waits for the daemon's
    // answers.
    int registerServer(const std::string& name, int port);
    // Withdraws every publication and stops the publisher's thread.
    void unregisterAll();

  private:
    class Publisher;
    std::unique_ptr<Publisher> publisher_;
};

}  // namespace QVLib
