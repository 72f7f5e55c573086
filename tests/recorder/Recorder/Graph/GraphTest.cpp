// The recording graph with input streams driven by hand, a scripted driver
// and camera, and an analytics group whose detector the test scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GraphFixture.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "support/LogCapture.h"

namespace QVLib::Testing {
namespace {

using Recorder::CameraClient;
using Recorder::CameraStatus;
using Recorder::Graph;
using Recorder::GraphOptions;
using Recorder::GraphState;

constexpr std::chrono::milliseconds kShort{50};

std::vector<int32_t> entryTypes(const Graph& graph) {
    std::vector<int32_t> out;
    for (const auto& e : graph.getEventMode().getEntries()) out.push_back(e.type);
    return out;
}

TEST_F(GraphTest, ConstructionChecksItsArgumentsAndPreparesTheCamera) {
    camera_->setParam(ParamName::VideoCodec, "avc1");
    make();
    EXPECT_FALSE(camera_->hasParam(ParamName::VideoCodec, false));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateCreated);
    EXPECT_EQ(entryTypes(*graph_), (std::vector<int32_t>{200, 3000, 3002, 100, 106}));
    CameraStatus status;
    EXPECT_EQ(graph_->getStatus(status), -1) << "no client before the first start";

    AutoContainer bare = Container::create();
    EXPECT_THROW(Graph(io_, manager_, processor_, AutoContainer(), scheduled_), std::invalid_argument);
    EXPECT_THROW(Graph(io_, manager_, processor_, bare, scheduled_), std::invalid_argument);
    EXPECT_THROW(Graph(io_, manager_, processor_, camera_, nullptr), std::invalid_argument);
    EXPECT_THROW(Graph(io_, manager_, nullptr, camera_, scheduled_), std::invalid_argument);
    EXPECT_THROW(Graph(nullptr, manager_, processor_, camera_, scheduled_), std::invalid_argument);
}

// The idle rule: no listener, motion detection off and the never-recording
// schedule. Face detection does not count.
TEST_F(GraphTest, StartHonoursTheIdleRule) {
    struct Case {
        const char* name;
        int motion;
        int face;
        int schedule;
        bool runs;
    };
    const Case cases[] = {
        {"idle", 0, 0, 2, false},
        {"face detection alone keeps it idle", 0, 1, 2, false},
        {"motion detection", 1, 0, 2, true},
        {"a recording schedule", 0, 0, 1, true},
    };
    driver_->add(0, "init");
    driver_->parse(0, {Network::Parser::InitComplete});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streams_.clear();
        camera_->setParamInt(ParamName::ServerMotionDetection, c.motion);
        camera_->setParamInt(ParamName::ServerFaceDetection, c.face);
        camera_->setParamInt(ParamName::Schedule, c.schedule);
        const size_t requestsBefore = peer_->targets().size();
        started();
        if (c.runs) {
            EXPECT_EQ(graph_->getState(), Recorder::GraphStateStarting);
            EXPECT_EQ(camera_->getParamInt(ParamName::Width, false), 1920);
            ASSERT_TRUE(runUntil([&] { return stream() != nullptr; }));
            EXPECT_EQ(stream()->starts, 1);
        } else {
            EXPECT_EQ(graph_->getState(), Recorder::GraphStateStopped);
            settle();
            EXPECT_EQ(peer_->targets().size(), requestsBefore) << "no start-up request";
            EXPECT_EQ(stream(), nullptr);
        }
        graph_->close();
        graph_.reset();
    }
}

