#include "recorder/Recorder/Graph/Graph.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Log.h"
#include "media/Analytics/Group/GroupBuilder.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace QVLib::Recorder {

namespace {

using Network::InputStreams::IInputStreamPtr;
using Network::InputStreams::InitStreamParams;
using Network::InputStreams::InputStreamFactory;

constexpr int kVideoRequest = 101;
constexpr int kLiveVideoRequest = 116;

std::shared_ptr<IClock> clockOf(const GraphOptions& options) {
    return QVLib::requireClock(options.clock, "Graph");
}

// The worker runs on the graph's clock unless given one of its own.
GraphWorkerLimits workerLimitsOf(GraphWorkerLimits limits, const std::shared_ptr<IClock>& clock) {
    if (!limits.clock) limits.clock = clock;
    return limits;
}

bool hasShapes(const Analytics::Overlay& overlay) {
    return !overlay.polygons.empty() || !overlay.rects.empty();
}

}  // namespace

struct Graph::Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    bool cancelled = false;
};

Graph::Graph(std::shared_ptr<boost::asio::io_context> service, std::shared_ptr<EventManager> eventManager,
             std::shared_ptr<EventProcessor> eventProcessor, AutoContainer camera,
             ScheduledOutputStreamPtr outputStream, GraphOptions options)
    : camera_(std::move(camera)),
      outputStream_(std::move(outputStream)),
      eventManager_(std::move(eventManager)),
      eventProcessor_(std::move(eventProcessor)),
      rateMonitor_(kRateEntries, kRateWindowTicks, [this] { return clock_->now().getTicks(); }),
      service_(std::move(service)),
      options_(std::move(options)),
      clock_(clockOf(options_)),
      eventMode_(eventManager_, eventProcessor_, camera_, outputStream_, clock_),
      recentSamples_(std::make_shared<LiveHistory>(
          kRecentSeconds, options_.writtenSamples,
          [service = std::weak_ptr<boost::asio::io_context>(service_)](std::function<void()> run) {
              if (const auto io = service.lock()) boost::asio::post(*io, std::move(run));
          })),
      worker_(service_, workerLimitsOf(options_.workerLimits, clock_)) {
    if (!camera_) throw std::invalid_argument("camera");
    if (!camera_->getApi()) throw std::invalid_argument("camera api");
    if (!outputStream_) throw std::invalid_argument("outputStream");
    if (!eventProcessor_) throw std::invalid_argument("eventProcessor");
    if (!options_.streams) throw std::invalid_argument("streams");
    if (!options_.createInputStream) {
        options_.createInputStream = [streams = options_.streams](InitStreamParams& params) {
            return streams->createInputStream(params);
        };
    }
    if (!options_.createGroup) options_.createGroup = &Analytics::createGroup;
    // Written again from the first picture of each start.
    camera_->removeParam(ParamName::VideoCodec);
    eventMode_.registerGraphTypes();
    status_.videoState = 2;
}

Graph::~Graph() {
    close();
}

// ---------------------------------------------------------------------------
// Life cycle

bool Graph::isNeeded() const {
    return !listeners_.empty() || camera_->getParamInt(ParamName::ServerMotionDetection, Inherit::Yes) != 0 ||
           camera_->getParamInt(ParamName::Schedule, Inherit::Yes) != kNeverRecordingSchedule;
}

bool Graph::isAnalysisOn() const {
    return camera_->getParamInt(ParamName::ServerMotionDetection, Inherit::Yes) != 0 ||
           camera_->getParamInt(ParamName::ServerFaceDetection, Inherit::Yes) != 0;
}

void Graph::start() {
    serviceThread_.check("Graph::start");
    if (state_ == GraphStateClosed) return;
    if (!client_)
        client_ =
            std::make_shared<CameraClient>(shared_from_this(), camera_.get(), options_.streams->loaders());
    stop();
    if (!isNeeded()) return;

    // The analysis starts afresh at every start: the camera's settings may
    // have changed, and what the detectors remember of the time before a
    // pause means nothing now.
    std::weak_ptr<Graph> weak = weak_from_this();
    const int started = worker_.start(options_.createGroup(camera_.get()), [weak] {
        if (const GraphPtr self = weak.lock()) self->onAnalysisResults();
    });
    if (started != 0) logError(__FILE__, __LINE__, "analysis not started", started);
    workerRefusalLogged_ = false;
    lastAnalysisTime_ = 0.0;

    camera_->setParamInt(ParamName::Width, kStartWidth);
    camera_->setParamInt(ParamName::Height, kStartHeight);
    camera_->chooseNearestResolution();
    state_ = GraphStateStarting;
    watchdogTimer_ = arm(options_.watchdog, &Graph::onWatchdog);
    status_.videoState = 2;
    client_->init();
}

