// Exports one span of a camera's recorded video as a movie file. The
// recorder client plays the span back at 48 times real time (optionally as
// a time-lapse); every sample that arrives is handed to a worker thread
// that spools it into the destination folder, so memory stays bounded
// however long the span. When the recorder's stream ends the worker lays
// the movie out under a temporary name, syncs it and renames it to a new
// "<UUID>.mov" in the destination folder; a cancelled or failed export
// leaves nothing under that name.
//
// A disk slower than the stream is waited for: once maxQueuedBytes of
// samples wait for it, the exporter has the client hold the stream's
// reading (the recorder's sending then waits on the connection), and
// releases it when the worker has brought the queue down to half. Only a
// client that cannot hold its stream fails the export then.
//
// A movie can hold no more than its format's 2^31 bytes. A span that
// makes more ends at the last picture that fits: the stream stops, and the
// movie up to there is completed and reported with completedShort, whose
// text says where it ends; without that handler the export fails with
// that cause instead and writes no movie.
//
// The recorder's stream ends in the same way whether the span was sent whole
// or its connection was lost, so the exporter also asks the recorder, as it
// starts, where its recordings of the span end; a stream whose samples stop
// short of that (streamReachedRecordedEnd) fails the export, and its movie
// is not written. Without that answer the stream's end is taken as the
// span's.
//
// Threads: main thread only; the recorder client delivers samples there and
// every event below is reported there.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewer/clients/StreamingClient.h"
#include "viewer/export/ExportDiskWriter.h"
#include "viewer/export/ExportRules.h"
#include "viewer/context/work/BackgroundWork.h"
#include "viewer/session/ClipWriting.h"

namespace Viewer {

class QVVideoExporter final : public QVDONvrLiveVideoDelegate,
                              public std::enable_shared_from_this<QVVideoExporter> {
  public:
    struct Request {
        int cameraId = 0;
        Bridge::RecordedSpan span;
        std::chrono::seconds timelapse{0};  // 0: a normal export
        int framerate = 0;                  // frames per second of a time-lapse movie
        int timezoneId = 0;
        // Names the movie with the start: "<camera> <yyyy-MM-dd HH-mm-ss>.mov".
        std::string cameraName;
    };

    // Bytes of samples that may wait for the disk before the stream is held
    // (a few more that were read already may follow).
    static constexpr int64_t kDefaultMaxQueuedBytes = 48LL * 1024 * 1024;

    struct Destination {
        // The folder the movie is written (and spooled) in.
        std::string folder;
        // None: makeSpoolingExportWriter.
        ExportWriterFactory writers;
        int64_t maxQueuedBytes = kDefaultMaxQueuedBytes;
        // The owner of the writing thread, which quitting waits for; none:
        // one of the exporter's own, which nothing waits for.
        std::shared_ptr<BackgroundWork> background;
    };

    struct Events {
        // Fraction of the span covered; not clamped (see ExportProgress).
        std::function<void(double fraction)> progressUpdated;
        // The movie is complete on disk.
        std::function<void(const SavedClip& movie)> completed;
        // The export ended without a movie; the text is for the user.
        std::function<void(const QString& message)> failed;
        // The movie is complete on disk but ends before the span does, at the
        // largest movie; the text, for the user, says where it ends.
        std::function<void(const SavedClip& movie, const QString& message)> completedShort;
    };

    static constexpr const char* kNoVideoMessage = "Video is not found";
    static constexpr const char* kDiskFullMessage = "The disk is full: the movie was not saved.";
    static constexpr const char* kNotWrittenMessage = "The movie could not be written to %1.";
    static constexpr const char* kDiskBehindMessage =
        "The disk could not keep up with the export: the movie was not saved.";
    static constexpr const char* kStreamCutMessage =
        "The recorder's video stopped before the end of its recordings of the span: the movie was not "
        "saved.";
    // %1: the local date and time of the movie's last picture.
    static constexpr const char* kMovieFullMessage =
        "The movie reached the largest size a movie file can have (2 GB) and ends at %1; export the "
        "rest of the span as another movie.";
    static constexpr const char* kTooLargeMessage =
        "The span makes a movie larger than a movie file can be (2 GB): the movie was not saved. Export "
        "a shorter span.";

    // Starts the playback and the worker: the running exporter, or none when
    // the client refused to play (unknown camera) or no worker could be made;
    // no event follows then. The owner keeps the exporter: the client does
    // not.
    static std::shared_ptr<QVVideoExporter> start(std::shared_ptr<IQVStreamingClient> client,
                                                  const Request& request, Destination destination,
                                                  Events events);
    ~QVVideoExporter() override;
    QVVideoExporter(const QVVideoExporter&) = delete;
    QVVideoExporter& operator=(const QVVideoExporter&) = delete;

    // Stops the playback and drops what was spooled; no event follows.
    void close();

    // The stream, from the recorder client's reader.
    void nvrSample(QVLib::VideoSample* sample) override;
    void nvrReachedEOSWithError(int error) override;

    const Request& request() const { return request_; }
    double endTime() const { return progress_.endTime(); }
    int64_t samplesReceived() const { return samplesReceived_; }
    // The user's text for a disk writer's result.
    static QString messageFor(int result, const std::string& folder);
    // kMovieFullMessage for a movie whose last picture is at `lastSampleTime`.
    static QString movieFullMessage(double lastSampleTime);
    // The client holds the stream's reading because the disk is behind.
    bool isHoldingStream() const { return held_; }
    // Bytes of samples waiting for the disk.
    int64_t queuedBytes() const;

  private:
    class Job;
    struct Alive {
        QVVideoExporter* exporter;
    };

    QVVideoExporter(std::shared_ptr<IQVStreamingClient> client, const Request& request,
                    Destination destination, Events events);
    bool begin();
    void askRecordedEnd();
    void recordedEndKnown(std::optional<double> recordedEnd);
    void finishMovie();
    void stopPlayback();
    void fail(const QString& message);
    void writerFailed(int result);
    void jobDone(int result, const SavedClip& movie);
    void holdStream();
    void roomAgain();
    void movieFull();

    std::shared_ptr<IQVStreamingClient> client_;
    Request request_;
    Destination destination_;
    Events events_;
    ExportProgress progress_;
    std::shared_ptr<Job> job_;
    bool playing_ = false;
    bool ended_ = false;
    // The client holds the stream until the worker has room again.
    bool held_ = false;
    // The movie reached its largest size; it ends with the samples taken.
    bool movieFull_ = false;
    // The worker was asked to lay the movie out.
    bool finishing_ = false;
    int64_t samplesReceived_ = 0;
    // The latest sample time received and the step to it from the one before
    // (-1: none yet).
    double lastSampleTime_ = -1;
    double lastInterval_ = -1;
    // Where the recorder's recordings of the span ended when the export
    // began (-1: none), once it answered.
    enum class RecordedEnd { kUnknown, kAsked, kKnown };
    RecordedEnd recordedEndState_ = RecordedEnd::kUnknown;
    double recordedEnd_ = -1;
    // The stream ended while the recorder's answer was awaited.
    bool streamEnded_ = false;
    // Results posted from the worker reach the exporter only while this lives.
    std::shared_ptr<Alive> alive_;
};

}  // namespace Viewer