TEST_F(GraphTest, FirstListenerWakesAnIdleCameraAndTheLastLetsItStopWhenRunning) {
    camera_->setParamInt(ParamName::Schedule, 2);
    options_.idleStop = kShort;
    started();
    ASSERT_EQ(graph_->getState(), Recorder::GraphStateStopped);
    auto viewer = std::make_shared<RecordingListener>();
    graph_->addLiveListener(viewer);
    ASSERT_EQ(graph_->getState(), Recorder::GraphStateStarting);
    ASSERT_TRUE(stream());

    // Not yet running when the last listener leaves: it keeps going.
    graph_->removeLiveListener(viewer);
    settle(4 * kShort);
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateStarting);
    EXPECT_EQ(stream()->stops, 0);

    // Woken again and running: stopped after the idle delay, not before.
    graph_->close();
    streams_.clear();
    started();
    graph_->addLiveListener(viewer);
    connect(jpegAt(kT0));
    ASSERT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_EQ(viewer->samples.size(), 1u);
    graph_->removeLiveListener(viewer);
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateStopped; }));
    EXPECT_EQ(stream()->stops, 1);
    EXPECT_EQ(stream()->closes, 1);

    // A listener that comes back before the delay keeps the camera.
    streams_.clear();
    graph_->addLiveListener(viewer);
    connect(jpegAt(kT0 + 1));
    graph_->removeLiveListener(viewer);
    graph_->addLiveListener(std::make_shared<RecordingListener>());
    settle(4 * kShort);
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
}

TEST_F(GraphTest, WatchdogOpensEventOnceAndFirstJpegClosesIt) {
    options_.watchdog = kShort;
    started();
    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateNoVideo; }));
    settle(3 * kShort);
    EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected}));
    EXPECT_TRUE(graph_->getEventMode().isOpen(kEventDisconnected));

    connect(jpegAt(kT0));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected, kEventConnected}));
    EXPECT_FALSE(graph_->getEventMode().isOpen(kEventDisconnected));
}

TEST_F(GraphTest, WatchdogDoesNothingOnceTheCameraDelivers) {
    options_.watchdog = kShort;
    started();
    connect(jpegAt(kT0));
    settle(4 * kShort);
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_TRUE(eventTypes().empty()) << "nothing to close, nothing stored";
}

TEST_F(GraphTest, FailedStartUpIsTriedAgainUntilItSucceeds) {
    options_.initRetry = kShort;
    driver_->add(0, "init");
    driver_->parse(0, {-1, -1, Network::Parser::InitComplete});
    started();
    ASSERT_TRUE(runUntil([&] { return stream() != nullptr; }));
    EXPECT_EQ(driver_->parsed[0].size(), 3u) << "two failures, then a retry that succeeded";
    EXPECT_EQ(streams_.size(), 1u);
    CameraStatus status;
    ASSERT_EQ(graph_->getStatus(status), 0);
    EXPECT_EQ(status.initState, 0);
    EXPECT_EQ(status.videoState, 1);
    EXPECT_EQ(lastParams_.request->url.find("/dev/video") != std::string::npos, true);
    EXPECT_EQ(lastParams_.preRequest, nullptr);
}

TEST_F(GraphTest, StreamParametersCarryTheLiveRequestAndRtspDriver) {
    driver_->add(116, "live");
    camera_->setParamInt(ParamName::RtspDriver, 2);
    started();
    ASSERT_TRUE(stream());
    ASSERT_NE(lastParams_.preRequest, nullptr);
    EXPECT_NE(lastParams_.preRequest->url.find("/dev/live"), std::string::npos);
    EXPECT_EQ(lastParams_.rtspDriver, 2);
    EXPECT_EQ(lastParams_.container.get(), camera_.get());
    EXPECT_EQ(lastParams_.clock, clock_);
}

TEST_F(GraphTest, DriverWithoutVideoRequestOpensNoStream) {
    ScopedLogCapture log;
    auto bareDriver = std::make_unique<ScriptedDriver>();
    camera_->setApi(bareDriver.get());
    started();
    EXPECT_EQ(stream(), nullptr);
    bool logged = false;
    for (const auto& call : log.calls()) logged |= call.message == "missing getJpeg api";
    EXPECT_TRUE(logged);
    graph_->close();
    graph_.reset();
}

TEST_F(GraphTest, LossWhileReceivingClosesEventsAndOpensEvent100) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    started();
    connect(jpegAt(kT0));
    graph_->raiseUserEvent(kEventUser);
    AutoVideoSample picture;
    graph_->getLastPicture(picture);
    ASSERT_TRUE(picture);
    graph_->inputStreamDisconnected(stream());

    CameraStatus status;
    ASSERT_EQ(graph_->getStatus(status), 0);
    EXPECT_EQ(status.videoState, 3);
    EXPECT_EQ(status.videoError, "Connection is lost");
    EXPECT_EQ(status.resolution, "");
    graph_->getLastPicture(picture);
    EXPECT_FALSE(picture);
    EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventUser, kEventUserRestored, kEventDisconnected}));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning) << "reconnecting is the stream's business";

    // Reconnected: receiving again, the error text stays.
    connect(jpegAt(kT0 + 5));
    ASSERT_EQ(graph_->getStatus(status), 0);
    EXPECT_EQ(status.videoState, 0);
    EXPECT_EQ(status.videoError, "Connection is lost");
    EXPECT_EQ(status.resolution, "320x240");
    EXPECT_FALSE(graph_->getEventMode().isOpen(kEventDisconnected));
}

