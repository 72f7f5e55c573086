#pragma once

// Finds devices that announce a web interface over multicast DNS service
// discovery (RFC 6762, RFC 6763): browses "_http._tcp." from construction on,
// resolves each service announced to a host and port and keeps one record per
// service. The list follows the browse: a record stays as long as its service
// is announced (on any interface) and goes when the service is withdrawn;
// records do not expire by age, since a service that stays announced is not
// announced again. A service whose name begins with one of a camera driver's
// Bonjour prefixes gets that driver. Optionally publishes the recorder's own
// HTTP service.
//
// Uses the DNS-SD programming interface (on Linux, Avahi's dns_sd
// compatibility library talking to avahi-daemon over the system D-Bus).
//
// Threads: a browse thread of its own runs every DNS-SD call and callback;
// the recorder service thread calls start, getCameras and the destructor. One
// mutex guards the records and the pending resolutions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"

struct _DNSServiceRef_t;

namespace QVLib {

class MDNSBonjourCameraDiscovery : public ICameraDiscovery {
  public:
    using ServiceRef = struct ::_DNSServiceRef_t*;

    // Publishes serviceName on port when the name is not empty, then starts
    // the browse thread.
    MDNSBonjourCameraDiscovery(Network::Client::BoostIoServicePtr ioService, const std::string& serviceName,
                               uint16_t port, const Discovery::DiscoverySettings& settings = {});
    // Stops and joins the browse thread and withdraws the publication.
    ~MDNSBonjourCameraDiscovery() override;
    MDNSBonjourCameraDiscovery(const MDNSBonjourCameraDiscovery&) = delete;
    MDNSBonjourCameraDiscovery& operator=(const MDNSBonjourCameraDiscovery&) = delete;

    // "Bonjour".
    std::string getName() const override;
    // Browsing runs all the time: does nothing. Returns 0.
    int start() override;
    // Replaces the list's contents with the current records. Returns 0.
    int getCameras(std::vector<DiscoveredCamera>& cameras) override;

    // The first listed IP-camera driver, in type-name order, with a Bonjour
    // prefix that begins the service name (ignoring case); null when none.
    static IHttpApi* findApiForService(const std::string& serviceName);

    // The 9-byte TXT record published with the service: length 8, "path=/qv".
    static std::string getTxtRecord();

    // A service as the browse names it.
    struct ServiceId {
        std::string name;
        std::string type;
        std::string domain;
        bool operator==(const ServiceId&) const = default;
    };

    // The browse's events, without the resolution the discoverer starts for
    // an announcement. Announced on an interface: the service counts as
    // present. Withdrawn from an interface: once it is announced on none, its
    // record and any resolution in progress are dropped. Any thread.
    void serviceAnnounced(uint32_t interfaceIndex, const ServiceId& service);
    void serviceWithdrawn(uint32_t interfaceIndex, const ServiceId& service);

    // A resolved service: records "http://host:port", or updates the
    // service's record. Ignored when the service is no longer announced. A
    // host text that could change the meaning of the URL is refused (logged).
    // Any thread.
    void addResolvedService(const ServiceId& service, IHttpApi* api, const std::string& hostTarget,
                            uint16_t port);

    // True while the browse thread runs (false after a failed browse start).
    bool isBrowsing() const { return browsing_; }

  private:
    struct PendingResolution {
        ServiceRef ref = nullptr;
        ServiceId service;
        IHttpApi* api = nullptr;
    };
    struct Record {
        DiscoveredCamera camera;
        ServiceId service;
        friend DiscoveredCamera& cameraOf(Record& record) { return record.camera; }
        friend const DiscoveredCamera& cameraOf(const Record& record) { return record.camera; }
    };
    struct Announcement {
        ServiceId service;
        std::vector<uint32_t> interfaces;
    };

    void run();
    void onServiceFound(uint32_t interfaceIndex, const char* name, const char* type, const char* domain);
    void onServiceLost(uint32_t interfaceIndex, const char* name, const char* type, const char* domain);
    // Called with the mutex held.
    bool isAnnounced(const ServiceId& service) const;
    // The browse has ended: nothing can be followed any more.
    void forgetAll();
    bool isPending(ServiceRef ref) const;
    // Releases the handles of resolutions ended by withdrawals (browse thread).
    void releaseCancelled();
    void onServiceResolved(ServiceRef ref, const char* hostTarget, uint16_t port);
    void onResolveFailed(ServiceRef ref);
    void releasePending();

    static void browseReply(ServiceRef ref, uint32_t flags, uint32_t interfaceIndex, int32_t error,
                            const char* name, const char* type, const char* domain, void* context);
    static void resolveReply(ServiceRef ref, uint32_t flags, uint32_t interfaceIndex, int32_t error,
                             const char* fullName, const char* hostTarget, uint16_t portNetworkOrder,
                             uint16_t txtLength, const unsigned char* txt, void* context);

    std::vector<Record> records_;
    // Services announced now, with the interfaces they are announced on.
    std::vector<Announcement> announced_;
    Network::Client::BoostIoServicePtr ioService_;
    Discovery::DiscoverySettings settings_;
    std::vector<PendingResolution> resolvedServices_;
    // Handles of resolutions ended by a withdrawal, not released yet.
    std::vector<ServiceRef> cancelled_;
    std::condition_variable wake_;
    mutable std::mutex mutex_;
    // The publication of the recorder's own service, or null.
    ServiceRef registration_ = nullptr;
    // Written by the destructor to end a wait for readable handles at once.
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> browsing_{false};
    std::thread thread_;
};

// Publishes a named "_http._tcp." service for the user-interface layer. The
// publications stay in force until the process ends (or unregisterAll); a
// thread of the publisher processes the service library's replies.
class QVBonjourServer {
  public:
    // Announces name on port in the "local." domain. Returns 0, or the
    // DNS-SD error code (negative) when the service library refused (logged).
    static int registerServer(const std::string& name, int port);
    // Withdraws every publication and stops the publisher's thread.
    static void unregisterAll();
};

}  // namespace QVLib
