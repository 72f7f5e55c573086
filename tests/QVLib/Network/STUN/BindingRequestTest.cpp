#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Network/STUN/BindingRequest.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using QVLib::ManualClock;
using QVLib::Network::STUN::BindingRequest;
using QVLib::Network::STUN::StunMessage;

const udp::endpoint kServer(make_address("192.0.2.10"), 3478);
const udp::endpoint kMapped(make_address("198.51.100.7"), 61000);
const QVLib::Time kStart(QVLib::Time::kOffset2001 + 123 * QVLib::Time::kTicksPerSecond);

// The success response a server would send to this request.
StunMessage answer(const StunMessage& request, const udp::endpoint& mapped = kMapped) {
    StunMessage received, response;
    EXPECT_EQ(received.initWithBindingRequest(request.datagram(), mapped, response), 0);
    return response;
}

TEST(BindingTransaction, SendsAtGrowingIntervalsAndFailsAfterTheLastAttempt) {
    auto clock = std::make_shared<ManualClock>(kStart);
    BindingRequest transaction(4, kServer, false, clock);
    std::vector<int> sentAtMs;
    int overAtMs = -1;
    for (int ms = 0; ms <= 2000 && overAtMs < 0; ms += 100) {
        StunMessage out;
        const int r = transaction.getNextRequest(out);
        if (r == BindingRequest::kRequestReady) {
            sentAtMs.push_back(ms);
            EXPECT_TRUE(StunMessage::isBindingRequest(out.datagram()));
        } else if (r == BindingRequest::kOver) {
            overAtMs = ms;
        } else {
            EXPECT_EQ(r, BindingRequest::kNotDue);
        }
        clock->advance(100ms);
    }
    EXPECT_EQ(sentAtMs, (std::vector<int>{0, 300, 800, 1600}));
    EXPECT_EQ(overAtMs, 1700);
    EXPECT_TRUE(transaction.isCompleted());
    EXPECT_FALSE(transaction.isSucceeded());
    EXPECT_EQ(transaction.getFoundAddress(), udp::endpoint(make_address("0.0.0.0"), 0));
    EXPECT_EQ(transaction.getSuccessTime(), QVLib::Time());
}

TEST(BindingTransaction, AnAnswerToAnEarlierAttemptCompletesItOnce) {
    auto clock = std::make_shared<ManualClock>(kStart);
    BindingRequest transaction(3, kServer, false, clock);
    std::vector<StunMessage> sent;
    while (sent.size() < 3) {
        StunMessage out;
        if (transaction.getNextRequest(out) == BindingRequest::kRequestReady) sent.push_back(out);
        clock->advance(50ms);
    }
    const QVLib::Time answeredAt = clock->now();
    EXPECT_TRUE(transaction.onResponse(answer(sent[0]).datagram()));
    EXPECT_TRUE(transaction.isSucceeded());
    EXPECT_EQ(transaction.getFoundAddress(), kMapped);
    EXPECT_EQ(transaction.getSuccessTime(), answeredAt);

    // A later answer is still ours and changes nothing.
    clock->advance(1s);
    EXPECT_TRUE(
        transaction.onResponse(answer(sent[2], udp::endpoint(make_address("1.1.1.1"), 9)).datagram()));
    EXPECT_EQ(transaction.getFoundAddress(), kMapped);
    EXPECT_EQ(transaction.getSuccessTime(), answeredAt);
    StunMessage out;
    EXPECT_EQ(transaction.getNextRequest(out), BindingRequest::kOver);
}

TEST(BindingTransaction, OnlyAnswersToItsOwnRequestsCount) {
    auto clock = std::make_shared<ManualClock>(kStart);
    BindingRequest transaction(9, kServer, false, clock);
    StunMessage sent;
    ASSERT_EQ(transaction.getNextRequest(sent), BindingRequest::kRequestReady);

    StunMessage stranger;
    stranger.initBindingRequest("", false);
    EXPECT_FALSE(transaction.onResponse(answer(stranger).datagram()));
    EXPECT_FALSE(transaction.onResponse(std::vector<uint8_t>(40, 0)));
    EXPECT_FALSE(transaction.isCompleted());

    // An error response (class bits 0x0110) to our request fails it.
    std::vector<uint8_t> error = answer(sent).bytes();
    error[1] = 0x11;
    QVLib::Testing::ScopedLogCapture log;
    EXPECT_TRUE(transaction.onResponse(error));
    EXPECT_TRUE(transaction.isCompleted());
    EXPECT_FALSE(transaction.isSucceeded());
    EXPECT_TRUE(log.logged("failure"));
}

TEST(BindingTransaction, RequestsCarryTheCredentialsAndUseCandidate) {
    struct Case {
        std::string remote, local;
        bool useCandidate;
        std::string username;
    };
    const Case cases[] = {
        {"R", "L", false, "R:L"},
        {"peerfrag", "ourfrag", true, "peerfrag:ourfrag"},
        {"", "ourfrag", true, ""},  // no USERNAME without the peer's fragment
    };
    for (const Case& c : cases) {
        BindingRequest transaction(2, kServer, c.useCandidate, std::make_shared<ManualClock>(kStart));
        transaction.setCredentials(c.remote, c.local);
        StunMessage out, parsed;
        ASSERT_EQ(transaction.getNextRequest(out), BindingRequest::kRequestReady);
        ASSERT_EQ(parsed.parseBindingRequest(out.datagram()), 0);
        EXPECT_EQ(parsed.username(), c.username);
        EXPECT_EQ(parsed.useCandidate(), c.useCandidate);
    }
}

}  // namespace