void Graph::stop() {
    transcoder_.reset();
    if (state_ != GraphStateClosed) state_ = GraphStateStopped;
    cancel(retryTimer_);
    cancel(watchdogTimer_);
    cancel(idleTimer_);
    if (inputStream_) {
        const IInputStreamPtr stream = std::move(inputStream_);
        inputStream_.reset();
        stream->stop();
        stream->close();
    }
    // A result finished after this point would raise events on a stopped
    // camera, with nothing left to close them.
    worker_.stop();
    eventMode_.closeAll(now());
}

void Graph::close() {
    if (state_ == GraphStateClosed) return;
    stop();
    state_ = GraphStateClosed;
    if (client_) {
        client_->close();
        client_.reset();
    }
    worker_.stop();
    if (recentSamples_) {
        recentSamples_->closed = true;
        recentSamples_->clear();
        recentSamples_.reset();
    }
}

Graph::TimerPtr Graph::arm(std::chrono::milliseconds after, void (Graph::*handler)()) {
    auto timer = std::make_shared<Timer>(*service_);
    timer->timer.expires_after(after);
    // Neither the graph nor the timer is kept alive by the wait: a graph
    // that is let go of is released with its timers, on this thread.
    std::weak_ptr<Graph> weakGraph = weak_from_this();
    std::weak_ptr<Timer> weakTimer = timer;
    timer->timer.async_wait([weakGraph, weakTimer, handler](const boost::system::error_code& error) {
        if (error) return;
        const TimerPtr fired = weakTimer.lock();
        if (!fired || fired->cancelled) return;
        if (const GraphPtr self = weakGraph.lock()) ((*self).*handler)();
    });
    return timer;
}

void Graph::cancel(TimerPtr& timer) {
    if (!timer) return;
    timer->cancelled = true;
    timer->timer.cancel();
    timer.reset();
}

void Graph::onWatchdog() {
    watchdogTimer_.reset();
    if (!client_ || state_ != GraphStateStarting) return;
    state_ = GraphStateNoVideo;
    eventMode_.raise(kEventDisconnected, AutoVideoSample(), Analytics::Overlay());
}

void Graph::onRetry() {
    retryTimer_.reset();
    // The start-up again, not a start: the watchdog stays as it is and the
    // analysis is not rebuilt.
    if (client_) client_->init();
}

void Graph::onIdle() {
    idleTimer_.reset();
    if (state_ == GraphStateRunning && !isNeeded()) stop();
}

// ---------------------------------------------------------------------------
// The Recorder's operations

int Graph::getStatus(CameraStatus& out) const {
    serviceThread_.check("Graph::getStatus");
    if (!client_) return -1;
    out = client_->getStatus();
    out.videoState = status_.videoState;
    out.videoError = status_.videoError;
    out.codec = status_.codec;
    out.resolution = status_.resolution;
    out.bitrate = static_cast<int32_t>(std::min<uint64_t>(rateMonitor_.getBitrate(), INT32_MAX));
    out.framerate = rateMonitor_.getFrameRate();
    return 0;
}

int Graph::ptzMove(int command) {
    serviceThread_.check("Graph::ptzMove");
    return client_ ? client_->ptzMove(command) : -1;
}

int Graph::ptzGotoPreset(int preset) {
    serviceThread_.check("Graph::ptzGotoPreset");
    return client_ ? client_->ptzGotoPreset(preset) : -1;
}

int Graph::getLastPicture(AutoVideoSample& out) const {
    out = lastPicture_;
    return 0;
}

