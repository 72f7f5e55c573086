// One STUN binding transaction: a Binding request repeated until it is
// answered or its attempts run out. The owner polls getNextRequest on its
// I/O thread, sends what it returns to getRemoteEndpoint(), and offers every
// STUN datagram it receives to onResponse. Attempt k+1 is due k x 250 ms
// after attempt k; a transaction of N attempts fails at the first poll after
// the N-th request was sent.
//
// Threads: the owner's I/O thread only; nothing here locks.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Network/STUN/StunMessage.h"

namespace QVLib::Network::STUN {

class BindingRequest {
  public:
    // The growth of the gap between attempts.
    static constexpr uint64_t kRetryStepTicks = 250 * 10'000ULL;  // 250 ms

    // getNextRequest's answers.
    static constexpr int kRequestReady = 0;
    static constexpr int kOver = 1;
    static constexpr int kNotDue = -2;

    BindingRequest(int maxAttempts, const boost::asio::ip::udp::endpoint& remoteEndpoint, bool useCandidate,
                   std::shared_ptr<IClock> clock);
    virtual ~BindingRequest() = default;

    // USERNAME of each request: remote ":" local (none while remote is empty).
    void setCredentials(const std::string& remoteUsername, const std::string& localUsername);

    // kOver when the transaction has succeeded or failed, kNotDue when the
    // next attempt is not due yet, kRequestReady with `out` holding the
    // request to send to getRemoteEndpoint().
    int getNextRequest(StunMessage& out);

    // Whether the datagram answers one of the requests sent (any attempt).
    // The first answer completes the transaction: success when it parses as
    // a success response with a mapped address, failure otherwise. Later
    // answers are still accepted and change nothing.
    bool onResponse(StunMessage::Datagram datagram);

    bool isSucceeded() const { return succeeded_; }
    bool isFailed() const { return failed_; }
    bool isCompleted() const { return succeeded_ || failed_; }
    // When the answer was accepted; zero unless succeeded.
    Time getSuccessTime() const { return successTime_; }
    // The mapped address of the answer; IPv4 0.0.0.0 port 0 unless succeeded.
    const boost::asio::ip::udp::endpoint& getFoundAddress() const { return foundAddress_; }
    const boost::asio::ip::udp::endpoint& getRemoteEndpoint() const { return remoteEndpoint_; }
    // Earliest time of the next attempt.
    Time getNextTime() const { return nextTime_; }
    int sentCount() const { return static_cast<int>(sentRequests_.size()); }

  private:
    std::shared_ptr<IClock> clock_;
    int maxAttempts_;
    bool useCandidate_;
    boost::asio::ip::udp::endpoint remoteEndpoint_;
    std::string remoteUsername_;
    std::string localUsername_;
    boost::asio::ip::udp::endpoint foundAddress_;
    Time nextTime_;
    Time successTime_;
    bool failed_ = false;
    bool succeeded_ = false;
    std::vector<StunMessage> sentRequests_;
};

}  // namespace QVLib::Network::STUN
