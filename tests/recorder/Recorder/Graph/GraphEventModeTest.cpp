#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "QVLib/Container/ParamName.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "recorder/Recorder/Graph/GraphEventMode.h"
#include "recorder/Recorder/OutputStreams/OutputStreamTestSupport.h"
#include "recorder/Recorder/RecorderTestSupport.h"

namespace QVLib::Recorder {
namespace {

using Network::OutputStreams::ScheduledOutputStream;

const std::string kModesAllOn(168, '1');
// Wednesday 2026-03-11 12:00:00 UTC in seconds since 2001.
const double kBase = *cfAbsoluteTimeFrom3339("2026-03-11T12:00:00Z");

Time sec(double s) {
    return Time::fromCFAbsoluteTime(kBase + s);
}

AutoVideoSample pictureAt(double s) {
    const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    AutoVideoSample p = VideoSample::create(jpeg, 4, VideoSample::kJpeg, nullptr, 8, 8);
    p->setTime(kBase + s);
    return p;
}

class GraphEventModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        manager_->setEventStore(store_);
        EventProcessor::Settings settings;
        settings.emailSchedule = ScheduleTester::create(kModesAllOn);
        settings.pushSchedule = ScheduleTester::create(kModesAllOn);
        processor_ = EventProcessor::create(notifiers_, nullptr, settings);
        AutoContainer camera = Container::create();
        camera->setParamInt(ParamName::Id, 4);
        output_ = ScheduledOutputStream::create(1, 1, ScheduleTester::create(kModesAllOn),
                                                ScheduleTester::create(kModesAllOn), sink_);
        clock_->setWall(sec(0));
        mode_ = std::make_unique<GraphEventMode>(manager_, processor_, camera, output_, clock_);
        mode_->registerGraphTypes();
        log_ = Testing::LogCapture::install();
    }
    void TearDown() override { setLogSink(nullptr); }

    void raise(int32_t type, double s) { mode_->raise(type, pictureAt(s), {}); }
    void restore(int32_t restoreType, double s) { mode_->restore(restoreType, sec(s)); }

    std::shared_ptr<EventManager> manager_ = std::make_shared<EventManager>();
    std::shared_ptr<Testing::MemoryEventStore> store_ = std::make_shared<Testing::MemoryEventStore>();
    std::shared_ptr<Testing::RecordingNotifiers> notifiers_ = std::make_shared<Testing::RecordingNotifiers>();
    std::shared_ptr<EventProcessor> processor_;
    std::shared_ptr<Testing::SampleSink> sink_ = std::make_shared<Testing::SampleSink>();
    std::shared_ptr<ScheduledOutputStream> output_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<GraphEventMode> mode_;
    std::shared_ptr<Testing::LogCapture> log_;
    Testing::ScopedZone zone_{"UTC"};
};

TEST_F(GraphEventModeTest, MotionEndsFourSecondsAfterItsLastActiveResult) {
    for (int s = 10; s <= 15; ++s) raise(kEventMotion, s);
    EXPECT_TRUE(mode_->isOpen(kEventMotion));
    EXPECT_TRUE(output_->isEventOn());
    for (double s : {16.0, 17.0, 18.0, 19.0}) {
        clock_->setWall(sec(s));
        mode_->endAfterHold(kEventMotionRestored, clock_->now());
        EXPECT_TRUE(mode_->isOpen(kEventMotion)) << s;
    }
    clock_->setWall(sec(19.5));
    mode_->endAfterHold(kEventMotionRestored, clock_->now());
    EXPECT_FALSE(mode_->isOpen(kEventMotion));
    EXPECT_FALSE(output_->isEventOn());

    ASSERT_EQ(store_->types(), (std::vector<int32_t>{kEventMotion, kEventMotionRestored}));
    EXPECT_EQ(store_->rows[0].startTicks, sec(10).getTicks());
    EXPECT_EQ(store_->rows[1].startTicks, sec(19.5).getTicks());
    EXPECT_EQ(store_->rows[0].device, 4);
    // The processor heard of both; only the opening was pushed.
    ASSERT_EQ(notifiers_->pushes.size(), 1u);
    EXPECT_EQ(notifiers_->pushes[0].eventId, store_->rows[0].id);
}

// Recording follows the recording types only: on with the first of them,
// off with the last; lost connections and refused logins never switch it.
TEST_F(GraphEventModeTest, EventRecordingFollowsTheRecordingTypesOnly) {
    struct Step {
        bool raise;
        int32_t type;  // the opening type
        bool recordingAfter;
    };
    const std::vector<std::vector<Step>> scripts = {
        // A face ends while motion goes on: recording stays on until motion ends.
        {{true, kEventMotion, true},
         {true, kEventFace, true},
         {false, kEventFace, true},
         {false, kEventMotion, false}},
        // No video, then motion: motion is recorded.
        {{true, kEventDisconnected, false},
         {true, kEventMotion, true},
         {false, kEventDisconnected, true},
         {false, kEventMotion, false}},
        // A refused login stays open; later motion still switches recording.
        {{true, kEventAccessDenied, false},
         {true, kEventMotion, true},
         {false, kEventMotion, false},
         {true, kEventMotion, true},
         {false, kEventMotion, false},
         {true, kEventUser, true},
         {false, kEventUser, false}},
    };
    for (size_t k = 0; k < scripts.size(); ++k) {
        SCOPED_TRACE(k);
        SetUp();
        double s = 1;
        for (const Step& step : scripts[k]) {
            if (step.raise) {
                raise(step.type, s);
            } else {
                restore(step.type + 1, s);
            }
            EXPECT_EQ(output_->isEventOn(), step.recordingAfter)
                << step.type << (step.raise ? " up" : " down");
            s += 1;
        }
    }
}

