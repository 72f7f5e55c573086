// What the parts of the recorder client (its login, recorded video, live
// video and PTZ, and events poll) ask of the client that owns them, and the
// names they share with it: the keys of its loaders and its run-time
// parameters.
//
// The parts live exactly as long as their client. A request's or a delayed
// call's completion holds lifetime() and runs only while it locks, which
// also keeps the client (and with it the part) alive over the completion,
// however the manager reacts to what it hears.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "QVLib/Container/ParamName.h"
#include "bridge/loaders/UrlLoader.h"
#include "bridge/requests/RecorderJob.h"

namespace QVLib {
class Container;
struct Request;
}  // namespace QVLib

namespace Bridge {
class QVMIServer;
}

namespace Platform {
class DelayedCall;
}

namespace Viewer {

class QVIClient;
class QVIClientManager;

class RecorderClientHost {
  public:
    // What a reply of a loader made by createLoader() is.
    enum Key : int {
        kListSegmentsKey = 1,
        kListEventsKey = 2,
        kEventPictureKey = 3,
        kLastEventKey = 4,
        kRecentEventsKey = 5,
        kPtzKey = 6,
        kPtzPresetKey = 7,
        kPtzPresetListKey = 8,
        kThumbKey = 9,
        kRemoveRecordingsKey = 10,
        kPushRegistrationKey = 11,
    };

    // Run-time parameters without a key. The online state: 0 not online,
    // 1 online, 401 while the local recorder rejects the token.
    static constexpr QVLib::ParamName kOnlineState = static_cast<QVLib::ParamName>(10007);
    // The value of L that marks the recorder of this process.
    static constexpr const char* kLocalMark = "local";

    virtual ~RecorderClientHost() = default;

    // The client Container; null once it went.
    virtual QVLib::Container* container() const = 0;
    // The recorder request factory; null once the Container went.
    virtual Bridge::QVMIServer* server() const = 0;
    // The client as its manager knows it, and the manager (none once gone).
    virtual QVIClient& client() = 0;
    virtual std::shared_ptr<QVIClientManager> manager() const = 0;
    // Expires with the client.
    virtual std::weak_ptr<void> lifetime() = 0;

    // A loader kept in the client's registry until its outcome, which goes
    // to the part that serves `key`; none when none was made.
    virtual Bridge::UrlLoaderPtr createLoader(const QVLib::Request& request, int key,
                                              QVLib::Container* cont) = 0;
    // A recorder job the client owns until it ends; its serial names it to
    // cancelJob(). 0 when there is no server.
    virtual std::uint64_t startJob(Bridge::RecorderRequest request,
                                   Bridge::RecorderCompletion completion) = 0;
    virtual void cancelJob(std::uint64_t serial) = 0;

    // A login's camera list came.
    virtual void loggedIn(QVLib::Container* list) = 0;
    // The events poll's verdicts: the recorder answered an events request
    // with a list, or an events request failed.
    virtual void fireOnlineState() = 0;
    virtual void fireOfflineState() = 0;
    // A camera list the client merged: the camera store takes it too.
    virtual void camerasMerged(const QVLib::Container& list) = 0;
    // The client's model changed: its manager hears of it.
    virtual void tellChanged() = 0;

    // A registered loader for request `requestId` of the device API, filled
    // from `cont` and tagged `key`, for the caller to connect; null when the
    // template is missing or no loader was made.
    Bridge::UrlLoaderPtr sendRequest(int requestId, int key, QVLib::Container* cont);
    // Starts `call` after `delay` while the client lives; the pending call
    // of the same operation goes.
    void rearm(Platform::DelayedCall& call, std::chrono::milliseconds delay, std::function<void()> operation);
};

// What serves the replies of some of the client's loader keys.
class RecorderLoaderReplies {
  public:
    virtual ~RecorderLoaderReplies() = default;
    virtual void loaderComplete(Bridge::QVIObjCUrlLoader& loader) = 0;
    virtual void loaderFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) = 0;
};

}  // namespace Viewer
