#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Network/ICE/Checks/CandidatePairs.h"
#include "QVLib/Network/STUN/StunMessage.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using QVLib::ManualClock;
using QVLib::Network::ICE::Candidate;
using QVLib::Network::ICE::CandidatePairs;
using QVLib::Network::ICE::OutgoingCheck;
using QVLib::Network::STUN::StunMessage;

Candidate candidate(const char* address, uint32_t port, uint32_t priority) {
    Candidate c;
    c.address = address;
    c.port = port;
    c.priority = priority;
    c.type = Candidate::kHost;
    return c;
}

// A set of pairs on a manual clock, with the peer's side played by our own
// responder.
struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QVLib::Time(QVLib::Time::kOffset2001));
    CandidatePairs pairs{clock};

    std::vector<OutgoingCheck> collect() {
        std::vector<OutgoingCheck> out;
        pairs.collectRequests(out);
        return out;
    }
    // Answers the check that went to this destination.
    bool answer(const std::vector<OutgoingCheck>& checks, const udp::endpoint& destination) {
        for (const OutgoingCheck& check : checks) {
            if (check.destination != destination) continue;
            StunMessage request, response;
            EXPECT_EQ(request.initWithBindingRequest(check.bytes,
                                                     udp::endpoint(make_address("192.0.2.99"), 7), response),
                      0);
            return pairs.onStunResponse(response.datagram());
        }
        ADD_FAILURE() << "no check went to " << destination;
        return false;
    }
    // Polls every 100 ms, answering nothing, until every transaction is over.
    void runOutOfAttempts() {
        for (int i = 0; i < 200; ++i) {
            collect();
            clock->advance(100ms);
        }
    }
};

const udp::endpoint kA(make_address("10.0.0.1"), 1000), kB(make_address("10.0.0.2"), 2000);

TEST(CandidatePairs, BestEndpointIsTheSucceededPairOfHighestPriority) {
    struct Case {
        uint32_t priorityA, priorityB;
        bool answerA, answerB;
        udp::endpoint best;
    };
    const udp::endpoint none(make_address("0.0.0.0"), 0);
    const Case cases[] = {
        {100, 200, true, true, kB},     {0x90000000, 200, true, true, kA},  // compared unsigned
        {200, 200, true, true, kA},                                         // the earlier wins a tie
        {100, 200, true, false, kA},                                        // only succeeded pairs count
        {0, 0, true, true, none},                                           // priority 0 never qualifies
        {100, 200, false, false, none},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.pairs.setRemoteCandidates(
            {candidate("10.0.0.1", 1000, c.priorityA), candidate("10.0.0.2", 2000, c.priorityB)}, "peer",
            "ours");
        const auto checks = f.collect();
        ASSERT_EQ(checks.size(), 2u);
        if (c.answerA) {
            EXPECT_TRUE(f.answer(checks, kA));
        }
        if (c.answerB) {
            EXPECT_TRUE(f.answer(checks, kB));
        }
        EXPECT_EQ(f.pairs.getBestEndpoint(), c.best);
    }
}

TEST(CandidatePairs, ChecksGoToEachCandidateWithTheUsername) {
    Fixture f;
    f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1), candidate("2001:db8::5", 3000, 2)},
                                "peerUfrag", "ourUfrag");
    const auto checks = f.collect();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].destination, kA);
    EXPECT_EQ(checks[1].destination, udp::endpoint(make_address("2001:db8::5"), 3000));
    for (const OutgoingCheck& check : checks) {
        StunMessage parsed;
        ASSERT_EQ(parsed.parseBindingRequest(check.bytes), 0);
        EXPECT_EQ(parsed.username(), "peerUfrag:ourUfrag");
        EXPECT_FALSE(parsed.useCandidate());
    }
    EXPECT_TRUE(f.collect().empty());  // the second attempts are not due yet

    StunMessage stranger;
    stranger.initBindingRequest("", false);
    StunMessage received, response;
    received.initWithBindingRequest(stranger.datagram(), kA, response);
    EXPECT_FALSE(f.pairs.onStunResponse(response.datagram()));
}

TEST(CandidatePairs, CompletesOnceASuccessIsOverASecondOldAndNothingBeforeItPends) {
    // A succeeded 0.5 s ago and B, after it, is pending: not yet; once A's
    // success is more than 1 s old: completed, B still pending.
    {
        Fixture f;
        f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1), candidate("10.0.0.2", 2000, 2)}, "p",
                                    "o");
        const auto checks = f.collect();
        f.answer(checks, kA);
        f.clock->advance(500ms);
        EXPECT_FALSE(f.pairs.isCompleted());
        f.clock->advance(500ms);
        EXPECT_FALSE(f.pairs.isCompleted());  // exactly 1 s is not more than 1 s
        f.clock->advance(100ns);
        EXPECT_TRUE(f.pairs.isCompleted());
        EXPECT_FALSE(f.pairs.pairs()[1]->transaction().isCompleted());
        EXPECT_EQ(f.pairs.getBestEndpoint(), kA);
    }
    // A pending and B succeeded 5 s ago: not completed, A comes first.
    {
        Fixture f;
        f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1), candidate("10.0.0.2", 2000, 2)}, "p",
                                    "o");
        f.answer(f.collect(), kB);
        f.clock->advance(5s);
        EXPECT_FALSE(f.pairs.isCompleted());
    }
    // No pair pending: completed at once, also when a success is fresh.
    {
        Fixture f;
        f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1)}, "p", "o");
        f.answer(f.collect(), kA);
        EXPECT_TRUE(f.pairs.isCompleted());
    }
}

