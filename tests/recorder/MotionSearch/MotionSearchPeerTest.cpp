// The motion search over H.264 recordings made by ffmpeg: a box that moves
// for a while on a still background, as ffmpeg's own movie (no absolute
// sample times: the file record's start time places it) and as the same
// stream in two movies of our writer (an event that spans them), a still
// recording, and stopping a search over a long 1080p recording.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "recorder/MotionSearch/MotionSearchTestUtil.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "support/Peers.h"

namespace QVLib::Analytics {
namespace {

namespace fs = std::filesystem;
using Testing::kT0;
using Testing::ticksAt;

constexpr int kSensitivity = 5;

double secondsOf(uint64_t ticks) {
    return Time::toCFAbsoluteTime(ticks) - kT0;
}

class MotionSearchPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(fs::exists("/usr/bin/ffmpeg"), "ffmpeg is not installed");
        ASSERT_FALSE(dir_.path.empty());
    }

    // Encodes `seconds` of a 60 x 60 box on a dark background with libx264
    // (a key frame every `keyint` pictures); the box moves 30 pixels a second
    // from moveFrom to moveTo seconds. The output's extension picks the
    // container (".h264" for a raw stream).
    fs::path encode(const std::string& name, const std::string& size, int fps, int keyint, double seconds,
                    double moveFrom, double moveTo) {
        const fs::path out = dir_.path / name;
        char overlay[160];
        std::snprintf(overlay, sizeof overlay, "overlay=x='20+30*(min(max(t\\,%g)\\,%g)-%g)':y=90", moveFrom,
                      moveTo, moveFrom);
        const std::string graph = "color=c=0x3c3c3c:s=" + size + ":r=" + std::to_string(fps) +
                                  "[bg];color=c=white:s=60x60:r=" + std::to_string(fps) + "[box];[bg][box]" +
                                  overlay;
        const std::string params = "keyint=" + std::to_string(keyint) +
                                   ":min-keyint=" + std::to_string(keyint) + ":scenecut=0:bframes=0";
        const auto result =
            QVTest::runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex", graph,
                                "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p", "-x264-params", params, out.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return out;
    }

    // The pictures of a raw stream from `from` to `to` seconds (fps a
    // second, counted from 0) written as one movie of ours.
    RecordedFile ourMovie(const QVTest::H264Stream& stream, int fps, int from, int to,
                          const std::string& name) {
        std::vector<AutoVideoSample> samples;
        for (int k = from * fps; k < to * fps && k < static_cast<int>(stream.accessUnits.size()); ++k) {
            const auto& au = stream.accessUnits[k];
            AutoVideoSample s =
                Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
            EXPECT_TRUE(s);
            s->setTime(kT0 + static_cast<double>(k) / fps);
            samples.push_back(s);
        }
        EXPECT_TRUE(Testing::writeMovie(dir_.path / name, samples));
        return Testing::recordOf(dir_.path / name, from, to);
    }

    Testing::TempFolder dir_;
};

// One event from the first moved key frame to the first still one more than
// 4 s after the last moved one, however the recording was written.
TEST_F(MotionSearchPeer, FindsTheMovingBoxInFfmpegRecordings) {
    const fs::path mov = encode("box.mov", "320x240", 10, 5, 30, 8, 16);
    const fs::path raw = encode("box.h264", "320x240", 10, 5, 30, 8, 16);
    const QVTest::H264Stream stream = QVTest::parseAnnexB(QVTest::readBytes(raw));
    ASSERT_TRUE(stream.mediaType);

    struct Case {
        const char* name;
        RecordedFileList files;
    };
    const Case cases[] = {
        {"ffmpeg's movie", {Testing::recordOf(mov, 0, 30)}},
        {"two movies of ours", {ourMovie(stream, 10, 0, 12, "a.mov"), ourMovie(stream, 10, 12, 30, "b.mov")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSearchThread search(c.files, Time(ticksAt(0)), Time(ticksAt(30)), 0, {}, kSensitivity, {});
        ASSERT_TRUE(Testing::waitCompleted(search));
        const EventList events = search.getEvents();
        ASSERT_EQ(events.size(), 1u);
        // Key frames every 0.5 s: motion is first seen at 8.5 s and last at
        // 16 s, so the event closes at 20.5 s.
        EXPECT_NEAR(secondsOf(events[0].startTime), 8.5, 0.05);
        EXPECT_NEAR(secondsOf(events[0].endTime), 20.5, 0.05);
        ASSERT_TRUE(events[0].image);
        EXPECT_EQ(events[0].image->getHeight(), 120);
        EXPECT_NEAR(secondsOf(search.getStatus().current.getTicks()), 29.5, 0.05);
    }

    // A box that moves until the recording ends: its event ends at the last
    // key frame.
    const fs::path untilEnd = encode("until-end.mov", "320x240", 10, 5, 20, 8, 20);
    {
        MotionSearchThread search({Testing::recordOf(untilEnd, 0, 20)}, Time(ticksAt(0)), Time(ticksAt(20)),
                                  0, {}, kSensitivity, {});
        ASSERT_TRUE(Testing::waitCompleted(search));
        const EventList events = search.getEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NEAR(secondsOf(events[0].startTime), 8.5, 0.05);
        EXPECT_NEAR(secondsOf(events[0].endTime), 19.5, 0.05);
    }

    const fs::path still = encode("still.mov", "320x240", 10, 5, 20, 100, 100);
    MotionSearchThread search({Testing::recordOf(still, 0, 20)}, Time(ticksAt(0)), Time(ticksAt(20)), 0, {},
                              kSensitivity, {});
    ASSERT_TRUE(Testing::waitCompleted(search));
    EXPECT_TRUE(search.getEvents().empty());
}

// Destroying a search in the middle of a long 1080p file returns after the
// key frame being decoded, not at the end of the file.
TEST_F(MotionSearchPeer, DestructionDuringALongFileIsPrompt) {
    const fs::path mov = encode("long.mov", "1920x1080", 4, 1, 60, 0, 60);
    auto search = std::make_unique<MotionSearchThread>(RecordedFileList{Testing::recordOf(mov, 0, 60)},
                                                       Time(ticksAt(0)), Time(ticksAt(60)), 0, Polygons{},
                                                       kSensitivity, ScheduleTest{});
    ASSERT_TRUE(Testing::waitFor([&] { return search->getStatus().current.getTicks() >= ticksAt(2); }));
    EXPECT_FALSE(search->getStatus().completed);
    const auto before = std::chrono::steady_clock::now();
    search.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    // One 1080p key frame takes some tens of milliseconds; the bound leaves
    // room for a loaded machine, where the idle-class thread waits its turn.
    EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace QVLib::Analytics
