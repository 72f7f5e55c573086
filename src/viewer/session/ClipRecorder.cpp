#include "viewer/session/ClipRecorder.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/MainThread.h"
#include "viewer/session/QVSampleBuffer.h"
#include "viewer/session/Snapshots.h"

namespace Viewer {

// One clip's queue between the main thread and the clip's worker thread,
// which owns the disk writer. The main thread only queues and never waits
// for the worker: a disk that blocks holds the worker alone.
class ClipRecorder::Job {
  public:
    using Stopped = std::function<void(bool began)>;
    using Done = std::function<void(int32_t result, const SavedClip& clip, const std::string& path)>;

    Job(std::unique_ptr<IClipDiskWriter> writer, std::string spoolFolder, int64_t limitBytes,
        int64_t maxQueuedBytes)
        : writer_(std::move(writer)),
          spoolFolder_(std::move(spoolFolder)),
          limitBytes_(limitBytes),
          maxQueuedBytes_(maxQueuedBytes) {}

    // Main thread. False when the queue is full: the disk is behind.
    bool push(const QVLib::AutoVideoSample& sample, int64_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queuedBytes_ + bytes > maxQueuedBytes_) return false;
            queue_.emplace_back(sample, bytes);
            queuedBytes_ += bytes;
        }
        wake_.notify_one();
        return true;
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

    // The worker thread: spools the queued pictures, then writes the movie
    // or drops it. `stopped` tells that the writer takes no more pictures
    // (`began` false: it took none); `done` gives the movie's result. A clip
    // not yet told to finish is dropped once `stop` is requested: quitting
    // gave up on it.
    void run(const std::stop_token& stop, const Stopped& stopped, const Done& done) {
        const bool began = writer_->begin(spoolFolder_, limitBytes_) == 0;
        bool taking = began;
        if (!began) stopped(false);
        for (;;) {
            QVLib::AutoVideoSample sample;
            std::string path;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, stop, [this] { return discarded_ || finishing_ || !queue_.empty(); });
                if (discarded_ || (stop.stop_requested() && !finishing_)) break;
                if (queue_.empty()) {
                    path = path_;
                } else {
                    sample = std::move(queue_.front().first);
                    queuedBytes_ -= queue_.front().second;
                    queue_.pop_front();
                }
            }
            if (!sample) {
                SavedClip clip;
                const int32_t result = began ? writer_->finish(path, &clip) : -1;
                done(result, clip, path);
                break;
            }
            if (taking && writer_->add(sample) != 0) {
                taking = false;
                stopped(true);
            }
        }
        // The spool goes with the writer, here rather than on the main thread.
        writer_.reset();
    }

  private:
    std::unique_ptr<IClipDiskWriter> writer_;
    const std::string spoolFolder_;
    const int64_t limitBytes_;
    const int64_t maxQueuedBytes_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::pair<QVLib::AutoVideoSample, int64_t>> queue_;
    int64_t queuedBytes_ = 0;
    std::string path_;
    bool finishing_ = false;
    bool discarded_ = false;
};

ClipRecorder::ClipRecorder(ClipServices services, std::shared_ptr<const QVLib::IClock> clock,
                           const QVSampleBuffer& buffer, Events events)
    : services_(std::move(services)),
      clock_(std::move(clock)),
      buffer_(buffer),
      events_(std::move(events)),
      alive_(std::make_shared<Alive>(Alive{this})) {
    if (!services_.freeSpace) services_.freeSpace = freeBytesAt;
    if (!services_.writers) services_.writers = makeSpoolingClipWriter;
    if (!services_.background) services_.background = std::make_shared<BackgroundWork>();
}

ClipRecorder::~ClipRecorder() {
    alive_.reset();
    // As stop(), told to no one: whoever would hear it is going too.
    if (!job_) return;
    if (state_ == State::kRecording && clipSamples_ > 0)
        job_->finish(nextMoviePath());
    else
        job_->discard();
}

