#include "viewer/export/QVVideoExporter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/ThreadName.h"
#include "QVLib/Util/Time.h"
#include "platform/core/MainThread.h"
#include "viewer/session/Snapshots.h"

namespace Viewer {

namespace {

// The latest end, cut to [spanStart, spanEnd], of the stretches that reach
// into the span; -1 when none does.
double recordedEndInSpan(const SegmentRecord::List& segments, double spanStart, double spanEnd) {
    double end = -1;
    for (const auto& segment : segments) {
        if (!segment || segment->end() < spanStart || segment->start() > spanEnd) continue;
        end = std::max(end, std::min(segment->end(), spanEnd));
    }
    return end;
}

}  // namespace

// The queue between the main thread and the export's worker thread, which
// owns the disk writer. The main thread only queues and never waits for the
// worker: a disk that blocks holds the worker alone.
class QVVideoExporter::Job {
  public:
    // A writer's result other than 0 (kMovieFull included).
    using Failed = std::function<void(int result)>;
    using Done = std::function<void(int result, const SavedClip& movie)>;
    using Room = std::function<void()>;

    Job(std::unique_ptr<IExportDiskWriter> writer, std::string folder, int forcedFps, int64_t maxQueuedBytes)
        : writer_(std::move(writer)),
          folder_(std::move(folder)),
          forcedFps_(forcedFps),
          maxQueuedBytes_(maxQueuedBytes) {}

    // Before the worker starts: called on the worker once the queue, after
    // a push found it over its bound, is down to half of it.
    void setRoom(Room room) { room_ = std::move(room); }

    // Main thread. Queues the sample; true when the queue is over its bound
    // now (the disk is behind), and `room` follows once it is down to half.
    bool push(QVLib::AutoVideoSample sample) {
        const auto bytes = static_cast<int64_t>(sample->getSize());
        bool over = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(std::move(sample), bytes);
            queuedBytes_ += bytes;
            over = queuedBytes_ > maxQueuedBytes_;
            if (over) waitingForRoom_ = true;
        }
        wake_.notify_one();
        return over;
    }

    int64_t queuedBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queuedBytes_;
    }

    void finish(std::string path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            path_ = std::move(path);
            finishing_ = true;
        }
        wake_.notify_one();
    }

    void discard() {
        std::deque<std::pair<QVLib::AutoVideoSample, int64_t>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            discarded_ = true;
            dropped.swap(queue_);
            queuedBytes_ = 0;
        }
        wake_.notify_one();
    }

    // The worker thread.
    void run(const Failed& failed, const Done& done) {
        int result = writer_->begin(folder_, forcedFps_);
        if (result != 0) failed(result);
        for (;;) {
            QVLib::AutoVideoSample sample;
            std::string path;
            bool room = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return discarded_ || finishing_ || !queue_.empty(); });
                if (discarded_) break;
                if (queue_.empty()) {
                    path = path_;
                } else {
                    sample = std::move(queue_.front().first);
                    queuedBytes_ -= queue_.front().second;
                    queue_.pop_front();
                    room = waitingForRoom_ && queuedBytes_ <= maxQueuedBytes_ / 2;
                    if (room) waitingForRoom_ = false;
                }
            }
            if (room && room_) room_();
            if (!sample) {
                // A full movie is complete with the samples it took.
                if (result == 0 || result == IExportDiskWriter::kMovieFull) {
                    SavedClip movie;
                    done(writer_->finish(path, &movie), movie);
                }
                break;
            }
            // Past a full movie the rest is dropped: the movie ends there.
            if (result == 0) {
                result = writer_->add(sample);
                if (result != 0) failed(result);
            }
        }
        // The spool goes with the writer, here rather than on the main thread.
        writer_.reset();
    }

  private:
    std::unique_ptr<IExportDiskWriter> writer_;
    const std::string folder_;
    const int forcedFps_;
    const int64_t maxQueuedBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<QVLib::AutoVideoSample, int64_t>> queue_;
    int64_t queuedBytes_ = 0;
    bool waitingForRoom_ = false;
    Room room_;
    std::string path_;
    bool finishing_ = false;
    bool discarded_ = false;
};

QVVideoExporter::QVVideoExporter(std::shared_ptr<IQVStreamingClient> client, const Request& request,
                                 Destination destination, Events events)
    : client_(std::move(client)),
      request_(request),
      destination_(std::move(destination)),
      events_(std::move(events)),
      progress_(Bridge::toReferenceSeconds(request.span.start),
                std::chrono::duration<double>(request.span.length).count()),
      alive_(std::make_shared<Alive>(Alive{this})) {
    if (!destination_.writers) destination_.writers = makeSpoolingExportWriter;
}

std::shared_ptr<QVVideoExporter> QVVideoExporter::start(std::shared_ptr<IQVStreamingClient> client,
                                                        const Request& request, Destination destination,
                                                        Events events) {
    if (!client) return nullptr;
    std::shared_ptr<QVVideoExporter> exporter(
        new QVVideoExporter(std::move(client), request, std::move(destination), std::move(events)));
    if (!exporter->begin()) return nullptr;
    return exporter;
}

