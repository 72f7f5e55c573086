// Recorders of the family found on the local network over DNS service
// discovery: the Bonjour component that browses HTTP services through
// avahi-daemon, and the shared list of discovered devices that the add menu
// and the add-server sheet read (the device record and the discovery
// contract are those of ui/setup/discovery/QVDiscovery.h).
//
// Threads: everything here runs on the main thread, except the Avahi
// browser's own thread, which only posts what it learns to the main thread.
#pragma once

#include "ui/setup/discovery/QVDiscovery.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QVLib {
class DriverRegistry;
class IHttpApi;
}  // namespace QVLib

namespace Ui {

// What a service browser reports, on the main thread. A service is one
// announced name (its announcements on every interface and protocol count
// as one); `id` tells apart two services of the same name announced one
// after the other.
struct QVNetService {
    std::string name;
    uint64_t id = 0;
};
struct QVServiceAddress {
    bool ipv4 = false;
    std::array<uint8_t, 4> octets{};  // IPv4 only
    uint16_t port = 0;                // host order
};

class QVServiceBrowserEvents {
  public:
    virtual ~QVServiceBrowserEvents() = default;
    virtual void serviceFound(const QVNetService& service) = 0;
    virtual void serviceResolved(const QVNetService& service,
                                 const std::vector<QVServiceAddress>& addresses) = 0;
    virtual void serviceRemoved(const QVNetService& service) = 0;
};

// Browses "_http._tcp" and resolves what it finds; reports on the main
// thread until stopped.
class QVServiceBrowser {
  public:
    virtual ~QVServiceBrowser() = default;
    virtual void start(QVServiceBrowserEvents* events) = 0;
    virtual void stop() = 0;
};

// The browser on Avahi's client library (avahi-daemon over D-Bus). Without
// a daemon nothing is found (logged once).
std::unique_ptr<QVServiceBrowser> makeAvahiServiceBrowser();

// Keeps the HTTP services whose name begins with a recorder driver's
// Bonjour prefix, and makes a device of each IPv4 resolution.
class QVBonjourDiscovery final : public QVDiscoveryProtocol, private QVServiceBrowserEvents {
  public:
    // Each start makes a new browser from `makeBrowser`; devices are
    // numbered from `tags` (the list's, which outlives the component).
    QVBonjourDiscovery(const QVLib::DriverRegistry* drivers, QVDeviceTags& tags,
                       std::function<std::unique_ptr<QVServiceBrowser>()> makeBrowser);
    ~QVBonjourDiscovery() override;

    int startDiscovery() override;
    int stopDiscovery() override;
    void setDelegate(std::shared_ptr<QVDiscoveryDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::vector<QVWsDevicePtr> devices() const override { return devices_; }
    bool isBrowsing() const { return browser_ != nullptr; }
    std::size_t serviceCount() const { return services_.size(); }

    // The driver of kind 2 or 4 whose prefix begins the name (ignoring
    // case), in registry order; null when none.
    static QVLib::IHttpApi* driverForService(const QVLib::DriverRegistry* drivers, const std::string& name);
    // IPv4 addresses only, as "http://a.b.c.d:port", each once, sorted.
    static QStringList serviceAddresses(const std::vector<QVServiceAddress>& addresses);

    // The browser's reports (public for tests that play the browser).
    void serviceFound(const QVNetService& service) override;
    void serviceResolved(const QVNetService& service,
                         const std::vector<QVServiceAddress>& addresses) override;
    void serviceRemoved(const QVNetService& service) override;

  private:
    struct Pair {
        QVNetService service;
        QVLib::IHttpApi* api = nullptr;
        bool isResolved = false;
        QVWsDevicePtr device;
    };
    Pair* pairForService(const QVNetService& service);

    const QVLib::DriverRegistry* drivers_;
    QVDeviceTags& tags_;
    std::function<std::unique_ptr<QVServiceBrowser>()> makeBrowser_;
    std::unique_ptr<QVServiceBrowser> browser_;
    std::vector<Pair> services_;
    std::vector<QVWsDevicePtr> devices_;
    std::shared_ptr<QVDiscoveryDelegate> delegate_;
};

// The discovered devices of every monitor (here the Bonjour one), merged,
// passed on to one listener. Its owner (the device sidebar) hands it to
// whoever else lists them.
class QVDiscoveredDevices final : public QVDiscoveryProtocol {
  public:
    // The monitors are made with the list's device tags.
    using MonitorMaker = std::function<std::unique_ptr<QVDiscoveryProtocol>(QVDeviceTags&)>;
    explicit QVDiscoveredDevices(const std::vector<MonitorMaker>& makers);
    ~QVDiscoveredDevices() override;
    QVDiscoveredDevices(const QVDiscoveredDevices&) = delete;
    QVDiscoveredDevices& operator=(const QVDiscoveredDevices&) = delete;

    // A list with a Bonjour monitor on Avahi.
    static std::shared_ptr<QVDiscoveredDevices> overBonjour(const QVLib::DriverRegistry* drivers);

    int startDiscovery() override;
    int stopDiscovery() override;
    void setDelegate(std::shared_ptr<QVDiscoveryDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::vector<QVWsDevicePtr> devices() const override { return devices_; }
    std::vector<QVWsDevicePtr> allDevices() const { return devices_; }
    QVDiscoveryProtocol* monitor(std::size_t index) const { return monitors_.at(index).get(); }

    // The monitors' reports.
    void onDeviceFound(const QVWsDevicePtr& device, const QVWsDevicePtr& replaced);
    void onDeviceLost(const QVWsDevicePtr& device);

  private:
    class Listener;

    QVDeviceTags tags_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::unique_ptr<QVDiscoveryProtocol>> monitors_;
    std::vector<QVWsDevicePtr> devices_;
    std::shared_ptr<QVDiscoveryDelegate> delegate_;
};

}  // namespace Ui
