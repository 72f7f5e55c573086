#include "ui/devices/QVBonjourDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Ui {

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void logInfo(const char* what, const std::string& detail) {
    QVLib::logInfo(QVLib::LogTag::Devices, __FILE__, __LINE__, what, detail);
}

}  // namespace

// --- QVBonjourDiscovery --------------------------------------------------------

QVBonjourDiscovery::QVBonjourDiscovery(const QVLib::DriverRegistry* drivers, QVDeviceTags& tags,
                                       std::function<std::unique_ptr<QVServiceBrowser>()> makeBrowser)
    : drivers_(drivers), tags_(tags), makeBrowser_(std::move(makeBrowser)) {}

QVBonjourDiscovery::~QVBonjourDiscovery() {
    stopDiscovery();
}

int QVBonjourDiscovery::startDiscovery() {
    if (browser_ || !makeBrowser_) return 0;
    browser_ = makeBrowser_();
    if (browser_) browser_->start(this);
    return 0;
}

int QVBonjourDiscovery::stopDiscovery() {
    if (browser_) browser_->stop();
    browser_.reset();
    return 0;
}

QVLib::IHttpApi* QVBonjourDiscovery::driverForService(const QVLib::DriverRegistry* drivers,
                                                      const std::string& name) {
    if (drivers == nullptr) return nullptr;
    const std::string wanted = upper(name);
    for (int i = 0; i < drivers->countServerApis(); ++i) {
        QVLib::IHttpApi* api = drivers->getServerApi(i);
        if (api == nullptr) continue;
        for (const std::string& prefix : api->getBonjourPrefixes())
            if (!prefix.empty() && wanted.rfind(upper(prefix), 0) == 0) return api;
    }
    return nullptr;
}

QStringList QVBonjourDiscovery::serviceAddresses(const std::vector<QVServiceAddress>& addresses) {
    QStringList out;
    for (const QVServiceAddress& a : addresses) {
        if (!a.ipv4) continue;
        const QString text = QString("http://%1.%2.%3.%4:%5")
                                 .arg(a.octets[0])
                                 .arg(a.octets[1])
                                 .arg(a.octets[2])
                                 .arg(a.octets[3])
                                 .arg(a.port);
        if (!out.contains(text)) out.push_back(text);
    }
    out.sort();
    return out;
}

QVBonjourDiscovery::Pair* QVBonjourDiscovery::pairForService(const QVNetService& service) {
    for (Pair& pair : services_)
        if (pair.service.id == service.id && pair.service.name == service.name) return &pair;
    for (Pair& pair : services_)
        if (pair.service.name == service.name) return &pair;
    return nullptr;
}

void QVBonjourDiscovery::serviceFound(const QVNetService& service) {
    logInfo("Bonjour detected", service.name);
    QVLib::IHttpApi* api = driverForService(drivers_, service.name);
    if (api == nullptr) return;
    services_.push_back(Pair{service, api, false, nullptr});
}

void QVBonjourDiscovery::serviceResolved(const QVNetService& service,
                                         const std::vector<QVServiceAddress>& addresses) {
    logInfo("Bonjour resolved", service.name);
    Pair* pair = pairForService(service);
    if (pair == nullptr) return;
    pair->isResolved = true;
    QStringList list = serviceAddresses(addresses);
    if (list.empty()) return;
    QVWsDevicePtr previous = pair->device;
    if (previous) devices_.erase(std::remove(devices_.begin(), devices_.end(), previous), devices_.end());
    pair->device = std::make_shared<QVWsDevice>(QString::fromStdString(service.name), std::move(list), false,
                                                pair->api, tags_.next());
    devices_.push_back(pair->device);
    // The delegate may drop this component: keep what is needed.
    const QVWsDevicePtr device = pair->device;
    if (const auto delegate = delegate_) delegate->onDeviceFound(this, device, previous);
}

void QVBonjourDiscovery::serviceRemoved(const QVNetService& service) {
    logInfo("Bonjour removed", service.name);
    Pair* pair = pairForService(service);
    if (pair == nullptr) return;
    if (QVWsDevicePtr device = pair->device) {
        pair->device.reset();
        devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
        if (const auto delegate = delegate_) delegate->onDeviceLost(this, device);
    }
    const auto at = services_.begin() + (pair - services_.data());
    services_.erase(at);
}

// --- QVDiscoveredDevices --------------------------------------------------------

