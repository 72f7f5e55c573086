#include "recorder/Recorder/Operations/Media/MediaOperations.h"

#include <sys/mount.h>

#include <climits>
#include <map>
#include <set>

#include "QVLib/Event/EventRecord.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {
namespace {

using Recorder::MediaOperations;
namespace CRUD = Recorder::CRUD;
namespace fs = std::filesystem;

constexpr double kT0 = 800000000.0;  // seconds since 2001
constexpr int kDoor = kCamera;       // configured, running
constexpr int kYard = 4;             // configured, without a graph
constexpr int kGone = 7;             // not configured (removed)

uint64_t ticksAt(double secondsAfterT0) {
    return Time(kT0 + secondsAfterT0).getTicks();
}

// A reader the fake graph hands out.
struct FakeReader final : Recorder::Storage::IPullFileReader {
    int32_t read(AutoVideoSample&, double) override { return -1; }
    void close() override {}
    bool hasFailed() const override { return true; }
    MediaTypePtr getMediaType() const override { return MediaTypePtr(); }
};

// Records what the media operations ask of a camera's graph.
struct FakeGraph {
    int getLastPicture(AutoVideoSample& out) const {
        out = lastPicture;
        return 0;
    }
    int addLiveListener(const Recorder::ILiveVideoDelegatePtr& l) {
        listeners.push_back(l);
        return 0;
    }
    int removeLiveListener(const Recorder::ILiveVideoDelegatePtr& l) {
        std::erase(listeners, l);
        return 0;
    }
    std::shared_ptr<FakeReader> getLiveReader(Time start) const {
        readerAsked = start.getTicks();
        return reader;
    }
    int raiseUserEvent(int type) {
        raised.push_back(type);
        return 0;
    }

