// A tile's recorded video and its look back: playback of a recorder's
// recordings from a chosen time in place of live video, and the timeline
// mode that pauses the tile and scrubs through its buffer of recent
// pictures.
//
// Threads: main thread only.
#pragma once

#include <functional>

#include "ui/tiles/QVSampleBuffer.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib {
class Container;
}

namespace Ui::TileMedia {

class ITilePlaybackHost {
  public:
    virtual ~ITilePlaybackHost() = default;
    // The bound camera; null when none.
    virtual QVLib::Container* camera() const = 0;
    // The client streams a recorder's video (playback, speed).
    virtual bool isStreamingClient() const = 0;
    // The tile's stop: the stream, its source and a recording in progress.
    virtual void stopStream() = 0;
    virtual int runningState() const = 0;
    virtual void setRunningState(int state) = 0;
    virtual void clearCurrentSample() = 0;
    virtual void clearView() = 0;
    // The tile's and its view's live flag.
    virtual bool isLive() const = 0;
    virtual void setLive(bool live) = 0;
    // A new forwarder of the tile to the client, replacing the previous one.
    virtual void renewNvrDelegate() = 0;
    // The client's playback calls, made with the tile's forwarder; a time
    // lapse and time zone of 0.
    virtual void startPlaybackVideo(int cameraId, double startTime, double durationInSeconds,
                                    double speed) = 0;
    virtual void setPlaybackSpeed(float speed, int cameraId) = 0;
    // Shows the time picker as a sheet of the tile's window; `done` gets its
    // date (seconds since 2001) and duration once the user confirms.
    virtual void openTimePicker(std::function<void(double date, int durationInMinutes)> done) = 0;
    // Timeline mode.
    virtual bool isTimelineVisible() const = 0;
    virtual void setTimelineVisible(bool visible) = 0;
    virtual void setShowTimelineButtonOn(bool on) = 0;
    virtual void redrawTimeline() = 0;
    virtual void setRecordButtonEnabled(bool enabled) = 0;
    // Leaves the PTZ and digital-zoom modes and stops a digital-zoom move.
    virtual void leavePtzModes() = 0;
    // The tile's buffer of recent pictures.
    virtual QVSampleBuffer& sampleBuffer() = 0;
    // Shows a picture of the buffer with its time stamp.
    virtual void previewSample(const QVLib::AutoVideoSample& sample) = 0;
};

class QVTilePlayback {
  public:
    // The running states this part sets.
    static constexpr int kRunningStopped = 0;
    static constexpr int kRunningPaused = 3;

    // Borrowed; it must outlive this.
    explicit QVTilePlayback(ITilePlaybackHost& host) : host_(host) {}

    // Recorded video from `startTime` (seconds since 2001) in place of live
    // video; ignored for a client that streams no recordings.
    void playback(double startTime, double durationInSeconds, double speed);
    double startTimeRef() const { return startTimeRef_; }
    // A running playback's speed; ignored in live video (logged).
    void setPlaybackSpeed(float speed);
    // The time picker, for a camera that records; its choice plays at speed 1.
    void onTime();

    bool isInTimeline() const { return host_.isTimelineVisible(); }
    void onShowTimeline();
    void removeInTimelineState();
    // Shows the buffer's picture at `position` (0 oldest, 1 newest).
    void seekImpl(float position);
    void simpleSeek(float position) { seekImpl(position); }

  private:
    int cameraId() const;

    ITilePlaybackHost& host_;
    double startTimeRef_ = 0;
};

}  // namespace Ui::TileMedia
