#include "QVLib/Network/Discovery/VendorCameraDiscovery.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>

#include <exception>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Network/Discovery/FoscamReplyParser.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Destinations as the vendor's tools use them.
const char* const kBroadcastAddress = "255.255.255.255";
const char* const kSearchGroupAddress = "239.255.255.250";

std::string vendorBaseUrl(const asio::ip::address& sender) {
    return "http://" + sender.to_string();
}

}  // namespace

// --- shared shape -----------------------------------------------------------

VendorCameraDiscovery::VendorCameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                                             const Network::Discovery::DiscoverySettings& settings)
    : ioService_(std::move(ioService)), settings_(settings) {
    if (!ioService_) throw std::invalid_argument("ioService");
}

VendorCameraDiscovery::~VendorCameraDiscovery() {
    if (socket_) socket_->close();
}

int VendorCameraDiscovery::start() {
    Network::Discovery::dropExpired(records_, settings_.now(), settings_.lifetimeTicks());
    if (!socket_) openSocket();
    return 0;
}

int VendorCameraDiscovery::getCameras(std::vector<DiscoveredCamera>& cameras) {
    Network::Discovery::dropExpired(records_, settings_.now(), settings_.lifetimeTicks());
    cameras = records_;
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    return 0;
}

bool VendorCameraDiscovery::hasAddress(const std::string& address) {
    for (DiscoveredCamera& record : records_) {
        if (record.addresses.size() == 1 && record.addresses.front() == address) {
            record.lastSeen = settings_.now();
            return true;
        }
    }
    return false;
}

void VendorCameraDiscovery::appendRecord(DiscoveredCamera camera) {
    Network::Discovery::appendBounded(records_, std::move(camera), settings_.maxRecords);
}

void VendorCameraDiscovery::openSocket() {
    // The socket stays in place when a step fails, so a later start sends
    // nothing until getCameras has closed it.
    socket_ = std::make_shared<Network::Discovery::UdpListener>(*ioService_, kReceiveBufferSize);
    try {
        udp::socket& socket = socket_->socket;
        socket.open(udp::v4());
        Network::setCloseOnExec(socket);
        socket.set_option(udp::socket::reuse_address(true));
        prepareSocket(socket);
        socket.bind(udp::endpoint(asio::ip::address_v4::any(), localPort()));
        joinSocket(socket);
        receive(weak_from_this());
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, openFailureComment());
        return;
    }
    sendProbe(socket_->socket);
}

// --- UDP probe on port 10000 ---------------------------------------------------

std::shared_ptr<FoscamUdp10000CameraDiscovery> FoscamUdp10000CameraDiscovery::create(
    Network::Client::BoostIoServicePtr ioService, const Network::Discovery::DiscoverySettings& settings) {
    return std::shared_ptr<FoscamUdp10000CameraDiscovery>(
        new FoscamUdp10000CameraDiscovery(std::move(ioService), settings));
}

FoscamUdp10000CameraDiscovery::FoscamUdp10000CameraDiscovery(
    Network::Client::BoostIoServicePtr ioService, const Network::Discovery::DiscoverySettings& settings)
    : VendorCameraDiscovery(std::move(ioService), settings),
      destination_(asio::ip::make_address(kBroadcastAddress), kPort) {}

std::string FoscamUdp10000CameraDiscovery::getName() const {
    return "FoscamUdp10000";
}

std::string FoscamUdp10000CameraDiscovery::getProbe() {
    // "MO_I", 11 zero bytes, two little-endian 4s, then 00 00 00 01.
    static const unsigned char probe[27] = {'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0,   4,   0,   0,   0, 4, 0, 0, 0, 0, 0, 0, 1};
    return std::string(reinterpret_cast<const char*>(probe), sizeof(probe));
}

void FoscamUdp10000CameraDiscovery::prepareSocket(udp::socket& socket) {
    socket.set_option(asio::socket_base::broadcast(true));
}

void FoscamUdp10000CameraDiscovery::sendProbe(udp::socket& socket) {
    boost::system::error_code error;
    const std::string probe = getProbe();
    socket.send_to(asio::buffer(probe), destination_, 0, error);
    if (error) QVLib::logError(__FILE__, __LINE__, "", error);
}

void FoscamUdp10000CameraDiscovery::handleDatagram(const boost::asio::ip::address& sender, const char* data,
                                                   std::size_t size) {
    if (!data) return;
    const std::string bare = vendorBaseUrl(sender);
    if (hasAddress(bare)) return;
    Network::Discovery::FoscamProbeAnswer answer;
    if (Network::Discovery::parseFoscamProbeAnswer(reinterpret_cast<const uint8_t*>(data), size, answer) != 0)
        return;
    const std::string address =
        answer.port == 80 || answer.port == 0 ? bare : bare + ":" + std::to_string(answer.port);
    if (hasAddress(address)) return;
    DiscoveredCamera camera;
    camera.name = "Foscam " + answer.name;
    if (!answer.identifier.empty()) camera.name += " (" + answer.identifier + ")";
    camera.brand = "Foscam";
    camera.addresses.push_back(address);
    camera.lastSeen = settings_.now();
    appendRecord(std::move(camera));
}

// --- "SEARCH * HDS/1.0" on port 8002 -------------------------------------------

std::shared_ptr<FoscamSSDPCameraDiscovery> FoscamSSDPCameraDiscovery::create(
    Network::Client::BoostIoServicePtr ioService, const Network::Discovery::DiscoverySettings& settings) {
    return std::shared_ptr<FoscamSSDPCameraDiscovery>(
        new FoscamSSDPCameraDiscovery(std::move(ioService), settings));
}

FoscamSSDPCameraDiscovery::FoscamSSDPCameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                                                     const Network::Discovery::DiscoverySettings& settings)
    : VendorCameraDiscovery(std::move(ioService), settings),
      group_(asio::ip::make_address(kSearchGroupAddress)) {}

std::string FoscamSSDPCameraDiscovery::getName() const {
    return "FoscamSSDP";
}

std::string FoscamSSDPCameraDiscovery::getSearch() {
    return "SEARCH * HDS/1.0\r\n"
           "CSeq:1\r\n"
           "Accept-Type:text/HDP\r\n"
           "\r\n";
}

void FoscamSSDPCameraDiscovery::joinSocket(udp::socket& socket) {
    socket.set_option(asio::ip::multicast::join_group(group_));
}

void FoscamSSDPCameraDiscovery::sendProbe(udp::socket& socket) {
    boost::system::error_code error;
    const std::string search = getSearch();
    socket.send_to(asio::buffer(search), udp::endpoint(group_, kPort), 0, error);
    if (error) QVLib::logError(__FILE__, __LINE__, group_.to_string(), error);
}

std::string FoscamSSDPCameraDiscovery::openFailureComment() const {
    return group_.to_string();
}

void FoscamSSDPCameraDiscovery::handleDatagram(const boost::asio::ip::address& sender, const char* data,
                                               std::size_t size) {
    if (!data) return;
    const std::string bare = vendorBaseUrl(sender);
    if (hasAddress(bare)) return;
    std::string port;
    if (Network::Discovery::parseFoscamSearchAnswer(data, size, port) != 0) return;
    std::string address = bare;
    if (!port.empty() && port != "80") {
        address = bare + ":" + port;
        if (hasAddress(address)) return;
    }
    DiscoveredCamera camera;
    camera.name = kModelName;
    camera.addresses.push_back(address);
    camera.api = settings_.drivers ? settings_.drivers->findApi(kModelName) : nullptr;
    camera.lastSeen = settings_.now();
    appendRecord(std::move(camera));
}

}  // namespace QVLib