TEST_F(GraphTest, LossBeforeTheFirstSampleOnlyChangesTheStatus) {
    started();
    graph_->inputStreamDisconnected(stream());
    CameraStatus status;
    ASSERT_EQ(graph_->getStatus(status), 0);
    EXPECT_EQ(status.videoState, 3);
    EXPECT_EQ(status.videoError, "Connection is lost");
    EXPECT_TRUE(eventTypes().empty());
}

TEST_F(GraphTest, AccessDeniedCountsOnlyWhileOpenedOrReceiving) {
    struct Case {
        const char* name;
        std::function<void(GraphTest&)> reach;
        bool opens106;
    };
    const Case cases[] = {
        {"stream opened (1)", [](GraphTest&) {}, true},
        {"receiving (0)", [](GraphTest& t) { t.connect(jpegAt(kT0)); }, true},
        {"connection lost (3)", [](GraphTest& t) { t.graph_->inputStreamDisconnected(t.stream()); }, false},
        {"already denied (4)", [](GraphTest& t) { t.graph_->inputStreamAccessDenied(t.stream(), 401); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_->rows.clear();
        started();
        c.reach(*this);
        const size_t before = store_->rows.size();
        const bool wasOpen = graph_->getEventMode().isOpen(kEventAccessDenied);
        graph_->inputStreamAccessDenied(stream(), 403);
        CameraStatus status;
        ASSERT_EQ(graph_->getStatus(status), 0);
        if (c.opens106) {
            EXPECT_EQ(status.videoState, 4);
            ASSERT_EQ(store_->rows.size(), before + 1);
            EXPECT_EQ(store_->rows.back().type, kEventAccessDenied);
        } else {
            EXPECT_EQ(store_->rows.size(), before);
            EXPECT_EQ(graph_->getEventMode().isOpen(kEventAccessDenied), wasOpen);
        }
        graph_->close();
        graph_.reset();
    }
    // Connecting before the stream opened (videoState 2) changes nothing.
    started();
    graph_->clientInitFailed();
    store_->rows.clear();
    graph_->inputStreamAccessDenied(stream(), 403);
    EXPECT_TRUE(store_->rows.empty());
}

// Video passes only in states 3 and 4 and only from the current stream;
// audio passes always. Each kind is numbered on its own.
TEST_F(GraphTest, OnlyTheCurrentStreamAndRunningStatesPassVideo) {
    auto viewer = std::make_shared<RecordingListener>();
    started();
    graph_->addLiveListener(viewer);
    const auto stale = std::make_shared<FakeInputStream>();

    deliver(jpegAt(kT0));          // Starting: dropped
    deliver(audioAt(kT0 + 0.01));  // audio passes
    graph_->inputStreamSample(stale, audioAt(kT0 + 0.02));
    EXPECT_EQ(viewer->samples.size(), 1u);
    EXPECT_EQ(sink_->samples.size() + scheduled_->getBufferedCount(), 1u);

    connect(jpegAt(kT0 + 0.1));
    graph_->inputStreamSample(stale, jpegAt(kT0 + 0.2));
    deliver(jpegAt(kT0 + 0.3));
    deliver(audioAt(kT0 + 0.31));
    ASSERT_EQ(viewer->samples.size(), 4u);
    EXPECT_EQ(sink_->samples.size() + scheduled_->getBufferedCount(), 4u);
    std::vector<uint32_t> numbers;
    for (const auto& s : viewer->samples) numbers.push_back(s->getSn());
    // Video 0 was numbered though dropped; audio counts separately.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 1}));

    // A stream's delegate calls after the graph let go of it change nothing.
    graph_->inputStreamDisconnected(stale);
    CameraStatus status;
    ASSERT_EQ(graph_->getStatus(status), 0);
    EXPECT_EQ(status.videoState, 0);

    // Closed: the graph let go of its stream.
    const auto current = stream();
    graph_->close();
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateClosed);
    graph_->inputStreamSample(current, jpegAt(kT0 + 0.4));
    EXPECT_EQ(viewer->samples.size(), 4u);
}

TEST_F(GraphTest, CodecResolutionAndStatusFromTheSamples) {
    struct Case {
        const char* name;
        bool h264;
        const char* codecParam;
        const char* codec;
        const char* resolution;
    };
    const Case cases[] = {
        {"JPEG", false, "jpeg", "JPEG", "320x240"},
        {"H.264 without analysis", true, "avc1", "H.264", "64x48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_->rows.clear();
        started();
        for (int k = 0; k < 11; ++k) {
            const double t = kT0 + 0.1 * k;
            AutoVideoSample s = c.h264 ? h264At(t, k % 5 == 0) : jpegAt(t);
            if (k == 0) {
                connect(s);
            } else {
                deliver(s);
            }
        }
        EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
        EXPECT_EQ(camera_->getParam(ParamName::VideoCodec, false), c.codecParam);
        CameraStatus status;
        ASSERT_EQ(graph_->getStatus(status), 0);
        EXPECT_EQ(status.codec, c.codec);
        EXPECT_EQ(status.resolution, c.resolution);
        EXPECT_EQ(status.videoState, 0);
        EXPECT_NEAR(status.framerate, 10.0, 0.01);
        EXPECT_GT(status.bitrate, 0);
        AutoVideoSample picture;
        graph_->getLastPicture(picture);
        EXPECT_FALSE(picture) << "no analysis, no picture";
        if (c.h264) {
            EXPECT_TRUE(eventTypes().empty()) << "no event 100 was open: nothing to close";
            settle();
            EXPECT_EQ(detector_->count(), 0u);
        }
        graph_->close();
        graph_.reset();
    }
}

// JPEG pictures reach the analysis at least 0.2 s apart, measured either way.
TEST_F(GraphTest, JpegPicturesReachAnalysisAtTheSpacing) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    started();
    struct Step {
        double offset;
        bool analysed;
    };
    // Away from the exact 0.2 s, which seconds since 2001 cannot hold.
    const Step steps[] = {
        {0.0, true},  {0.1, false}, {0.3, true},  {0.45, false},
        {0.55, true}, {0.25, true}, {0.1, false}, {-0.1, true},
    };
    std::vector<double> expected;
    bool first = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offset);
        AutoVideoSample s = jpegAt(kT0 + step.offset);
        if (first) {
            connect(s);
            first = false;
        } else {
            deliver(s);
        }
        if (step.analysed) {
            expected.push_back(kT0 + step.offset);
            ASSERT_TRUE(runUntil([&] { return detector_->count() == expected.size(); }));
        }
        AutoVideoSample picture;
        graph_->getLastPicture(picture);
        EXPECT_EQ(picture.get(), s.get()) << "every JPEG becomes the last picture";
    }
    settle();
    EXPECT_EQ(detector_->times(), expected);
}