    AutoVideoSample lastPicture;
    std::vector<Recorder::ILiveVideoDelegatePtr> listeners;
    std::shared_ptr<FakeReader> reader;
    mutable uint64_t readerAsked = 0;
    std::vector<int> raised;
};

struct Collector final : Recorder::ILiveVideoDelegate {
    void onLiveSample(const AutoVideoSample& sample) override { times.push_back(sample->getTime() - kT0); }
    void onEOS() override { ++ends; }
    std::vector<double> times;
    int ends = 0;
};

class MediaOperationsTest : public RecordingsTest {
  protected:
    void SetUp() override {
        RecordingsTest::SetUp();
        root_ = Container::create();
        Container* cameras = root_->getNamedChild(ContainerType::Cameras);
        cameras->setParamInt(ParamName::Id, kGone);  // the collection's id counter
        addCamera(cameras, kDoor, "Door");
        addCamera(cameras, kYard, "Yard");
        Container* schedules = root_->getNamedChild(ContainerType::Schedules);
        Container* always = schedules->createChild();
        always->setParamInt(ParamName::Id, 1);
        always->setParam(ParamName::Schedule, std::string(168, '1'));
        Container* broken = schedules->createChild();
        broken->setParamInt(ParamName::Id, 2);
        broken->setParam(ParamName::Schedule, std::string(167, '1'));

        graph_ = std::make_shared<FakeGraph>();
        folders_ = std::make_shared<Recorder::VideoFolderManager>(
            QVTest::testCatalogue(), AutoContainer(cameras), nullptr, "app", storage_.string(),
            Recorder::VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        MediaOperations::Hooks hooks;
        hooks.root = [this] { return root_.get(); };
        hooks.liveSource = [this](int id) -> std::shared_ptr<Recorder::ILiveSource> {
            return id == kDoor ? Recorder::makeLiveSource(graph_) : nullptr;
        };
        hooks.folders = [this] { return folders_; };
        ops_ = std::make_unique<MediaOperations>(QVTest::testCatalogue(), hooks);
    }
    void TearDown() override {
        ops_.reset();
        folders_.reset();
        RecordingsTest::TearDown();
    }
    static void addCamera(Container* cameras, int id, const char* name) {
        Container* camera = cameras->createChild();
        camera->setParamInt(ParamName::Id, id);
        camera->setParam(ParamName::Name, name);
    }
    int event(int camera, double secondsAfterT0, int type,
              std::optional<std::string> overlay = std::nullopt) {
        int id = 0;
        EXPECT_EQ(
            QVTest::testCatalogue().events().insertEvent(camera, ticksAt(secondsAfterT0), type, overlay, id),
            0);
        return id;
    }
    struct Listed {
        int id;
        int type;
        double start;  // seconds after kT0
        double end;    // seconds after kT0; 0 when unset
        bool operator==(const Listed&) const = default;
    };
    static std::vector<Listed> listed(const std::vector<EventRecord>& events) {
        std::vector<Listed> out;
        for (const auto& e : events)
            out.push_back({e.id, e.type, Time::toCFAbsoluteTime(e.startTime) - kT0,
                           e.endTime ? Time::toCFAbsoluteTime(e.endTime) - kT0 : 0});
        return out;
    }
    static std::vector<int> ids(const std::vector<EventRecord>& events) {
        std::vector<int> out;
        for (const auto& e : events) out.push_back(e.id);
        return out;
    }

    AutoContainer root_;
    std::shared_ptr<FakeGraph> graph_;
    std::shared_ptr<Recorder::VideoFolderManager> folders_;
    std::unique_ptr<MediaOperations> ops_;
};

// Every live operation reaches the camera's graph, and answers its own
// value for a configured camera without a graph and for an unknown id.
TEST_F(MediaOperationsTest, LiveOperationsNeedTheCamerasGraph) {
    auto listener = std::make_shared<Collector>();
    for (int camera : {kYard, kGone, 0, -1}) {
        SCOPED_TRACE(camera);
        AutoVideoSample picture;
        EXPECT_EQ(ops_->getLiveImage(camera, picture, 0, 0, 0, 0.f), -1);
        EXPECT_EQ(ops_->addLiveListener(camera, listener), -1);
        EXPECT_EQ(ops_->removeLiveListener(camera, listener), -1);
        EXPECT_EQ(ops_->raiseCameraEvent(camera, 200), -1);
        EXPECT_EQ(ops_->getLiveOutputReader(camera, Time(ticksAt(0))), nullptr);
    }
    EXPECT_TRUE(graph_->listeners.empty());
    EXPECT_TRUE(graph_->raised.empty());

    // Before a picture reached analysis: 0 and an empty holder.
    AutoVideoSample picture = jpegAt(kT0);
    EXPECT_EQ(ops_->getLiveImage(kDoor, picture, 640, 480, 80, 1.f), 0);
    EXPECT_FALSE(picture);
    graph_->lastPicture = jpegAt(kT0 + 5);
    EXPECT_EQ(ops_->getLiveImage(kDoor, picture, 0, 0, 0, 0.f), 0);
    EXPECT_EQ(picture.get(), graph_->lastPicture.get());

    EXPECT_EQ(ops_->addLiveListener(kDoor, listener), 0);
    ASSERT_EQ(graph_->listeners.size(), 1u);
    EXPECT_EQ(graph_->listeners[0], listener);
    EXPECT_EQ(ops_->removeLiveListener(kDoor, listener), 0);
    EXPECT_TRUE(graph_->listeners.empty());

    EXPECT_EQ(ops_->raiseCameraEvent(kDoor, 200), 0);
    EXPECT_EQ(ops_->raiseCameraEvent(kDoor, 201), 0);
    EXPECT_EQ(graph_->raised, (std::vector<int>{200, 201}));

    // No recent sample at the time: null; otherwise the graph's reader.
    EXPECT_EQ(ops_->getLiveOutputReader(kDoor, Time(ticksAt(3))), nullptr);
    EXPECT_EQ(graph_->readerAsked, ticksAt(3));
    graph_->reader = std::make_shared<FakeReader>();
    EXPECT_EQ(ops_->getLiveOutputReader(kDoor, Time(ticksAt(3))), graph_->reader);
}

// Recorded stretches of files written by our writer: files at most 30 s
// apart join; a range without files gives -1 and leaves the list alone.
TEST_F(MediaOperationsTest, RecordedSegmentsAndOldestRecording) {
    const RecordedFile f1 = record(jpegRun(kT0, 5));        // 0..4
    const RecordedFile f2 = record(jpegRun(kT0 + 20, 5));   // 20..24: within 30 s of the first
    const RecordedFile f3 = record(jpegRun(kT0 + 100, 3));  // 100..102: a stretch of its own
    const RecordedFile yard = record(jpegRun(kT0 + 50, 2), kYard);

    struct Case {
        const char* name;
        int camera;
        double from, to;
        int result;
        std::vector<CRUD::RecordedInterval> segments;
    };
    const std::vector<Case> cases = {
        {"whole day", kDoor, -1000, 1000, 0, {{f1.startTime, f2.endTime}, {f3.startTime, f3.endTime}}},
        {"first stretch only", kDoor, 1, 30, 0, {{f1.startTime, f2.endTime}}},
        {"between the stretches", kDoor, 30, 90, -1, {}},
        {"other camera", kYard, -1000, 1000, 0, {{yard.startTime, yard.endTime}}},
        {"unknown camera", kGone, -1000, 1000, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CRUD::RecordedInterval> out{{1, 2}};  // kept: the list is appended to
        EXPECT_EQ(ops_->getRecordedSegments(c.camera, Time(ticksAt(c.from)), Time(ticksAt(c.to)), out),
                  c.result);
        std::vector<CRUD::RecordedInterval> expected{{1, 2}};
        expected.insert(expected.end(), c.segments.begin(), c.segments.end());
        EXPECT_EQ(out, expected);
    }

    CRUD::RecordedInterval oldest{};
    EXPECT_EQ(ops_->getOldestRecording(kDoor, oldest), 0);
    EXPECT_EQ(oldest, (CRUD::RecordedInterval{f1.startTime, f1.endTime}));
    EXPECT_EQ(ops_->getOldestRecording(kGone, oldest), -1);
}

// Recorded video goes to the listener across files, then the end.
TEST_F(MediaOperationsTest, ReadsRecordedVideoIntoTheListener) {
    record(jpegRun(kT0, 3));
    record(jpegRun(kT0 + 10, 3));
    auto collector = std::make_shared<Collector>();
    ops_->readRecordedVideo(collector, kDoor, Time(ticksAt(1)), Time(ticksAt(11)));
    EXPECT_EQ(collector->times, (std::vector<double>{1, 2, 10, 11}));
    EXPECT_EQ(collector->ends, 1);

    ops_->readRecordedVideo(nullptr, kDoor, Time(ticksAt(1)), Time(ticksAt(11)));
    EXPECT_TRUE(log_->contains("no sink"));
}

// Only files wholly inside the range go, each with its row; files reaching
// outside it and other cameras' files stay, with their rows. The camera's
// events of the range go too.
TEST_F(MediaOperationsTest, DeletesOnlyFilesWhollyInsideTheRange) {
    const RecordedFile before = record(jpegRun(kT0, 3));        // 0..2: starts before the range
    const RecordedFile inside1 = record(jpegRun(kT0 + 10, 3));  // 10..12
    const RecordedFile inside2 = record(jpegRun(kT0 + 20, 3));  // 20..22
    const RecordedFile after = record(jpegRun(kT0 + 29, 3));    // 29..31: ends after the range
    const RecordedFile other = record(jpegRun(kT0 + 15, 3), kYard);
    const int eventInside = event(kDoor, 15, 3000);
    const int eventOutside = event(kDoor, 35, 3000);
    const int eventOther = event(kYard, 15, 3000);

    EXPECT_EQ(ops_->deleteRecordings(kDoor, Time(ticksAt(1)), Time(ticksAt(30))), 0);

    for (const auto* gone : {&inside1, &inside2}) EXPECT_FALSE(fs::exists(gone->path)) << gone->path;
    for (const auto* kept : {&before, &after, &other}) EXPECT_TRUE(fs::exists(kept->path)) << kept->path;
    RecordedFileList rows;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(rows, 0);
    std::set<uint64_t> rowIds;
    for (const auto& r : rows) rowIds.insert(r.id);
    EXPECT_EQ(rowIds, (std::set<uint64_t>{before.id, after.id, other.id}));

    std::vector<EventRecord> events;
    EXPECT_EQ(ops_->getEventsFromId(1, 100, false, events), 0);
    EXPECT_EQ(ids(events), (std::vector<int>{eventOutside, eventOther}));
    (void)eventInside;
}

// A file the disk refuses to delete keeps its row: nothing on the disk is
// left out of the catalogue.
TEST_F(MediaOperationsTest, FileThatCannotBeDeletedKeepsItsRow) {
    TmpfsMount disk(movies_, 16u << 20);
    if (!disk.ok()) QV_SKIP_OR_FAIL(disk.reason());
    const RecordedFile kept = record(jpegRun(kT0 + 10, 3));
    ASSERT_EQ(::mount("tmpfs", movies_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);

    EXPECT_EQ(ops_->deleteRecordings(kDoor, Time(ticksAt(0)), Time(ticksAt(100))), 0);
    EXPECT_TRUE(fs::exists(kept.path));
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_TRUE(log_->contains("cannot delete the file"));
}

TEST_F(MediaOperationsTest, DeletingWithoutFolderManagerFails) {
    MediaOperations::Hooks hooks;
    hooks.root = [this] { return root_.get(); };
    MediaOperations bare(QVTest::testCatalogue(), hooks);
    record(jpegRun(kT0, 2));
    EXPECT_EQ(bare.deleteRecordings(kDoor, Time(ticksAt(-10)), Time(ticksAt(10))),
              MediaOperations::kNoFolderManager);
    EXPECT_EQ(rowCount(), 1u);
}

TEST_F(MediaOperationsTest, ScheduleTesterOfAScheduleId) {
    auto always = ops_->getScheduleTester(1);
    ASSERT_NE(always, nullptr);
    EXPECT_EQ(always->getSchedule(), std::string(168, '1'));
    EXPECT_EQ(ops_->getScheduleTester(2), nullptr);  // 167 characters: refused, logged
    EXPECT_EQ(ops_->getScheduleTester(9), nullptr);
    EXPECT_EQ(ops_->getScheduleTester(kGone), nullptr);  // the collection's own Id is no schedule
}

TEST_F(MediaOperationsTest, CameraNames) {
    EXPECT_EQ(ops_->getCameraName(kDoor), "Door");
    EXPECT_EQ(ops_->getCameraName(kYard), "Yard");
    // The Cameras collection keeps its id counter (7) in its own Id; that is
    // no camera.
    EXPECT_EQ(ops_->getCameraName(kGone), "unknown");
    Container* cameras = root_->findNamedChild(ContainerType::Cameras);
    cameras->removeChild(cameras->getChild(1));  // Yard removed
    EXPECT_EQ(ops_->getCameraName(kYard), "unknown");
}

// The camera's events of a range: first, newest or all, in ascending time;
// a closing event ends the opening one before it.
TEST_F(MediaOperationsTest, CameraEventsOfARange) {
    const int a = event(kDoor, 10, 3000);
    const int closeA = event(kDoor, 12, 3001);
    const int b = event(kDoor, 20, 2000);
    const int c = event(kDoor, 30, 3000);
    const int d = event(kDoor, 40, 200);
    const int e = event(kDoor, 50, 3002);
    event(kYard, 25, 3000);
    event(kDoor, 60, 3000);  // at the end of the range: left out

    struct Case {
        const char* name;
        int count;
        std::vector<Listed> events;
    };
    const std::vector<Case> cases = {
        {"all",
         0,
         {{a, 3000, 10, 12}, {b, 2000, 20, 0}, {c, 3000, 30, 0}, {d, 200, 40, 0}, {e, 3002, 50, 0}}},
        {"first two", 2, {{a, 3000, 10, 12}}},  // the second row is A's close, which merges
        {"first three", 3, {{a, 3000, 10, 12}, {b, 2000, 20, 0}}},
        {"newest five",
         -5,
         {{closeA, 3001, 12, 0}, {b, 2000, 20, 0}, {c, 3000, 30, 0}, {d, 200, 40, 0}, {e, 3002, 50, 0}}},
        {"newest two", -2, {{d, 200, 40, 0}, {e, 3002, 50, 0}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<EventRecord> out;
        EXPECT_EQ(ops_->getCameraEvents(kDoor, Time(ticksAt(10)), Time(ticksAt(60)), k.count, false, out), 0);
        EXPECT_EQ(listed(out), k.events);
    }
    // With count -5 the close of A is one of the five newest rows, without
    // its opening event: it ends nothing and is listed as it is.
}

// The list from an id keeps every row as it is: closes listed, end times
// unset. Rows of cameras no longer configured are left out, the first row
// as well, but for a camera's removal, which tells clients that it went.
TEST_F(MediaOperationsTest, EventsFromAnId) {
    const int gone = event(kGone, 5, 3000);
    const int open = event(kDoor, 10, 3000);
    const int close = event(kDoor, 12, 3001);
    const int yard = event(kYard, 13, 3000);
    const int gone2 = event(kGone, 14, 3000);
    const int last = event(kDoor, 15, 200);
    const int removal = event(kGone, 16, kEventCameraRemoved);
    (void)gone2;

    struct Case {
        const char* name;
        int firstId, count;
        std::vector<Listed> events;
    };
    const std::vector<Case> cases = {
        {"from the first id",
         gone,
         100,
         {{open, 3000, 10, 0},
          {close, 3001, 12, 0},
          {yard, 3000, 13, 0},
          {last, 200, 15, 0},
          {removal, kEventCameraRemoved, 16, 0}}},
        {"at most three rows", gone, 3, {{open, 3000, 10, 0}, {close, 3001, 12, 0}}},
        {"from the close on", close, 2, {{close, 3001, 12, 0}, {yard, 3000, 13, 0}}},
        {"newest three", -3, 0, {{last, 200, 15, 0}, {removal, kEventCameraRemoved, 16, 0}}},
        {"count 0", open, 0, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<EventRecord> out;
        EXPECT_EQ(ops_->getEventsFromId(k.firstId, k.count, false, out), 0);
        EXPECT_EQ(listed(out), k.events);
    }
}

// Rectangles are read only when asked for; an unreadable overlay leaves the
// event listed without them.
TEST_F(MediaOperationsTest, EventRectanglesOnRequest) {
    EventRecord withRect;
    withRect.addRect({0.1f, 0.2f, 0.3f, 0.4f});
    const int good = event(kDoor, 10, 3000, withRect.rectsToText());
    const int bad = event(kDoor, 11, 3000, std::string("{not json"));
    const int none = event(kDoor, 12, 3000);

    for (bool rects : {false, true}) {
        SCOPED_TRACE(rects);
        std::vector<EventRecord> fromId;
        std::vector<EventRecord> ofCamera;
        EXPECT_EQ(ops_->getEventsFromId(good, 10, rects, fromId), 0);
        EXPECT_EQ(ops_->getCameraEvents(kDoor, Time(ticksAt(0)), Time(ticksAt(100)), 0, rects, ofCamera), 0);
        for (const auto* list : {&fromId, &ofCamera}) {
            ASSERT_EQ(ids(*list), (std::vector<int>{good, bad, none}));
            EXPECT_EQ((*list)[0].rects.size(), rects ? 1u : 0u);
            if (rects) {
                EXPECT_FLOAT_EQ((*list)[0].rects[0].x, 0.1f);
                EXPECT_FLOAT_EQ((*list)[0].rects[0].h, 0.4f);
            }
            EXPECT_TRUE((*list)[1].rects.empty());
            EXPECT_TRUE((*list)[2].rects.empty());
        }
    }
    EXPECT_TRUE(log_->contains("unreadable event rectangles"));
}

// However large the count, one request gives at most 10,000 events, also
// where the table (not the cache) answers a negative count.
TEST_F(MediaOperationsTest, EventCountsAreBounded) {
    constexpr int kTotal = MediaOperations::kMaxEventsPerRequest + 5;
    {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        ASSERT_EQ(db.exec("BEGIN;"), 0);
        for (int i = 0; i < kTotal; ++i) event(kDoor, i * 0.01, 3000);
        ASSERT_EQ(db.exec("COMMIT;"), 0);
    }
    const Time from(ticksAt(-1));
    const Time to(ticksAt(1000));
    struct Case {
        const char* name;
        std::function<int(std::vector<EventRecord>&)> call;
        int firstId;
        int lastId;
    };
    const int max = MediaOperations::kMaxEventsPerRequest;
    const std::vector<Case> cases = {
        {"camera, all", [&](auto& out) { return ops_->getCameraEvents(kDoor, from, to, 0, false, out); }, 1,
         max},
        {"camera, first",
         [&](auto& out) { return ops_->getCameraEvents(kDoor, from, to, INT_MAX, false, out); }, 1, max},
        {"camera, newest",
         [&](auto& out) { return ops_->getCameraEvents(kDoor, from, to, INT_MIN, false, out); },
         kTotal - max + 1, kTotal},
        {"from id", [&](auto& out) { return ops_->getEventsFromId(1, INT_MAX, false, out); }, 1, max},
        {"newest", [&](auto& out) { return ops_->getEventsFromId(INT_MIN, 0, false, out); }, kTotal - max + 1,
         kTotal},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<EventRecord> out;
        EXPECT_EQ(k.call(out), 0);
        ASSERT_EQ(out.size(), static_cast<size_t>(max));
        EXPECT_EQ(out.front().id, k.firstId);
        EXPECT_EQ(out.back().id, k.lastId);
    }

    // The table answers once the cache holds none of the ids asked for.
    QVTest::testCatalogue().events().keepCachedCameras({});
    std::vector<EventRecord> out;
    EXPECT_EQ(ops_->getEventsFromId(3, -2, false, out), 0);
    EXPECT_EQ(ids(out), (std::vector<int>{3, 4}));
    out.clear();
    EXPECT_EQ(ops_->getEventsFromId(1, INT_MIN, false, out), 0);
    EXPECT_EQ(out.size(), static_cast<size_t>(max));
}

TEST_F(MediaOperationsTest, EventPicture) {
    const int id = event(kDoor, 10, 3000);
    AutoVideoSample stored = jpegAt(kT0 + 10);
    ASSERT_EQ(QVTest::testCatalogue().events().saveImage(id, stored.get()), 0);
    AutoVideoSample out;
    EXPECT_EQ(ops_->getEventImage(id, out), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getSize(), stored->getSize());

    AutoVideoSample missing;
    EXPECT_LT(ops_->getEventImage(id + 1, missing), 0);
    EXPECT_FALSE(missing);
}

TEST(MediaOperationsHooks, RootGetterIsRequired) {
    EXPECT_THROW(MediaOperations(QVTest::testCatalogue(), MediaOperations::Hooks{}), std::invalid_argument);
}

}  // namespace
}  // namespace QVLib::Testing
