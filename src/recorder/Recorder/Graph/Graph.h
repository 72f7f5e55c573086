// One camera's live pipeline inside the recorder service.
//
// The graph owns the camera's client (start-up requests, PTZ) and, once the
// start-up is done, the camera's input stream. Every sample is stamped,
// measured, kept for the last 30 s, offered to motion and face analysis at a
// limited rate, decorated with the latest analysis overlays, handed to the
// live listeners and written to the camera's scheduled output stream. The
// graph keeps the camera's events through its event mode and reports the
// camera's connection status.
//
// Threads: every operation runs on the recorder service thread (the thread of
// the service's I/O context): the Recorder's calls, the client's and the input
// stream's callbacks and every timer and completion handler. The analysis
// worker and the H.264 transcoder run threads of their own; they hand their
// results back by posting to the I/O context and hold the graph only weakly,
// so the graph is always released on the service thread.
//
// Ownership: the Recorder holds the graph; the graph owns its client and its
// input stream, which hold it only weakly, so a graph let go of without
// close() is still destroyed (and its destructor closes as close() does).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/Overlay.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Event/EventManager.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Services/BitrateStatistics.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/ThreadChecker.h"
#include "QVLib/Util/Time.h"
#include "media/Codecs/Video/TranscoderThread.h"
#include "recorder/Recorder/Graph/CameraClient.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/Graph/GraphEventMode.h"
#include "recorder/Recorder/Graph/GraphWorker.h"
#include "recorder/Recorder/Graph/IClientDelegate.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Storage/Readers/OutputStreamReader.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder {

enum GraphState : int32_t {
    GraphStateCreated = 0,
    GraphStateStarting = 1,
    GraphStateNoVideo = 2,
    GraphStateWaitingForPicture = 3,
    GraphStateRunning = 4,
    GraphStateStopped = 5,
    GraphStateClosed = 6,  // after close(): nothing starts it again
};

// The graph's periods and spacings. The owner keeps the defaults; tests make
// the timers short.
struct GraphOptions {
    // No sample this long after a start: event 100 opens.
    static constexpr std::chrono::milliseconds kWatchdog{10000};
    // A failed start-up is tried again after this.
    static constexpr std::chrono::milliseconds kInitRetry{15000};
    // A camera nobody needs any more is stopped after this.
    static constexpr std::chrono::milliseconds kIdleStop{10000};
    // Pictures reach the analysis at least this far apart (sample time).
    static constexpr double kAnalysisSpacingSeconds = 0.2;
    // H.264 key frames are decoded for analysis at least this far apart.
    static constexpr double kTranscodeSpacingSeconds = 0.3;

    std::chrono::milliseconds watchdog = kWatchdog;
    std::chrono::milliseconds initRetry = kInitRetry;
    std::chrono::milliseconds idleStop = kIdleStop;
    double analysisSpacingSeconds = kAnalysisSpacingSeconds;
    double transcodeSpacingSeconds = kTranscodeSpacingSeconds;
    // "Now" of the events and of the input stream's sample times; required.
    std::shared_ptr<IClock> clock;
    // The runtime's input-stream factory, whose URL loaders also carry the
    // camera's start-up requests. Must not be null.
    Network::InputStreams::InputStreamFactoryPtr streams;
    // Where the input stream comes from; empty: streams.
    std::function<Network::InputStreams::IInputStreamPtr(Network::InputStreams::InitStreamParams&)>
        createInputStream;
    // The camera's analytics group; empty: built from the camera's settings.
    std::function<Analytics::GroupPtr(const Container*)> createGroup;
    GraphWorkerLimits workerLimits;
    // Where the recorded pictures lie once written: the history then keeps
    // only the newest seconds' bytes in memory. Null: it keeps them all.
    std::shared_ptr<WrittenSamples> writtenSamples;
};

