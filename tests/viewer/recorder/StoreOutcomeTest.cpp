#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bridge/requests/RecorderJob.h"
#include "viewer/recorder/StoreOutcome.h"

namespace {

using Bridge::RecorderReply;
using Viewer::Recorder::StoreError;
using Viewer::Recorder::StoreOutcome;

struct Case {
    const char* what;
    RecorderReply::Failure failure;
    int status;
    StoreError expected;
};

TEST(StoreOutcome, EachFailureMapsToOneKindAndKeepsTheRecordersText) {
    using F = RecorderReply::Failure;
    const Case cases[] = {
        {"no answer", F::Connection, 0, StoreError::Unreachable},
        {"answer cut after its head", F::Connection, 200, StoreError::Unreachable},
        {"401", F::Status, 401, StoreError::Unauthorized},
        {"403", F::Status, 403, StoreError::Forbidden},
        {"404", F::Status, 404, StoreError::NotFound},
        {"429", F::Status, 429, StoreError::Busy},
        {"other 4xx", F::Status, 409, StoreError::Rejected},
        {"500", F::Status, 500, StoreError::ServerFailed},
        {"503", F::Status, 503, StoreError::ServerFailed},
        {"success false", F::Refused, 0, StoreError::Refused},
        {"not the form", F::Unreadable, 0, StoreError::InvalidReply},
    };
    for (const Case& c : cases) {
        RecorderReply reply;
        reply.error = std::string("text of ") + c.what;
        reply.failure = c.failure;
        reply.status = c.status;
        const StoreOutcome outcome = StoreOutcome::of(reply);
        EXPECT_EQ(outcome.error, c.expected) << c.what;
        EXPECT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.text.toStdString(), std::string("text of ") + c.what);
    }
}

TEST(StoreOutcome, SuccessIsDoneAndOnlyBusyCarriesTheWait) {
    EXPECT_TRUE(StoreOutcome::of(RecorderReply()).ok());

    RecorderReply busy;
    busy.error = "slow down";
    busy.failure = RecorderReply::Failure::Status;
    busy.status = 429;
    busy.retryAfter = std::chrono::seconds(30);
    EXPECT_EQ(StoreOutcome::of(busy).retryAfter, std::chrono::seconds(30));

    RecorderReply failed = busy;
    failed.status = 503;
    EXPECT_FALSE(StoreOutcome::of(failed).retryAfter.has_value());
}

}  // namespace
