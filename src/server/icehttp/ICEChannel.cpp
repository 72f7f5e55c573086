#include "server/icehttp/ICEChannel.h"

#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "QVLib/Network/STUN/StunMessage.h"

namespace QVLib::Network::ICE {

namespace asio = boost::asio;
using asio::ip::udp;
using STUN::BindingRequest;
using STUN::StunMessage;

std::shared_ptr<ICEChannel> ICEChannel::createInstance(std::shared_ptr<asio::io_context> ioService,
                                                       HttpServer::IServerDelegate* serverDelegate,
                                                       std::shared_ptr<ICEChannelDelegate> delegate,
                                                       std::shared_ptr<IClock> clock) {
    auto channel = std::make_shared<ICEChannel>(std::move(ioService), serverDelegate, std::move(delegate),
                                                std::move(clock));
    channel->start();
    return channel;
}

ICEChannel::ICEChannel(std::shared_ptr<asio::io_context> ioService,
                       HttpServer::IServerDelegate* serverDelegate,
                       std::shared_ptr<ICEChannelDelegate> delegate, std::shared_ptr<IClock> clock)
    : ioService_(std::move(ioService)),
      delegate_(std::move(delegate)),
      serverDelegate_(serverDelegate),
      clock_(QVLib::requireClock(std::move(clock), "ICEChannel")),
      candidatePairs_(clock_),
      bestEndpoint_(asio::ip::address_v4::any(), 0) {
    if (!ioService_ || !delegate_ || !serverDelegate_)
        throw std::invalid_argument("ioService_ && delegate_ && serverDelegate_");
    localUsername_ = randomString(6, kAlphabet);
    localPassword_ = randomString(24, kAlphabet);

    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                          "gethostname");
    udp::resolver resolver(*ioService_);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, "", error);
    if (error) throw boost::system::system_error(error, "resolve");
    for (const auto& entry : results) {
        const auto address = entry.endpoint().address();
        if (address.is_v4()) localAddresses_.push_back(address.to_v4().to_uint());
    }
}

ICEChannel::~ICEChannel() = default;

int ICEChannel::start() {
    if (socket_) {
        logError(__FILE__, __LINE__, "socket already exists", "");
        return -2;
    }
    httpManager_ = std::make_shared<HttpManager>(ioService_, shared_from_this(), serverDelegate_,
                                                 localUsername_, localPassword_);
    auto socket = std::make_shared<udp::socket>(*ioService_);
    boost::system::error_code error;
    socket->open(udp::v4(), error);
    if (!error) socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
    if (error) {
        logError(__FILE__, __LINE__, "bind", error);
        return -3;
    }
    localEndpoint_ = socket->local_endpoint(error);
    if (error) {
        logError(__FILE__, __LINE__, "local_address", error);
        return -4;
    }
    socket_ = socket;
    boost::system::error_code ignored;
    socket_->set_option(asio::socket_base::send_buffer_size(kBufferSize), ignored);
    socket_->set_option(asio::socket_base::receive_buffer_size(kBufferSize), ignored);
    logError(__FILE__, __LINE__, localEndpoint_.address().to_string(),
             static_cast<int>(localEndpoint_.port()));
    timer_ = std::make_shared<asio::steady_timer>(*ioService_);
    tick();
    startReceive();
    return 0;
}

void ICEChannel::close() {
    if (timer_) timer_->cancel();
    timer_.reset();
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
    }
    socket_.reset();
    httpManager_.reset();
    stunBinding_.reset();
    nominationRequest_.reset();
}

int ICEChannel::requestReflexiveAddress(const udp::endpoint& stunServerEndpoint) {
    if (stunBinding_) {
        logError(__FILE__, __LINE__, "binding in progress", "");
        return -1;
    }
    stunBinding_ = std::make_shared<BindingRequest>(kStunAttempts, stunServerEndpoint, false, clock_);
    return 0;
}

void ICEChannel::tick() {
    sendDueStunRequests();
    if (state_ == kChecking) advanceChecks();
    if (httpManager_) httpManager_->onTimer(clock_->now());
    armTimer();
}

void ICEChannel::armTimer() {
    if (!timer_) return;
    timer_->expires_after(std::chrono::milliseconds(100));
    timer_->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) self->tick();
    });
}

void ICEChannel::sendDueStunRequests() {
    if (nominationRequest_) {
        StunMessage request(clock_->now());
        if (nominationRequest_->getNextRequest(request) == BindingRequest::kRequestReady) {
            sendTo(request.bytes(), nominationRequest_->getRemoteEndpoint());
        } else {
            nominationRequest_.reset();
        }
    }
    while (state_ == kWaitingForPeer && stunBinding_) {
        StunMessage request(clock_->now());
        const int next = stunBinding_->getNextRequest(request);
        if (next == BindingRequest::kRequestReady) {
            sendTo(request.bytes(), stunBinding_->getRemoteEndpoint());
        } else if (next == BindingRequest::kOver) {
            const auto binding = stunBinding_;
            stunBinding_.reset();
            onStunComplete(*binding);
        } else {
            break;
        }
    }
}

void ICEChannel::onStunComplete(const BindingRequest& binding) {
    LocalSdpParams params;
    params.ufrag = localUsername_;
    params.pwd = localPassword_;
    params.hostAddresses = localAddresses_;
    params.localAddress = localEndpoint_.address().to_string();
    params.localPort = localEndpoint_.port();
    if (binding.isSucceeded()) {
        params.reflexiveAddress = binding.getFoundAddress().address().to_string();
        params.reflexivePort = binding.getFoundAddress().port();
    }
    delegate_->onStunComplete(shared_from_this(), ServerSDPParser::generateSdp(params));
}