// Key frames are decoded at least 0.3 s apart (or when time went back); the
// decoded pictures go on to the analysis and the first moves the graph on.
TEST_F(GraphTest, H264KeyFramesAreDecodedAtTheSpacing) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    options_.watchdog = kShort;
    started();
    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateNoVideo; }));
    connect(h264At(kT0, true));
    ASSERT_TRUE(graph_->hasTranscoder());
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateWaitingForPicture);
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 1; }));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected, kEventConnected}));
    AutoVideoSample picture;
    graph_->getLastPicture(picture);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture.getIsJpeg());

    struct Step {
        double offset;
        bool key;
        bool decoded;
    };
    const Step steps[] = {
        {0.2, true, false}, {0.31, true, true}, {0.4, false, false},
        {0.5, true, false}, {0.1, true, true},  {5.0, false, false},
    };
    std::vector<double> expected = {kT0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offset);
        deliver(h264At(kT0 + step.offset, step.key));
        if (step.decoded) {
            expected.push_back(kT0 + step.offset);
            ASSERT_TRUE(runUntil([&] { return detector_->count() == expected.size(); }));
        }
    }
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(detector_->times(), expected);
    EXPECT_EQ(sink_->samples.size() + scheduled_->getBufferedCount(), 7u) << "every sample is recorded";
}