// Passes the monitors' reports to the list while it exists: the monitors
// hold their listener strongly, the list holds the monitors.
class QVDiscoveredDevices::Listener final : public QVDiscoveryDelegate {
  public:
    explicit Listener(QVDiscoveredDevices* owner) : owner(owner) {}
    void onDeviceFound(QVDiscoveryProtocol*, const QVWsDevicePtr& device,
                       const QVWsDevicePtr& replaced) override {
        if (owner) owner->onDeviceFound(device, replaced);
    }
    void onDeviceLost(QVDiscoveryProtocol*, const QVWsDevicePtr& device) override {
        if (owner) owner->onDeviceLost(device);
    }
    QVDiscoveredDevices* owner;
};

QVDiscoveredDevices::QVDiscoveredDevices(const std::vector<MonitorMaker>& makers)
    : listener_(std::make_shared<Listener>(this)) {
    for (const MonitorMaker& make : makers)
        if (auto monitor = make(tags_)) {
            monitor->setDelegate(listener_);
            monitors_.push_back(std::move(monitor));
        }
}

QVDiscoveredDevices::~QVDiscoveredDevices() {
    listener_->owner = nullptr;
    for (const auto& monitor : monitors_) monitor->setDelegate(nullptr);
}

std::shared_ptr<QVDiscoveredDevices> QVDiscoveredDevices::overBonjour(const QVLib::DriverRegistry* drivers) {
    return std::make_shared<QVDiscoveredDevices>(std::vector<MonitorMaker>{[drivers](QVDeviceTags& tags) {
        return std::make_unique<QVBonjourDiscovery>(drivers, tags, &makeAvahiServiceBrowser);
    }});
}

int QVDiscoveredDevices::startDiscovery() {
    for (const auto& monitor : monitors_) monitor->startDiscovery();
    return 0;
}

int QVDiscoveredDevices::stopDiscovery() {
    for (const auto& monitor : monitors_) monitor->stopDiscovery();
    return 0;
}

void QVDiscoveredDevices::onDeviceFound(const QVWsDevicePtr& device, const QVWsDevicePtr& replaced) {
    if (replaced) devices_.erase(std::remove(devices_.begin(), devices_.end(), replaced), devices_.end());
    devices_.push_back(device);
    if (const auto delegate = delegate_) delegate->onDeviceFound(this, device, replaced);
}

void QVDiscoveredDevices::onDeviceLost(const QVWsDevicePtr& device) {
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const QVWsDevicePtr& listed) {
        if (listed == device) return true;
        for (const QString& address : device->addresses())
            if (listed->addresses().contains(address)) return true;
        return false;
    });
    if (found == devices_.end()) return;
    const QVWsDevicePtr listed = *found;
    devices_.erase(found);
    if (const auto delegate = delegate_) delegate->onDeviceLost(this, listed);
}

// --- the Avahi browser -------------------------------------------------------------

namespace {

// Avahi's name for the service type (without the root dot).
constexpr const char* kServiceType = "_http._tcp";
// Resolutions in progress at once; services beyond wait for their next
// announcement.
constexpr std::size_t kMaxPendingResolves = 64;

class AvahiServiceBrowserImpl final : public QVServiceBrowser {
  public:
    ~AvahiServiceBrowserImpl() override { stop(); }

