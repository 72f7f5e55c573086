// What the user interface asks of a client for a camera's video and for
// what a recorder keeps about it: recorded playback, the recorded stretches,
// the events of a span with their pictures, deletion of recordings and the
// recorder's time zones.
//
// Threads: main thread only. Every completion runs at most once, on the
// main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "bridge/wrappers/RecordedSpan.h"
#include "bridge/requests/RecorderJob.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/support/Segments.h"

namespace Viewer {

// Receives a recorded stream. The recorder client's readers are the only
// senders, and they have no recorder to name, so the sender is left out.
class QVDONvrLiveVideoDelegate {
  public:
    virtual ~QVDONvrLiveVideoDelegate() = default;
    // One sample of the stream (video, JPEG or H.264, or audio); valid for
    // the call only.
    virtual void nvrSample(QVLib::VideoSample* sample) = 0;
    // The stream ended; -1 when its connection was lost.
    virtual void nvrReachedEOSWithError(int error) = 0;
};

using NvrVideoDelegatePtr = std::shared_ptr<QVDONvrLiveVideoDelegate>;

// Completions: the error text is none on success; the payload is none on
// failure and lives for the call only.
using SegmentsBlock =
    std::function<void(const std::optional<std::string>& error, const SegmentRecord::List* segments)>;
using EventsBlock =
    std::function<void(const std::optional<std::string>& error, const EventRecordList* events)>;
using EventSampleBlock =
    std::function<void(const std::optional<std::string>& error, const QVLib::AutoVideoSample& sample)>;
// A removal's completion also gets how many movie files the recorder
// removed; none from a recorder that does not tell.
using RemoveRecordingsBlock =
    std::function<void(const std::optional<std::string>& error, std::optional<int> removedFiles)>;

class IQVStreamingClient {
  public:
    virtual ~IQVStreamingClient() = default;

    // Live video: 0 when the client serves it; -1 tells the caller to open
    // the camera's live stream itself.
    virtual int startLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver) = 0;
    virtual int stopLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver) = 0;
    // Recorded video of the span, one picture per `timelapse` step (0:
    // every picture). The client does not keep the receiver alive. 0
    // started.
    virtual int startPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver,
                                   const Bridge::RecordedSpan& span, double speed,
                                   std::chrono::seconds timelapse, int timezoneId) = 0;
    // Stops the first playback started for the receiver: 0, or -1 when none runs.
    virtual int stopPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver) = 0;
    virtual int setPlaybackSpeed(float speed, int cameraId, const NvrVideoDelegatePtr& receiver) = 0;
    // Holds (true) or releases the first playback started for the receiver,
    // for a receiver that cannot take its samples as fast as they come: while
    // held no sample arrives, and once the client's buffers are full it reads
    // nothing more of the stream, so the recorder's sending waits. 0, or -1
    // when none runs or the client cannot hold it.
    virtual int holdPlaybackVideo(int /*cameraId*/, const NvrVideoDelegatePtr& /*receiver*/, bool /*held*/) {
        return -1;
    }

    // Recordings, events and pictures. Results: 0 sent, -1 unknown camera,
    // -2 request missing (or no connection made), -3 no loader made.
    virtual int getOldestSegmentWithBlock(int cameraId, SegmentsBlock block) = 0;
    // The recorded stretches within the span.
    virtual int listSegmentsWithBlock(int cameraId, const Bridge::RecordedSpan& span,
                                      SegmentsBlock block) = 0;
    // The events within the span.
    virtual int listEventsWithBlock(int cameraId, const Bridge::RecordedSpan& span, int count,
                                    EventsBlock block) = 0;
    virtual int getEventSampleWithBlock(int eventId, EventSampleBlock block) = 0;
    virtual int removeRecordedVideo(int cameraId, double startTime, double endTime,
                                    RemoveRecordingsBlock block) = 0;
    // The recorder's schedules as a list (the reply's `list`); 0 started,
    // -1 none made.
    virtual int listTimezones(Bridge::RecorderCompletion completion) = 0;
};

}  // namespace Viewer
