#include "ui/devices/QVBonjourDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <QCoreApplication>
#include <QMetaObject>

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

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void logInfo(const char* what, const std::string& detail) {
    QVLib::logInfo(QVLib::LogTag::Devices, __FILE__, __LINE__, what, detail);
}

}  // namespace

// --- QVWsDevice ---------------------------------------------------------------

std::shared_ptr<const QVWsDevice> QVWsDevice::make(std::string name, std::vector<std::string> addresses,
                                                   QVLib::IHttpApi* api, bool isPtz) {
    static std::atomic<int> counter{0};
    auto device = std::make_shared<QVWsDevice>();
    device->name = std::move(name);
    device->addresses = std::move(addresses);
    device->api = api;
    device->isPtz = isPtz;
    device->tag = ++counter;
    return device;
}

std::string QVWsDevice::unprefixedName() const {
    const auto dash = name.find('-');
    if (dash == std::string::npos) return name;
    return trimmed(name.substr(dash + 1));
}

std::string QVWsDevice::friendlyAddress(const std::string& address) {
    std::string out = address;
    if (const auto scheme = out.find("://"); scheme != std::string::npos) out.erase(0, scheme + 3);
    if (const auto slash = out.find('/'); slash != std::string::npos) out.erase(slash);
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, ":80") == 0) out.erase(out.size() - 3);
    return out;
}

// --- QVBonjourDiscovery --------------------------------------------------------

QVBonjourDiscovery::QVBonjourDiscovery(const QVLib::DriverRegistry* drivers,
                                       std::function<std::unique_ptr<QVServiceBrowser>()> makeBrowser)
    : drivers_(drivers), makeBrowser_(std::move(makeBrowser)) {}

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

std::vector<std::string> QVBonjourDiscovery::serviceAddresses(
    const std::vector<QVServiceAddress>& addresses) {
    std::vector<std::string> out;
    for (const QVServiceAddress& a : addresses) {
        if (!a.ipv4) continue;
        const std::string text = "http://" + std::to_string(a.octets[0]) + "." + std::to_string(a.octets[1]) +
                                 "." + std::to_string(a.octets[2]) + "." + std::to_string(a.octets[3]) + ":" +
                                 std::to_string(a.port);
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    std::sort(out.begin(), out.end());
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
    std::vector<std::string> list = serviceAddresses(addresses);
    if (list.empty()) return;
    QVWsDevicePtr previous = pair->device;
    if (previous) devices_.erase(std::remove(devices_.begin(), devices_.end(), previous), devices_.end());
    pair->device = QVWsDevice::make(service.name, std::move(list), pair->api, false);
    devices_.push_back(pair->device);
    if (delegate_) delegate_->discoveryDeviceFound(this, pair->device, previous);
}

void QVBonjourDiscovery::serviceRemoved(const QVNetService& service) {
    logInfo("Bonjour removed", service.name);
    Pair* pair = pairForService(service);
    if (pair == nullptr) return;
    if (QVWsDevicePtr device = pair->device) {
        pair->device.reset();
        devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
        if (delegate_) delegate_->discoveryDeviceLost(this, device);
    }
    const auto at = services_.begin() + (pair - services_.data());
    services_.erase(at);
}

// --- QVDiscoveredDevices --------------------------------------------------------

QVDiscoveredDevices::QVDiscoveredDevices(std::vector<std::unique_ptr<QVDiscoveryProtocol>> monitors)
    : monitors_(std::move(monitors)) {
    for (const auto& monitor : monitors_) monitor->setDelegate(this);
}

QVDiscoveredDevices::~QVDiscoveredDevices() {
    for (const auto& monitor : monitors_) monitor->setDelegate(nullptr);
}

std::shared_ptr<QVDiscoveredDevices> QVDiscoveredDevices::shared(const QVLib::DriverRegistry* drivers) {
    // Alive while someone holds it; the next holder after that makes a new
    // one (and a new Avahi connection).
    static std::weak_ptr<QVDiscoveredDevices> current;
    if (auto alive = current.lock()) return alive;
    std::vector<std::unique_ptr<QVDiscoveryProtocol>> monitors;
    monitors.push_back(std::make_unique<QVBonjourDiscovery>(drivers, &makeAvahiServiceBrowser));
    auto made = std::make_shared<QVDiscoveredDevices>(std::move(monitors));
    current = made;
    return made;
}

int QVDiscoveredDevices::startDiscovery() {
    for (const auto& monitor : monitors_) monitor->startDiscovery();
    return 0;
}

int QVDiscoveredDevices::stopDiscovery() {
    for (const auto& monitor : monitors_) monitor->stopDiscovery();
    return 0;
}

void QVDiscoveredDevices::discoveryDeviceFound(QVDiscoveryProtocol*, const QVWsDevicePtr& device,
                                               const QVWsDevicePtr& replaced) {
    if (replaced) devices_.erase(std::remove(devices_.begin(), devices_.end(), replaced), devices_.end());
    devices_.push_back(device);
    if (delegate_) delegate_->discoveryDeviceFound(this, device, replaced);
}

void QVDiscoveredDevices::discoveryDeviceLost(QVDiscoveryProtocol*, const QVWsDevicePtr& device) {
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const QVWsDevicePtr& listed) {
        if (listed == device) return true;
        for (const std::string& address : device->addresses)
            if (std::find(listed->addresses.begin(), listed->addresses.end(), address) !=
                listed->addresses.end())
                return true;
        return false;
    });
    if (found == devices_.end()) return;
    const QVWsDevicePtr listed = *found;
    devices_.erase(found);
    if (delegate_) delegate_->discoveryDeviceLost(this, listed);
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
