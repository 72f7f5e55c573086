// Recorders of the family found on the local network over DNS service
// discovery: the discovered-device record, the discovery contract, the
// Bonjour component that browses HTTP services through avahi-daemon, and the
// shared list of discovered devices that the add menu and the add-server
// sheet read.
//
// Threads: everything here runs on the main thread, except the Avahi
// browser's own thread, which only posts what it learns to the main thread.
#pragma once

#include <QObject>
#include <QPointer>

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

// One discovered device; never changed after it is made.
struct QVWsDevice {
    std::string name;
    // "http://a.b.c.d:port", sorted, each once.
    std::vector<std::string> addresses;
    bool isPtz = false;
    QVLib::IHttpApi* api = nullptr;
    // A process-wide sequence number, from 1.
    int tag = 0;

    static std::shared_ptr<const QVWsDevice> make(std::string name, std::vector<std::string> addresses,
                                                  QVLib::IHttpApi* api, bool isPtz);
    // The name after its first "-", trimmed; the whole name without one.
    std::string unprefixedName() const;
    // "http://1.2.3.4:80/x" -> "1.2.3.4"; other ports stay ("1.2.3.4:8080").
    static std::string friendlyAddress(const std::string& address);
};
using QVWsDevicePtr = std::shared_ptr<const QVWsDevice>;

class QVDiscoveryProtocol;

class QVDiscoveryDelegate {
  public:
    virtual ~QVDiscoveryDelegate() = default;
    virtual void discoveryDeviceFound(QVDiscoveryProtocol* discovery, const QVWsDevicePtr& device,
                                      const QVWsDevicePtr& replaced) = 0;
    virtual void discoveryDeviceLost(QVDiscoveryProtocol* discovery, const QVWsDevicePtr& device) = 0;
};

class QVDiscoveryProtocol {
  public:
    virtual ~QVDiscoveryProtocol() = default;
    virtual int startDiscovery() = 0;
    // Found devices stay listed.
    virtual int stopDiscovery() = 0;
    // Not owned: the listener clears itself before it goes.
    virtual void setDelegate(QVDiscoveryDelegate* delegate) = 0;
    virtual const std::vector<QVWsDevicePtr>& devices() const = 0;
};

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
    // Each start makes a new browser from `makeBrowser`.
    QVBonjourDiscovery(const QVLib::DriverRegistry* drivers,
                       std::function<std::unique_ptr<QVServiceBrowser>()> makeBrowser);
    ~QVBonjourDiscovery() override;

    int startDiscovery() override;
    int stopDiscovery() override;
    void setDelegate(QVDiscoveryDelegate* delegate) override { delegate_ = delegate; }
    const std::vector<QVWsDevicePtr>& devices() const override { return devices_; }
    bool isBrowsing() const { return browser_ != nullptr; }
    std::size_t serviceCount() const { return services_.size(); }

    // The driver of kind 2 or 4 whose prefix begins the name (ignoring
    // case), in registry order; null when none.
    static QVLib::IHttpApi* driverForService(const QVLib::DriverRegistry* drivers, const std::string& name);
    // IPv4 addresses only, as "http://a.b.c.d:port", each once, sorted.
    static std::vector<std::string> serviceAddresses(const std::vector<QVServiceAddress>& addresses);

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
    std::function<std::unique_ptr<QVServiceBrowser>()> makeBrowser_;
    std::unique_ptr<QVServiceBrowser> browser_;
    std::vector<Pair> services_;
    std::vector<QVWsDevicePtr> devices_;
    QVDiscoveryDelegate* delegate_ = nullptr;
};

// The discovered devices of every monitor (here the Bonjour one), merged,
// passed on to one listener. Shared by whoever holds it: shared() gives the
// instance that is alive, or makes one.
class QVDiscoveredDevices final : public QVDiscoveryProtocol, private QVDiscoveryDelegate {
  public:
    explicit QVDiscoveredDevices(std::vector<std::unique_ptr<QVDiscoveryProtocol>> monitors);
    ~QVDiscoveredDevices() override;

    static std::shared_ptr<QVDiscoveredDevices> shared(const QVLib::DriverRegistry* drivers);

    int startDiscovery() override;
    int stopDiscovery() override;
    void setDelegate(QVDiscoveryDelegate* delegate) override { delegate_ = delegate; }
    const std::vector<QVWsDevicePtr>& devices() const override { return devices_; }
    const std::vector<QVWsDevicePtr>& allDevices() const { return devices_; }
    QVDiscoveryProtocol* monitor(std::size_t index) const { return monitors_.at(index).get(); }

  private:
    void discoveryDeviceFound(QVDiscoveryProtocol* discovery, const QVWsDevicePtr& device,
                              const QVWsDevicePtr& replaced) override;
    void discoveryDeviceLost(QVDiscoveryProtocol* discovery, const QVWsDevicePtr& device) override;

    std::vector<std::unique_ptr<QVDiscoveryProtocol>> monitors_;
    std::vector<QVWsDevicePtr> devices_;
    QVDiscoveryDelegate* delegate_ = nullptr;
};

}  // namespace Ui
