// A tile's live work below the widgets: the replay buffer of recent
// pictures, the clip recorder and the camera's audio. Tiles observe a
// session and show it; several tiles may observe one session, and the
// session outlives none of what it is given.
//
// The session is given what it needs (the movies folder, the audio output,
// the free-space check, the clip writers, the clock); it reaches no
// process-wide instance.
//
// Threads: main thread only; clips are spooled and written on workers and
// their results come back through the main-thread hand-over.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "media/Graphs/AudioSink.h"
#include "viewer/session/ClipRecorder.h"
#include "viewer/session/QVSampleBuffer.h"
#include "viewer/session/TileSource.h"

namespace QVLib {
class QVAudioRenderGraph;
}

namespace Viewer {

class TileSession;

// What a session is made with.
struct TileSessionServices {
    // The clock of sample times and of the pre-roll; required.
    std::shared_ptr<const QVLib::IClock> clock;
    // Where clips go and how they are checked and written.
    ClipServices clips;
    // The audio output camera audio plays through; none: no sound.
    QVLib::AudioSinkFactory audioSinks;
};

// A tile's view of its session. Every call comes on the main thread.
class ITileSessionObserver {
  public:
    virtual ~ITileSessionObserver() = default;
    virtual void sessionRecordingChanged(TileSession& /*session*/, ClipRecorder::State /*state*/) {}
    // A clip is written; only the observer that started it hears of it (the
    // first observer when that one is gone).
    virtual void sessionClipSaved(TileSession& /*session*/, const SavedClip& /*clip*/) {}
    // A clip could not be recorded or written; the message is for the user.
    virtual void sessionClipFailed(TileSession& /*session*/, const QString& /*message*/) {}
    // What the source delivered, after the session took a picture into its
    // replay buffer and clip: a picture, sound, or null (an empty sample).
    virtual void sessionSample(TileSession& /*session*/, QVLib::VideoSample* /*sample*/) {}
    // The client's recorded video ended with `error`.
    virtual void sessionRecordedEnded(TileSession& /*session*/, int /*error*/) {}
};

class TileSession {
  public:
    explicit TileSession(TileSessionServices services);
    ~TileSession();
    TileSession(const TileSession&) = delete;
    TileSession& operator=(const TileSession&) = delete;

    const TileSessionServices& services() const { return services_; }

    // Observers are borrowed; each removes itself before it goes.
    void addObserver(ITileSessionObserver* observer);
    void removeObserver(ITileSessionObserver* observer);
    std::size_t observerCount() const { return observers_.size(); }

    // Where the camera's pictures and sound come from; what it delivers
    // reaches every observer.
    TileSource& source() { return source_; }
    const TileSource& source() const { return source_; }

    // The replay buffer (disabled until a tile turns it on).
    QVSampleBuffer& replayBuffer() { return buffer_; }
    const QVSampleBuffer& replayBuffer() const { return buffer_; }

    // A picture the camera sent: into the replay buffer and the clip.
    void addPicture(const QVLib::AutoVideoSample& sample);
    // What decodes to the newest picture: that picture alone, or for H.264
    // the key frame before it and every picture since. Empty before a key
    // frame, and for a run longer than kMaxPictureRun (a camera whose key
    // frames are that far apart) until the next key frame.
    const std::vector<QVLib::AutoVideoSample>& pictureRun() const { return pictureRun_; }
    static constexpr std::size_t kMaxPictureRun = 600;

    // Recording. A press of Record by `requester` (one of the observers)
    // for a clip of `camera`, named `cameraName` while it is written.
    void record(ITileSessionObserver* requester, const std::string& cameraName = {},
                const QVLib::AutoContainer& camera = {});
    // Ends the clip in progress and writes it.
    void finishClip() { clips_.finish(); }
    // The tile stops: the clip in progress is ended and written, as the
    // second press of Record does; a pending free-space check is forgotten.
    void stopClip() { clips_.stop(); }
    // Drops the clip in progress without writing it.
    void discardClip() { clips_.discard(); }
    ClipRecorder::State recordingState() const { return clips_.state(); }
    bool isRecording() const { return clips_.isRecording(); }
    int clipsBeingWritten() const { return clips_.clipsBeingWritten(); }

    // Audio. Makes the output for `codec`: false when none can be made (an
    // unknown codec, no output), and for that codec again without trying
    // until forgetRefusedAudio.
    bool openAudio(int32_t codec);
    // Why the last openAudio failed.
    enum class AudioFailure { kNone, kCodec, kNoOutput };
    AudioFailure audioFailure() const { return audioFailure_; }
    bool hasAudio() const { return audioGraph_ != nullptr; }
    // The codec of the open output.
    int32_t audioCodec() const { return audioCodec_; }
    // Whether openAudio refuses `codec` without trying.
    bool isAudioRefused(int32_t codec) const { return refusedCodec_ == codec; }
    // Plays an audio sample through the open output; nothing without one.
    void playAudio(const QVLib::AutoVideoSample& sample);
    void closeAudio();
    // The next openAudio tries a refused codec again (an output may have come).
    void forgetRefusedAudio() { refusedCodec_.reset(); }

  private:
    ITileSessionObserver* reportTo() const;
    void sourceSample(QVLib::VideoSample* sample);

    TileSessionServices services_;
    QVSampleBuffer buffer_;
    ClipRecorder clips_;
    std::vector<ITileSessionObserver*> observers_;
    std::vector<QVLib::AutoVideoSample> pictureRun_;
    ITileSessionObserver* requester_ = nullptr;
    std::unique_ptr<QVLib::QVAudioRenderGraph> audioGraph_;
    int32_t audioCodec_ = 0;
    // Last: gone first, so nothing it delivers meets a half-destroyed session.
    TileSource source_;
    std::optional<int32_t> refusedCodec_;
    AudioFailure audioFailure_ = AudioFailure::kNone;
};

}  // namespace Viewer
