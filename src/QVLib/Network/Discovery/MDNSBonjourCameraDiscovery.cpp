#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Discovery/AvahiBrowseTracker.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib {

namespace {

// DNS-SD service type of web interfaces (RFC 6763 section 7; the IANA
// service name "http"), in the form Avahi takes.
const char* const kServiceType = "_http._tcp";

// One "_http._tcp" service published through an Avahi entry group. A name
// another host already uses (RFC 6762 section 9) is replaced by Avahi's next
// alternative ("Name #2") and published again; when the daemon registers its
// host name anew the publication waits for it and is then made again. Used on
// the Avahi thread, or under the poll's lock.
class AvahiPublication {
  public:
    AvahiPublication(std::string name, uint16_t port) : name_(std::move(name)), port_(port) {}
    AvahiPublication(const AvahiPublication&) = delete;
    AvahiPublication& operator=(const AvahiPublication&) = delete;
    // Withdraws the publication (while the client is still there).
    ~AvahiPublication() {
        if (group_) avahi_entry_group_free(group_);
    }

    // Publishes unless already published; waits for a running daemon.
    // Returns 0 or Avahi's error code (logged).
    int publish(AvahiClient* client) {
        if (avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return 0;
        if (!group_) {
            group_ = avahi_entry_group_new(client, &AvahiPublication::groupChanged, this);
            if (!group_) return failed(avahi_client_errno(client));
        }
        if (!avahi_entry_group_is_empty(group_)) return 0;
        // A name taken by a service of this host is refused at once; the
        // alternatives are tried in turn.
        for (int attempt = 0; attempt < kMaxLocalRenames; ++attempt) {
            AvahiStringList* txt = Network::Discovery::makeTxtRecordList();
            const int added = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
                kServiceType, nullptr, nullptr, port_, txt);
            avahi_string_list_free(txt);
            if (added == AVAHI_ERR_COLLISION) {
                rename();
                continue;
            }
            if (added < 0) return failed(added);
            const int committed = avahi_entry_group_commit(group_);
            return committed < 0 ? failed(committed) : 0;
        }
        return failed(AVAHI_ERR_COLLISION);
    }

    // The daemon is registering its host name again (after a conflict of its
    // own, or a change): withdraw until it runs again.
    void withdraw() {
        if (group_) avahi_entry_group_reset(group_);
    }

  private:
    static constexpr int kMaxLocalRenames = 10;

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<AvahiPublication*>(context);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Another host answered for the name while it was probed.
            self->rename();
            avahi_entry_group_reset(group);
            self->publish(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->failed(avahi_client_errno(avahi_entry_group_get_client(group)));
        }
    }

    void rename() {
        char* next = avahi_alternative_service_name(name_.c_str());
        if (!next) return;
        name_ = next;
        avahi_free(next);
    }

    int failed(int error) const {
        QVLib::logError(__FILE__, __LINE__, "Bonjour publication failed",
                        name_ + ": " + avahi_strerror(error));
        return error;
    }

    std::string name_;
    uint16_t port_;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

namespace Network::Discovery {

// --- translation of Avahi's events ------------------------------------------------

AvahiBrowseTracker::AvahiBrowseTracker(IResolvers& resolvers, IBrowseEvents& events, std::size_t maxPending)
    : resolvers_(resolvers), events_(events), maxPending_(maxPending) {}

void AvahiBrowseTracker::onBrowse(AvahiBrowserEvent event, const BonjourLink& link, const char* name,
                                  const char* type, const char* domain) {
    if (ended_) return;
    if (event == AVAHI_BROWSER_FAILURE) {
        endBrowse();
        return;
    }
    if (!name || !type || !domain) return;
    const BonjourService service{name, type, domain};
    const auto pending = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& entry) {
        return entry.link == link && entry.service == service;
    });
    if (event == AVAHI_BROWSER_NEW) {
        events_.announced(link, service);
        // Announced again on the same link: one resolution is enough.
        if (pending != pending_.end()) return;
        if (pending_.size() >= maxPending_) {
            QVLib::logError(__FILE__, __LINE__, "too many pending resolutions", sanitizeName(name));
            return;
        }
        if (void* handle = resolvers_.startResolve(link, service))
            pending_.push_back({handle, link, service});
    } else if (event == AVAHI_BROWSER_REMOVE) {
        // Its resolution ends first, so no answer for it follows the
        // withdrawal.
        if (pending != pending_.end()) {
            void* handle = pending->handle;
            pending_.erase(pending);
            resolvers_.releaseResolve(handle);
        }
        events_.withdrawn(link, service);
    }
}

