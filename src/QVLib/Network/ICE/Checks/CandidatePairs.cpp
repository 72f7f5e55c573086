#include "QVLib/Network/ICE/Checks/CandidatePairs.h"

#include <boost/asio/ip/address.hpp>

#include <stdexcept>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::ICE {

using boost::asio::ip::udp;

udp::endpoint candidateEndpoint(const Candidate& candidate) {
    if (candidate.port > 0xFFFF)
        throw std::invalid_argument("candidate port " + std::to_string(candidate.port));
    boost::system::error_code error;
    boost::asio::ip::address address = boost::asio::ip::make_address_v6(candidate.address, error);
    if (error) {
        address = boost::asio::ip::make_address_v4(candidate.address, error);
        if (error) throw std::invalid_argument("candidate address " + candidate.address);
    }
    return {address, static_cast<unsigned short>(candidate.port)};
}

CandidatePair::CandidatePair(const Candidate& candidate, std::shared_ptr<IClock> clock)
    : candidate_(candidate),
      clock_(QVLib::requireClock(std::move(clock), "CandidatePairs")),
      transaction_(kAttempts, candidateEndpoint(candidate), false, clock_) {}

void CandidatePair::setCredentials(const std::string& remoteUsername, const std::string& localUsername) {
    transaction_.setCredentials(remoteUsername, localUsername);
}

bool CandidatePair::onResponse(STUN::StunMessage::Datagram datagram) {
    return transaction_.onResponse(datagram);
}

void CandidatePair::collectRequest(std::vector<OutgoingCheck>& out) {
    STUN::StunMessage request(clock_->now());
    if (transaction_.getNextRequest(request) == STUN::BindingRequest::kRequestReady)
        out.push_back({request.bytes(), transaction_.getRemoteEndpoint()});
}

CandidatePairs::CandidatePairs(std::shared_ptr<IClock> clock)
    : clock_(QVLib::requireClock(std::move(clock), "CandidatePairs")) {}

void CandidatePairs::setRemoteCandidates(const std::vector<Candidate>& candidates,
                                         const std::string& remoteUsername,
                                         const std::string& localUsername) {
    while (!pairs_.empty()) pairs_.pop_back();
    remoteUsername_ = remoteUsername;
    localUsername_ = localUsername;
    for (const Candidate& candidate : candidates) {
        if (pairs_.size() >= kMaxPairs) {
            logError(__FILE__, __LINE__, "too many candidates", static_cast<int>(candidates.size()));
            break;
        }
        try {
            auto pair = std::make_shared<CandidatePair>(candidate, clock_);
            pair->setCredentials(remoteUsername_, localUsername_);
            pairs_.push_back(std::move(pair));
        } catch (const std::invalid_argument& e) {
            // The peer's text is outside input: one bad candidate costs only
            // itself.
            logError(__FILE__, __LINE__, e, "invalid candidate");
        }
    }
}

void CandidatePairs::collectRequests(std::vector<OutgoingCheck>& out) {
    for (const auto& pair : pairs_) pair->collectRequest(out);
}

bool CandidatePairs::onStunResponse(STUN::StunMessage::Datagram datagram) {
    for (const auto& pair : pairs_)
        if (pair->onResponse(datagram)) return true;
    return false;
}

void CandidatePairs::addRemoteCandidate(const udp::endpoint& senderEndpoint) {
    for (const auto& pair : pairs_)
        if (candidateEndpoint(pair->candidate()) == senderEndpoint) return;
    if (pairs_.size() >= kMaxPairs) {
        logError(__FILE__, __LINE__, "too many candidates", senderEndpoint.address().to_string());
        return;
    }
    Candidate candidate;
    candidate.address = senderEndpoint.address().to_string();
    candidate.port = senderEndpoint.port();
    candidate.type = Candidate::kPeerLearned;
    candidate.priority = kLearnedPriority - kLearnedPriorityStep * static_cast<uint32_t>(pairs_.size());
    auto pair = std::make_shared<CandidatePair>(candidate, clock_);
    pair->setCredentials(remoteUsername_, localUsername_);
    pairs_.push_back(std::move(pair));
}

bool CandidatePairs::isCompleted() const {
    if (pairs_.empty()) return false;
    const Time now = clock_->now();
    for (const auto& pair : pairs_) {
        const STUN::BindingRequest& t = pair->transaction();
        if (t.isSucceeded()) {
            const uint64_t success = t.getSuccessTime().getTicks();
            // A wall clock set back counts as no time passed.
            const uint64_t age = now.getTicks() > success ? now.getTicks() - success : 0;
            if (age > kSettleTicks) return true;
        } else if (!t.isCompleted()) {
            return false;
        }
    }
    return true;
}

udp::endpoint CandidatePairs::getBestEndpoint() const {
    const CandidatePair* best = nullptr;
    uint32_t bestPriority = 0;
    for (const auto& pair : pairs_) {
        if (!pair->transaction().isSucceeded()) continue;
        if (pair->candidate().priority > bestPriority) {
            bestPriority = pair->candidate().priority;
            best = pair.get();
        }
    }
    if (best == nullptr) return udp::endpoint(boost::asio::ip::address_v4(), 0);
    return candidateEndpoint(best->candidate());
}

}  // namespace QVLib::Network::ICE