int Graph::addLiveListener(const ILiveVideoDelegatePtr& listener) {
    serviceThread_.check("Graph::addLiveListener");
    if (!listener) return 0;
    listeners_.push_back(listener);
    // The first viewer wakes a camera that sleeps under the idle rule.
    if (state_ == GraphStateStopped && listeners_.size() == 1 &&
        camera_->getParamInt(ParamName::ServerMotionDetection, Inherit::Yes) == 0 &&
        camera_->getParamInt(ParamName::Schedule, Inherit::Yes) == kNeverRecordingSchedule) {
        start();
    }
    return 0;
}

int Graph::removeLiveListener(const ILiveVideoDelegatePtr& listener) {
    serviceThread_.check("Graph::removeLiveListener");
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    if (!isNeeded()) {
        cancel(idleTimer_);
        idleTimer_ = arm(options_.idleStop, &Graph::onIdle);
    }
    return 0;
}

std::shared_ptr<OutputStreamReader> Graph::getLiveReader(Time start) const {
    if (!recentSamples_) return nullptr;
    if (recentSamples_->empty() ||
        recentSamples_->timeAt(recentSamples_->firstSeq()) > start.getCFAbsoluteTime())
        return nullptr;
    return OutputStreamReader::create(recentSamples_, start);
}

int Graph::raiseUserEvent(int type) {
    serviceThread_.check("Graph::raiseUserEvent");
    eventMode_.raiseOrRestore(type, lastPicture_, Analytics::Overlay());
    return 0;
}

// ---------------------------------------------------------------------------
// Camera client

void Graph::clientInitComplete() {
    serviceThread_.check("Graph::clientInitComplete");
    const IHttpApi* api = camera_->getApi();
    if (!api || !api->getDeviceRequest(kVideoRequest, camera_.get(), videoRequest_)) {
        logError(__FILE__, __LINE__, "missing getJpeg api", camera_->getParam(ParamName::Id, Inherit::No));
        return;
    }
    // The start-up replies may have filled the resolution list.
    camera_->chooseNearestResolution();
    status_.videoState = 1;

    InitStreamParams params;
    params.delegate = shared_from_this();
    params.container = camera_;
    params.request = &videoRequest_;
    if (api->getDeviceRequest(kLiveVideoRequest, camera_.get(), liveRequest_))
        params.preRequest = &liveRequest_;
    params.videoParser = api->getInitVideoParser();
    params.rtspDriver = camera_->getParamInt(ParamName::RtspDriver, Inherit::Yes);
    params.clock = options_.clock;

    if (inputStream_) {
        // The client reports completion once per start-up, and every start
        // closes the stream first: this cannot happen.
        logError(__FILE__, __LINE__, "input stream already open",
                 camera_->getParam(ParamName::Id, Inherit::No));
        return;
    }
    IInputStreamPtr stream;
    try {
        stream = options_.createInputStream(params);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e,
                 "create input stream " + camera_->getParam(ParamName::Id, Inherit::No));
        return;
    }
    if (!stream) {
        logError(__FILE__, __LINE__, "create input stream", camera_->getParam(ParamName::Id, Inherit::No));
        return;
    }
    inputStream_ = stream;
    const int started = stream->start();
    if (started != 0) logError(__FILE__, __LINE__, "start input stream", started);
}

void Graph::clientInitFailed() {
    serviceThread_.check("Graph::clientInitFailed");
    status_.videoState = 2;
    cancel(retryTimer_);
    retryTimer_ = arm(options_.initRetry, &Graph::onRetry);
}

// ---------------------------------------------------------------------------
// Input stream

void Graph::inputStreamDisconnected(IInputStreamPtr stream) {
    serviceThread_.check("Graph::inputStreamDisconnected");
    if (!stream || stream != inputStream_) return;
    const int32_t previous = status_.videoState;
    status_.videoState = 3;
    status_.videoError = kConnectionLost;
    status_.resolution.clear();
    if (previous == 0) {
        eventMode_.closeAll(now());
        eventMode_.raise(kEventDisconnected, AutoVideoSample(), Analytics::Overlay());
    }
    lastPicture_.release();
    // Reconnecting is the stream's own business.
}