// No decoder for an H.264 camera with analysis on: the camera is recorded
// and shown as one without analysis, and the fact logged once.
TEST_F(GraphTest, H264WithoutDecoderIsStillRecordedAndShown) {
    using Codecs::Video::VideoCodecFactory;
    const bool apple = VideoCodecFactory::isAppleH264DecoderEnabled();
    const bool ffmpeg = VideoCodecFactory::isFfmpegH264DecoderEnabled();
    VideoCodecFactory::setAppleH264DecoderEnabled(false);
    VideoCodecFactory::setFfmpegH264DecoderEnabled(false);
    CapturingSink* sink = nullptr;
    auto capture = std::make_shared<CapturingSink>();
    sink = capture.get();
    setLogSink(capture);

    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    auto viewer = std::make_shared<RecordingListener>();
    started();
    graph_->addLiveListener(viewer);
    connect(h264At(kT0, true));
    for (int k = 1; k < 5; ++k) deliver(h264At(kT0 + 0.1 * k, k % 2 == 0));
    setLogSink(nullptr);
    VideoCodecFactory::setAppleH264DecoderEnabled(apple);
    VideoCodecFactory::setFfmpegH264DecoderEnabled(ffmpeg);

    EXPECT_FALSE(graph_->hasTranscoder());
    EXPECT_EQ(viewer->samples.size(), 5u);
    EXPECT_EQ(sink_->samples.size() + scheduled_->getBufferedCount(), 5u);
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_EQ(sink->countContaining("no decoder for analysis"), 1);
    settle();
    EXPECT_EQ(detector_->count(), 0u);
}

// Event 100 closes with the first video sample of the connection that ends
// it, whatever the codec and whether or not anything decodes the pictures.
TEST_F(GraphTest, FirstSampleAfterAnOutageClosesEvent100) {
    struct Case {
        const char* name;
        bool h264;
        bool analysis;
        bool audioFirst;
    };
    const Case cases[] = {
        {"H.264 without analysis", true, false, false},
        {"H.264 without analysis, audio first", true, false, true},
        {"JPEG without analysis", false, false, false},
        {"JPEG with analysis", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_->rows.clear();
        camera_->setParamInt(ParamName::ServerMotionDetection, c.analysis ? 1 : 0);
        options_.watchdog = kShort;
        started();
        const auto sampleAt = [&](double t) { return c.h264 ? h264At(t, true) : jpegAt(t); };

        // No video within the watchdog's time, then the camera answers.
        ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateNoVideo; }));
        if (c.audioFirst) {
            connect(audioAt(kT0));
            EXPECT_TRUE(graph_->getEventMode().isOpen(kEventDisconnected)) << "audio alone is no picture";
            deliver(sampleAt(kT0 + 0.05));
        } else {
            connect(sampleAt(kT0));
        }
        EXPECT_FALSE(graph_->getEventMode().isOpen(kEventDisconnected));
        EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected, kEventConnected}));

        // Lost while receiving, then reconnected: once more, and only once.
        graph_->inputStreamDisconnected(stream());
        EXPECT_TRUE(graph_->getEventMode().isOpen(kEventDisconnected));
        connect(sampleAt(kT0 + 5));
        for (int k = 1; k < 4; ++k) deliver(sampleAt(kT0 + 5 + 0.1 * k));
        EXPECT_FALSE(graph_->getEventMode().isOpen(kEventDisconnected));
        EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected, kEventConnected, kEventDisconnected,
                                                      kEventConnected}));
        graph_->close();
        graph_.reset();
    }
}

