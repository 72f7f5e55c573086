// What the recorder client asks a recorder about its cameras' recordings:
// recorded playback (each behind a QVMHRecReader), the recorded stretches of
// a span and the oldest recording, the events of a span with their pictures,
// deletion of a recorded stretch, the schedules as time zones, and the sum
// of the recording storages (1 s after a login, then every 60 s).
//
// Each operation that answers through a completion keeps the completion in
// its loader's user data and takes it out before calling it, so it runs at
// most once, whatever the loader reports afterwards.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Timers.h"
#include "viewer/clients/RecorderClientHost.h"
#include "viewer/clients/StreamingClient.h"

namespace QVLib {
class IHttpApi;
}

namespace Bridge {
class IQVStreamTimeStampParser;
class QVUrlLoaderFactory;
}  // namespace Bridge

namespace Viewer {

class Logger;
class QVMHRecReader;

class RecorderRecordings final : public RecorderLoaderReplies {
  public:
    static constexpr std::chrono::milliseconds kFirstStorageListDelay{1000};
    static constexpr std::chrono::milliseconds kStorageListPeriod{60000};

    // The time-stamp reader of the pictures of recorded streams.
    using TimeParserFactory =
        std::function<std::unique_ptr<Bridge::IQVStreamTimeStampParser>(const QVLib::IHttpApi*)>;

    // What the recordings are read with; every part must outlive this.
    struct Services {
        std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaders;
        std::shared_ptr<Platform::ITimerService> timers;
        // Where alerts go; none: they are only logged.
        std::shared_ptr<Logger> log;
    };

    // Serves the loader keys of segments, events, event pictures and removals.
    RecorderRecordings(RecorderClientHost& host, Services services);
    ~RecorderRecordings() override;
    RecorderRecordings(const RecorderRecordings&) = delete;
    RecorderRecordings& operator=(const RecorderRecordings&) = delete;

    // Recorded video; see IQVStreamingClient for the results.
    int startPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver,
                           const Bridge::RecordedSpan& span, double speed, std::chrono::seconds timelapse,
                           int timezoneId);
    int stopPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver);
    int setPlaybackSpeed(float speed, int cameraId, const NvrVideoDelegatePtr& receiver);
    int holdPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver, bool held);
    std::size_t playbackCount() const { return recReaders_.size(); }
    void setTimeParserFactory(TimeParserFactory factory) { timeParserFactory_ = std::move(factory); }

    int getOldestSegmentWithBlock(int cameraId, SegmentsBlock block);
    int listSegmentsWithBlock(int cameraId, const Bridge::RecordedSpan& span, SegmentsBlock block);
    int listEventsWithBlock(int cameraId, const Bridge::RecordedSpan& span, int count, EventsBlock block);
    int getEventSampleWithBlock(int eventId, EventSampleBlock block);
    int removeRecordedVideo(int cameraId, double startTime, double endTime, RemoveRecordingsBlock block);
    int listTimezones(Bridge::RecorderCompletion completion);

    // Sums the storages after `delay`, then every kStorageListPeriod while
    // the client has a Container; the manager hears of each sum.
    void listStoragesAfter(std::chrono::milliseconds delay);
    // No storage list is asked for any more.
    void stopStorageList();

    void loaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void loaderFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) override;

  private:
    // The camera whose Id (inherited) is the id, among the client
    // Container's direct children; null when none is.
    QVLib::Container* cameraWithId(int cameraId) const;
    // The camera of the id and the template of its request `requestId`: 0;
    // -1 unknown camera, -2 request missing (`missingLog` logged).
    int cameraRequest(int cameraId, int requestId, const char* missingLog, QVLib::Container*& camera,
                      QVLib::Request& request) const;
    void onListSegmentsComplete(Bridge::QVIObjCUrlLoader& loader);
    void onListEventsComplete(Bridge::QVIObjCUrlLoader& loader);
    void onGetEventThumbnailComplete(Bridge::QVIObjCUrlLoader& loader);
    void onRemoveRecordedVideoComplete(Bridge::QVIObjCUrlLoader& loader);
    void delayedListStorages();
    void storagesListed(const Bridge::RecorderReply& reply);

    RecorderClientHost& host_;
    Services services_;
    std::vector<std::shared_ptr<QVMHRecReader>> recReaders_;
    TimeParserFactory timeParserFactory_;
    std::unique_ptr<Bridge::RecorderJob> listStoragesJob_;
    Platform::DelayedCall listStoragesCall_;
};

}  // namespace Viewer