    void start(QVServiceBrowserEvents* events) override {
        if (poll_) return;
        events_ = events;
        alive_ = std::make_shared<int>(0);
        receiver_ = std::make_unique<QObject>();
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started", "no Avahi event loop");
            return;
        }
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        timeval now{};
        starter_ =
            api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiServiceBrowserImpl::connect, this);
        if (!starter_ || avahi_threaded_poll_start(poll_) < 0) {
            QVLib::logError(__FILE__, __LINE__, "Bonjour browse not started", "no Avahi thread");
            return;
        }
        started_ = true;
    }

    void stop() override {
        if (!poll_) return;
        // Joins the Avahi thread; nothing of it runs after this.
        if (started_) avahi_threaded_poll_stop(poll_);
        started_ = false;
        for (AvahiServiceResolver* r : pending_) avahi_service_resolver_free(r);
        pending_.clear();
        if (browser_) avahi_service_browser_free(browser_);
        browser_ = nullptr;
        if (client_) avahi_client_free(client_);
        client_ = nullptr;
        if (starter_) avahi_threaded_poll_get(poll_)->timeout_free(starter_);
        starter_ = nullptr;
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        // Reports already posted find nothing alive.
        alive_.reset();
        receiver_.reset();
        services_.clear();
        events_ = nullptr;
    }

  private:
    struct Known {
        uint64_t id = 0;
        std::set<std::pair<int, int>> links;
        std::vector<QVServiceAddress> addresses;
    };

    // Avahi thread: hands a call to the main thread, where it runs while
    // this browser is still started.
    template <typename F>
    void post(F&& call) {
        std::weak_ptr<int> alive = alive_;
        QMetaObject::invokeMethod(
            receiver_.get(),
            [this, alive, call = std::forward<F>(call)]() mutable {
                if (alive.lock()) call();
            },
            Qt::QueuedConnection);
    }

    static void connect(AvahiTimeout*, void* context) {
        auto* self = static_cast<AvahiServiceBrowserImpl*>(context);
        const AvahiPoll* api = avahi_threaded_poll_get(self->poll_);
        api->timeout_update(self->starter_, nullptr);
        int error = 0;
        self->client_ = avahi_client_new(api, AvahiClientFlags(0), nullptr, nullptr, &error);
        if (!self->client_) {
            QVLib::logWarning(QVLib::LogTag::Devices, __FILE__, __LINE__, "Bonjour browse not started",
                              avahi_strerror(error));
            return;
        }
        self->browser_ =
            avahi_service_browser_new(self->client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType,
                                      nullptr, AvahiLookupFlags(0), &AvahiServiceBrowserImpl::browsed, self);
        if (!self->browser_)
            QVLib::logWarning(QVLib::LogTag::Devices, __FILE__, __LINE__, "Bonjour browse not started",
                              avahi_strerror(avahi_client_errno(self->client_)));
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiServiceBrowserImpl*>(context);
        if (name == nullptr || type == nullptr || domain == nullptr) return;
        const std::string service(name);
        const std::pair<int, int> link(interface, protocol);
        if (event == AVAHI_BROWSER_NEW) {
            // IPv4 addresses only: the devices list "http://a.b.c.d:port".
            if (self->pending_.size() < kMaxPendingResolves) {
                if (AvahiServiceResolver* r = avahi_service_resolver_new(
                        self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                        AvahiLookupFlags(AVAHI_LOOKUP_NO_TXT), &AvahiServiceBrowserImpl::resolved, self))
                    self->pending_.insert(r);
            }
            self->post([self, service, link] { self->found(service, link); });
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->post([self, service, link] { self->removed(service, link); });
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                         const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                         void* context) {
        auto* self = static_cast<AvahiServiceBrowserImpl*>(context);
        if (event == AVAHI_RESOLVER_FOUND && name != nullptr && address != nullptr) {
            QVServiceAddress found;
            found.port = port;
            if (address->proto == AVAHI_PROTO_INET) {
                found.ipv4 = true;
                // The address is in network order: its bytes are the octets.
                const auto* bytes = reinterpret_cast<const uint8_t*>(&address->data.ipv4.address);
                std::copy(bytes, bytes + 4, found.octets.begin());
            }
            const std::string service(name);
            self->post([self, service, found] { self->addAddress(service, found); });
        }
        self->pending_.erase(resolver);
        avahi_service_resolver_free(resolver);
    }

    // Main thread from here on.
    void found(const std::string& name, std::pair<int, int> link) {
        auto [it, isNew] = services_.try_emplace(name);
        if (isNew) it->second.id = ++lastId_;
        it->second.links.insert(link);
        if (isNew && events_) events_->serviceFound({name, it->second.id});
    }

    void addAddress(const std::string& name, const QVServiceAddress& address) {
        const auto it = services_.find(name);
        if (it == services_.end()) return;
        auto& list = it->second.addresses;
        const bool known = std::any_of(list.begin(), list.end(), [&](const QVServiceAddress& a) {
            return a.ipv4 == address.ipv4 && a.octets == address.octets && a.port == address.port;
        });
        if (!known) list.push_back(address);
        if (events_) events_->serviceResolved({name, it->second.id}, list);
    }

    void removed(const std::string& name, std::pair<int, int> link) {
        const auto it = services_.find(name);
        if (it == services_.end()) return;
        it->second.links.erase(link);
        if (!it->second.links.empty()) return;
        const QVNetService service{name, it->second.id};
        services_.erase(it);
        if (events_) events_->serviceRemoved(service);
    }

    QVServiceBrowserEvents* events_ = nullptr;
    std::shared_ptr<int> alive_;
    std::unique_ptr<QObject> receiver_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiTimeout* starter_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    // Avahi thread (and stop(), after the thread ended).
    std::set<AvahiServiceResolver*> pending_;
    bool started_ = false;
    // Main thread.
    std::map<std::string, Known> services_;
    uint64_t lastId_ = 0;
};

}  // namespace

std::unique_ptr<QVServiceBrowser> makeAvahiServiceBrowser() {
    return std::make_unique<AvahiServiceBrowserImpl>();
}

}  // namespace Ui