bool QVVideoExporter::begin() {
    std::unique_ptr<IExportDiskWriter> writer = destination_.writers();
    if (!writer) return false;
    const int forcedFps = request_.timelapse.count() != 0 ? request_.framerate : 0;
    auto job =
        std::make_shared<Job>(std::move(writer), destination_.folder, forcedFps, destination_.maxQueuedBytes);
    std::weak_ptr<Alive> alive = alive_;
    std::weak_ptr<Job> weakJob = job;
    auto failed = [alive, weakJob](int result) {
        Platform::postGuarded(alive, [weakJob, result](Alive& a) {
            if (const auto j = weakJob.lock(); j && j == a.exporter->job_) a.exporter->writerFailed(result);
        });
    };
    auto done = [alive, weakJob](int result, const SavedClip& movie) {
        Platform::postGuarded(alive, [weakJob, result, movie](Alive& a) {
            if (const auto j = weakJob.lock(); j && j == a.exporter->job_) a.exporter->jobDone(result, movie);
        });
    };
    job->setRoom([alive, weakJob] {
        Platform::postGuarded(alive, [weakJob](Alive& a) {
            if (const auto j = weakJob.lock(); j && j == a.exporter->job_) a.exporter->roomAgain();
        });
    });
    if (!destination_.background) destination_.background = std::make_shared<BackgroundWork>();
    if (!destination_.background->start(
            "Exporting a movie to " + destination_.folder, BackgroundWork::AtQuit::kAwait, "qv-export",
            [job, failed = std::move(failed), done = std::move(done)](std::stop_token) {
                job->run(failed, done);
            }))
        return false;
    job_ = std::move(job);

    const int started =
        client_->startPlaybackVideo(request_.cameraId, shared_from_this(), request_.span,
                                    kExportPlaybackSpeed, request_.timelapse, request_.timezoneId);
    if (started != 0) {
        job_->discard();
        job_.reset();
        return false;
    }
    playing_ = true;
    // The recorder client keeps the speed of a recorded stream it started;
    // asked all the same, as the client may one day change it.
    client_->setPlaybackSpeed(30.0F, request_.cameraId, shared_from_this());
    askRecordedEnd();
    return true;
}

void QVVideoExporter::askRecordedEnd() {
    const Bridge::RecordedSpan& span = request_.span;
    const double spanStart = Bridge::toReferenceSeconds(span.start);
    const double spanEnd =
        Bridge::toReferenceSeconds(span.start + std::max(span.length, Bridge::SpanLength{0}));
    // A span shorter than a second is asked for as one, as the progress
    // takes it.
    const Bridge::RecordedSpan asked{span.start,
                                     std::max<Bridge::SpanLength>(span.length, std::chrono::seconds{1})};
    std::weak_ptr<Alive> alive = alive_;
    recordedEndState_ = RecordedEnd::kAsked;
    const int sent = client_->listSegmentsWithBlock(
        request_.cameraId, asked,
        [alive, spanStart, spanEnd](const std::optional<std::string>& error,
                                    const SegmentRecord::List* segments) {
            const auto a = alive.lock();
            if (!a) return;
            if (error || !segments) {
                a->exporter->recordedEndKnown(std::nullopt);
                return;
            }
            a->exporter->recordedEndKnown(recordedEndInSpan(*segments, spanStart, spanEnd));
        });
    // Refused at once, without an answer to come.
    if (sent != 0 && recordedEndState_ == RecordedEnd::kAsked) recordedEndKnown(std::nullopt);
}

void QVVideoExporter::recordedEndKnown(std::optional<double> recordedEnd) {
    if (recordedEndState_ != RecordedEnd::kAsked) return;
    if (recordedEnd) {
        recordedEndState_ = RecordedEnd::kKnown;
        recordedEnd_ = *recordedEnd;
    } else {
        recordedEndState_ = RecordedEnd::kUnknown;
        QVLib::logInfo(
            QVLib::LogTag::Viewer, __FILE__, __LINE__,
            "export: the recordings of the span are not known; the stream's end is taken as theirs",
            request_.cameraId);
    }
    if (streamEnded_) finishMovie();
}

QVVideoExporter::~QVVideoExporter() {
    // Owners close() first, which also stops the playback; an exporter
    // dropped without it is only a receiver that no longer locks, which the
    // client's reader skips until its stream ends.
    alive_.reset();
    if (job_) job_->discard();
}

void QVVideoExporter::stopPlayback() {
    if (!playing_) return;
    playing_ = false;
    if (client_) client_->stopPlaybackVideo(request_.cameraId, shared_from_this());
}

void QVVideoExporter::close() {
    events_ = Events{};
    ended_ = true;
    if (job_) job_->discard();
    job_.reset();
    stopPlayback();
    client_.reset();
}