class Graph : public IClientDelegate,
              public Network::InputStreams::IInputStreamDelegate,
              public std::enable_shared_from_this<Graph> {
  public:
    using ScheduledOutputStreamPtr = std::shared_ptr<Network::OutputStreams::ScheduledOutputStream>;

    // The rate monitor's window.
    static constexpr uint64_t kRateEntries = 1000;
    static constexpr uint64_t kRateWindowTicks = 10 * Time::kTicksPerSecond;
    // The recent samples kept for live readers.
    static constexpr int kRecentSeconds = 30;
    // Overlays of detectors whose event is not open are drawn in this colour.
    static constexpr uint32_t kInactiveOverlayColor = 0xFFFF00;
    // Camera parameters 5 and 6 at start, before the nearest resolution is
    // chosen.
    static constexpr int kStartWidth = 1920;
    static constexpr int kStartHeight = 1440;
    // The idle rule: the schedule that never records.
    static constexpr int kNeverRecordingSchedule = 2;
    static constexpr const char* kConnectionLost = "Connection is lost";

    // service, a camera with a device API, the output stream and the event
    // processor are required (std::invalid_argument naming the missing one).
    Graph(std::shared_ptr<boost::asio::io_context> service, std::shared_ptr<EventManager> eventManager,
          std::shared_ptr<EventProcessor> eventProcessor, AutoContainer camera,
          ScheduledOutputStreamPtr outputStream, GraphOptions options = GraphOptions());
    // Closes as close() does.
    ~Graph() override;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Starts the camera (or restarts it), unless nobody needs it: no live
    // listener, motion detection off and the never-recording schedule.
    void start();
    // Stops the camera, closes its client, stops the analysis and lets go of
    // the recent samples. No callback reaches the graph afterwards.
    void close();

    // -1 without a camera client (after close); else 0 with the client's
    // report completed by the graph's own fields.
    int getStatus(CameraStatus& out) const;
    // -1 without a camera client, else the client's result.
    int ptzMove(int command);
    int ptzGotoPreset(int preset);
    // The newest picture that reached analysis (empty when none). 0.
    int getLastPicture(AutoVideoSample& out) const;
    // 0. The first listener wakes a camera stopped under the idle rule; the
    // last one leaving lets it stop after the idle delay.
    int addLiveListener(const ILiveVideoDelegatePtr& listener);
    int removeLiveListener(const ILiveVideoDelegatePtr& listener);
    // A reader of the recent samples from the last one at or before start;
    // empty when there is none.
    std::shared_ptr<OutputStreamReader> getLiveReader(Time start) const;
    // Opens (even type) or closes (odd type) a user event. 0.
    int raiseUserEvent(int type);
    // The camera client; null before start and after close.
    const CameraClientPtr& getCameraClient() const { return client_; }

    GraphState getState() const { return state_; }
    const GraphEventMode& getEventMode() const { return eventMode_; }
    bool hasTranscoder() const { return transcoder_ != nullptr; }

    // Camera client.
    void clientInitComplete() override;
    void clientInitFailed() override;

    // Input stream.
    void inputStreamSample(Network::InputStreams::IInputStreamPtr stream,
                           const AutoVideoSample& sample) override;
    void inputStreamDisconnected(Network::InputStreams::IInputStreamPtr stream) override;
    void inputStreamAccessDenied(Network::InputStreams::IInputStreamPtr stream, int status) override;
    void inputStreamConnected(Network::InputStreams::IInputStreamPtr stream,
                              const AutoVideoSample& firstSample) override;

  private:
    // A steady timer of the service (Graph.cpp), so that Asio stays out of
    // this header.
    struct Timer;
    using TimerPtr = std::shared_ptr<Timer>;

    void stop();
    bool isNeeded() const;
    bool isAnalysisOn() const;
    // A timer on the service that calls handler on the graph unless it was
    // cancelled or the graph is gone.
    TimerPtr arm(std::chrono::milliseconds after, void (Graph::*handler)());
    static void cancel(TimerPtr& timer);
    void onWatchdog();
    void onRetry();
    void onIdle();

    // The video of a new connection: JPEG runs at once (and closes event
    // 100), anything else waits for its first decoded picture.
    void connectVideo(const AutoVideoSample& firstVideo);
    void setUpTranscoder(const AutoVideoSample& firstSample);
    void onTranscodedPictures();
    void onAnalysisResults();
    void offerToAnalysis(const AutoVideoSample& picture);
    void feedListeners(const AutoVideoSample& sample);
    Time now() const { return clock_->now(); }

    std::vector<ILiveVideoDelegatePtr> listeners_;
    AutoContainer camera_;
    Network::InputStreams::IInputStreamPtr inputStream_;
    ScheduledOutputStreamPtr outputStream_;
    CameraClientPtr client_;
    AutoVideoSample lastPicture_;
    std::shared_ptr<EventManager> eventManager_;
    std::shared_ptr<EventProcessor> eventProcessor_;
    CameraStatus status_;
    BitrateStatistics rateMonitor_;
    uint32_t audioCount_ = 0;
    uint32_t videoCount_ = 0;
    TimerPtr retryTimer_;
    GraphState state_ = GraphStateCreated;
    TimerPtr watchdogTimer_;
    TimerPtr idleTimer_;
    double lastTranscodeTime_ = 0.0;
    std::shared_ptr<boost::asio::io_context> service_;
    GraphOptions options_;
    std::shared_ptr<IClock> clock_;
    GraphEventMode eventMode_;
    std::shared_ptr<LiveHistory> recentSamples_;
    Codecs::Video::TranscoderThreadPtr transcoder_;
    GraphWorker worker_;
    Analytics::Overlays overlays_;
    double lastAnalysisTime_ = 0.0;

    // The requests the input stream was made from, kept for its life.
    Request videoRequest_;
    Request liveRequest_;
    // Whether this connection's "no decoder" was logged.
    bool noDecoderLogged_ = false;
    // Whether this connection's transcoder was set up (or found impossible).
    bool transcoderTried_ = false;
    bool workerRefusalLogged_ = false;
    // The connection began with an audio sample: its first video sample
    // decides between JPEG and decoding for analysis.
    bool awaitingVideo_ = false;
    // Whether this connection's first video sample has closed event 100.
    bool connectionAnnounced_ = false;
    // The entry points run on the service thread (close() and the
    // destructor too, but they are left unchecked: the recorder's
    // stopAndWait may drive the last stop from another thread).
    Util::ThreadChecker serviceThread_;
};

using GraphPtr = std::shared_ptr<Graph>;

}  // namespace QVLib::Recorder
