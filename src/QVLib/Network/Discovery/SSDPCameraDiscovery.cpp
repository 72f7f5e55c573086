#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <exception>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/UPnP/QVUPnPDiscoveryParser.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Network::Client::IUrlLoader;
using Network::Client::IUrlLoaderPtr;

// Ids that tie a record to its description request; process-wide, first id 1.
std::atomic<int> gRequestCounter{0};

int nextRequestId() {
    return ++gRequestCounter;
}

std::string bareAddress(const asio::ip::address& sender) {
    return "http://" + sender.to_string();
}

// A host text as an address: IPv4 dotted form, or an IPv6 literal with or
// without its brackets. Host names give an error.
asio::ip::address hostAddress(const std::string& host, boost::system::error_code& error) {
    return asio::ip::make_address(unbracketedHost(host), error);
}

bool isWebScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

}  // namespace

std::shared_ptr<SSDPCameraDiscovery> SSDPCameraDiscovery::create(
    Network::Client::AsioUrlLoaderFactoryPtr loaders, const Network::Discovery::DiscoverySettings& settings) {
    if (!loaders) throw std::invalid_argument("loaders");
    return std::shared_ptr<SSDPCameraDiscovery>(new SSDPCameraDiscovery(std::move(loaders), settings));
}

SSDPCameraDiscovery::SSDPCameraDiscovery(Network::Client::AsioUrlLoaderFactoryPtr loaders,
                                         const Network::Discovery::DiscoverySettings& settings)
    : loaders_(std::move(loaders)), ioService_(loaders_->getService()), settings_(settings) {}

SSDPCameraDiscovery::~SSDPCameraDiscovery() {
    if (socket_) socket_->close();
    // Descriptions still on their way are dropped with the discovery: their
    // handlers end aborted at the I/O context's next turn.
    for (const auto& entry : descriptionLoaders_) {
        if (entry.timer) entry.timer->cancel();
        if (entry.loader) entry.loader->close();
    }
}

std::string SSDPCameraDiscovery::getName() const {
    return "SSDP";
}

int SSDPCameraDiscovery::start() {
    return runSearch(Network::UPnP::getRootDeviceSearch());
}

int SSDPCameraDiscovery::search() {
    return runSearch(Network::UPnP::getWanIpConnectionSearch());
}

int SSDPCameraDiscovery::runSearch(const std::string& searchText) {
    try {
        beginSearchRound();
        openSocket();
        receive(weak_from_this());
        const udp::endpoint group(groupAddress_, static_cast<unsigned short>(Network::UPnP::getSsdpPort()));
        socket_->socket.send_to(asio::buffer(searchText), group);
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, "");
    }
    return 0;
}

void SSDPCameraDiscovery::beginSearchRound() {
    ++searchRound_;
    Network::Discovery::dropExpired(records_, settings_.now(), settings_.lifetimeTicks());
}

void SSDPCameraDiscovery::openSocket() {
    groupAddress_ = asio::ip::make_address(Network::UPnP::getSsdpAddress());
    // The old socket is closed: a receive still pending on it ends with an
    // error and is not renewed.
    if (socket_) socket_->close();
    socket_ = std::make_shared<Network::Discovery::UdpListener>(*ioService_, kReceiveBufferSize);
    udp::socket& socket = socket_->socket;
    socket.open(udp::v4());
    Network::setCloseOnExec(socket);
    socket.set_option(udp::socket::reuse_address(true));
    socket.bind(udp::endpoint(asio::ip::address_v4::any(),
                              static_cast<unsigned short>(Network::UPnP::getSsdpPort())));
    socket.set_option(asio::ip::multicast::join_group(groupAddress_));
}

void SSDPCameraDiscovery::handleDatagram(const boost::asio::ip::address& sender, const char* data,
                                         std::size_t size) {
    if (!data) return;
    size = std::min(size, kReceiveBufferSize);
    if (sender.to_string() == "127.0.0.1") return;

    std::string location;
    if (Network::UPnP::parseWanIpConnectionAnswer(data, data + size, location) == 0) {
        // Only what the answering gateway serves itself is kept: a LOCATION
        // naming another host would send the port-mapping requests there.
        const std::string url = descriptionUrlFor(location, sender);
        if (url.empty()) return;
        gatewayLocation_ = url;
        if (gatewayUpdater_) gatewayUpdater_->updateGateway(shared_from_this());
        return;
    }

    // One record per sender: an answer or announcement that comes again
    // refreshes the record (and fetches the description when none was read yet).
    const Time now = settings_.now();
    for (SSDPRecord& record : records_) {
        if (record.sender != sender) continue;
        record.camera.lastSeen = now;
        const bool pending = std::any_of(
            descriptionLoaders_.begin(), descriptionLoaders_.end(),
            [&](const DescriptionLoader& entry) { return entry.loader->getId() == record.requestId; });
        if (!record.described && !pending && record.descriptionRound != searchRound_)
            startDescriptionRequest(record, data, size);
        return;
    }

    SSDPRecord record;
    record.camera.addresses.push_back(bareAddress(sender));
    record.camera.lastSeen = now;
    record.requestId = nextRequestId();
    record.sender = sender;
    Network::Discovery::appendBounded(records_, std::move(record), settings_.maxRecords);
    if (!records_.empty() && records_.back().sender == sender)
        startDescriptionRequest(records_.back(), data, size);
}

