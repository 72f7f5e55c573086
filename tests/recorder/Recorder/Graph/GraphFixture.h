// The recording graph's fixture: a scripted driver and camera, input streams
// the test drives by hand, an events table in memory, a scheduled output
// stream over a sample sink, and an analytics group whose detector records
// what it was given and answers as the test says.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "media/Analytics/Group/Group.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Recorder/Graph/CameraClientTestSupport.h"
#include "recorder/Recorder/Graph/Graph.h"
#include "recorder/Recorder/Graph/GraphTestSupport.h"
#include "recorder/Recorder/OutputStreams/OutputStreamTestSupport.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "support/Wait.h"

namespace QVLib::Testing {

constexpr double kT0 = 800000000.0;  // 2026-05-08, seconds since 2001

// An input stream driven by the test: it only counts what the graph asks of
// it; the test calls the graph's delegate operations with it.
class FakeInputStream : public Network::InputStreams::IInputStream,
                        public std::enable_shared_from_this<FakeInputStream> {
  public:
    int start() override {
        ++starts;
        return 0;
    }
    int stop() override {
        ++stops;
        return 0;
    }
    Network::InputStreams::InputStreamState getState() override {
        return Network::InputStreams::InputStreamStateConnecting;
    }
    void close() override { ++closes; }
    int starts = 0;
    int stops = 0;
    int closes = 0;
};

// A detector that records the times of the pictures it analysed and answers
// with the level and overlay the test set. Runs on the worker's thread.
class ScriptedDetector : public Analytics::IDetector {
  public:
    std::string getName() override { return "scripted"; }
    int process(const VideoSample* sample, Analytics::DetectorResult* result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(sample->getTime());
        types_.push_back(sample->getType());
        result->level = level_;
        result->overlay = overlay_;
        return code_;
    }
    void reset() override {}

    void answer(int level, Analytics::Overlay overlay = {}, int code = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        level_ = level;
        overlay_ = std::move(overlay);
        code_ = code;
    }
    std::vector<double> times() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }
    std::vector<int32_t> types() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return types_;
    }
    size_t count() const { return times().size(); }

  private:
    mutable std::mutex mutex_;
    std::vector<double> times_;
    std::vector<int32_t> types_;
    int level_ = 0;
    Analytics::Overlay overlay_;
    int code_ = 0;
};

// A listener that keeps what it was given; onSample, when set, runs inside
// the call.
class RecordingListener : public Recorder::ILiveVideoDelegate {
  public:
    void onLiveSample(const AutoVideoSample& sample) override {
        samples.push_back(sample);
        if (onSample) onSample(sample);
    }
    void onEOS() override {}
    std::vector<AutoVideoSample> samples;
    std::function<void(const AutoVideoSample&)> onSample;
};

inline AutoVideoSample audioAt(double t) {
    return QVTest::audioSample(160, t);
}

class GraphTest : public ::testing::Test {
  public:
    void SetUp() override {
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        peer_ = std::make_unique<ScriptedHttpCamera>(*io_);
        driver_ = std::make_unique<ScriptedDriver>();
        driver_->add(101, "video");
        camera_ = Container::create();
        camera_->setApi(driver_.get());
        camera_->setParamInt(ParamName::Id, 7);
        camera_->setParam(ParamName::Name, "Gate");
        camera_->setParam(ParamName::Address, "127.0.0.1");
        camera_->setParamInt(ParamName::Port, peer_->port());
        camera_->setParam(ParamName::Protocol, "http");
        camera_->setParamInt(ParamName::ServerMotionDetection, 0);
        camera_->setParamInt(ParamName::Schedule, 1);
        sink_ = std::make_shared<SampleSink>();
        const std::string allOn(168, '1');
        scheduled_ = Network::OutputStreams::ScheduledOutputStream::create(
            1, 1, ScheduleTester::create(allOn), ScheduleTester::create(allOn), sink_);
        manager_ = std::make_shared<Recorder::EventManager>();
        store_ = std::make_shared<MemoryEventStore>();
        manager_->setEventStore(store_);
        notifiers_ = std::make_shared<RecordingNotifiers>();
        Recorder::EventProcessor::Settings settings;
        settings.emailSchedule = ScheduleTester::create(allOn);
        settings.pushSchedule = ScheduleTester::create(allOn);
        processor_ = Recorder::EventProcessor::create(notifiers_, notifiers_, settings);
        clock_ = std::make_shared<ManualClock>(Time::fromCFAbsoluteTime(kT0));
        detector_ = std::make_shared<ScriptedDetector>();

        // Timers that do not fire unless a test shortens them.
        options_.watchdog = std::chrono::hours(1);
        options_.initRetry = std::chrono::hours(1);
        options_.idleStop = std::chrono::hours(1);
        options_.clock = clock_;
        options_.streams = std::make_shared<Network::InputStreams::InputStreamFactory>(loaders_);
        options_.createInputStream = [this](Network::InputStreams::InitStreamParams& params) {
            lastParams_ = params;
            auto stream = std::make_shared<FakeInputStream>();
            streams_.push_back(stream);
            return stream;
        };
        options_.createGroup = [this](const Container*) {
            auto group = std::make_shared<Analytics::Group>();
            group->addDetector(kEventMotion, 50, detector_);
            return group;
        };
    }
    void TearDown() override {
        if (graph_) graph_->close();
        graph_.reset();
        peer_.reset();
        QVTest::drain(*io_, std::chrono::milliseconds(200));
    }

    Recorder::GraphPtr make() {
        graph_ = std::make_shared<Recorder::Graph>(io_, manager_, processor_, camera_, scheduled_, options_);
        return graph_;
    }
    // Made and started: without start-up requests the stream opens at once.
    Recorder::Graph& started() {
        make()->start();
        return *graph_;
    }
    std::shared_ptr<FakeInputStream> stream() const { return streams_.empty() ? nullptr : streams_.back(); }
    // The current stream connects with its first sample, which is then
    // delivered as the stream does.
    void connect(const AutoVideoSample& first) {
        graph_->inputStreamConnected(stream(), first);
        if (first) graph_->inputStreamSample(stream(), first);
    }
    void deliver(const AutoVideoSample& sample) { graph_->inputStreamSample(stream(), sample); }
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return QVTest::runUntil(*io_, condition, limit);
    }
    // Runs the context a little, so that anything still due shows.
    void settle(std::chrono::milliseconds span = std::chrono::milliseconds(100)) {
        QVTest::runUntil(
            *io_, [] { return false; }, span);
    }
    std::vector<int32_t> eventTypes() const { return store_->types(); }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::unique_ptr<ScriptedHttpCamera> peer_;
    std::unique_ptr<ScriptedDriver> driver_;
    AutoContainer camera_;
    std::shared_ptr<SampleSink> sink_;
    std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> scheduled_;
    std::shared_ptr<Recorder::EventManager> manager_;
    std::shared_ptr<MemoryEventStore> store_;
    std::shared_ptr<RecordingNotifiers> notifiers_;
    std::shared_ptr<Recorder::EventProcessor> processor_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<ScriptedDetector> detector_;
    Recorder::GraphOptions options_;
    Network::InputStreams::InitStreamParams lastParams_;
    std::vector<std::shared_ptr<FakeInputStream>> streams_;
    Recorder::GraphPtr graph_;
};

}  // namespace QVLib::Testing
