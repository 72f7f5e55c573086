// Around events: a loader of one time window of a recorder's events, the
// factory that device clients ask for live events (they run without), and
// a filter that turns a burst of detections into one start and one end.
//
// Threads: main thread only; loader callbacks and the filter's ticks arrive
// on it.
#pragma once

#include <memory>
#include <vector>

#include <QRectF>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/loaders/UrlLoader.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/core/Timers.h"

namespace Bridge {

class QVUrlLoaderFactory;
class QVEventLoader;

class QVEventLoaderDelegate {
  public:
    virtual ~QVEventLoaderDelegate() = default;
    // The events of the window, in the reply's order.
    virtual void eventLoaderLoadedEvents(QVEventLoader& loader,
                                         const std::vector<std::shared_ptr<QVEventRecord>>& events) = 0;
    // The request failed, or its reply was not a JSON array.
    virtual void eventLoaderFailedWithError(QVEventLoader& loader, const LoaderError& error) = 0;
};

class QVEventLoader {
  public:
    // The recorder API's events request.
    static constexpr int kEventsRequest = 112;
    static int count() { return 9; }

    // Null for a null Container.
    static std::unique_ptr<QVEventLoader> create(const QVUrlLoaderFactory& factory, QVLib::Container* server,
                                                 QVEventLoaderDelegate* delegate);
    ~QVEventLoader();
    QVEventLoader(const QVEventLoader&) = delete;
    QVEventLoader& operator=(const QVEventLoader&) = delete;

    // Asks for the events from `from` for `duration` seconds (whole seconds
    // are sent), replacing a request still running: 0 when sent, -1 when the
    // device API has no events request, -2 when no loader could be made.
    int loadEventsFrom(Date from, double duration);
    // Gives the Container back and drops the delegate and the request; no
    // callback follows.
    void close();

    QVEventLoaderDelegate* delegate() const { return delegate_; }
    void setDelegate(QVEventLoaderDelegate* delegate) { delegate_ = delegate; }

  private:
    class Relay;
    QVEventLoader(const QVUrlLoaderFactory& factory, QVLib::Container* server,
                  QVEventLoaderDelegate* delegate);
    void dropRequest();
    void complete(QVIObjCUrlLoader& loader);
    void failed(QVIObjCUrlLoader& loader, const LoaderError& error);

    const QVUrlLoaderFactory& factory_;
    QVLib::AutoContainer server_;
    QVEventLoaderDelegate* delegate_;
    std::shared_ptr<Relay> relay_;
    UrlLoaderPtr loader_;
};

// The loader of event thumbnails, without operations of its own yet; the
// program makes one and hands it to the viewer through its context.
class QVEventThumbnailLoader {};

class QVLiveEventsFactory {
  public:
    // Device clients run without live events: always none.
    static std::shared_ptr<void> createLiveEventClient(QVLib::Container* camera, void* delegate);
};

class QVIEventDelegate {
  public:
    virtual ~QVIEventDelegate() = default;
    virtual void eventStarted(void* sender, int eventType, QVLib::VideoSample* sample,
                              const std::vector<QRectF>& rects) = 0;
    virtual void eventEnded(void* sender, int eventType) = 0;
};

// One start report for a burst of detections of a type, and one end report
// (type + 1) at the first one-second tick after `debounceTimeout` seconds
// without a detection.
class QVEventDebounceFilter {
  public:
    QVEventDebounceFilter(Platform::ITimerService& timers, int eventType, double debounceTimeout,
                          void* sender);

    void startEventWithRects(const std::vector<QRectF>& rects, QVLib::VideoSample* sample);
    void endEvent();
    void onTimer();
    void forceEndEvent();
    void reset();

    QVIEventDelegate* delegate() const { return delegate_; }
    void setDelegate(QVIEventDelegate* delegate) { delegate_ = delegate; }
    bool isInEvent() const { return isInEvent_; }

  private:
    double now() const;

    Platform::ITimerService& timers_;
    Platform::DelayedCall tick_;
    QVIEventDelegate* delegate_ = nullptr;
    double debounceTimeout_;
    int eventType_;
    void* sender_;
    bool isInEvent_ = false;
    double lastEventTime_ = 0;
};

}  // namespace Bridge
