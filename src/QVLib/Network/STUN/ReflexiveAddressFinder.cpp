#include "QVLib/Network/STUN/ReflexiveAddressFinder.h"

#include <boost/asio/steady_timer.hpp>

#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Network/STUN/BindingRequest.h"
#include "QVLib/Network/STUN/StunMessage.h"

namespace QVLib::Network::STUN {

using boost::asio::ip::udp;

// What the pending receive and the repeat timer write into: their handlers
// hold it, so it outlives the finder until they have run.
struct ReflexiveAddressFinder::State {
    explicit State(boost::asio::io_context& io) : socket(io), timer(io), buffer(kReceiveBufferSize) {}

    udp::socket socket;
    boost::asio::steady_timer timer;
    udp::endpoint localEndpoint;
    udp::endpoint sender;
    udp::endpoint server;
    std::vector<uint8_t> buffer;
    std::shared_ptr<BindingRequest> transaction;
    ReflexiveAddressFinderDelegate* delegate = nullptr;
    bool finished = false;

    void send(const StunMessage& request) {
        boost::system::error_code error;
        socket.send_to(boost::asio::buffer(request.data(), request.size()), server, 0, error);
        if (error) logError(__FILE__, __LINE__, server.address().to_string(), error);
    }

    // Receiving and repeating end; the delegate hears of it when one is set.
    void finish(bool tellDelegate) {
        if (finished) return;
        finished = true;
        boost::system::error_code ignored;
        timer.cancel();
        socket.close(ignored);
        ReflexiveAddressFinderDelegate* listener = delegate;
        delegate = nullptr;
        if (tellDelegate && listener != nullptr)
            listener->onReflexiveAddressFound(transaction->getFoundAddress().address());
    }

    static void receive(const std::shared_ptr<State>& self) {
        self->socket.async_receive_from(boost::asio::buffer(self->buffer), self->sender,
                                        [self](const boost::system::error_code& error, std::size_t size) {
                                            self->onReceived(self, error, size);
                                        });
    }

    void onReceived(const std::shared_ptr<State>& self, const boost::system::error_code& error,
                    std::size_t size) {
        if (finished) return;
        if (error || delegate == nullptr) {
            finish(false);
            return;
        }
        if (transaction->onResponse(StunMessage::Datagram(buffer.data(), size)) &&
            transaction->isCompleted()) {
            finish(true);
            return;
        }
        receive(self);
    }

    // The repeats that RFC 5389 section 7.2.1 asks of a client over UDP, at
    // the times the transaction gives; a transaction that runs out of
    // attempts is reported with 0.0.0.0.
    static void armRepeat(const std::shared_ptr<State>& self) {
        self->timer.expires_after(kRetryPollInterval);
        self->timer.async_wait([self](const boost::system::error_code& error) {
            if (error || self->finished) return;
            StunMessage request;
            const int next = self->transaction->getNextRequest(request);
            if (next == BindingRequest::kOver) {
                self->finish(true);
                return;
            }
            if (next == BindingRequest::kRequestReady) self->send(request);
            armRepeat(self);
        });
    }
};

ReflexiveAddressFinder::ReflexiveAddressFinder(std::shared_ptr<boost::asio::io_context> io,
                                               ReflexiveAddressFinderDelegate* delegate,
                                               std::shared_ptr<IClock> clock)
    : io_(std::move(io)),
      clock_(QVLib::requireClock(std::move(clock), "ReflexiveAddressFinder")),
      state_(std::make_shared<State>(*io_)) {
    state_->delegate = delegate;
}

ReflexiveAddressFinder::~ReflexiveAddressFinder() {
    state_->delegate = nullptr;
    state_->finish(false);
}

int ReflexiveAddressFinder::start(const udp::endpoint& stunServerEndpoint) {
    State& state = *state_;
    if (state.socket.is_open() || state.transaction) return kAlreadyStarted;
    boost::system::error_code error;
    state.socket.open(udp::v4(), error);
    if (!error) state.socket.bind(udp::endpoint(udp::v4(), 0), error);
    if (error) {
        logError(__FILE__, __LINE__, "bind", error);
        boost::system::error_code ignored;
        state.socket.close(ignored);
        return kBindFailed;
    }
    state.localEndpoint = state.socket.local_endpoint(error);
    if (error) {
        logError(__FILE__, __LINE__, "local_address", error);
        boost::system::error_code ignored;
        state.socket.close(ignored);
        return kLocalAddressFailed;
    }
    state.server = stunServerEndpoint;
    state.transaction = std::make_shared<BindingRequest>(kAttempts, stunServerEndpoint, false, clock_);
    State::receive(state_);
    StunMessage request(clock_->now());
    if (state.transaction->getNextRequest(request) == BindingRequest::kRequestReady) state.send(request);
    State::armRepeat(state_);
    return 0;
}

udp::endpoint ReflexiveAddressFinder::getLocalEndpoint() const {
    return state_->localEndpoint;
}

udp::endpoint ReflexiveAddressFinder::getFoundEndpoint() const {
    if (!state_->transaction) return udp::endpoint(boost::asio::ip::address_v4(), 0);
    return state_->transaction->getFoundAddress();
}

}  // namespace QVLib::Network::STUN
