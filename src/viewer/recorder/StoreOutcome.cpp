#include "viewer/recorder/StoreOutcome.h"

#include "bridge/requests/RecorderJob.h"

namespace Viewer::Recorder {

namespace {

// HTTP status codes (RFC 9110 section 15; 429 RFC 6585 section 4).
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kTooManyRequests = 429;
constexpr int kFirstClientError = 400;
constexpr int kFirstServerError = 500;
constexpr int kLastServerError = 599;

StoreError errorOfStatus(int status) {
    switch (status) {
        case kUnauthorized:
            return StoreError::Unauthorized;
        case kForbidden:
            return StoreError::Forbidden;
        case kNotFound:
            return StoreError::NotFound;
        case kTooManyRequests:
            return StoreError::Busy;
        default:
            break;
    }
    if (status >= kFirstServerError && status <= kLastServerError) return StoreError::ServerFailed;
    if (status >= kFirstClientError && status < kFirstServerError) return StoreError::Rejected;
    return StoreError::Unreachable;
}

}  // namespace

StoreOutcome StoreOutcome::of(const Bridge::RecorderReply& reply) {
    if (reply.ok()) return done();
    StoreOutcome outcome;
    outcome.text = QString::fromStdString(*reply.error);
    using Failure = Bridge::RecorderReply::Failure;
    switch (reply.failure) {
        case Failure::Refused:
            outcome.error = StoreError::Refused;
            break;
        case Failure::Unreadable:
            outcome.error = StoreError::InvalidReply;
            break;
        case Failure::Status:
        case Failure::Connection:
        case Failure::None:
            outcome.error = errorOfStatus(reply.status);
            break;
    }
    if (outcome.error == StoreError::Busy) outcome.retryAfter = reply.retryAfter;
    return outcome;
}

}  // namespace Viewer::Recorder