void AvahiBrowseTracker::onResolve(void* handle, AvahiResolverEvent event, const char* hostName,
                                   uint16_t port) {
    const auto pending = std::find_if(pending_.begin(), pending_.end(),
                                      [&](const Pending& entry) { return entry.handle == handle; });
    if (pending == pending_.end()) return;
    const BonjourService service = pending->service;
    pending_.erase(pending);
    // One answer is all a resolution gives; a failed one (the service did
    // not answer in time) is dropped until it is announced again.
    resolvers_.releaseResolve(handle);
    if (event == AVAHI_RESOLVER_FOUND && hostName) events_.resolved(service, hostTargetOf(hostName), port);
}

void AvahiBrowseTracker::endBrowse() {
    if (ended_) return;
    ended_ = true;
    releaseAll();
    events_.ended();
}

void AvahiBrowseTracker::releaseAll() {
    std::vector<Pending> pending;
    pending.swap(pending_);
    for (const Pending& entry : pending) resolvers_.releaseResolve(entry.handle);
}

std::string hostTargetOf(std::string_view hostName) {
    std::string host(hostName);
    if (!host.empty() && host.back() != '.') host += '.';
    return host;
}

AvahiStringList* makeTxtRecordList() {
    const std::string wire = MDNSBonjourCameraDiscovery::getTxtRecord();
    AvahiStringList* list = nullptr;
    if (avahi_string_list_parse(wire.data(), wire.size(), &list) < 0) return nullptr;
    return list;
}

// --- the Avahi connection of the discoverer -----------------------------------------

namespace {

// Posts the browse's results to the service thread, in order (one strand),
// for a discoverer that may be gone by then.
class PostingEvents : public IBrowseEvents {
  public:
    PostingEvents(const Network::Client::BoostIoServicePtr& io, std::weak_ptr<char> alive,
                  MDNSBonjourCameraDiscovery* discovery, const DriverRegistry* drivers)
        : strand_(boost::asio::make_strand(*io)),
          alive_(std::move(alive)),
          discovery_(discovery),
          drivers_(drivers) {}

    void announced(const BonjourLink& link, const BonjourService& service) override {
        post([link, service](MDNSBonjourCameraDiscovery& d) { d.serviceAnnounced(link, service); });
    }
    void withdrawn(const BonjourLink& link, const BonjourService& service) override {
        post([link, service](MDNSBonjourCameraDiscovery& d) { d.serviceWithdrawn(link, service); });
    }
    void resolved(const BonjourService& service, const std::string& hostTarget, uint16_t port) override {
        // The driver registry is read on the service thread, like everywhere.
        post([service, hostTarget, port, drivers = drivers_](MDNSBonjourCameraDiscovery& d) {
            d.addResolvedService(
                service,
                drivers ? MDNSBonjourCameraDiscovery::findApiForService(*drivers, service.name) : nullptr,
                hostTarget, port);
        });
    }
    void ended() override {
        post([](MDNSBonjourCameraDiscovery& d) { d.browseEnded(); });
    }

  private:
    template <class Handler>
    void post(Handler handler) {
        boost::asio::post(strand_, [alive = alive_, discovery = discovery_, handler = std::move(handler)] {
            // The discoverer is destroyed on the service thread too, so it
            // cannot go while this runs.
            if (!alive.expired()) handler(*discovery);
        });
    }

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::weak_ptr<char> alive_;
    MDNSBonjourCameraDiscovery* discovery_;
    const DriverRegistry* drivers_;
};

}  // namespace

