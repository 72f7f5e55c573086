// Exports one span of a camera's recorded video as a movie file. The
// recorder client plays the span back at 48 times real time (optionally as
// a time-lapse); every sample that arrives is handed to a worker thread
// that spools it into the destination folder, so memory stays bounded
// however long the span. When the recorder's stream ends the worker lays
// the movie out under a temporary name, syncs it and renames it to a new
// "<UUID>.mov" in the destination folder; a cancelled or failed export
// leaves nothing under that name.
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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewer/clients/StreamingClient.h"
#include "viewer/export/ExportDiskWriter.h"
#include "viewer/export/ExportRules.h"
#include "viewer/session/ClipWriting.h"

namespace Viewer {

class QVVideoExporter final : public QVDONvrLiveVideoDelegate,
                              public std::enable_shared_from_this<QVVideoExporter> {
  public:
    struct Request {
        int cameraId = 0;
        double startTime = 0;  // seconds since 2001-01-01
        double durationInSeconds = 0;
        int timelapseInSeconds = 0;  // 0: a normal export
        int framerate = 0;           // frames per second of a time-lapse movie
        int timezoneId = 0;
    };

    // Bytes of samples that may wait for the disk: a disk slower than the
    // recorder's stream fails the export rather than filling memory.
    static constexpr int64_t kDefaultMaxQueuedBytes = 48LL * 1024 * 1024;

    struct Destination {
        // The folder the movie is written (and spooled) in.
        std::string folder;
        // None: makeSpoolingExportWriter.
        ExportWriterFactory writers;
        int64_t maxQueuedBytes = kDefaultMaxQueuedBytes;
    };

    struct Events {
        // Fraction of the span covered; not clamped (see ExportProgress).
        std::function<void(double fraction)> progressUpdated;
        // The movie is complete on disk.
        std::function<void(const SavedClip& movie)> completed;
        // The export ended without a movie; the text is for the user.
        std::function<void(const QString& message)> failed;
    };

    static constexpr const char* kNoVideoMessage = "Video is not found";
    static constexpr const char* kDiskFullMessage = "The disk is full: the movie was not saved.";
    static constexpr const char* kNotWrittenMessage = "The movie could not be written to %1.";
    static constexpr const char* kDiskBehindMessage =
        "The disk could not keep up with the export: the movie was not saved.";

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

    std::shared_ptr<IQVStreamingClient> client_;
    Request request_;
    Destination destination_;
    Events events_;
    ExportProgress progress_;
    std::shared_ptr<Job> job_;
    bool playing_ = false;
    bool ended_ = false;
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
