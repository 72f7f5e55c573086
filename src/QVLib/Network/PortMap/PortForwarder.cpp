#include "QVLib/Network/PortMap/PortForwarder.h"

#include <algorithm>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Network/PortMap/DefaultGateway.h"
#include "QVLib/Network/PortMap/NatPmpHelper.h"
#include "QVLib/Network/PortMap/UPnPSoap.h"

namespace QVLib::Network {

namespace {

// Parameters the SOAP templates are filled from.
constexpr int kParamName = 2;
constexpr int kParamInternalClient = 108;
constexpr int kParamPort = 109;

std::string receivedText(const Client::IUrlLoaderPtr& loader) {
    QVLib::CircularBuffer* data = loader->getReceivedData();
    if (!data || data->getSize() == 0) return {};
    const std::size_t size = std::min<std::size_t>(data->getSize(), UPnP::kMaxAnswerSize + 1);
    return std::string(reinterpret_cast<const char*>(data->getReadPointer()), size);
}

// The discoverer holds its gateway listener strongly; this forwards to the
// mapper without keeping it alive, so the two do not own each other.
class GatewayListener final : public QVLib::IGatewayUpdater {
  public:
    explicit GatewayListener(std::weak_ptr<UPnPPortForwardHelper> helper) : helper_(std::move(helper)) {}
    void updateGateway(std::shared_ptr<QVLib::SSDPCameraDiscovery>) override {
        if (auto helper = helper_.lock()) helper->update();
    }

  private:
    std::weak_ptr<UPnPPortForwardHelper> helper_;
};

}  // namespace

// BasePortForwarder

void BasePortForwarder::addDelegate(IPortForwarderDelegatePtr delegate) {
    if (!delegate || std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end()) return;
    delegates_.push_back(std::move(delegate));
}

void BasePortForwarder::removeDelegate(IPortForwarderDelegate* delegate) {
    const auto it =
        std::find_if(delegates_.begin(), delegates_.end(),
                     [delegate](const IPortForwarderDelegatePtr& d) { return d.get() == delegate; });
    if (it != delegates_.end()) delegates_.erase(it);
}

void BasePortForwarder::notifyDelegates() {
    // A delegate may remove itself while being told.
    const std::vector<IPortForwarderDelegatePtr> delegates = delegates_;
    for (const IPortForwarderDelegatePtr& delegate : delegates) delegate->onPortForwardChanged();
}

// UPnPPortForwardHelper

std::shared_ptr<UPnPPortForwardHelper> UPnPPortForwardHelper::create(
    Client::AsioUrlLoaderFactoryPtr loaders, std::shared_ptr<QVLib::SSDPCameraDiscovery> discovery,
    std::function<std::string()> gateway) {
    std::shared_ptr<UPnPPortForwardHelper> helper(
        new UPnPPortForwardHelper(std::move(loaders), std::move(discovery), std::move(gateway)));
    if (helper->discovery_) {
        helper->discovery_->setGatewayUpdater(std::make_shared<GatewayListener>(helper));
        helper->discovery_->search();
    }
    return helper;
}

UPnPPortForwardHelper::UPnPPortForwardHelper(Client::AsioUrlLoaderFactoryPtr loaders,
                                             std::shared_ptr<QVLib::SSDPCameraDiscovery> discovery,
                                             std::function<std::string()> gateway)
    : loaders_(std::move(loaders)), discovery_(std::move(discovery)), gateway_(std::move(gateway)) {
    if (!gateway_) gateway_ = getDefaultGateway;
}

UPnPPortForwardHelper::~UPnPPortForwardHelper() {
    for (const Client::IUrlLoaderPtr& loader :
         {descriptionLoader_, externalAddressLoader_, deleteMappingLoader_, addMappingLoader_}) {
        if (loader) loader->close();
    }
}

int UPnPPortForwardHelper::mapPort(int port) {
    if (port != port_) mapped_ = false;
    port_ = port;
    update();
    return 0;
}

void UPnPPortForwardHelper::update() {
    location_ = discovery_ ? discovery_->getGatewayLocation() : std::string();
    std::string scheme = "http";
    std::string host = gateway_();
    std::string path;
    int port = kDefaultDescriptionPort;
    std::string urlHost;
    if (!location_.empty() &&
        QVLib::parseUrl(location_, scheme, urlHost, path, port, kDefaultDescriptionPort) == 0 &&
        !urlHost.empty())
        host = urlHost;
    if (host.empty() || location_.empty()) return;
    baseUrl_ = QVLib::makeUrl(scheme, host, port);
    if (descriptionLoader_) descriptionLoader_->close();
    descriptionLoader_ = load(QVLib::Request(location_, std::string(), nullptr, 0, QVLib::Request::ModeOne,
                                             QVLib::Request::MethodGet),
                              kDescriptionRequest);
}

Client::IUrlLoaderPtr UPnPPortForwardHelper::load(const QVLib::Request& request, int id) {
    QVLib::AutoContainer values = QVLib::Container::create();
    values->setParamInt(static_cast<QVLib::ParamName>(kParamPort), port_);
    values->setParam(static_cast<QVLib::ParamName>(kParamName), kMappingDescription);
    if (id == kAddMappingRequest)
        values->setParam(static_cast<QVLib::ParamName>(kParamInternalClient), internalClient_);
    try {
        return loaders_->createLoader(shared_from_this(), QVLib::HttpServer::Request(request, values.get()),
                                      id, nullptr);
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, id);
        return nullptr;
    }
}

