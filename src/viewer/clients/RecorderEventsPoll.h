// The recorder client's live events poll, which is also its heartbeat: every
// events reply that is a list makes the client online, every failure makes it
// offline (and schedules a login). The poll is a chain of delayed calls that
// the first login starts and that runs as long as the client has a Container:
// request 113 (the latest events) until an event came, then request 114 (the
// events from newEventId() on). Also sends the push device registration once
// the client is online.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QVariant>

#include "platform/core/Timers.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/clients/RecorderClientHost.h"

namespace Viewer {

class RecorderEventsPoll final : public RecorderLoaderReplies {
  public:
    // The delays of the poll: after an answer or a failure of the
    // last-events request, after a list of new events, after an answer to
    // the new-events request that is not a list, after a failure.
    static constexpr std::chrono::milliseconds kPollAfterLastEvents{20000};
    static constexpr std::chrono::milliseconds kPollAfterNewEvents{5000};
    static constexpr std::chrono::milliseconds kPollAfterUnreadableEvents{21000};
    static constexpr std::chrono::milliseconds kPollAfterFailure{20000};
    static constexpr std::size_t kRecentEventsLimit = 100;
    // The recorder's camera list changed: added, updated, removed (4000-4999).
    static constexpr int kFirstCameraListEvent = 4000;
    static constexpr int kLastCameraListEvent = 4999;
    // The recorder lost a camera's stream, and has it again: the camera's
    // own online state (kOnlineState on the camera) follows them.
    static constexpr int kCameraDisconnectedEvent = 100;
    static constexpr int kCameraConnectedEvent = 101;
    // An event type that never marks a camera's tiles.
    static constexpr int kUnalarmedEvent = 103;

    // Serves the loader keys of the poll.
    RecorderEventsPoll(RecorderClientHost& host, Platform::ITimerService& timers);
    RecorderEventsPoll(const RecorderEventsPoll&) = delete;
    RecorderEventsPoll& operator=(const RecorderEventsPoll&) = delete;

    // The first request of the poll (the latest events).
    void start();
    // The client's requests were closed: what a cancelled camera list would
    // have ended is ended here.
    void requestsClosed();

    // The live events delivered, the newest last (at most kRecentEventsLimit).
    const EventRecordList& recentEvents() const { return recentEvents_; }
    // The id after the newest event delivered; 0 until an event came. Wider
    // than the recorder's ids, so the id after the largest one does not wrap.
    std::int64_t newEventId() const { return newEventId_; }

    // Keeps a push device token and sends it (request 224) once the client
    // is online; at once when it is.
    void registeredAPNWithDevice(const std::string& device);
    const std::string& pendingPushDevice() const { return apnsDeviceString_; }

    void loaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void loaderFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) override;

  private:
    void listRecentEventsAndRelease();
    void onGetLastEventComplete(Bridge::QVIObjCUrlLoader& loader);
    void onListRecentEventsComplete(Bridge::QVIObjCUrlLoader& loader);
    // An events reply that is a list: each valid event, in order.
    void takeEvents(const QVariantList& events, bool live);
    void onEventsFailed(Bridge::QVIObjCUrlLoader& loader);
    void fireEvent(const EventRecordPtr& record, bool isLive);
    void rereadCameras();
    void pollAfter(std::chrono::milliseconds delay);

    RecorderClientHost& host_;
    EventRecordList recentEvents_;
    std::int64_t newEventId_ = 0;
    std::string apnsDeviceString_;
    Platform::DelayedCall recentEventsCall_;
    // While the camera list is re-read, events of cameras the client does
    // not hold yet wait for it (a camera's first events come with the event
    // that added it); delivered once the list is merged, dropped without it.
    bool rereadingCameras_ = false;
    std::vector<std::pair<EventRecordPtr, bool>> eventsAwaitingCameras_;
};

}  // namespace Viewer