// An H.264 camera without analysis holds no decoder: nothing would feed it.
// Analysis switched on while it is connected gets one at the next picture,
// and its key frames are decoded from then on.
TEST_F(GraphTest, H264DecoderOnlyWhileAnalysisIsOn) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 0);
    started();
    connect(h264At(kT0, true));
    deliver(h264At(kT0 + 0.5, true));
    EXPECT_FALSE(graph_->hasTranscoder());
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);

    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    deliver(h264At(kT0 + 1, true));
    EXPECT_TRUE(graph_->hasTranscoder());
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 1; }));
    EXPECT_EQ(detector_->times().at(0), kT0 + 1);

    // A new connection with analysis off again lets it go.
    camera_->setParamInt(ParamName::ServerMotionDetection, 0);
    graph_->inputStreamDisconnected(stream());
    connect(h264At(kT0 + 2, true));
    EXPECT_FALSE(graph_->hasTranscoder());
}

// A connection whose first sample is audio: the first video sample decides
// how the video is handled.
TEST_F(GraphTest, ConnectionOpenedByAudioWaitsForTheFirstVideoSample) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    started();
    connect(audioAt(kT0));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateWaitingForPicture);
    EXPECT_FALSE(graph_->hasTranscoder());
    deliver(h264At(kT0 + 0.05, true));
    EXPECT_TRUE(graph_->hasTranscoder());
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 1; }));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_EQ(detector_->times().at(0), kT0 + 0.05);

    // The same for a JPEG camera after a reconnection.
    graph_->inputStreamDisconnected(stream());
    connect(audioAt(kT0 + 1));
    deliver(jpegAt(kT0 + 1.1));
    EXPECT_FALSE(graph_->hasTranscoder());
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    EXPECT_EQ(store_->rows.back().type, kEventConnected);
}

// Analysis results open and close events and become the overlays of the
// following samples; a detector's overlay is yellow while its event is not
// open. A failed result ends the round.
TEST_F(GraphTest, AnalysisResultsBecomeEventsAndOverlays) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    auto viewer = std::make_shared<RecordingListener>();
    started();
    graph_->addLiveListener(viewer);
    Analytics::Overlay box;
    box.color = Analytics::kMotionOverlayColor;
    box.rects.push_back({0.1f, 0.2f, 0.3f, 0.4f});

    // Motion: event 3000 opens, its overlay keeps its colour.
    detector_->answer(90, box);
    clock_->setWall(Time::fromCFAbsoluteTime(kT0));
    connect(jpegAt(kT0));
    ASSERT_TRUE(runUntil([&] { return graph_->getEventMode().isOpen(kEventMotion); }));
    deliver(jpegAt(kT0 + 0.1));
    ASSERT_EQ(viewer->samples.back()->getOverlays().getItems().size(), 1u);
    EXPECT_EQ(viewer->samples.back()->getOverlays().getItems()[0].color, Analytics::kMotionOverlayColor);
    ASSERT_EQ(store_->rows.back().type, kEventMotion);
    ASSERT_TRUE(store_->rows.back().overlay.has_value());

    // Still within the hold time: open, same colour.
    detector_->answer(10, box);
    clock_->setWall(Time::fromCFAbsoluteTime(kT0 + 2));
    deliver(jpegAt(kT0 + 2));
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 2; }));
    settle();
    EXPECT_TRUE(graph_->getEventMode().isOpen(kEventMotion));
    deliver(jpegAt(kT0 + 2.1));
    EXPECT_EQ(viewer->samples.back()->getOverlays().getItems().at(0).color, Analytics::kMotionOverlayColor);

    // Past the hold time: closed, and the overlay turns yellow.
    clock_->setWall(Time::fromCFAbsoluteTime(kT0 + 6));
    deliver(jpegAt(kT0 + 6));
    ASSERT_TRUE(runUntil([&] { return !graph_->getEventMode().isOpen(kEventMotion); }));
    settle();
    deliver(jpegAt(kT0 + 6.1));
    ASSERT_EQ(viewer->samples.back()->getOverlays().getItems().size(), 1u);
    EXPECT_EQ(viewer->samples.back()->getOverlays().getItems()[0].color, 0xFFFF00u);
    EXPECT_EQ(store_->rows.back().type, kEventMotionRestored);

    // Nothing drawn: no overlay.
    detector_->answer(0);
    deliver(jpegAt(kT0 + 7));
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 4; }));
    settle();
    deliver(jpegAt(kT0 + 7.1));
    EXPECT_TRUE(viewer->samples.back()->getOverlays().getItems().empty());

    // A failing detector's result is discarded: the overlays and the open
    // event stay as the last good result left them.
    detector_->answer(90, box);
    deliver(jpegAt(kT0 + 8));
    ASSERT_TRUE(runUntil([&] { return graph_->getEventMode().isOpen(kEventMotion); }));
    detector_->answer(0, {}, -5);
    clock_->setWall(Time::fromCFAbsoluteTime(kT0 + 20));
    deliver(jpegAt(kT0 + 20));
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 6; }));
    settle();
    deliver(jpegAt(kT0 + 20.1));
    ASSERT_EQ(viewer->samples.back()->getOverlays().getItems().size(), 1u);
    EXPECT_EQ(viewer->samples.back()->getOverlays().getItems()[0].color, Analytics::kMotionOverlayColor);
    EXPECT_TRUE(graph_->getEventMode().isOpen(kEventMotion));
}