TEST(CandidatePairs, AllFailedIsCompletedWithoutABestEndpoint) {
    Fixture f;
    f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1), candidate("10.0.0.2", 2000, 2)}, "p", "o");
    int sent = 0;
    for (int i = 0; i < 200 && !f.pairs.isCompleted(); ++i) {
        sent += static_cast<int>(f.collect().size());
        f.clock->advance(100ms);
    }
    EXPECT_TRUE(f.pairs.isCompleted());
    EXPECT_EQ(sent, 2 * 9);  // nine attempts each
    EXPECT_EQ(f.pairs.getBestEndpoint().port(), 0);
}

TEST(CandidatePairs, EmptySetsAreNeverCompleted) {
    Fixture f;
    EXPECT_FALSE(f.pairs.isCompleted());
    f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1)}, "p", "o");
    f.runOutOfAttempts();
    EXPECT_TRUE(f.pairs.isCompleted());
    f.pairs.setRemoteCandidates({}, "p", "o");
    EXPECT_TRUE(f.pairs.pairs().empty());
    EXPECT_FALSE(f.pairs.isCompleted());
}

TEST(CandidatePairs, LearnsAPairFromEachNewSender) {
    Fixture f;
    f.pairs.setRemoteCandidates({candidate("10.0.0.1", 1000, 1), candidate("10.0.0.2", 2000, 2)}, "peer",
                                "ours");
    f.collect();
    f.pairs.addRemoteCandidate(kA);  // already a candidate
    EXPECT_EQ(f.pairs.pairs().size(), 2u);

    const udp::endpoint learned(make_address("198.51.100.20"), 4000);
    f.pairs.addRemoteCandidate(learned);
    f.pairs.addRemoteCandidate(learned);  // the second request from it
    ASSERT_EQ(f.pairs.pairs().size(), 3u);
    const Candidate& c = f.pairs.pairs()[2]->candidate();
    EXPECT_EQ(c.type, Candidate::kPeerLearned);
    EXPECT_EQ(c.address, "198.51.100.20");
    EXPECT_EQ(c.port, 4000u);
    EXPECT_EQ(c.priority, 0x6EFFFEFFu - 257u * 2);

    const udp::endpoint v6(make_address("2001:db8::7"), 4001);
    f.pairs.addRemoteCandidate(v6);
    ASSERT_EQ(f.pairs.pairs().size(), 4u);
    EXPECT_EQ(f.pairs.pairs()[3]->candidate().priority, 0x6EFFFEFFu - 257u * 3);

    // Their first checks go out with the next poll.
    const auto checks = f.collect();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].destination, learned);
    EXPECT_EQ(checks[1].destination, v6);
    StunMessage parsed;
    ASSERT_EQ(parsed.parseBindingRequest(checks[0].bytes), 0);
    EXPECT_EQ(parsed.username(), "peer:ours");
}

TEST(CandidatePairs, SkipsCandidatesThatNameNoEndpointAndKeepsTheLimit) {
    Fixture f;
    QVLib::Testing::ScopedLogCapture log;
    EXPECT_NO_THROW(
        f.pairs.setRemoteCandidates({candidate("not-an-address", 1000, 1), candidate("10.0.0.1", 70000, 1),
                                     candidate("", 1000, 1), candidate("10.0.0.2", 2000, 2)},
                                    "p", "o"));
    ASSERT_EQ(f.pairs.pairs().size(), 1u);
    EXPECT_EQ(f.collect().size(), 1u);
    EXPECT_EQ(log.calls().size(), 3u);

    std::vector<Candidate> many;
    for (uint32_t i = 0; i < 150; ++i) many.push_back(candidate("10.0.1.1", 1000 + i, 1));
    f.pairs.setRemoteCandidates(many, "p", "o");
    EXPECT_EQ(f.pairs.pairs().size(), CandidatePairs::kMaxPairs);
    f.pairs.addRemoteCandidate(udp::endpoint(make_address("10.9.9.9"), 9));
    EXPECT_EQ(f.pairs.pairs().size(), CandidatePairs::kMaxPairs);
}

}  // namespace
