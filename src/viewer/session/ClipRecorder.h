// A tile session's clip recorder. A press of Record first asks for the free
// space where movies go, on a worker thread; with enough space the clip
// starts with the replay buffer's last seconds and takes every picture that
// follows. Each clip has a worker thread of its own, owned by the viewer's
// background work, that spools the pictures to disk as they come (nothing
// but a short queue is held in memory) and, once the clip ends, lays the
// movie out in the movies folder under a temporary name that becomes the
// movie's only once it is complete. Results come back to the main thread
// through the guarded hand-over, so a recorder that is gone by then receives
// nothing.
//
// Threads: every public method on the main thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "viewer/context/work/BackgroundWork.h"
#include "viewer/session/ClipWriting.h"

namespace Viewer {

class QVSampleBuffer;

// What a clip recorder is given.
struct ClipServices {
    // The folder clips are written to (and spooled in).
    std::string moviesFolder;
    // The free-space check; none: freeBytesAt.
    FreeSpaceProbe freeSpace;
    // The disk writer of each clip; none: makeSpoolingClipWriter.
    ClipWriterFactory writers;
    // A movie's byte limit.
    int64_t limitBytes = QVLib::QVQTFileWriter::kDefaultLimitInBytes;
    // Bytes of pictures that may wait for the disk; a disk that falls
    // further behind ends the clip with what it has.
    int64_t maxQueuedBytes = 256LL * 1024 * 1024;
    // The owner of the workers, which quitting waits for; none: one of the
    // recorder's own, which nothing waits for.
    std::shared_ptr<BackgroundWork> background;
};

class ClipRecorder {
  public:
    enum class State { kIdle, kCheckingSpace, kRecording };

    // What the recorder reports, on the main thread.
    struct Events {
        std::function<void(State)> stateChanged;
        std::function<void(const SavedClip&)> saved;
        // A clip that could not be recorded or written; the message is for the user.
        std::function<void(const QString& message)> failed;
    };

    // A recording needs 10 GiB free where recordings go.
    static constexpr uint64_t kMinFreeBytes = 10ULL * 1024 * 1024 * 1024;
    // Seconds of buffered pictures a JPEG recording starts with.
    static constexpr double kPreRollSeconds = 2.0;
    static constexpr const char* kLowSpaceMessage =
        "Recording is cancelled because there is less than 10 GB of free space.";
    static constexpr const char* kNotSavedMessage = "The movie could not be saved.";
    static constexpr const char* kDiskBehindMessage =
        "Recording stopped because the disk could not keep up; the movie is saved up to here.";

    // `buffer` is borrowed and outlives the recorder.
    ClipRecorder(ClipServices services, std::shared_ptr<const QVLib::IClock> clock,
                 const QVSampleBuffer& buffer, Events events);
    // Ends the clip in progress as stop() does and forgets a pending
    // free-space check; the clips are finished on their threads, unreported.
    ~ClipRecorder();
    ClipRecorder(const ClipRecorder&) = delete;
    ClipRecorder& operator=(const ClipRecorder&) = delete;

    State state() const { return state_; }
    bool isRecording() const { return state_ == State::kRecording; }
    // Clips ended and not yet reported.
    int clipsBeingWritten() const { return clipsBeingWritten_; }
    const ClipServices& services() const { return services_; }

    // A press of Record: checks the space and starts a clip, or ends the one
    // in progress. Nothing while the check runs. A clip started is of
    // `camera` (handed back with the saved clip), named `cameraName` while it
    // is written ("Writing clip Front Door…").
    void toggle(const std::string& cameraName = {}, const QVLib::AutoContainer& camera = {});
    // Every picture the tile receives; recorded while a clip runs. Audio is
    // not recorded, nor H.264 pictures before the clip's first key frame.
    void addPicture(const QVLib::AutoVideoSample& sample);
    // Ends the clip in progress; it is written when it holds a picture.
    void finish();
    // Drops the clip in progress, or forgets the pending check.
    void discard();
    // The tile stops: ends the clip in progress and writes it, as the second
    // press of Record does, or forgets the pending check.
    void stop();

  private:
    class Job;
    struct Alive {
        ClipRecorder* recorder;
    };

    void checkSpace();
    void spaceChecked(uint64_t request, std::optional<uint64_t> freeBytes);
    void begin();
    void addPreRoll();
    bool push(const QVLib::AutoVideoSample& sample);
    void writerStopped(const std::shared_ptr<Job>& job, bool began);
    void jobDone(int32_t result, const SavedClip& clip, const std::string& path);
    void setState(State state);
    std::string nextMoviePath() const;

    ClipServices services_;
    std::shared_ptr<const QVLib::IClock> clock_;
    const QVSampleBuffer& buffer_;
    Events events_;
    State state_ = State::kIdle;
    uint64_t spaceRequest_ = 0;
    std::shared_ptr<Job> job_;
    // Of the clip in progress, counted here so the limit is kept without
    // waiting for the disk.
    int32_t clipSamples_ = 0;
    double clipStartTime_ = 0;  // of its first picture, seconds since 2001-01-01
    int64_t clipBytes_ = 0;
    int clipsBeingWritten_ = 0;
    // The camera of the clip being checked for or recorded.
    std::string cameraName_;
    QVLib::AutoContainer camera_;
    // The camera of each clip being written, by its movie's path.
    std::map<std::string, QVLib::AutoContainer> writtenCameras_;
    // Results posted from workers reach the recorder only while this lives.
    std::shared_ptr<Alive> alive_;
};

}  // namespace Viewer