TEST_F(GraphTest, ListenersAddedOrRemovedDuringACallCountFromTheNextSample) {
    started();
    auto first = std::make_shared<RecordingListener>();
    auto second = std::make_shared<RecordingListener>();
    auto third = std::make_shared<RecordingListener>();
    graph_->addLiveListener(first);
    graph_->addLiveListener(second);
    // The first listener leaves, removes the second and brings a third, all
    // during the same call.
    bool done = false;
    first->onSample = [&](const AutoVideoSample&) {
        if (done) return;
        done = true;
        graph_->removeLiveListener(first);
        graph_->removeLiveListener(second);
        graph_->addLiveListener(third);
    };
    connect(jpegAt(kT0));
    EXPECT_EQ(first->samples.size(), 1u);
    EXPECT_EQ(second->samples.size(), 1u) << "the list of this sample was taken before the calls";
    EXPECT_EQ(third->samples.size(), 0u);
    deliver(jpegAt(kT0 + 0.1));
    EXPECT_EQ(first->samples.size(), 1u);
    EXPECT_EQ(second->samples.size(), 1u);
    EXPECT_EQ(third->samples.size(), 1u);

    // The same listener twice is called twice and removed at once.
    graph_->addLiveListener(third);
    deliver(jpegAt(kT0 + 0.2));
    EXPECT_EQ(third->samples.size(), 3u);
    graph_->removeLiveListener(third);
    deliver(jpegAt(kT0 + 0.3));
    EXPECT_EQ(third->samples.size(), 3u);
}

TEST_F(GraphTest, LiveReaderStartsAtTheRecentSampleBeforeItsTime) {
    started();
    EXPECT_EQ(graph_->getLiveReader(Time::fromCFAbsoluteTime(kT0)), nullptr) << "nothing held yet";
    connect(jpegAt(kT0));
    for (int k = 1; k < 5; ++k) deliver(jpegAt(kT0 + k));
    EXPECT_EQ(graph_->getLiveReader(Time::fromCFAbsoluteTime(kT0 - 1)), nullptr);
    auto reader = graph_->getLiveReader(Time::fromCFAbsoluteTime(kT0 + 2.5));
    ASSERT_NE(reader, nullptr);
    AutoVideoSample s;
    ASSERT_EQ(reader->read(s, 0), 0);
    EXPECT_EQ(s->getTime(), kT0 + 2);
    ASSERT_EQ(reader->read(s, 0), 0);
    EXPECT_EQ(s->getTime(), kT0 + 3);
    graph_->close();
    EXPECT_TRUE(reader->hasFailed()) << "the graph no longer fills the history";
    EXPECT_EQ(graph_->getLiveReader(Time::fromCFAbsoluteTime(kT0 + 2.5)), nullptr);
}

TEST_F(GraphTest, StatusAndPtzNeedTheClient) {
    started();
    CameraStatus status;
    ASSERT_EQ(graph_->getStatus(status), 0);
    EXPECT_EQ(status.videoState, 1);
    EXPECT_EQ(status.initState, 0);
    EXPECT_EQ(graph_->ptzMove(0), CameraClient::kPtzBadCommand);
    graph_->close();
    EXPECT_EQ(graph_->getStatus(status), -1);
    EXPECT_EQ(graph_->ptzMove(1), -1);
    EXPECT_EQ(graph_->ptzGotoPreset(1), -1);
    EXPECT_EQ(stream()->closes, 1);
}

