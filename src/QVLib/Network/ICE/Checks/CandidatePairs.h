// The connectivity checks of an ICE channel of our own: one pair of a
// remote candidate and its STUN binding transaction per candidate, the rule
// by which checking is over, and the choice of the best endpoint.
//
// Threads: the owner's I/O thread (or the viewer's main thread) only; the
// transactions move only when the owner polls collectRequests and feeds the
// answers it receives to onStunResponse.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Network/ICE/Checks/Candidate.h"
#include "QVLib/Network/STUN/BindingRequest.h"

namespace QVLib::Network::ICE {

// One request to send: its bytes and where to.
struct OutgoingCheck {
    std::vector<uint8_t> bytes;
    boost::asio::ip::udp::endpoint destination;
};

// The endpoint of a candidate's address text (IPv6 tried first, then IPv4)
// and port. Throws std::invalid_argument when the text is no IP address or
// the port does not fit 16 bits.
boost::asio::ip::udp::endpoint candidateEndpoint(const Candidate& candidate);

class CandidatePair {
  public:
    static constexpr int kAttempts = 9;

    // Throws std::invalid_argument as candidateEndpoint does.
    explicit CandidatePair(const Candidate& candidate, std::shared_ptr<IClock> clock);
    virtual ~CandidatePair() = default;

    void setCredentials(const std::string& remoteUsername, const std::string& localUsername);
    bool onResponse(STUN::StunMessage::Datagram datagram);
    // Appends the transaction's next request when one is due.
    void collectRequest(std::vector<OutgoingCheck>& out);

    const Candidate& candidate() const { return candidate_; }
    const STUN::BindingRequest& transaction() const { return transaction_; }

  private:
    Candidate candidate_;
    std::shared_ptr<IClock> clock_;
    STUN::BindingRequest transaction_;
};

class CandidatePairs {
  public:
    // The most pairs a set holds, learned ones included: every pair sends
    // its checks to the address it names (RFC 8445 section 6.1.2.5).
    static constexpr std::size_t kMaxPairs = 100;
    // Priority of a pair learned from a peer's request, falling by 257 for
    // each pair before it.
    static constexpr uint32_t kLearnedPriority = 0x6EFFFEFF;
    static constexpr uint32_t kLearnedPriorityStep = 257;
    // How long a success waits for better pairs before checking is over.
    static constexpr uint64_t kSettleTicks = 10'000'000;  // 1 s

    explicit CandidatePairs(std::shared_ptr<IClock> clock);
    virtual ~CandidatePairs() = default;

    // Starts over with one pair per candidate, in order. A candidate whose
    // address is no IP address or whose port does not fit is skipped with a
    // log line; so is every one beyond kMaxPairs.
    void setRemoteCandidates(const std::vector<Candidate>& candidates, const std::string& remoteUsername,
                             const std::string& localUsername);
    void collectRequests(std::vector<OutgoingCheck>& out);
    // Whether a pair's transaction took the datagram as its answer.
    bool onStunResponse(STUN::StunMessage::Datagram datagram);
    // A peer's binding request came from this sender: a pair for it, unless
    // one exists or the set is full.
    void addRemoteCandidate(const boost::asio::ip::udp::endpoint& senderEndpoint);

    // Over when a success more than a second old comes before any pending
    // pair, or when no pair is pending; an empty set is not over.
    bool isCompleted() const;
    // The endpoint of the succeeded pair with the highest priority (the
    // earlier on a tie); IPv4 0.0.0.0 port 0 when there is none.
    boost::asio::ip::udp::endpoint getBestEndpoint() const;

    const std::vector<std::shared_ptr<CandidatePair>>& pairs() const { return pairs_; }

  private:
    std::shared_ptr<IClock> clock_;
    std::string remoteUsername_;
    std::string localUsername_;
    std::vector<std::shared_ptr<CandidatePair>> pairs_;
};

}  // namespace QVLib::Network::ICE