// Browses (and optionally publishes) on an Avahi client whose threaded poll
// runs every callback. The client is made on that thread, since making it
// waits for D-Bus answers.
class AvahiBrowse : private IResolvers {
  public:
    AvahiBrowse(std::unique_ptr<IBrowseEvents> events, std::size_t maxPending, const std::string& publishName,
                uint16_t publishPort)
        : events_(std::move(events)), tracker_(*this, *events_, maxPending) {
        if (!publishName.empty()) publication_ = std::make_unique<AvahiPublication>(publishName, publishPort);
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started", "no Avahi event loop");
            return;
        }
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        timeval now{};
        starter_ = api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiBrowse::connect, this);
        if (!starter_ || avahi_threaded_poll_start(poll_) < 0) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started", "no Avahi thread");
            return;
        }
        started_ = true;
    }

    ~AvahiBrowse() override {
        // Joins the Avahi thread; from here on nothing runs beside us.
        if (started_) avahi_threaded_poll_stop(poll_);
        tracker_.releaseAll();
        publication_.reset();
        // Also frees the browser.
        if (client_) avahi_client_free(client_);
        if (starter_) avahi_threaded_poll_get(poll_)->timeout_free(starter_);
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    AvahiBrowse(const AvahiBrowse&) = delete;
    AvahiBrowse& operator=(const AvahiBrowse&) = delete;

    bool browsing() const { return browsing_; }

  private:
    // Avahi thread, once.
    static void connect(AvahiTimeout*, void* context) {
        QVLib::nameThisThread("qv-avahi-browse");
        auto* self = static_cast<AvahiBrowse*>(context);
        const AvahiPoll* api = avahi_threaded_poll_get(self->poll_);
        api->timeout_update(self->starter_, nullptr);
        int error = 0;
        // The state callback already runs inside avahi_client_new.
        AvahiClient* client =
            avahi_client_new(api, AvahiClientFlags(0), &AvahiBrowse::clientChanged, self, &error);
        if (!client) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started", avahi_strerror(error));
            return;
        }
        self->client_ = client;
        if (self->tracker_.hasEnded()) return;
        self->browser_ =
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                      AvahiLookupFlags(0), &AvahiBrowse::browseEvent, self);
        if (!self->browser_) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started",
                            avahi_strerror(avahi_client_errno(client)));
            return;
        }
        self->browsing_ = true;
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiBrowse*>(context);
        self->client_ = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->publication_) self->publication_->publish(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                if (self->publication_) self->publication_->withdraw();
                break;
            case AVAHI_CLIENT_FAILURE:
                // The connection to the daemon is gone: the browse delivers
                // nothing any more, withdrawals included.
                if (self->browsing_) {
                    QVLib::logError(__FILE__, __LINE__, "Bonjour browse ended",
                                    avahi_strerror(avahi_client_errno(client)));
                }
                self->endBrowse();
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void browseEvent(AvahiServiceBrowser*, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiBrowse*>(context);
        if (event == AVAHI_BROWSER_FAILURE) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse ended",
                            avahi_strerror(avahi_client_errno(self->client_)));
            self->endBrowse();
            return;
        }
        self->tracker_.onBrowse(event, {interfaceIndex, protocol}, name, type, domain);
    }

    static void resolveEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                             AvahiResolverEvent event, const char*, const char*, const char*,
                             const char* hostName, const AvahiAddress*, uint16_t port, AvahiStringList*,
                             AvahiLookupResultFlags, void* context) {
        static_cast<AvahiBrowse*>(context)->tracker_.onResolve(resolver, event, hostName, port);
    }

    void endBrowse() {
        browsing_ = false;
        tracker_.endBrowse();
    }

    void* startResolve(const BonjourLink& link, const BonjourService& service) override {
        // Host name and port only (the SRV record, RFC 6763 section 5): the
        // address is looked up when the camera is reached.
        return avahi_service_resolver_new(client_, link.interfaceIndex, link.protocol, service.name.c_str(),
                                          service.type.c_str(), service.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                          AvahiLookupFlags(AVAHI_LOOKUP_NO_TXT | AVAHI_LOOKUP_NO_ADDRESS),
                                          &AvahiBrowse::resolveEvent, this);
    }

    void releaseResolve(void* handle) override {
        // Avahi allows this inside the resolver's own callback.
        avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(handle));
    }

    std::unique_ptr<IBrowseEvents> events_;
    AvahiBrowseTracker tracker_;
    std::unique_ptr<AvahiPublication> publication_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiTimeout* starter_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    bool started_ = false;
    std::atomic<bool> browsing_{false};
};

}  // namespace Network::Discovery