// Nothing keeps a closed graph alive: not the client, the stream, the
// timers, the analysis or the transcoder.
TEST_F(GraphTest, ClosedGraphIsReleased) {
    camera_->setParamInt(ParamName::ServerMotionDetection, 1);
    options_.watchdog = std::chrono::milliseconds(10);
    started();
    ASSERT_TRUE(runUntil([&] { return graph_->getState() == Recorder::GraphStateNoVideo; }));
    connect(h264At(kT0, true));
    ASSERT_TRUE(runUntil([&] { return detector_->count() == 1; }));
    deliver(h264At(kT0 + 1, true));
    auto viewer = std::make_shared<RecordingListener>();
    graph_->addLiveListener(viewer);
    // A retry and an idle stop are pending.
    graph_->clientInitFailed();
    camera_->setParamInt(ParamName::Schedule, 2);
    camera_->setParamInt(ParamName::ServerMotionDetection, 0);
    graph_->removeLiveListener(viewer);
    ASSERT_TRUE(graph_->hasTranscoder());

    std::weak_ptr<Graph> weak = graph_;
    const auto lastStream = stream();
    // The stream's parameters name the graph as its delegate: a real stream
    // lets go of it at close.
    lastParams_ = {};
    graph_->close();
    graph_.reset();
    settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(lastStream->closes, 1);
}

// The real input stream from the factory, against a local camera that sends
// three JPEG parts and closes the connection.
TEST_F(GraphTest, RealStreamFromTheFactory) {
    const std::vector<uint8_t> jpeg = QVTest::readBytes(QVTest::dataPath("jpeg/testsrc_320x240_420.jpg"));
    std::string body;
    for (int k = 0; k < 3; ++k) {
        body += "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                "\r\n\r\n" + std::string(jpeg.begin(), jpeg.end()) + "\r\n";
    }
    peer_->respond("/dev/video",
                   "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
                   "Connection: close\r\n\r\n" +
                       body);
    driver_ = std::make_unique<ScriptedDriver>();
    driver_->add(101, "video", 0, Request::ModeStream);
    camera_->setApi(driver_.get());
    options_.createInputStream = nullptr;
    options_.clock = QVLib::makeSystemClock();  // a real stream measures real time
    auto viewer = std::make_shared<RecordingListener>();
    started();
    graph_->addLiveListener(viewer);
    ASSERT_TRUE(runUntil([&] { return viewer->samples.size() >= 3; }));
    EXPECT_EQ(graph_->getState(), Recorder::GraphStateRunning);
    ASSERT_TRUE(runUntil([&] {
        CameraStatus status;
        return graph_->getStatus(status) == 0 && status.videoState == 3;
    }));
    CameraStatus status;
    graph_->getStatus(status);
    EXPECT_EQ(status.videoError, "Connection is lost");
    EXPECT_EQ(status.codec, "JPEG");
    EXPECT_EQ(eventTypes(), (std::vector<int32_t>{kEventDisconnected}));
}

// A graph its owner lets go of without close(), while its client and its
// real stream run, is released all the same: both hold it only weakly, and
// its destructor ends them.
TEST_F(GraphTest, GraphDroppedWithoutCloseIsReleased) {
    const std::vector<uint8_t> jpeg = QVTest::readBytes(QVTest::dataPath("jpeg/testsrc_320x240_420.jpg"));
    const std::string part =
        "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" +
        std::string(jpeg.begin(), jpeg.end()) + "\r\n";
    peer_->respond(
        "/dev/video",
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n" + part + part);
    driver_ = std::make_unique<ScriptedDriver>();
    driver_->add(101, "video", 0, Request::ModeStream);
    camera_->setApi(driver_.get());
    options_.createInputStream = nullptr;
    options_.clock = QVLib::makeSystemClock();  // a real stream measures real time
    auto viewer = std::make_shared<RecordingListener>();
    started();
    graph_->addLiveListener(viewer);
    ASSERT_TRUE(runUntil([&] { return viewer->samples.size() >= 2; }));
    ASSERT_TRUE(graph_->getCameraClient());

    std::weak_ptr<Graph> weak = graph_;
    graph_.reset();
    settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(weak.expired()) << "the client or the stream keeps the graph alive";
}

}  // namespace
}  // namespace QVLib::Testing
