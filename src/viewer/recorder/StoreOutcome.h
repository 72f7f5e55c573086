// What a store of the recorder model reports of one request: done, or one
// kind of failure with the text to show. The kind is read once here from the
// reply's HTTP status and from the recorder's own success and message, so no
// window reads a reply.
//
// Threads: any (plain values).
#pragma once

#include <chrono>
#include <optional>

#include <QString>

namespace Bridge {
struct RecorderReply;
}

namespace Viewer::Recorder {

enum class StoreError {
    None,
    // No answer: the recorder cannot be reached or the connection broke.
    Unreachable,
    // 401: the credentials were refused.
    Unauthorized,
    // 403: the user may not do this.
    Forbidden,
    // 404: the resource is gone.
    NotFound,
    // 429: the recorder asks the viewer to wait (retryAfter when it said how long).
    Busy,
    // Another 4xx status.
    Rejected,
    // 5xx: the recorder failed.
    ServerFailed,
    // The recorder answered "success": false; the text is its message.
    Refused,
    // An answer that is not what the operation returns.
    InvalidReply,
    // A change the store refused before sending anything (an unknown Id).
    Unknown,
};

struct StoreOutcome {
    StoreError error = StoreError::None;
    // The recorder's text, or the request's own; empty when done.
    QString text;
    std::optional<std::chrono::seconds> retryAfter;

    bool ok() const { return error == StoreError::None; }

    // The outcome of a job's reply.
    static StoreOutcome of(const Bridge::RecorderReply& reply);
    static StoreOutcome done() { return {}; }
};

}  // namespace Viewer::Recorder