void ClipRecorder::setState(State state) {
    if (state == state_) return;
    state_ = state;
    if (events_.stateChanged) events_.stateChanged(state);
}

void ClipRecorder::toggle(const std::string& cameraName, const QVLib::AutoContainer& camera) {
    switch (state_) {
        case State::kIdle:
            cameraName_ = cameraName;
            camera_ = camera;
            checkSpace();
            break;
        case State::kCheckingSpace:
            break;
        case State::kRecording:
            finish();
            break;
    }
}

void ClipRecorder::checkSpace() {
    const uint64_t request = ++spaceRequest_;
    setState(State::kCheckingSpace);
    std::weak_ptr<Alive> alive = alive_;
    // A thread of its own that quitting does not wait for: a file system
    // that never answers keeps only this thread.
    const bool started = services_.background->start(
        "Checking the free space for a clip in " + services_.moviesFolder, BackgroundWork::AtQuit::kLeave,
        "qv-clip-space",
        [probe = services_.freeSpace, folder = services_.moviesFolder, alive, request](std::stop_token) {
            const std::optional<uint64_t> freeBytes = probe(folder);
            Platform::postGuarded(
                alive, [request, freeBytes](Alive& a) { a.recorder->spaceChecked(request, freeBytes); });
        });
    if (!started) spaceChecked(request, std::nullopt);
}

void ClipRecorder::spaceChecked(uint64_t request, std::optional<uint64_t> freeBytes) {
    if (request != spaceRequest_ || state_ != State::kCheckingSpace) return;
    if (!freeBytes || *freeBytes < kMinFreeBytes) {
        const std::string comment =
            services_.moviesFolder +
            (freeBytes ? ": " + std::to_string(*freeBytes) + " bytes free" : ": free size unknown");
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, kLowSpaceMessage, comment);
        setState(State::kIdle);
        if (events_.failed) events_.failed(QString::fromUtf8(kLowSpaceMessage));
        return;
    }
    begin();
}

void ClipRecorder::begin() {
    std::unique_ptr<IClipDiskWriter> writer = services_.writers();
    if (!writer) {
        setState(State::kIdle);
        if (events_.failed) events_.failed(QString::fromUtf8(kNotSavedMessage));
        return;
    }
    auto job = std::make_shared<Job>(std::move(writer), services_.moviesFolder, services_.limitBytes,
                                     services_.maxQueuedBytes);
    std::weak_ptr<Alive> alive = alive_;
    std::weak_ptr<Job> weakJob = job;
    auto stopped = [alive, weakJob](bool began) {
        Platform::postGuarded(alive, [weakJob, began](Alive& a) {
            if (const auto j = weakJob.lock()) a.recorder->writerStopped(j, began);
        });
    };
    auto done = [alive](int32_t result, const SavedClip& clip, const std::string& path) {
        Platform::postGuarded(alive,
                              [result, clip, path](Alive& a) { a.recorder->jobDone(result, clip, path); });
    };
    const std::string description =
        cameraName_.empty() ? std::string("Writing a clip…") : "Writing clip " + cameraName_ + "…";
    const bool started =
        services_.background->start(description, BackgroundWork::AtQuit::kAwait, "qv-clip-writer",
                                    [job, stopped = std::move(stopped), done = std::move(done)](
                                        std::stop_token stop) { job->run(stop, stopped, done); });
    if (!started) {
        setState(State::kIdle);
        if (events_.failed) events_.failed(QString::fromUtf8(kNotSavedMessage));
        return;
    }
    job_ = std::move(job);
    clipSamples_ = 0;
    clipBytes_ = 0;
    setState(State::kRecording);
    addPreRoll();
}

