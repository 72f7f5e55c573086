// The motion search over movies written by our own writer: what it finds in
// moving and still recordings, how areas, sensitivity, picture spacing and
// schedules limit it, events that span files, files it must skip, and
// stopping it part-way. A scripted detector pins the event rules exactly;
// the real detector shows the search finds real motion.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "recorder/Database/CatalogueFixture.h"
#include "recorder/MotionSearch/MotionSearch.h"
#include "recorder/MotionSearch/MotionSearchTestUtil.h"
#include "recorder/Database/DBPath.h"
#include "support/LogCapture.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Analytics {
namespace {

namespace fs = std::filesystem;
using Testing::boxMovie;
using Testing::boxMoving;
using Testing::kT0;
using Testing::ScriptedDetector;
using Testing::ticksAt;
using Testing::waitCompleted;

double secondsOf(uint64_t ticks) {
    return Time::toCFAbsoluteTime(ticks) - kT0;
}

// Sensitivity for the real detector in these tests.
constexpr int kSensitivity = 5;

class MotionSearchTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }

    // A search whose detector is the scripted one.
    std::unique_ptr<MotionSearchThread> scripted(RecordedFileList files, int sensitivity,
                                                 ScheduleTest schedule = {}) {
        return std::make_unique<MotionSearchThread>(std::move(files), Time(ticksAt(0)), Time(ticksAt(1000)),
                                                    7, Polygons{}, sensitivity, std::move(schedule),
                                                    [this](const Polygons&) { return detector_; });
    }
    // Small pictures at the given times (the scripted detector ignores them).
    RecordedFile timedMovie(const std::string& name, const std::vector<double>& times) {
        std::vector<AutoVideoSample> pictures;
        for (double t : times) {
            AutoVideoSample s = Testing::boxPicture(64, 48, -1, 0);
            s->setTime(kT0 + t);
            pictures.push_back(s);
        }
        EXPECT_TRUE(Testing::writeMovie(dir_.path / name, pictures));
        return Testing::recordOf(dir_.path / name, times.front(), times.back() + 1);
    }
    static std::vector<double> every(double from, double to, double step) {
        std::vector<double> out;
        for (double t = from; t < to - 1e-9; t += step) out.push_back(t);
        return out;
    }

    Testing::TempFolder dir_;
    std::shared_ptr<ScriptedDetector> detector_;
};

// A box that stands, moves from 10 s to 16 s and stands again: one event
// from the first moved picture to the first still picture more than 4 s after
// the last moved one, with a picture of at most 120 lines.
TEST_F(MotionSearchTest, FindsTheMovingPartOfARecording) {
    const RecordedFile file = boxMovie(dir_.path / "a.mov", 0, 30, 2, boxMoving(10, 16));
    MotionSearchThread search({file}, Time(ticksAt(0)), Time(ticksAt(40)), 0, {}, kSensitivity, {});
    ASSERT_TRUE(waitCompleted(search));

    const EventList events = search.getEvents();
    ASSERT_EQ(events.size(), 1u);
    const EventRecord& e = events[0];
    EXPECT_NEAR(secondsOf(e.startTime), 10.5, 0.01);
    EXPECT_NEAR(secondsOf(e.endTime), 20.5, 0.01);
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.type, 3000);
    EXPECT_EQ(e.device, 0);
    ASSERT_FALSE(e.rects.empty());
    // The rectangle lies around the box's path (x from 20 to 320, y 90 to
    // 150 of 240, counted upward).
    EXPECT_GE(e.rects[0].x, 0.0f);
    EXPECT_LE(e.rects[0].x, 0.4f);
    EXPECT_GT(e.rects[0].y + e.rects[0].h, 0.375f);
    EXPECT_LT(e.rects[0].y, 0.625f);
    ASSERT_TRUE(e.image);
    EXPECT_TRUE(e.image.getIsJpeg());
    EXPECT_EQ(e.image->getWidth(), 160);
    EXPECT_EQ(e.image->getHeight(), 120);

    EXPECT_EQ(search.getImage(0).get(), e.image.get());
    EXPECT_FALSE(search.getImage(1));
    const MotionSearchStatus status = search.getStatus();
    EXPECT_EQ(status.eventCount, 1u);
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.first.getTicks(), ticksAt(0));
    EXPECT_EQ(status.current.getTicks(), ticksAt(29.5));
    EXPECT_EQ(status.last, status.current);
}

