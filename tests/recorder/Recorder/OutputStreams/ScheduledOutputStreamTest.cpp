#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "recorder/Recorder/OutputStreams/OutputStreamTestSupport.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/RecorderTestSupport.h"

namespace QVLib::Network::OutputStreams {
namespace {

using Testing::SampleSink;

const std::string kAllOn(168, '1');
const std::string kAllOff(168, '0');

// A schedule with only the given hours on.
std::string hoursOn(std::initializer_list<int> indexes) {
    std::string s = kAllOff;
    for (int i : indexes) s[static_cast<size_t>(i)] = '1';
    return s;
}

// Seconds since 2001 of an RFC 3339 time.
double at(const char* text) {
    return *cfAbsoluteTimeFrom3339(text);
}

AutoVideoSample jpegAt(double t) {
    // Any bytes do: the stream looks only at the type and the time.
    const uint8_t bytes[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    AutoVideoSample s = VideoSample::create(bytes, sizeof bytes, VideoSample::kJpeg, nullptr, 16, 16);
    s->setTime(t);
    return s;
}

AutoVideoSample h264At(double t) {
    const uint8_t bytes[8] = {0, 0, 0, 4, 0x41, 0x9A, 0, 0};
    AutoVideoSample s = VideoSample::create(bytes, sizeof bytes, VideoSample::kH264, nullptr, 16, 16);
    s->setTime(t);
    return s;
}

TEST(ScheduleTesterTest, MalformedSchedulesAreRefusedWithALoggedError) {
    auto log = Testing::LogCapture::install();
    const std::string bad[] = {"", std::string(167, '1'), std::string(169, '1'), std::string(167, '1') + "2",
                               std::string(167, '0') + " "};
    for (const auto& text : bad) EXPECT_EQ(ScheduleTester::create(text), nullptr) << text.size();
    EXPECT_TRUE(log->contains("schedule refused"));
    setLogSink(nullptr);
    ASSERT_NE(ScheduleTester::create(kAllOff), nullptr);
    EXPECT_EQ(ScheduleTester::create(kAllOn)->getSchedule(), kAllOn);
}

// Local hours, with the daylight-saving changes of New York in 2026
// (8 March: 02:00 EST becomes 03:00 EDT; 1 November: 02:00 EDT becomes
// 01:00 EST), and a zone east of UTC.
TEST(ScheduleTesterTest, HoursAreLocalAcrossDaylightSavingChanges) {
    struct Case {
        const char* zone;
        const char* utc;
        int index;
    } cases[] = {
        {"America/New_York", "2026-03-08T05:30:00Z", 0 * 24 + 0},   // Sunday 00:30 EST
        {"America/New_York", "2026-03-08T06:59:59Z", 0 * 24 + 1},   // 01:59:59 EST
        {"America/New_York", "2026-03-08T07:00:00Z", 0 * 24 + 3},   // 03:00 EDT: hour 2 is skipped
        {"America/New_York", "2026-11-01T05:30:00Z", 0 * 24 + 1},   // 01:30 EDT
        {"America/New_York", "2026-11-01T06:30:00Z", 0 * 24 + 1},   // 01:30 EST, the hour again
        {"America/New_York", "2026-11-01T07:30:00Z", 0 * 24 + 2},   // 02:30 EST
        {"America/New_York", "2026-03-09T12:15:00Z", 1 * 24 + 8},   // Monday 08:15 EDT
        {"America/New_York", "2026-03-15T03:59:59Z", 6 * 24 + 23},  // Saturday 23:59:59 EDT
        {"Europe/Berlin", "2026-03-29T00:59:59Z", 0 * 24 + 1},      // Sunday 01:59:59 CET
        {"Europe/Berlin", "2026-03-29T01:00:00Z", 0 * 24 + 3},      // 03:00 CEST
        {"UTC", "2026-03-09T08:00:00Z", 1 * 24 + 8},
    };
    for (const Case& c : cases) {
        Testing::ScopedZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        const Time t = Time::fromCFAbsoluteTime(at(c.utc));
        EXPECT_EQ(ScheduleTester::hourIndex(t), c.index);
        EXPECT_TRUE(ScheduleTester::create(hoursOn({c.index}))->isIn(t));
        std::string allButOne = kAllOn;
        allButOne[static_cast<size_t>(c.index)] = '0';
        EXPECT_FALSE(ScheduleTester::create(allButOne)->isIn(t));
    }
}

class ScheduledStreamTest : public ::testing::Test {
  protected:
    std::shared_ptr<ScheduledOutputStream> make(const std::string& continuous, const std::string& event,
                                                int intervalMs = 1, int eventIntervalMs = 1) {
        auto s =
            ScheduledOutputStream::create(intervalMs, eventIntervalMs, ScheduleTester::create(continuous),
                                          ScheduleTester::create(event), sink_);
        EXPECT_NE(s, nullptr);
        return s;
    }
    // Sample times written, relative to base_.
    std::vector<double> written() const {
        std::vector<double> out;
        for (double t : sink_->times()) out.push_back(std::round((t - base_) * 1000) / 1000);
        return out;
    }
    std::vector<double> range(double from, double to, double step) {
        std::vector<double> out;
        for (double t = from; t <= to + 1e-9; t += step) out.push_back(std::round(t * 1000) / 1000);
        return out;
    }

    Testing::ScopedZone zone_{"UTC"};
    std::shared_ptr<SampleSink> sink_ = std::make_shared<SampleSink>();
    // Wednesday 12:00:00.
    const double base_ = at("2026-03-11T12:00:00Z");
};

TEST_F(ScheduledStreamTest, RefusesIntervalsOfZeroAndMissingParts) {
    auto log = Testing::LogCapture::install();
    EXPECT_EQ(ScheduledOutputStream::create(0, 200, ScheduleTester::create(kAllOn),
                                            ScheduleTester::create(kAllOn), sink_),
              nullptr);
    EXPECT_EQ(ScheduledOutputStream::create(1000, 0, ScheduleTester::create(kAllOn),
                                            ScheduleTester::create(kAllOn), sink_),
              nullptr);
    EXPECT_EQ(ScheduledOutputStream::create(1000, 200, ScheduleTester::create("bad"),
                                            ScheduleTester::create(kAllOn), sink_),
              nullptr);
    EXPECT_TRUE(log->contains("recording frame interval refused"));
    setLogSink(nullptr);
}

// What the continuous schedule records goes on as it comes, whatever the
// event schedule says and however the pictures are spaced: a crash loses
// only what the movie writer has not synced yet.
TEST_F(ScheduledStreamTest, ContinuousRecordingWritesEachSampleAtOnce) {
    struct Case {
        const char* name;
        std::string event;
        bool jpeg;
        double step;  // seconds between the camera's samples
        int intervalMs;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"H.264, events off", kAllOff, false, 0.5, 1, range(0, 9.5, 0.5)},
        {"H.264, events on", kAllOn, false, 0.5, 1, range(0, 9.5, 0.5)},
        {"JPEG 10 a second, one a second kept", kAllOn, true, 0.1, 1000, range(0, 1.9, 1)},
        {"JPEG one a second", kAllOn, true, 1.0, 1000, range(0, 19, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<SampleSink>();
        auto s = make(kAllOn, c.event, c.intervalMs, 200);
        for (int k = 0; k < 20; ++k) {
            const double t = base_ + c.step * k;
            s->addSample(c.jpeg ? jpegAt(t) : h264At(t), false);
            // The newest sample the continuous rule keeps is written: the one
            // just given, or one thinned into its slot before it.
            ASSERT_FALSE(sink_->samples.empty());
            EXPECT_GT(sink_->samples.back()->getTime() + c.intervalMs / 1000.0, t - 1e-6) << k;
        }
        EXPECT_EQ(written(), c.expected);
        EXPECT_EQ(sink_->ticks.back(), base_ + c.step * 19);
        for (bool e : sink_->events) EXPECT_FALSE(e);
    }
}

// A flush (camera closed, service stopping) finds everything the continuous
// schedule records already passed on; what waits only for an event is
// dropped.
TEST_F(ScheduledStreamTest, FlushLeavesNothingOfTheContinuousScheduleBehind) {
    struct Case {
        const char* name;
        std::string continuous;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"continuous on", kAllOn, range(0, 9.5, 0.5)},
        {"continuous off", kAllOff, {}},
    };
    for (const Case& c : cases) {
        sink_ = std::make_shared<SampleSink>();
        auto s = make(c.continuous, kAllOn);
        for (int k = 0; k < 20; ++k) s->addSample(h264At(base_ + 0.5 * k), false);
        EXPECT_EQ(written(), c.expected) << c.name;
        EXPECT_EQ(s->flush(), 0);
        EXPECT_EQ(written(), c.expected) << c.name;
        EXPECT_EQ(s->getBufferedCount(), 0u) << c.name;
        EXPECT_EQ(sink_->flushes, 1) << c.name;
    }
}

TEST_F(ScheduledStreamTest, EventRecordingKeepsThreeSecondsBeforeAndAfter) {
    // Continuous off, events on, event from 12:00:10 to 12:00:20: what lies
    // between 12:00:07 and 12:00:23 (both excluded) is written.
    auto s = make(kAllOff, kAllOn);
    for (int k = 0; k <= 80; ++k) {
        const double t = base_ + 0.5 * k;
        s->addSample(h264At(t), false);
        if (k == 20) {
            s->setEvent(true, Time::fromCFAbsoluteTime(t));
            EXPECT_EQ(sink_->samples.size(), 6u);  // the pre-event buffer at once
        }
        if (k == 40) s->setEvent(false, Time::fromCFAbsoluteTime(t));
    }
    EXPECT_EQ(written(), range(7.5, 22.5, 0.5));
    // Flagged as event samples while the event was on, not in the window after.
    for (size_t k = 0; k < sink_->samples.size(); ++k)
        EXPECT_EQ(sink_->events[k], written()[k] <= 20.0) << written()[k];
    EXPECT_FALSE(s->isEventOn());

    // Repeated switches change nothing.
    s->setEvent(false, Time::fromCFAbsoluteTime(base_ + 41));
    EXPECT_EQ(written().size(), 31u);
}

TEST_F(ScheduledStreamTest, EventScheduleWinsAndHoursOutsideBothAreDropped) {
    // Events recorded only at 12:00-12:59; continuous only at 13:00-13:59
    // (Wednesday: day 3).
    auto s = make(hoursOn({3 * 24 + 13}), hoursOn({3 * 24 + 12}));
    s->setEvent(true, Time::fromCFAbsoluteTime(base_ + 3590));
    for (int k = 0; k < 20; ++k) s->addSample(h264At(base_ + 3590 + k), false);
    s->setEvent(false, Time::fromCFAbsoluteTime(base_ + 3610));
    EXPECT_EQ(written(), range(3590, 3609, 1));
    // 11:59 lies in neither schedule.
    sink_->samples.clear();
    for (int k = 0; k < 10; ++k) s->addSample(h264At(base_ - 60 + k), false);
    s->setEvent(true, Time::fromCFAbsoluteTime(base_ - 50));
    EXPECT_TRUE(sink_->samples.empty());
}

TEST_F(ScheduledStreamTest, JpegIsThinnedToTheIntervalH264Never) {
    // Ten pictures a second; one a second outside events (72 = 1000), five a
    // second during them (73 = 200).
    auto s = make(kAllOn, kAllOn, 1000, 200);
    for (int k = 0; k < 100; ++k) s->addSample(jpegAt(base_ + 0.1 * k), false);
    EXPECT_EQ(written(), range(0, 9, 1));
    const size_t before = sink_->samples.size();
    ASSERT_EQ(before, 10u);
    // What the continuous rule thinned away since its last picture waits for
    // an event: 9.1 .. 9.9 s now pass under the event interval.
    EXPECT_EQ(s->getBufferedCount(), 9u);
    s->setEvent(true, Time::fromCFAbsoluteTime(base_ + 10));
    const std::vector<double> all = written();
    const std::vector<double> during(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(during, (std::vector<double>{9.1, 9.2, 9.4, 9.6, 9.8}));
    for (int k = 100; k < 120; ++k) s->addSample(jpegAt(base_ + 0.1 * k), false);
    EXPECT_EQ(written().size(), before + 5 + 10);

    sink_->samples.clear();
    auto h = make(kAllOn, kAllOn, 1000, 200);
    for (int k = 0; k < 100; ++k) h->addSample(h264At(base_ + 0.1 * k), false);
    EXPECT_EQ(sink_->samples.size(), 100u);
}

// One picture stamped far in the future (an MJPEG camera sets the time in
// its pictures), or the clock set back: recording goes on at once, and the
// pre-event buffer stays at 3 s. A clock set back also closes the movie,
// which cannot go back.
TEST_F(ScheduledStreamTest, TimeGoingBackStartsAfresh) {
    struct Case {
        const char* name;
        double outlier;  // one sample at this time after the first 10 s; 0: none
        double resume;   // where the times go on after that
        int flushes;
        size_t maxBuffered;  // pre-event material when only events record
    };
    const Case cases[] = {
        {"a picture stamped an hour ahead", 3600, 10.1, 1, 31},
        {"the clock set back an hour", 0, -3600, 1, 31},
        // Within the step allowed: the old samples go first, 7 s at most wait.
        {"the clock set back 4 s", 0, 6, 0, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool continuous : {true, false}) {
            SCOPED_TRACE(continuous ? "continuous" : "events only");
            sink_ = std::make_shared<SampleSink>();
            auto s = make(continuous ? kAllOn : kAllOff, kAllOn);
            for (int k = 0; k < 100; ++k) s->addSample(h264At(base_ + 0.1 * k), false);
            if (c.outlier != 0) s->addSample(h264At(base_ + c.outlier), false);
            for (int k = 0; k <= 200; ++k) {
                s->addSample(h264At(base_ + c.resume + 0.1 * k), false);
                ASSERT_LE(s->getBufferedCount(), continuous ? 0u : c.maxBuffered) << k;
            }
            EXPECT_EQ(sink_->flushes, c.flushes);
            EXPECT_EQ(s->getTimeStepsBack(), static_cast<uint64_t>(c.flushes));
            if (!continuous) continue;
            // The newest sample of the new times has gone on.
            ASSERT_FALSE(sink_->samples.empty());
            EXPECT_NEAR(sink_->samples.back()->getTime(), base_ + c.resume + 20, 0.05);
        }
    }
}

// A camera that stamps every sample alike never lets time move on: the
// count and byte bounds drop the oldest pre-event samples as if their time
// had come. What the continuous schedule records is never held.
TEST_F(ScheduledStreamTest, BufferIsBoundedByCountAndBytes) {
    auto s = make(kAllOff, kAllOn);
    const size_t maxSamples = ScheduledOutputStream::Limits{}.maxSamples;
    for (size_t k = 0; k < maxSamples + 500; ++k) s->addSample(h264At(base_), false);
    EXPECT_EQ(s->getBufferedCount(), maxSamples);
    EXPECT_TRUE(sink_->samples.empty());
    EXPECT_EQ(s->getSamplesOverBound(), 500u);
    // An event still finds the newest of them.
    s->setEvent(true, Time::fromCFAbsoluteTime(base_));
    EXPECT_EQ(sink_->samples.size(), maxSamples);

    // Bytes: 100 KiB samples against a bound of 1 MiB.
    sink_ = std::make_shared<SampleSink>();
    ScheduledOutputStream::Limits limits;
    limits.maxBytes = 1 << 20;
    auto b = ScheduledOutputStream::create(1, 1, ScheduleTester::create(kAllOff),
                                           ScheduleTester::create(kAllOn), sink_, limits);
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> bytes(100 << 10, 0);
    for (int k = 0; k < 30; ++k) {
        AutoVideoSample sample =
            VideoSample::create(bytes.data(), bytes.size(), VideoSample::kH264, nullptr, 16, 16);
        sample->setTime(base_);
        b->addSample(sample, false);
    }
    EXPECT_EQ(b->getBufferedCount(), 10u);
    EXPECT_EQ(b->getBufferedBytes(), 10u * bytes.size());
    EXPECT_EQ(b->getSamplesOverBound(), 20u);
    // No event came: a flush drops them.
    EXPECT_EQ(b->flush(), 0);
    EXPECT_TRUE(sink_->samples.empty());
    EXPECT_EQ(b->getBufferedBytes(), 0u);
}

}  // namespace
}  // namespace QVLib::Network::OutputStreams