int ICEChannel::setRemoteSdp(uint64_t, const std::string& sdp) {
    if (sdp.empty() || sdp == remoteSdp_) return -1;
    int result = 0;
    auto parser = std::make_shared<ServerSDPParser>(sdp, result);
    sdpParser_ = parser;
    if (result != 0) {
        logError(__FILE__, __LINE__, sdp, result);
        return result;
    }
    connectDeadline_ = Time(clock_->now().getTicks() + kConnectTimeoutTicks);
    remoteSdp_ = sdp;
    startChecks();
    return 0;
}

void ICEChannel::startChecks() {
    if (!sdpParser_ || sdpParser_->candidates.empty()) {
        logError(__FILE__, __LINE__, "missing sdpParser", "");
        return;
    }
    if (clock_->now() > connectDeadline_) {
        logError(__FILE__, __LINE__, "timeout connecting to client", "");
        return;
    }
    state_ = kChecking;
    candidatePairs_.setRemoteCandidates(sdpParser_->candidates, sdpParser_->ufrag, localUsername_);
}

void ICEChannel::advanceChecks() {
    std::vector<OutgoingCheck> checks;
    candidatePairs_.collectRequests(checks);
    for (const OutgoingCheck& check : checks) sendTo(check.bytes, check.destination);
    if (!candidatePairs_.isCompleted()) return;
    bestEndpoint_ = candidatePairs_.getBestEndpoint();
    if (bestEndpoint_.port() != 0) {
        logError(__FILE__, __LINE__, "BEST:" + bestEndpoint_.address().to_string(),
                 static_cast<int>(bestEndpoint_.port()));
        state_ = kConnected;
        nominationRequest_ =
            std::make_shared<BindingRequest>(kNominationAttempts, bestEndpoint_, true, clock_);
        nominationRequest_->setCredentials(sdpParser_ ? sdpParser_->ufrag : std::string(), localUsername_);
    } else {
        state_ = kChecksFailed;
        startChecks();
    }
}

void ICEChannel::startReceive() {
    if (!socket_) return;
    socket_->async_receive_from(
        asio::buffer(receiveBuffer_), senderEndpoint_,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
            if (error) {
                if (error != asio::error::operation_aborted)
                    logError(__FILE__, __LINE__, "read failed", error);
                return;
            }
            self->dispatch(size);
            self->startReceive();
        });
}

void ICEChannel::dispatch(std::size_t size) {
    const StunMessage::Datagram datagram(receiveBuffer_.data(), size);
    if (StunMessage::isStunMessage(datagram)) {
        if (StunMessage::isBindingRequest(datagram)) {
            StunMessage request(clock_->now()), response(clock_->now());
            if (request.initWithBindingRequest(datagram, senderEndpoint_, response) == 0) {
                const std::string& username = request.username();
                const std::size_t colon = username.find(':');
                if (colon != std::string::npos && username.substr(0, colon) == localUsername_) {
                    candidatePairs_.addRemoteCandidate(senderEndpoint_);
                    sendTo(response.bytes(), senderEndpoint_);
                }
            }
        } else if (stunBinding_ && stunBinding_->onResponse(datagram)) {
            if (stunBinding_->isCompleted()) {
                const auto binding = stunBinding_;
                stunBinding_.reset();
                onStunComplete(*binding);
            }
        } else {
            candidatePairs_.onStunResponse(datagram);
        }
        return;
    }
    if (!HttpConnection::isHttpPacket(datagram) || !httpManager_) return;
    if (!isPeerEndpoint(senderEndpoint_)) {
        logError(__FILE__, __LINE__, "packet from outside the peer's candidates dropped",
                 senderEndpoint_.address().to_string());
        return;
    }
    httpManager_->onHttpPacket(datagram);
}

bool ICEChannel::isPeerEndpoint(const udp::endpoint& endpoint) const {
    if (bestEndpoint_.port() != 0 && endpoint == bestEndpoint_) return true;
    for (const auto& pair : candidatePairs_.pairs())
        if (pair->transaction().getRemoteEndpoint() == endpoint) return true;
    return false;
}

void ICEChannel::sendTo(const std::vector<uint8_t>& bytes, const udp::endpoint& to) {
    if (!socket_) return;
    boost::system::error_code error;
    socket_->send_to(asio::buffer(bytes), to, 0, error);
    if (error) logError(__FILE__, __LINE__, to.address().to_string(), error);
}

int ICEChannel::send(const std::vector<uint8_t>& bytes) {
    if (!socket_) return -1;
    if (bestEndpoint_.port() == 0) {
        bestEndpoint_ = senderEndpoint_;
        logError(__FILE__, __LINE__, "no best endpoint. switched to " + bestEndpoint_.address().to_string(),
                 static_cast<int>(bestEndpoint_.port()));
        if (bestEndpoint_.port() == 0) return -1;
    }
    boost::system::error_code error;
    socket_->send_to(asio::buffer(bytes), bestEndpoint_, 0, error);
    if (error) {
        logError(__FILE__, __LINE__, bestEndpoint_.address().to_string(), error);
        return error.value() ? error.value() : -1;
    }
    return 0;
}

}  // namespace QVLib::Network::ICE