// Nothing moves, or nothing was recorded: the search completes without
// events; without files the last time becomes the start.
TEST_F(MotionSearchTest, StillRecordingsAndEmptyRangesGiveNoEvents) {
    {
        const RecordedFile still = boxMovie(dir_.path / "still.mov", 0, 20, 2, [](double) { return 100; });
        MotionSearchThread search({still}, Time(ticksAt(0)), Time(ticksAt(40)), 0, {}, kSensitivity, {});
        ASSERT_TRUE(waitCompleted(search));
        EXPECT_TRUE(search.getEvents().empty());
        EXPECT_EQ(search.getStatus().current.getTicks(), ticksAt(19.5));
    }
    {
        MotionSearchThread search({}, Time(ticksAt(5)), Time(ticksAt(40)), 0, {}, kSensitivity, {});
        ASSERT_TRUE(waitCompleted(search));
        const MotionSearchStatus status = search.getStatus();
        EXPECT_EQ(status.eventCount, 0u);
        EXPECT_EQ(status.first.getTicks(), ticksAt(5));
        EXPECT_EQ(status.last.getTicks(), ticksAt(5));
    }
}

// Motion areas limit the search to what moves inside them.
TEST_F(MotionSearchTest, AreasRestrictTheSearch) {
    const RecordedFile file = boxMovie(dir_.path / "a.mov", 0, 24, 2, boxMoving(4, 10));
    struct Case {
        const char* name;
        Polygons areas;
        size_t events;
    };
    // Polygon points count downward from the top; the box runs across the
    // middle band (y 90 to 150 of 240).
    const Case cases[] = {
        {"whole picture", {}, 1},
        {"middle band", {{{0, 0.3f}, {1, 0.3f}, {1, 0.7f}, {0, 0.7f}}}, 1},
        {"top strip only", {{{0, 0}, {1, 0}, {1, 0.25f}, {0, 0.25f}}}, 0},
        {"bottom strip only", {{{0, 0.75f}, {1, 0.75f}, {1, 1}, {0, 1}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSearchThread search({file}, Time(ticksAt(0)), Time(ticksAt(30)), 0, c.areas, kSensitivity, {});
        ASSERT_TRUE(waitCompleted(search));
        EXPECT_EQ(search.getEvents().size(), c.events);
    }
}

// Pictures closer than 0.3 s to the last analysed one are passed over, and
// only a level above the sensitivity opens an event.
TEST_F(MotionSearchTest, PictureSpacingAndSensitivity) {
    {
        detector_ = std::make_shared<ScriptedDetector>([](double) { return 0; });
        // Spacing counts from the last analysed picture, not the last seen.
        auto search = scripted({timedMovie("spacing.mov", {0, 0.2, 0.4, 0.69, 0.75})}, 10);
        ASSERT_TRUE(waitCompleted(*search));
        const std::vector<double> times = detector_->times();
        ASSERT_EQ(times.size(), 3u);
        EXPECT_NEAR(times[0], 0.0, 1e-3);
        EXPECT_NEAR(times[1], 0.4, 1e-3);
        EXPECT_NEAR(times[2], 0.75, 1e-3);
    }
    struct Case {
        int level;
        size_t events;
    };
    for (const Case c : {Case{20, 0}, Case{21, 1}}) {
        SCOPED_TRACE(c.level);
        detector_ =
            std::make_shared<ScriptedDetector>([&](double t) { return t >= 10 && t <= 20 ? c.level : 0; });
        auto search = scripted({timedMovie("level.mov", every(0, 30, 0.5))}, 20);
        ASSERT_TRUE(waitCompleted(*search));
        const EventList events = search->getEvents();
        ASSERT_EQ(events.size(), c.events);
        if (c.events == 0) continue;
        EXPECT_NEAR(secondsOf(events[0].startTime), 10.0, 1e-3);
        EXPECT_NEAR(secondsOf(events[0].endTime), 24.5, 1e-3);
        ASSERT_EQ(events[0].rects.size(), 1u);
        EXPECT_FLOAT_EQ(events[0].rects[0].x, 0.25f);
    }
}

// An event opened in one file closes in the next; one still open when the
// files run out ends at the last picture analysed (motion that lasts to the
// end of the range is found too). Status times follow the files.
TEST_F(MotionSearchTest, EventsSpanFilesAndOneOpenAtTheEndEndsAtTheLastPicture) {
    detector_ =
        std::make_shared<ScriptedDetector>([](double t) { return (t >= 8 && t < 12) || t >= 40 ? 50 : 0; });
    const RecordedFile first = timedMovie("1.mov", every(0, 10, 1));
    const RecordedFile second = timedMovie("2.mov", every(10, 20, 1));
    const RecordedFile third = timedMovie("3.mov", every(40, 45, 1));
    auto search = scripted({first, second, third}, 10);
    ASSERT_TRUE(waitCompleted(*search));
    const EventList events = search->getEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(secondsOf(events[0].startTime), 8.0, 1e-3);
    EXPECT_NEAR(secondsOf(events[0].endTime), 16.0, 1e-3);
    EXPECT_EQ(events[0].id, 1);
    EXPECT_NEAR(secondsOf(events[1].startTime), 40.0, 1e-3);
    EXPECT_NEAR(secondsOf(events[1].endTime), 44.0, 1e-3);
    EXPECT_EQ(events[1].id, 2);
    // An event's picture is the last analysed one of its first second,
    // turned into a JPEG.
    for (const EventRecord& event : events) {
        ASSERT_TRUE(event.image);
        EXPECT_TRUE(event.image.getIsJpeg());
    }
    EXPECT_EQ(search->getStatus().eventCount, 2u);
    const MotionSearchStatus status = search->getStatus();
    EXPECT_EQ(status.first.getTicks(), ticksAt(0));
    EXPECT_EQ(status.current.getTicks(), ticksAt(44));
    EXPECT_EQ(status.last.getTicks(), ticksAt(44));
    EXPECT_EQ(search->getScheduleId(), 7);
}

// A file whose start and end both lie outside the schedule is skipped even
// when its middle lies inside; in a file that is searched, only the
// pictures inside the schedule are analysed.
TEST_F(MotionSearchTest, ScheduleSkipsFilesAndPictures) {
    detector_ = std::make_shared<ScriptedDetector>([](double) { return 0; });
    const RecordedFile outside = timedMovie("outside.mov", every(0, 10, 1));  // 0 .. 10 s
    const RecordedFile inside = timedMovie("inside.mov", every(20, 30, 1));   // 20 .. 30 s
    // Accepts [4, 6) and [20, 25).
    const ScheduleTest schedule = [](Time t) {
        const double s = secondsOf(t.getTicks());
        return (s >= 4 && s < 6) || (s >= 20 && s < 25);
    };
    auto search = scripted({outside, inside}, 10, schedule);
    ASSERT_TRUE(waitCompleted(*search));
    const std::vector<double> times = detector_->times();
    EXPECT_EQ(times, (std::vector<double>{20, 21, 22, 23, 24}));
}

// Files that are missing, not movies, or cut inside their index are logged
// with their paths and skipped; the search goes on with the next file.
TEST_F(MotionSearchTest, UnreadableFilesAreSkippedAndLogged) {
    Testing::ScopedLogCapture log;
    const RecordedFile good = boxMovie(dir_.path / "good.mov", 30, 50, 2, boxMoving(34, 40));
    const RecordedFile missing = Testing::recordOf(dir_.path / "missing.mov", 0, 10);
    const RecordedFile garbage = Testing::recordOf(dir_.path / "garbage.mov", 10, 20);
    {
        std::ofstream out(garbage.path, std::ios::binary);
        out << std::string(5000, 'x');
    }
    // The writer puts the index first: cutting the file inside it leaves a
    // movie without a readable index.
    const RecordedFile cut = Testing::recordOf(dir_.path / "cut.mov", 20, 30);
    fs::copy_file(good.path, cut.path);
    fs::resize_file(cut.path, 200);

    MotionSearchThread search({missing, garbage, cut, good}, Time(ticksAt(0)), Time(ticksAt(60)), 0, {},
                              kSensitivity, {});
    ASSERT_TRUE(waitCompleted(search));
    EXPECT_EQ(search.getEvents().size(), 1u);
    const MotionSearchStatus status = search.getStatus();
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.first.getTicks(), ticksAt(30));
    std::string all;
    for (const Testing::LoggedCall& c : log.calls()) all += c.message + " / " + c.comment + "\n";
    // Errors only: a slow run also notes a file that took long to search.
    auto linesNaming = [&](const std::string& path) {
        int n = 0;
        for (const Testing::LoggedCall& c : log.calls())
            n += c.message.rfind("slow(", 0) != 0 && (c.message + c.comment).find(path) != std::string::npos;
        return n;
    };
    for (const RecordedFile* f : {&missing, &garbage, &cut}) EXPECT_EQ(linesNaming(f->path), 1) << all;
    EXPECT_EQ(linesNaming(good.path), 0) << all;
}

// Destroying a search waits for the key frame it is analysing and takes no
// further one.
TEST_F(MotionSearchTest, DestructionStopsAfterTheCurrentPicture) {
    detector_ = std::make_shared<ScriptedDetector>([](double) { return 0; });
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false, released = false;
    detector_->onPicture = [&](double t) {
        if (t < 3) return;
        std::unique_lock<std::mutex> lock(mutex);
        blocked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    auto search = scripted({timedMovie("long.mov", every(0, 60, 0.5))}, 10);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return blocked; }));
    }
    EXPECT_EQ(search->getStatus().current.getTicks(), ticksAt(3));
    auto destroyed = std::async(std::launch::async, [&] { search.reset(); });
    // The destructor waits for the picture being analysed ...
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // ... and then returns without another one.
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(detector_->times(), (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5, 3}));
}