void Graph::inputStreamAccessDenied(IInputStreamPtr stream, int /*status*/) {
    serviceThread_.check("Graph::inputStreamAccessDenied");
    if (!stream || stream != inputStream_) return;
    if (status_.videoState != 0 && status_.videoState != 1) return;
    status_.videoState = 4;
    eventMode_.raise(kEventAccessDenied, AutoVideoSample(), Analytics::Overlay());
}

void Graph::inputStreamConnected(IInputStreamPtr stream, const AutoVideoSample& firstSample) {
    serviceThread_.check("Graph::inputStreamConnected");
    if (!stream || stream != inputStream_) return;
    status_.videoState = 0;
    awaitingVideo_ = false;
    connectionAnnounced_ = false;
    if (firstSample && firstSample.getIsAudio()) {
        // The video's codec is not known yet: the first video sample decides
        // (see inputStreamSample).
        transcoder_.reset();
        awaitingVideo_ = true;
        state_ = GraphStateWaitingForPicture;
        return;
    }
    connectVideo(firstSample);
}

void Graph::connectVideo(const AutoVideoSample& firstVideo) {
    if (firstVideo && !firstVideo.getIsJpeg()) {
        // The decoder, its encoder and their thread only while analysis is
        // on: without it they are never fed, and a 1080p H.264 decoder
        // context alone holds most of a megabyte per camera. Analysis switched
        // on later sets them up at the next picture.
        transcoder_.reset();
        transcoderTried_ = false;
        if (isAnalysisOn()) setUpTranscoder(firstVideo);
        state_ = GraphStateWaitingForPicture;
    } else {
        state_ = GraphStateRunning;
        // Closes an open event 100.
        connectionAnnounced_ = true;
        eventMode_.raiseOrRestore(kEventConnected, firstVideo, Analytics::Overlay());
    }
}

void Graph::setUpTranscoder(const AutoVideoSample& firstSample) {
    transcoder_.reset();
    transcoderTried_ = true;
    noDecoderLogged_ = false;
    const std::shared_ptr<Codecs::Video::IDecoder> decoder =
        Codecs::Video::VideoCodecFactory::createDecoder(firstSample.get());
    if (!decoder) return;
    // Only key frames reach it (inputStreamSample): it need keep no picture
    // from one to the next.
    decoder->setKeyFramesOnly(true);
    const std::shared_ptr<Codecs::Video::IEncoder> encoder =
        Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
    // The callback runs on the transcoder's thread: it only posts, and holds
    // the graph weakly so that the graph is never released there. The
    // transcoder is released before the service (member order), and its
    // release joins the thread, so the context outlives every call.
    boost::asio::io_context* io = service_.get();
    std::weak_ptr<Graph> weak = weak_from_this();
    auto callback = [io, weak] {
        boost::asio::post(*io, [weak] {
            if (const GraphPtr self = weak.lock()) self->onTranscodedPictures();
        });
    };
    try {
        transcoder_ = std::make_shared<Codecs::Video::TranscoderThread>(
            decoder, encoder, callback, Codecs::Video::transcoderLimits(clock_));
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "transcoder");
    }
}