void QVVideoExporter::nvrSample(QVLib::VideoSample* sample) {
    if (ended_ || !sample || !job_) return;
    QVLib::AutoVideoSample kept(sample);
    const double time = sample->getTime();
    // Samples the client read before it held the stream are taken all the
    // same: the bound is a soft one.
    if (job_->push(std::move(kept)) && !held_) {
        holdStream();
        if (ended_) return;
    }
    ++samplesReceived_;
    if (time > lastSampleTime_) {
        if (lastSampleTime_ >= 0) lastInterval_ = time - lastSampleTime_;
        lastSampleTime_ = time;
    }
    const double fraction = progress_.onSample(time);
    if (events_.progressUpdated) events_.progressUpdated(fraction);
}

void QVVideoExporter::holdStream() {
    if (client_ && client_->holdPlaybackVideo(request_.cameraId, shared_from_this(), true) == 0) {
        held_ = true;
        return;
    }
    // A client that cannot hold its stream would fill memory instead.
    QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "the disk is behind the export",
                    destination_.folder);
    fail(QString::fromUtf8(kDiskBehindMessage));
}

void QVVideoExporter::roomAgain() {
    if (!held_) return;
    held_ = false;
    if (playing_ && client_) client_->holdPlaybackVideo(request_.cameraId, shared_from_this(), false);
}

void QVVideoExporter::movieFull() {
    if (movieFull_ || !job_) return;
    QVLib::logInfo(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                   "export: the movie is as large as a movie can be; it ends here",
                   "camera " + std::to_string(request_.cameraId));
    if (!events_.completedShort) {
        fail(QString::fromUtf8(kTooLargeMessage));
        return;
    }
    movieFull_ = true;
    ended_ = true;
    held_ = false;
    stopPlayback();
    // Laid out already when the stream had ended before: the movie is then
    // reported as the full one it is.
    if (!finishing_) finishMovie();
}

void QVVideoExporter::nvrReachedEOSWithError(int /*error*/) {
    // A lost connection ends the stream like its end: whether the span came
    // whole is told by where the recorder's recordings end.
    if (ended_ || !job_) return;
    ended_ = true;
    streamEnded_ = true;
    if (recordedEndState_ == RecordedEnd::kAsked) return;  // finished when the recorder answers
    finishMovie();
}

void QVVideoExporter::finishMovie() {
    streamEnded_ = false;
    if (!job_ || finishing_) return;
    // A stream that brought nothing makes no movie anyway (the writer says
    // there is no video). A full movie ends before the span by design.
    if (!movieFull_ && recordedEndState_ == RecordedEnd::kKnown && lastSampleTime_ >= 0 &&
        !streamReachedRecordedEnd(recordedEnd_, lastSampleTime_, lastInterval_, request_.timelapse)) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                        "export: the recorder's stream ended before its recordings of the span",
                        "camera " + std::to_string(request_.cameraId) + ": last sample " +
                            std::to_string(lastSampleTime_) + ", recorded to " +
                            std::to_string(recordedEnd_));
        fail(QString::fromUtf8(kStreamCutMessage));
        return;
    }
    finishing_ = true;
    std::string path = destination_.folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += savedFileName(QString::fromStdString(request_.cameraName),
                          localTimeOf(Bridge::toReferenceSeconds(request_.span.start)), QStringLiteral("mov"))
                .toStdString();
    job_->finish(std::move(path));
}

void QVVideoExporter::fail(const QString& message) {
    const auto self = shared_from_this();  // a handler may drop the exporter
    Events events = std::move(events_);
    events_ = Events{};
    ended_ = true;
    if (job_) job_->discard();
    job_.reset();
    stopPlayback();
    if (events.failed) events.failed(message);
}

void QVVideoExporter::writerFailed(int result) {
    if (result == IExportDiskWriter::kMovieFull) {
        movieFull();
        return;
    }
    QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "the export could not be written",
                    destination_.folder + ": " + std::to_string(result));
    fail(messageFor(result, destination_.folder));
}

void QVVideoExporter::jobDone(int result, const SavedClip& movie) {
    const auto self = shared_from_this();
    Events events = std::move(events_);
    events_ = Events{};
    job_.reset();
    if (result != 0) {
        if (result != IExportDiskWriter::kNoVideo)
            QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "the export was not saved",
                            destination_.folder + ": " + std::to_string(result));
        if (events.failed) events.failed(messageFor(result, destination_.folder));
        return;
    }
    if (movieFull_ && events.completedShort) {
        events.completedShort(movie, movieFullMessage(movie.info.lastSampleTime));
        return;
    }
    if (events.completed) events.completed(movie);
}

int64_t QVVideoExporter::queuedBytes() const {
    return job_ ? job_->queuedBytes() : 0;
}

QString QVVideoExporter::movieFullMessage(double lastSampleTime) {
    // The time as the movie's own subtitles show it.
    return QString::fromUtf8(kMovieFullMessage)
        .arg(QString::fromStdString(QVLib::Time(lastSampleTime).toLocalString()));
}

QString QVVideoExporter::messageFor(int result, const std::string& folder) {
    if (result == IExportDiskWriter::kNoVideo) return QString::fromUtf8(kNoVideoMessage);
    if (result == ENOSPC || result == EDQUOT) return QString::fromUtf8(kDiskFullMessage);
    return QString::fromUtf8(kNotWrittenMessage).arg(QString::fromStdString(folder));
}

}  // namespace Viewer