// --- discoverer ------------------------------------------------------------------

MDNSBonjourCameraDiscovery::MDNSBonjourCameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                                                       const std::string& serviceName, uint16_t port,
                                                       const Network::Discovery::DiscoverySettings& settings)
    : ioService_(std::move(ioService)), settings_(settings), alive_(std::make_shared<char>(0)) {
    if (!ioService_) {
        QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started", "no I/O context");
        return;
    }
    avahi_ = std::make_unique<Network::Discovery::AvahiBrowse>(
        std::make_unique<Network::Discovery::PostingEvents>(ioService_, alive_, this, settings_.drivers),
        settings_.maxPendingResolutions, serviceName, port);
}

MDNSBonjourCameraDiscovery::~MDNSBonjourCameraDiscovery() {
    avahi_.reset();
    alive_.reset();
}

std::string MDNSBonjourCameraDiscovery::getName() const {
    return "Bonjour";
}

int MDNSBonjourCameraDiscovery::start() {
    return 0;
}

int MDNSBonjourCameraDiscovery::getCameras(std::vector<DiscoveredCamera>& cameras) {
    cameras.clear();
    for (const Record& record : records_) cameras.push_back(record.camera);
    return 0;
}

bool MDNSBonjourCameraDiscovery::isBrowsing() const {
    return avahi_ && avahi_->browsing();
}

std::string MDNSBonjourCameraDiscovery::getTxtRecord() {
    // One TXT string (RFC 6763 section 6.1): its length byte, then the text.
    return std::string(1, '\x08') + "path=/qv";
}

IHttpApi* MDNSBonjourCameraDiscovery::findApiForService(const DriverRegistry& drivers,
                                                        const std::string& serviceName) {
    const std::string name = boost::algorithm::to_upper_copy(serviceName);
    const int count = drivers.countApisOfKind(IpCameraKind);
    for (int i = 0; i < count; ++i) {
        IHttpApi* api = drivers.getApiOfKind(IpCameraKind, i);
        if (!api) continue;
        for (const std::string& prefix : api->getBonjourPrefixes()) {
            const std::string upperPrefix = boost::algorithm::to_upper_copy(prefix);
            if (name.compare(0, upperPrefix.size(), upperPrefix) == 0 && name.size() >= upperPrefix.size())
                return api;
        }
    }
    return nullptr;
}

bool MDNSBonjourCameraDiscovery::isAnnounced(const ServiceId& service) const {
    return std::any_of(announced_.begin(), announced_.end(),
                       [&](const Announcement& entry) { return entry.service == service; });
}

void MDNSBonjourCameraDiscovery::serviceAnnounced(const Link& link, const ServiceId& service) {
    for (Announcement& entry : announced_) {
        if (!(entry.service == service)) continue;
        if (std::find(entry.links.begin(), entry.links.end(), link) == entry.links.end())
            entry.links.push_back(link);
        return;
    }
    // As many services as records are followed; the oldest makes room, and
    // its record goes with it.
    if (announced_.size() >= std::max<std::size_t>(settings_.maxRecords, 1)) {
        const ServiceId oldest = announced_.front().service;
        announced_.erase(announced_.begin());
        std::erase_if(records_, [&](const Record& record) { return record.service == oldest; });
    }
    announced_.push_back({service, {link}});
}

void MDNSBonjourCameraDiscovery::serviceWithdrawn(const Link& link, const ServiceId& service) {
    const auto it = std::find_if(announced_.begin(), announced_.end(),
                                 [&](const Announcement& entry) { return entry.service == service; });
    if (it == announced_.end()) return;
    std::erase(it->links, link);
    // Still announced on another link: the record stays.
    if (!it->links.empty()) return;
    announced_.erase(it);
    std::erase_if(records_, [&](const Record& record) { return record.service == service; });
}