TEST_F(GraphEventModeTest, CloseAllClosesEveryOpenTypeAndFlushes) {
    raise(kEventMotion, 1);
    raise(kEventAccessDenied, 2);
    raise(kEventMotion, 3);  // open already: no second record
    clock_->setWall(sec(5));
    mode_->closeAll(sec(5));
    EXPECT_EQ(store_->types(), (std::vector<int32_t>{kEventMotion, kEventAccessDenied, kEventMotionRestored,
                                                     kEventAccessRestored}));
    EXPECT_FALSE(output_->isEventOn());
    EXPECT_EQ(sink_->flushes, 1);
    EXPECT_FALSE(mode_->isOpen(kEventMotion));
    EXPECT_FALSE(mode_->isOpen(kEventAccessDenied));
}

TEST_F(GraphEventModeTest, ClosedAndUnknownTypesWriteNothing) {
    restore(kEventConnected, 1);  // 100 is closed
    EXPECT_TRUE(store_->rows.empty());
    raise(2000, 1);  // not registered here
    mode_->endAfterHold(2001, sec(9));
    EXPECT_FALSE(mode_->isOpen(2000));
    EXPECT_TRUE(store_->rows.empty());
    EXPECT_TRUE(log_->contains("unregistered event type + 2000"));

    // An odd type through raiseOrRestore closes at the clock's time.
    mode_->raiseOrRestore(kEventDisconnected, AutoVideoSample(), {});
    clock_->setWall(sec(7));
    mode_->raiseOrRestore(kEventConnected, AutoVideoSample(), {});
    ASSERT_EQ(store_->types(), (std::vector<int32_t>{kEventDisconnected, kEventConnected}));
    EXPECT_EQ(store_->rows[0].startTicks, sec(0).getTicks());  // no picture: the clock
    EXPECT_EQ(store_->rows[1].startTicks, sec(7).getTicks());
}

TEST_F(GraphEventModeTest, RecordsCarryTheOverlayRectanglesAndRefuseOldTimes) {
    Analytics::Overlay overlay;
    overlay.rects.push_back({0.1f, 0.2f, 0.3f, 0.4f});
    mode_->raise(kEventMotion, pictureAt(1), overlay);
    ASSERT_EQ(store_->rows.size(), 1u);
    ASSERT_TRUE(store_->rows[0].overlay.has_value());
    EXPECT_NE(store_->rows[0].overlay->find("0.1000"), std::string::npos);

    // A time before 2012 is a fault upstream: logged, nothing stored.
    AutoVideoSample old = pictureAt(0);
    old->setTime(100.0);
    mode_->raise(kEventFace, old, {});
    EXPECT_EQ(store_->rows.size(), 1u);
    EXPECT_TRUE(log_->contains("event time before 2012"));
}

// An open event keeps its opening picture until it closes: a decoded one as
// a JPEG of it, anything else as it came; the record stored at the opening
// still gets the picture itself.
TEST_F(GraphEventModeTest, AnOpenEventKeepsItsDecodedPictureAsJpeg) {
    const int width = 320, height = 240;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = 90;
        }
    AutoVideoSample decoded =
        VideoSample::create(rgb.data(), rgb.size(), VideoSample::kRgb24, nullptr, width, height);
    decoded->setTime(kBase + 3);
    AutoVideoSample jpeg = pictureAt(4);
    const auto kept = [&](int32_t type) {
        for (const EventTypeEntry& e : mode_->getEntries())
            if (e.type == type) return e.sample;
        return AutoVideoSample();
    };

    mode_->raise(kEventMotion, decoded, {});
    mode_->raise(kEventUser, jpeg, {});
    const AutoVideoSample keptMotion = kept(kEventMotion);
    ASSERT_TRUE(keptMotion);
    EXPECT_EQ(keptMotion->getType(), VideoSample::kJpeg);
    EXPECT_EQ(keptMotion->getWidth(), width);
    EXPECT_EQ(keptMotion->getHeight(), height);
    EXPECT_EQ(keptMotion->getTime(), decoded->getTime());
    EXPECT_LT(keptMotion->getSize(), rgb.size() / 10);
    // It is the picture: decoded again, every pixel is near the original.
    AutoVideoSample back;
    ASSERT_EQ(Codecs::Video::VideoCodecFactory::decodeOnce(keptMotion.get(), &back), 0);
    ASSERT_TRUE(back);
    // (The one-off decoder gives half the size.)
    ASSERT_EQ(back->getType(), VideoSample::kBgra32);
    const int backWidth = back->getWidth(), backHeight = back->getHeight();
    ASSERT_EQ(backWidth * 2, width);
    ASSERT_EQ(backHeight * 2, height);
    ASSERT_EQ(back->getSize(), static_cast<uint64_t>(backWidth) * backHeight * 4);
    int worst = 0;
    for (int y = 0; y < backHeight; ++y)
        for (int x = 0; x < backWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const int got = back->getData()[(static_cast<size_t>(y) * backWidth + x) * 4 + 2 - c];
                const int was = rgb[(static_cast<size_t>(2 * y) * width + 2 * x) * 3 + c];
                worst = std::max(worst, std::abs(got - was));
            }
    EXPECT_LE(worst, 24);
    EXPECT_EQ(kept(kEventUser).get(), jpeg.get());
    ASSERT_EQ(store_->rows.size(), 2u);

    restore(kEventMotionRestored, 9);
    restore(kEventUserRestored, 9);
    EXPECT_FALSE(kept(kEventMotion));
    EXPECT_FALSE(kept(kEventUser));
}

}  // namespace
}  // namespace QVLib::Recorder