// The search thread runs in the idle scheduling class, or at the lowest nice
// value where the system refuses that class.
TEST_F(MotionSearchTest, RunsAtTheLowestPriority) {
    detector_ = std::make_shared<ScriptedDetector>([](double) { return 0; });
    std::atomic<int> policy{-1}, nice{0};
    detector_->onPicture = [&](double) {
        policy = sched_getscheduler(0);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    };
    auto search = std::make_unique<MotionSearchThread>(
        RecordedFileList{timedMovie("p.mov", {0, 1})}, Time(ticksAt(0)), Time(ticksAt(10)), 0, Polygons{}, 10,
        ScheduleTest{}, [this](const Polygons&) { return detector_; });
    ASSERT_TRUE(waitCompleted(*search));
    EXPECT_TRUE(policy == SCHED_IDLE || nice == 19) << policy << " " << nice;
    // The owner's thread keeps its own scheduling.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

// The search made for a camera reads that camera's files of the range from
// the recorded-files table, oldest first.
class MotionSearchCatalogueTest : public Testing::CatalogueTest {};

TEST_F(MotionSearchCatalogueTest, SearchesTheCamerasFilesOfTheRange) {
    createCatalogue();
    const std::string location = (root_ / "rec").string();
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), location, ""), 0);
    int pathKey = 0;
    std::string mapping;
    ASSERT_EQ(DBPath::findPath(QVTest::testCatalogue(), location, pathKey, mapping), 0);

    RecFileDB files(QVTest::testCatalogue());
    // Moving boxes in each file: camera 3 at 100 s and 200 s (the second
    // outside the range), camera 4 at 100 s.
    auto add = [&](int camera, double from) {
        const std::string path = RecFileDB::makeFileName(location, camera, ticksAt(from));
        RecordedFile f = boxMovie(path, from, from + 20, 2, boxMoving(from + 4, from + 8));
        f.channelKey = camera;
        f.pathKey = pathKey;
        ASSERT_EQ(files.insertFile(f), 0);
    };
    add(3, 100);
    add(3, 200);
    add(4, 100);
    add(3, 60);

    MotionSearch search(QVTest::testCatalogue(), 3, Time(ticksAt(90)), Time(ticksAt(150)), 0, {},
                        kSensitivity, {});
    ASSERT_TRUE(Testing::waitFor([&] { return search.getStatus().completed; }));
    const EventList events = search.getEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(secondsOf(events[0].startTime), 104.5, 0.01);
    EXPECT_EQ(search.getStatus().first.getTicks(), ticksAt(100));
    EXPECT_TRUE(search.getImage(0));
}

}  // namespace
}  // namespace QVLib::Analytics