std::string SSDPCameraDiscovery::descriptionUrlFor(const std::string& location,
                                                   const boost::asio::ip::address& sender) {
    if (sender.is_unspecified() || sender.is_loopback() || sender.is_multicast()) return {};
    if (sender.is_v6() && sender.to_v6().is_v4_mapped()) return {};
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (QVLib::parseUrl(location, scheme, host, path, port, -1) != 0) return {};
    scheme = boost::algorithm::to_lower_copy(scheme);
    if (!isWebScheme(scheme)) return {};
    if (port == -1) port = scheme == "https" ? 443 : 80;
    if (port <= 0) return {};
    boost::system::error_code error;
    const asio::ip::address named = hostAddress(host, error);
    if (error || named != sender) return {};
    if (path.empty() || path.front() != '/') path = "/" + path;
    return QVLib::makeUrl(scheme, host, port) + path;
}

void SSDPCameraDiscovery::startDescriptionRequest(SSDPRecord& record, const char* data, std::size_t size) {
    std::string location;
    // A datagram without LOCATION (a search, a bare announcement) is no try.
    if (Network::UPnP::parseSsdpMessage(data, data + size, location) != 0) return;
    record.descriptionRound = searchRound_;
    const std::string url = descriptionUrlFor(location, record.sender);
    if (url.empty()) {
        QVLib::logError(__FILE__, __LINE__, "description location refused",
                        record.sender.to_string() + " " + QVLib::Util::redact(location));
        return;
    }
    if (descriptionLoaders_.size() >= settings_.maxDescriptionRequests) {
        QVLib::logError(__FILE__, __LINE__, "too many description requests", record.sender.to_string());
        return;
    }

    // The URL goes to the loader as it is: it is no request template, so
    // nothing in it is expanded.
    HttpServer::Request request;
    request.method = "GET";
    request.url = url;
    IUrlLoaderPtr loader;
    try {
        loader = loaders_->createLoader(shared_from_this(), request, record.requestId, nullptr);
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, QVLib::Util::redact(url));
        return;
    }
    if (!loader || loader->isClosed()) return;

    auto timer = std::make_shared<asio::steady_timer>(*ioService_, settings_.descriptionTimeout);
    std::weak_ptr<SSDPCameraDiscovery> weak = weak_from_this();
    const IUrlLoader* identity = loader.get();
    timer->async_wait([weak, timer, identity](const boost::system::error_code& error) {
        if (error) return;
        if (const auto self = weak.lock()) self->onDescriptionTimeout(identity);
    });
    descriptionLoaders_.push_back({loader, timer});
}

bool SSDPCameraDiscovery::removeLoader(const IUrlLoader* loader) {
    const auto it =
        std::find_if(descriptionLoaders_.begin(), descriptionLoaders_.end(),
                     [&](const DescriptionLoader& entry) { return entry.loader.get() == loader; });
    if (it == descriptionLoaders_.end()) return false;
    if (it->timer) it->timer->cancel();
    descriptionLoaders_.erase(it);
    return true;
}

void SSDPCameraDiscovery::onDescriptionTimeout(const IUrlLoader* loader) {
    const auto it =
        std::find_if(descriptionLoaders_.begin(), descriptionLoaders_.end(),
                     [&](const DescriptionLoader& entry) { return entry.loader.get() == loader; });
    if (it == descriptionLoaders_.end()) return;
    const IUrlLoaderPtr held = it->loader;
    descriptionLoaders_.erase(it);
    QVLib::logError(__FILE__, __LINE__, "description timed out", QVLib::Util::redact(held->getUrl()));
    held->close();
}

void SSDPCameraDiscovery::urlLoaderReceivedData(IUrlLoaderPtr loader) {
    if (!loader) return;
    const QVLib::CircularBuffer* data = loader->getReceivedData();
    if (!data || data->getSize() <= settings_.maxDescriptionBytes) return;
    if (!removeLoader(loader.get())) return;
    QVLib::logError(__FILE__, __LINE__, "description too large", QVLib::Util::redact(loader->getUrl()));
    loader->close();
}

void SSDPCameraDiscovery::urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& /*error*/) {
    if (loader) removeLoader(loader.get());
}

void SSDPCameraDiscovery::urlLoaderComplete(IUrlLoaderPtr loader) {
    if (!loader || !removeLoader(loader.get())) return;
    try {
        QVLib::CircularBuffer* data = loader->getReceivedData();
        if (!data || data->getSize() > settings_.maxDescriptionBytes) return;
        const char* begin = reinterpret_cast<const char*>(data->getReadPointer());
        const char* end = begin + data->getSize();
        const char* body = nullptr;
        if (!QVLib::findHeaderEnd(begin, end, &body) || !body) return;
        applyDescription(loader->getId(), body, end);
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, "");
    }
}

int SSDPCameraDiscovery::applyDescription(int requestId, const char* begin, const char* end) {
    std::string name;
    std::string address;
    const int result = Network::UPnP::parseDeviceDescription(begin, end, name, address);
    if (result != 0) return result;
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (QVLib::parseUrl(address, scheme, host, path, port, 80) != 0) return -3;
    scheme = boost::algorithm::to_lower_copy(scheme);
    if (!isWebScheme(scheme)) return -3;
    for (SSDPRecord& record : records_) {
        if (record.requestId != requestId) continue;
        record.camera.name = Network::Discovery::sanitizeName(name);
        // The device's own address stays the host, whatever the description says.
        record.camera.addresses.assign(1, QVLib::makeUrl(scheme, record.sender.to_string(), port));
        record.camera.lastSeen = settings_.now();
        record.described = true;
        break;
    }
    return 0;
}

int SSDPCameraDiscovery::getCameras(std::vector<DiscoveredCamera>& cameras) {
    Network::Discovery::dropExpired(records_, settings_.now(), settings_.lifetimeTicks());
    for (const SSDPRecord& record : records_) cameras.push_back(record.camera);
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    return 0;
}

}  // namespace QVLib