void Graph::inputStreamSample(IInputStreamPtr stream, const AutoVideoSample& sample) {
    serviceThread_.check("Graph::inputStreamSample");
    if (!sample || !stream || stream != inputStream_) return;

    if (sample.getIsAudio()) {
        // Audio passes in every state.
        sample->setSn(audioCount_++);
        sample->setOverlays(overlays_);
        feedListeners(sample);
        outputStream_->addSample(sample, false);
        return;
    }

    sample->setSn(videoCount_++);
    if (state_ != GraphStateWaitingForPicture && state_ != GraphStateRunning) return;
    if (awaitingVideo_) {
        awaitingVideo_ = false;
        connectVideo(sample);
    }
    if (!connectionAnnounced_) {
        // Pictures flow again: the first video sample of a connection closes
        // an open event 100, whether or not anything ever decodes one (an
        // H.264 camera without analysis never has a picture).
        connectionAnnounced_ = true;
        eventMode_.raiseOrRestore(kEventConnected, sample, Analytics::Overlay());
    }

    rateMonitor_.addSample(sample);
    if (recentSamples_) recentSamples_->addSample(sample);
    const bool h264 = sample.getIsH264();
    if (!lastPicture_) {
        camera_->setParam(ParamName::VideoCodec, h264 ? "avc1" : "jpeg");
        status_.codec = h264 ? "H.264" : "JPEG";
    }
    if (status_.resolution.empty() && sample->getWidth() != 0 && sample->getHeight() != 0)
        status_.resolution = std::to_string(sample->getWidth()) + "x" + std::to_string(sample->getHeight());
    // Stamped before the analysis threads see the sample, so that nothing
    // writes it once they may read it.
    sample->setOverlays(overlays_);

    const double t = sample->getTime();
    const bool analysis = isAnalysisOn();
    // Analysis switched on while an H.264 camera is connected.
    if (analysis && !transcoder_ && !transcoderTried_ && !sample.getIsJpeg()) setUpTranscoder(sample);
    if (!analysis) {
        state_ = GraphStateRunning;
    } else if (!transcoder_) {
        if (sample.getIsJpeg()) {
            lastPicture_ = sample;
            if (std::fabs(t - lastAnalysisTime_) >= options_.analysisSpacingSeconds) {
                lastAnalysisTime_ = t;
                offerToAnalysis(sample);
            }
        } else {
            // Nothing can decode these pictures for analysis: the camera is
            // recorded and shown as one without analysis.
            if (!noDecoderLogged_) {
                noDecoderLogged_ = true;
                logError(__FILE__, __LINE__,
                         "no decoder for analysis: " + camera_->getParam(ParamName::Id, Inherit::No),
                         sample->getType());
            }
            state_ = GraphStateRunning;
        }
    } else if (sample.getIsKeyFrame() &&
               (t < lastTranscodeTime_ || t > lastTranscodeTime_ + options_.transcodeSpacingSeconds)) {
        lastTranscodeTime_ = t;
        const int queued = transcoder_->addSample(sample);
        if (queued != 0) logDebug(__FILE__, __LINE__, "key frame not decoded", queued);
    }

    feedListeners(sample);
    outputStream_->addSample(sample, false);
}

void Graph::feedListeners(const AutoVideoSample& sample) {
    if (listeners_.empty()) return;
    // A listener added or removed meanwhile counts from the next sample.
    const std::vector<ILiveVideoDelegatePtr> listeners = listeners_;
    for (const ILiveVideoDelegatePtr& listener : listeners) listener->onLiveSample(sample);
}

void Graph::offerToAnalysis(const AutoVideoSample& picture) {
    const int code = worker_.addSample(picture);
    if (code != 0 && !workerRefusalLogged_) {
        workerRefusalLogged_ = true;
        logError(__FILE__, __LINE__, "analysis picture refused", code);
    }
}

// ---------------------------------------------------------------------------
// Pictures and analysis results, posted to the service thread

void Graph::onTranscodedPictures() {
    while (transcoder_) {
        const Codecs::Video::TranscoderThread::OutputPair pair = transcoder_->popTranscodedSample();
        const AutoVideoSample& decoded = pair.first;
        const AutoVideoSample& jpeg = pair.second;
        if (!decoded || !jpeg) break;
        lastPicture_ = jpeg;
        if (state_ != GraphStateRunning) {
            state_ = GraphStateRunning;
            eventMode_.raiseOrRestore(kEventConnected, lastPicture_, Analytics::Overlay());
        }
        const double t = decoded->getTime();
        if (std::fabs(t - lastAnalysisTime_) >= options_.analysisSpacingSeconds) {
            lastAnalysisTime_ = t;
            offerToAnalysis(decoded);
        }
    }
}

void Graph::onAnalysisResults() {
    for (;;) {
        Analytics::GroupResult result = worker_.popResult();
        if (result.code != 0) return;
        overlays_.getItems().clear();
        for (const Analytics::DetectorResult& detector : result.results) {
            if (detector.detected) {
                eventMode_.raise(detector.eventType, result.image, detector.overlay);
            } else {
                eventMode_.endAfterHold(detector.eventType + 1, now());
            }
            if (hasShapes(detector.overlay)) {
                Analytics::Overlay overlay = detector.overlay;
                if (!eventMode_.isOpen(detector.eventType)) overlay.color = kInactiveOverlayColor;
                overlays_.getItems().push_back(std::move(overlay));
            }
        }
    }
}

}  // namespace QVLib::Recorder
