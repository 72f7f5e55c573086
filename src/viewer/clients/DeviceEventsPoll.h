// The device client's events: the device's last events, then a poll of the
// events after EventId every kEventPollDelay, or a live event source where
// the factory makes one. Each event goes to the recent list, the client
// Container's EventId and the manager (its record and the camera's alarm).
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "platform/core/Timers.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/clients/DeviceClientHost.h"

namespace Viewer {

class DeviceEventsPoll final {
  public:
    // A live event source delivers to `delegate`.
    DeviceEventsPoll(DeviceClientHost& host, Platform::ITimerService& timers,
                     QVILiveEventClientDelegate& delegate)
        : host_(host), delegate_(delegate), eventPoll_(timers) {}
    DeviceEventsPoll(const DeviceEventsPoll&) = delete;
    DeviceEventsPoll& operator=(const DeviceEventsPoll&) = delete;

    void listenForEvents();
    void requestRecentEvents();
    void processEvent(const EventRecordPtr& event);
    void lastEventComplete(Bridge::QVIObjCUrlLoader& loader);
    void recentEventsComplete(Bridge::QVIObjCUrlLoader& loader);
    const EventRecordList& recentEvents() const { return recentEvents_; }
    bool isLoadingRecentEvents() const { return isLoadingRecentEvents_; }
    void cancelPoll() { eventPoll_.cancel(); }
    // The Container went: its events and its live source go too.
    void clear();

  private:
    enum class EmptyEvents { Accepted, Refused };
    // Files the events of a reply that is a JSON array and arms the next
    // poll; otherwise logs `failure`. True for an array.
    bool processEventsReply(Bridge::QVIObjCUrlLoader& loader, EmptyEvents empty, const char* failure);
    void scheduleRecentEvents();

    DeviceClientHost& host_;
    QVILiveEventClientDelegate& delegate_;
    EventRecordList recentEvents_;
    bool isLoadingRecentEvents_ = false;
    // A live event source; the factory makes none in this system.
    std::shared_ptr<void> liveEventClient_;
    Platform::DelayedCall eventPoll_;
};

}  // namespace Viewer
