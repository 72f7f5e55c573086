#pragma once

// The port forwarder: asks the home router to forward one TCP port to this
// machine by both protocols a router may offer, NAT-PMP (NatPmpHelper) and
// UPnP Internet Gateway Device control (UPnPPortForwardHelper), and reports
// the router's public address and the mapped port of each.
//
// UPnP runs as a chain: device description -> GetExternalIPAddress ->
// DeletePortMapping (answer not examined) -> AddPortMapping, each step
// started by the completion of the one before; a new update (a port given,
// a gateway found by the SSDP discoverer) starts again at the description.
// The gateway's description is fetched from the host that answered the
// gateway search (the SSDP discoverer keeps only such answers).
//
// The owner makes these objects and hands them the I/O context's loader
// factory and SSDP discoverer; nothing in the recorder or the viewer does.
// Threads: everything on the I/O context's thread.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Discovery/IGatewayUpdater.h"
#include "QVLib/Network/PortMap/IPortForwarder.h"

namespace QVLib {
class SSDPCameraDiscovery;
struct Request;
}  // namespace QVLib

namespace QVLib::Network {

class NatPmpHelper;

class UPnPPortForwardHelper : public Client::IUrlLoaderDelegate,
                              public std::enable_shared_from_this<UPnPPortForwardHelper> {
  public:
    // Request ids of the loaders.
    static constexpr int kExternalAddressRequest = 1;
    static constexpr int kAddMappingRequest = 2;
    static constexpr int kDescriptionRequest = 3;
    static constexpr int kDeleteMappingRequest = 4;
    // The port of a description URL that names none.
    static constexpr int kDefaultDescriptionPort = 1780;
    // The description part of the mapping's description text.
    static constexpr const char* kMappingDescription = "Sorimel";

    // Registers with the discoverer as its gateway listener and sends the
    // WANIPConnection:1 search through it. `gateway` gives the default
    // gateway's address (getDefaultGateway when not set).
    static std::shared_ptr<UPnPPortForwardHelper> create(
        Client::AsioUrlLoaderFactoryPtr loaders, std::shared_ptr<QVLib::SSDPCameraDiscovery> discovery,
        std::function<std::string()> gateway = {});
    ~UPnPPortForwardHelper() override;

    // Sets the port and runs update. Returns 0.
    int mapPort(int port);
    // Starts the chain at the description when the discoverer knows a
    // gateway (see the class comment); does nothing otherwise.
    void update();

    void setDelegate(std::weak_ptr<IPortForwarderDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::string& getExternalAddress() const { return externalAddress_; }
    int getPort() const { return port_; }
    // The router accepted the last AddPortMapping for the current port.
    bool isMapped() const { return mapped_; }
    const std::string& getBaseUrl() const { return baseUrl_; }
    const std::string& getControlUrl() const { return controlUrl_; }

    // IUrlLoaderDelegate
    void urlLoaderComplete(Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(Client::IUrlLoaderPtr loader, const boost::system::error_code& error) override;

  private:
    UPnPPortForwardHelper(Client::AsioUrlLoaderFactoryPtr loaders,
                          std::shared_ptr<QVLib::SSDPCameraDiscovery> discovery,
                          std::function<std::string()> gateway);
    void requestExternalAddress();
    void deleteMapping();
    void addMapping(const std::string& localAddress);
    Client::IUrlLoaderPtr load(const QVLib::Request& request, int id);
    void notify();

    std::string externalAddress_;
    int port_ = 0;
    bool mapped_ = false;
    Client::IUrlLoaderPtr descriptionLoader_;
    Client::IUrlLoaderPtr externalAddressLoader_;
    Client::IUrlLoaderPtr deleteMappingLoader_;
    Client::IUrlLoaderPtr addMappingLoader_;
    Client::AsioUrlLoaderFactoryPtr loaders_;
    std::shared_ptr<QVLib::SSDPCameraDiscovery> discovery_;
    std::function<std::string()> gateway_;
    std::string baseUrl_;
    std::string location_;
    std::string controlUrl_;
    // The local address of the AddPortMapping being sent.
    std::string internalClient_;
    std::weak_ptr<IPortForwarderDelegate> delegate_;
};

class PortForwarder : public BasePortForwarder,
                      public IPortForwarderDelegate,
                      public std::enable_shared_from_this<PortForwarder> {
  public:
    // Becomes the delegate of both mappers.
    static std::shared_ptr<PortForwarder> create(std::shared_ptr<NatPmpHelper> natPmp,
                                                 std::shared_ptr<UPnPPortForwardHelper> upnp);

    // mapPort on the NAT-PMP mapper, then on the UPnP mapper; returns 0.
    int mapPort(int port) override;
    // The NAT-PMP entry first (public address and mapped port, when both are
    // known), then the UPnP entry (when the router accepted the mapping).
    std::vector<std::pair<std::string, int>> getExternalAddresses() override;
    // Passes the change on to every delegate, in order.
    void onPortForwardChanged() override;

  private:
    PortForwarder(std::shared_ptr<NatPmpHelper> natPmp, std::shared_ptr<UPnPPortForwardHelper> upnp);

    std::shared_ptr<NatPmpHelper> natPmp_;
    std::shared_ptr<UPnPPortForwardHelper> upnp_;
};

}  // namespace QVLib::Network
