#include "QVLib/Network/STUN/BindingRequest.h"

#include <algorithm>

namespace QVLib::Network::STUN {

BindingRequest::BindingRequest(int maxAttempts, const boost::asio::ip::udp::endpoint& remoteEndpoint,
                               bool useCandidate, std::shared_ptr<IClock> clock)
    : clock_(QVLib::requireClock(std::move(clock), "BindingRequest")),
      maxAttempts_(maxAttempts),
      useCandidate_(useCandidate),
      remoteEndpoint_(remoteEndpoint),
      foundAddress_(boost::asio::ip::address_v4(), 0),
      nextTime_(clock_->now()) {}

void BindingRequest::setCredentials(const std::string& remoteUsername, const std::string& localUsername) {
    remoteUsername_ = remoteUsername;
    localUsername_ = localUsername;
}

int BindingRequest::getNextRequest(StunMessage& out) {
    if (!isCompleted() && static_cast<int>(sentRequests_.size()) >= maxAttempts_) failed_ = true;
    if (isCompleted()) return kOver;
    const Time now = clock_->now();
    if (now < nextTime_) return kNotDue;
    const std::string username =
        remoteUsername_.empty() ? std::string() : remoteUsername_ + ":" + localUsername_;
    out = StunMessage(now);
    out.initBindingRequest(username, useCandidate_);
    sentRequests_.push_back(out);
    nextTime_ = Time(now.getTicks() + sentRequests_.size() * kRetryStepTicks);
    return kRequestReady;
}

bool BindingRequest::onResponse(StunMessage::Datagram datagram) {
    if (!StunMessage::isStunMessage(datagram)) return false;
    StunMessage response(clock_->now());
    if (response.parseBindingResponse(datagram, nullptr) != 0) return false;
    const bool ours = std::any_of(sentRequests_.begin(), sentRequests_.end(), [&](const StunMessage& sent) {
        return sent.hasSameTransactionId(response);
    });
    if (!ours) return false;
    if (isCompleted()) return true;
    boost::asio::ip::udp::endpoint mapped(boost::asio::ip::address_v4(), 0);
    if (response.parseBindingResponse(datagram, &mapped) == 0) {
        succeeded_ = true;
        foundAddress_ = mapped;
        successTime_ = clock_->now();
    } else {
        failed_ = true;
    }
    return true;
}

}  // namespace QVLib::Network::STUN