void UPnPPortForwardHelper::requestExternalAddress() {
    if (externalAddressLoader_) return;
    externalAddressLoader_ =
        load(UPnP::createGetExternalIpAddressRequest(baseUrl_ + controlUrl_), kExternalAddressRequest);
}

void UPnPPortForwardHelper::deleteMapping() {
    deleteMappingLoader_ =
        load(UPnP::createDeletePortMappingRequest(baseUrl_ + controlUrl_, port_), kDeleteMappingRequest);
}

void UPnPPortForwardHelper::addMapping(const std::string& localAddress) {
    internalClient_ = localAddress;
    addMappingLoader_ = load(
        UPnP::createAddPortMappingRequest(baseUrl_ + controlUrl_, port_, localAddress, kMappingDescription),
        kAddMappingRequest);
}

void UPnPPortForwardHelper::urlLoaderComplete(Client::IUrlLoaderPtr loader) {
    if (!loader) return;
    const std::string response = receivedText(loader);
    if (loader == descriptionLoader_) {
        descriptionLoader_.reset();
        std::string controlUrl;
        if (UPnP::parseWanIpConnectionUrl(response, controlUrl) != 0) return;
        controlUrl_ = controlUrl;
        requestExternalAddress();
    } else if (loader == externalAddressLoader_) {
        externalAddressLoader_.reset();
        std::string address;
        if (UPnP::parseExternalIpAddress(response, address) != 0) return;
        externalAddress_ = address;
        if (port_ != 0) deleteMapping();
    } else if (loader == deleteMappingLoader_) {
        deleteMappingLoader_.reset();
        // The answer is not examined: a mapping that did not exist is an
        // error answer and still leads to the new one. The mapping names the
        // address this machine reaches the router from.
        std::string localAddress;
        int localPort = 0;
        try {
            if (loader->getLocalEndpoint(localAddress, localPort) != 0) throw std::runtime_error("no socket");
        } catch (const std::exception& error) {
            QVLib::logError(__FILE__, __LINE__, "", error.what());
            return;
        }
        addMapping(localAddress);
    } else if (loader == addMappingLoader_) {
        addMappingLoader_.reset();
        mapped_ = UPnP::parsePortMappingAnswer(response) == 0;
        if (!mapped_) QVLib::logError(__FILE__, __LINE__, "port mapping refused", port_);
        notify();
    }
}

void UPnPPortForwardHelper::urlLoaderFailed(Client::IUrlLoaderPtr loader, const boost::system::error_code&) {
    if (!loader) return;
    if (loader == externalAddressLoader_) externalAddressLoader_.reset();
    if (loader == descriptionLoader_) descriptionLoader_.reset();
    if (loader == deleteMappingLoader_) deleteMappingLoader_.reset();
    if (loader == addMappingLoader_) addMappingLoader_.reset();
}

void UPnPPortForwardHelper::notify() {
    if (auto delegate = delegate_.lock()) delegate->onPortForwardChanged();
}

// PortForwarder

std::shared_ptr<PortForwarder> PortForwarder::create(std::shared_ptr<NatPmpHelper> natPmp,
                                                     std::shared_ptr<UPnPPortForwardHelper> upnp) {
    std::shared_ptr<PortForwarder> forwarder(new PortForwarder(std::move(natPmp), std::move(upnp)));
    if (forwarder->natPmp_) forwarder->natPmp_->setDelegate(forwarder);
    if (forwarder->upnp_) forwarder->upnp_->setDelegate(forwarder);
    return forwarder;
}

PortForwarder::PortForwarder(std::shared_ptr<NatPmpHelper> natPmp,
                             std::shared_ptr<UPnPPortForwardHelper> upnp)
    : natPmp_(std::move(natPmp)), upnp_(std::move(upnp)) {}

int PortForwarder::mapPort(int port) {
    if (natPmp_) natPmp_->mapPort(port);
    if (upnp_) upnp_->mapPort(port);
    return 0;
}

std::vector<std::pair<std::string, int>> PortForwarder::getExternalAddresses() {
    std::vector<std::pair<std::string, int>> addresses;
    if (natPmp_ && natPmp_->getMappedPort() != 0 && !natPmp_->getExternalAddress().empty())
        addresses.emplace_back(natPmp_->getExternalAddress(), natPmp_->getMappedPort());
    if (upnp_ && upnp_->isMapped() && upnp_->getPort() != 0 && !upnp_->getExternalAddress().empty())
        addresses.emplace_back(upnp_->getExternalAddress(), upnp_->getPort());
    return addresses;
}

void PortForwarder::onPortForwardChanged() {
    notifyDelegates();
}

}  // namespace QVLib::Network
