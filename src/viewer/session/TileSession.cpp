#include "viewer/session/TileSession.h"

#include <algorithm>

#include "QVLib/Util/Time.h"
#include "media/Graphs/QVAudioRenderOutputStream.h"

namespace Viewer {

TileSession::TileSession(TileSessionServices services)
    : services_(std::move(services)),
      clips_(services_.clips, services_.clock, buffer_,
             ClipRecorder::Events{
                 [this](ClipRecorder::State state) {
                     // A copy: an observer may leave while it hears of this.
                     const std::vector<ITileSessionObserver*> observers = observers_;
                     for (ITileSessionObserver* o : observers) o->sessionRecordingChanged(*this, state);
                 },
                 [this](const SavedClip& clip) {
                     if (ITileSessionObserver* o = reportTo()) o->sessionClipSaved(*this, clip);
                 },
                 [this](const QString& message) {
                     if (ITileSessionObserver* o = reportTo()) o->sessionClipFailed(*this, message);
                 },
             }),
      source_(TileSource::Handlers{
          [this](QVLib::VideoSample* sample) { sourceSample(sample); },
          [this](int error) {
              const std::vector<ITileSessionObserver*> observers = observers_;
              for (ITileSessionObserver* o : observers) o->sessionRecordedEnded(*this, error);
          },
      }) {}

void TileSession::sourceSample(QVLib::VideoSample* sample) {
    if (sample != nullptr && sample->getType() != QVLib::VideoSample::kAudio) {
        // A picture without a time gets the clock's.
        if (sample->getTime() < 0)
            sample->setTime(QVLib::Time::toCFAbsoluteTime(services_.clock->now().getTicks()));
        addPicture(QVLib::AutoVideoSample(sample));
    }
    // A copy: an observer may leave while it hears of this.
    const std::vector<ITileSessionObserver*> observers = observers_;
    for (ITileSessionObserver* o : observers) o->sessionSample(*this, sample);
}

TileSession::~TileSession() {
    closeAudio();
}

void TileSession::addObserver(ITileSessionObserver* observer) {
    if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void TileSession::removeObserver(ITileSessionObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    if (requester_ == observer) requester_ = nullptr;
}

ITileSessionObserver* TileSession::reportTo() const {
    if (requester_ != nullptr) return requester_;
    return observers_.empty() ? nullptr : observers_.front();
}

void TileSession::addPicture(const QVLib::AutoVideoSample& sample) {
    if (!sample) return;
    if (!sample.getIsH264() || sample.getIsKeyFrame()) {
        pictureRun_.assign(1, sample);
    } else if (!pictureRun_.empty()) {
        if (pictureRun_.size() < kMaxPictureRun)
            pictureRun_.push_back(sample);
        else
            pictureRun_.clear();
    }
    clips_.addPicture(sample);
    buffer_.addSample(sample);
}

void TileSession::record(ITileSessionObserver* requester, const std::string& cameraName,
                         const QVLib::AutoContainer& camera) {
    if (clips_.state() == ClipRecorder::State::kIdle) requester_ = requester;
    clips_.toggle(cameraName, camera);
}

bool TileSession::openAudio(int32_t codec) {
    closeAudio();
    if (refusedCodec_ == codec) return false;
    // Whether the graph got as far as asking for an output: one that fails
    // after that had no sound device to play on (none, or none that starts).
    // The factory is called only within initWithCodec.
    bool outputFailed = false;
    QVLib::AudioSinkFactory sinks;
    if (services_.audioSinks) {
        sinks = [&outputFailed, make = services_.audioSinks](const QVLib::Codecs::Audio::PcmFormat& format,
                                                             QVLib::IAudioSink::BufferDone done) {
            outputFailed = true;
            return make(format, std::move(done));
        };
    }
    audioGraph_ = QVLib::QVAudioRenderGraph::initWithCodec(
        codec, sinks, std::const_pointer_cast<QVLib::IClock>(services_.clock));
    if (!audioGraph_) {
        refusedCodec_ = codec;
        audioFailure_ =
            outputFailed || !services_.audioSinks ? AudioFailure::kNoOutput : AudioFailure::kCodec;
        return false;
    }
    audioFailure_ = AudioFailure::kNone;
    audioCodec_ = codec;
    return true;
}

void TileSession::playAudio(const QVLib::AutoVideoSample& sample) {
    if (sample && audioGraph_) audioGraph_->inputStreamOnSample(sample);
}

void TileSession::closeAudio() {
    if (!audioGraph_) return;
    audioGraph_->close();
    audioGraph_.reset();
}

}  // namespace Viewer