void ClipRecorder::addPreRoll() {
    const QVLib::AutoVideoSample oldest = buffer_.oldest();
    if (!oldest) return;
    // A buffer that spans less than the pre-roll starts the movie with its
    // oldest picture rather than with none.
    double offset = clock_->now().getCFAbsoluteTime() - kPreRollSeconds - oldest->getTime();
    if (offset < 0) offset = 0;
    QVLib::AutoVideoSample sample = buffer_.sampleAtOffset(offset);
    // H.264 recordings start at the next live picture.
    if (!sample || !sample.getIsJpeg()) return;
    while (sample && push(sample)) sample = buffer_.nextAfter(sample.get());
}

void ClipRecorder::addPicture(const QVLib::AutoVideoSample& sample) {
    if (state_ != State::kRecording || !sample || sample->getType() == QVLib::VideoSample::kAudio) return;
    if (clipSamples_ == 0 && sample.getIsDeltaFrame()) return;
    push(sample);
}

bool ClipRecorder::push(const QVLib::AutoVideoSample& sample) {
    const auto bytes = static_cast<int64_t>(sample->getSize());
    // A picture that would take the movie past its limit ends the movie
    // without it.
    if (services_.limitBytes > 0 && clipBytes_ + bytes > services_.limitBytes) {
        finish();
        return false;
    }
    if (!job_->push(sample, bytes)) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                        "the disk is behind the recording; the movie ends here", services_.moviesFolder);
        finish();
        if (events_.failed) events_.failed(QString::fromUtf8(kDiskBehindMessage));
        return false;
    }
    if (clipSamples_ == 0) clipStartTime_ = sample->getTime();
    ++clipSamples_;
    clipBytes_ += bytes;
    return true;
}

void ClipRecorder::finish() {
    if (state_ != State::kRecording) return;
    std::shared_ptr<Job> job = std::move(job_);
    setState(State::kIdle);
    // A clip without a picture is dropped silently, as a press of Record
    // and Stop in a row.
    if (clipSamples_ == 0) {
        job->discard();
        return;
    }
    ++clipsBeingWritten_;
    std::string path = nextMoviePath();
    writtenCameras_[path] = camera_;
    job->finish(std::move(path));
}

void ClipRecorder::stop() {
    if (state_ == State::kRecording)
        finish();
    else
        discard();
}

void ClipRecorder::discard() {
    if (state_ == State::kCheckingSpace) ++spaceRequest_;
    if (job_) job_->discard();
    job_.reset();
    setState(State::kIdle);
}

void ClipRecorder::writerStopped(const std::shared_ptr<Job>& job, bool began) {
    if (job != job_) return;
    if (began) {
        // The limit or a failed spool write: the movie ends with what the
        // writer took (a failed spool shows when the movie is laid out).
        finish();
        return;
    }
    QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "the movie cannot be spooled",
                    services_.moviesFolder);
    discard();
    if (events_.failed) events_.failed(QString::fromUtf8(kNotSavedMessage));
}

void ClipRecorder::jobDone(int32_t result, const SavedClip& written, const std::string& path) {
    --clipsBeingWritten_;
    SavedClip clip = written;
    if (const auto it = writtenCameras_.find(path); it != writtenCameras_.end()) {
        clip.camera = it->second;
        writtenCameras_.erase(it);
    }
    if (result != 0) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "the movie was not saved",
                        path + ": " + std::to_string(result));
        if (events_.failed) events_.failed(QString::fromUtf8(kNotSavedMessage));
        return;
    }
    if (events_.saved) events_.saved(clip);
}

std::string ClipRecorder::nextMoviePath() const {
    // Named as snapshots are, by camera and the time of the first picture;
    // the writer numbers the name when a file has it already.
    std::string path = services_.moviesFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    const double start = clipStartTime_ > 0 ? clipStartTime_ : clock_->now().getCFAbsoluteTime();
    return path +
           savedFileName(QString::fromStdString(cameraName_), localTimeOf(start), QStringLiteral("mov"))
               .toStdString();
}

}  // namespace Viewer