void MDNSBonjourCameraDiscovery::addResolvedService(const ServiceId& service, IHttpApi* api,
                                                    const std::string& hostTarget, uint16_t port) {
    if (!Network::Discovery::isSafeHostText(hostTarget)) {
        QVLib::logError(__FILE__, __LINE__, "unusable host name",
                        Network::Discovery::sanitizeName(hostTarget));
        return;
    }
    // A resolution that finishes after its service was withdrawn.
    if (!isAnnounced(service)) return;
    Record record;
    record.service = service;
    record.camera.name = Network::Discovery::sanitizeName(service.name);
    record.camera.addresses.push_back("http://" + hostTarget + ":" +
                                      (port != 0 ? std::to_string(port) : std::string()));
    record.camera.api = api;
    record.camera.lastSeen = settings_.now();
    // Resolved again (announced again, or on another link): the service's
    // one record takes the new address.
    for (Record& existing : records_) {
        if (existing.service == service) {
            existing.camera = std::move(record.camera);
            return;
        }
    }
    Network::Discovery::appendBounded(records_, std::move(record), settings_.maxRecords);
}

void MDNSBonjourCameraDiscovery::browseEnded() {
    records_.clear();
    announced_.clear();
}

// --- publisher for the user-interface layer --------------------------------------

// The publications of QVBonjourServer on an Avahi client of their own, whose
// threaded poll handles the daemon's later answers (a name conflict, the
// daemon registering its host name again).
class QVBonjourServer::Publisher {
  public:
    Publisher() = default;
    ~Publisher() { stopAll(); }

    int add(const std::string& name, uint16_t port) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!poll_) {
            const int error = connect();
            if (error < 0) return error;
        }
        avahi_threaded_poll_lock(poll_);
        publications_.push_back(std::make_unique<AvahiPublication>(name, port));
        const int result = publications_.back()->publish(client_);
        if (result < 0) publications_.pop_back();
        avahi_threaded_poll_unlock(poll_);
        return result;
    }

    void stopAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!poll_) return;
        avahi_threaded_poll_stop(poll_);
        publications_.clear();
        avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
        client_ = nullptr;
        poll_ = nullptr;
    }

  private:
    // Names the poll's thread from its first turn. Before the thread runs.
    void nameOnPollThread() {
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        timeval now{};
        api->timeout_new(
            api, avahi_elapse_time(&now, 0, 0),
            [](AvahiTimeout* timeout, void* context) {
                QVLib::nameThisThread("qv-avahi-pub");
                static_cast<const AvahiPoll*>(context)->timeout_free(timeout);
            },
            const_cast<AvahiPoll*>(api));
    }

    // Called with mutex_ held, before the poll's thread runs.
    int connect() {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) return AVAHI_ERR_NO_MEMORY;
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                                   &Publisher::clientChanged, this, &error);
        if (client_) nameOnPollThread();
        if (client_ && avahi_threaded_poll_start(poll_) < 0) error = AVAHI_ERR_FAILURE;
        if (!client_ || error < 0) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour publication failed", avahi_strerror(error));
            if (client_) avahi_client_free(client_);
            avahi_threaded_poll_free(poll_);
            client_ = nullptr;
            poll_ = nullptr;
            return error;
        }
        return 0;
    }

    // The poll's thread (with its lock held), or inside avahi_client_new.
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<Publisher*>(context);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                for (const auto& publication : self->publications_) publication->publish(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                for (const auto& publication : self->publications_) publication->withdraw();
                break;
            case AVAHI_CLIENT_FAILURE:
                QVLib::logError(__FILE__, __LINE__, "Bonjour publication failed",
                                avahi_strerror(avahi_client_errno(client)));
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    std::mutex mutex_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    // Guarded by the poll's lock once its thread runs.
    std::vector<std::unique_ptr<AvahiPublication>> publications_;
};

QVBonjourServer::QVBonjourServer() : publisher_(std::make_unique<Publisher>()) {}

QVBonjourServer::~QVBonjourServer() = default;

int QVBonjourServer::registerServer(const std::string& name, int port) {
    if (port < 0 || port > 65535) return AVAHI_ERR_INVALID_PORT;
    return publisher_->add(name, static_cast<uint16_t>(port));
}

void QVBonjourServer::unregisterAll() {
    publisher_->stopAll();
}

}  // namespace QVLib
