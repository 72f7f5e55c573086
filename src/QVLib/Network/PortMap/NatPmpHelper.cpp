#include "QVLib/Network/PortMap/NatPmpHelper.h"

#include <boost/asio/ip/multicast.hpp>

#include "QVLib/Network/PortMap/DefaultGateway.h"
#include "QVLib/Network/PortMap/NatPmpMessages.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network {

namespace {
// RFC 6886 section 3.2.1: gateways announce address changes to the
// all-hosts group.
constexpr const char* kAllHostsGroup = "224.0.0.1";
}  // namespace

std::shared_ptr<NatPmpHelper> NatPmpHelper::create(std::shared_ptr<boost::asio::io_context> io,
                                                   NatPmpSettings settings) {
    std::shared_ptr<NatPmpHelper> helper(new NatPmpHelper(std::move(io), std::move(settings)));
    helper->start();
    return helper;
}

NatPmpHelper::NatPmpHelper(std::shared_ptr<boost::asio::io_context> io, NatPmpSettings settings)
    : io_(std::move(io)), settings_(std::move(settings)), socket_(*io_), retryTimer_(*io_) {
    if (!settings_.gateway) settings_.gateway = getDefaultGateway;
}

NatPmpHelper::~NatPmpHelper() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void NatPmpHelper::start() {
    boost::system::error_code error;
    const auto group = boost::asio::ip::make_address_v4(kAllHostsGroup);
    socket_.open(boost::asio::ip::udp::v4(), error);
    if (!error) socket_.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error) socket_.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0), error);
    if (!error) socket_.set_option(boost::asio::ip::multicast::join_group(group), error);
    if (error) {
        QVLib::logError(__FILE__, __LINE__, "nat socket", error.message());
        return;
    }
    receive();
}

uint16_t NatPmpHelper::getLocalPort() const {
    boost::system::error_code error;
    const auto endpoint = socket_.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void NatPmpHelper::receive() {
    std::weak_ptr<NatPmpHelper> weak = weak_from_this();
    socket_.async_receive_from(boost::asio::buffer(receiveBuffer_), senderEndpoint_,
                               [weak](const boost::system::error_code& error, std::size_t size) {
                                   auto self = weak.lock();
                                   // An error (the socket closed included) ends receiving.
                                   if (!self || error) return;
                                   self->handleDatagram(self->senderEndpoint_, self->receiveBuffer_.data(),
                                                        size);
                                   self->receive();
                               });
}

void NatPmpHelper::handleDatagram(const boost::asio::ip::udp::endpoint& sender, const uint8_t* data,
                                  std::size_t size) {
    // RFC 6886 section 3.1: only the gateway's answers count.
    if (lastGateway_.is_unspecified() || sender.address() != lastGateway_ ||
        sender.port() != settings_.serverPort)
        return;
    using Kind = NatPmp::Response::Kind;
    const NatPmp::Response response = NatPmp::parseResponse(data, size);
    switch (response.kind) {
        case Kind::TooShort:
            QVLib::logError(__FILE__, __LINE__, "nat", static_cast<int>(size));
            return;
        case Kind::Failure:
            QVLib::logError(__FILE__, __LINE__, "nat", static_cast<int>(response.resultCode));
            return;
        case Kind::OtherVersion:
        case Kind::OtherOpcode:
            return;
        case Kind::PublicAddress:
            if (response.publicAddress != 0) externalAddress_ = NatPmp::dottedAddress(response.publicAddress);
            if (requestedPort_ != 0) sendMappingRequest();
            return;
        case Kind::Mapping:
            if (response.internalPort != requestedPort_) return;
            mappedPort_ = response.mappedPort;
            if (auto delegate = delegate_.lock()) delegate->onPortForwardChanged();
            return;
    }
}

int NatPmpHelper::mapPort(int port) {
    requestedPort_ = port;
    mappedPort_ = port;
    armRenewal();
    if (externalAddress_.empty()) return startPublicAddressSeries();
    sendMappingRequest();
    return 0;
}

int NatPmpHelper::startPublicAddressSeries() {
    attempts_ = 0;
    retryStep({});
    // The first request goes out twice: once from the first step, once here.
    return sendPublicAddressRequest();
}

void NatPmpHelper::retryStep(const boost::system::error_code& error) {
    if (!externalAddress_.empty() || error) return;
    const int before = attempts_++;
    if (before >= kMaxRetrySteps) return;
    sendPublicAddressRequest();
    retryTimer_.expires_after(settings_.retryStep * attempts_);
    std::weak_ptr<NatPmpHelper> weak = weak_from_this();
    retryTimer_.async_wait([weak](const boost::system::error_code& waitError) {
        if (auto self = weak.lock()) self->retryStep(waitError);
    });
}

void NatPmpHelper::armRenewal() {
    if (remapTimer_ || requestedPort_ == 0) return;
    remapTimer_ = std::make_unique<boost::asio::steady_timer>(*io_);
    remapTimer_->expires_after(settings_.renewalPeriod);
    std::weak_ptr<NatPmpHelper> weak = weak_from_this();
    remapTimer_->async_wait([weak](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || error) return;
        // The public address is asked for again (once, as it is known); its
        // answer renews the mapping.
        self->startPublicAddressSeries();
        self->remapTimer_.reset();
        self->armRenewal();
    });
}

std::string NatPmpHelper::gateway() const {
    return settings_.gateway ? settings_.gateway() : std::string();
}

int NatPmpHelper::sendToGateway(const std::vector<uint8_t>& bytes) {
    const std::string gatewayText = gateway();
    if (gatewayText.empty()) return -1;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(gatewayText, error);
    if (error) {
        QVLib::logError(__FILE__, __LINE__, "nat gateway", error.message());
        return error.value();
    }
    lastGateway_ = address;
    socket_.send_to(boost::asio::buffer(bytes), boost::asio::ip::udp::endpoint(address, settings_.serverPort),
                    0, error);
    if (error) QVLib::logError(__FILE__, __LINE__, "nat send", error.message());
    return error.value();
}

int NatPmpHelper::sendPublicAddressRequest() {
    return sendToGateway(NatPmp::publicAddressRequest());
}

void NatPmpHelper::sendMappingRequest() {
    if (requestedPort_ == 0) return;
    sendToGateway(
        NatPmp::tcpMappingRequest(static_cast<uint16_t>(requestedPort_), static_cast<uint16_t>(mappedPort_)));
}

}  // namespace QVLib::Network
