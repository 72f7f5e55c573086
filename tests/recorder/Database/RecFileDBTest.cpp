#include <gtest/gtest.h>

#include <stdexcept>

#include "CatalogueFixture.h"
#include "support/LogCapture.h"
#include "QVLib/Util/Time.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib {
namespace {

using Testing::CatalogueTest;

constexpr uint64_t kFileSecond = RecFileDB::kTicksPerSecond;
constexpr uint64_t kDay = RecFileDB::kTicksPerDay;
constexpr uint64_t kDayZero = RecFileDB::kDayZeroTicks;

// Ticks of a UTC time of day on a day number.
uint64_t at(int day, int h, int m, int s) {
    return RecFileDB::ticksOfDayTime(day, h, m, s);
}

TEST(RecordingFolderLayout, FileNames) {
    struct Case {
        std::string folder;
        int camera;
        uint64_t ticks;
        std::string expected;
    };
    const uint64_t march4th2019 = Time::fromDayString("20190304").getTicks();
    const Case cases[] = {
        {"/Volumes/Disk/rec", 3, march4th2019 + (13 * 3600 + 5 * 60 + 9) * kFileSecond,
         "/Volumes/Disk/rec/cam__3/day__20190304/time__13_05_09.mov"},
        {"/a", 12, kDayZero + kDay + 3723 * kFileSecond, "/a/cam__12/day__20110301/time__01_02_03.mov"},
        // No second separator after a folder that ends with one.
        {"/a/", 12, kDayZero + kDay + 3723 * kFileSecond, "/a/cam__12/day__20110301/time__01_02_03.mov"},
        // The last tick of a day stays in that day.
        {"/r", 1, kDayZero + kDay - 1, "/r/cam__1/day__20110228/time__23_59_59.mov"},
        // A clock set before 2011 still gets that day's time of day.
        {"/r", 1, kDayZero - kFileSecond, "/r/cam__1/day__20110227/time__23_59_59.mov"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecFileDB::makeFileName(c.folder, c.camera, c.ticks), c.expected) << c.expected;
    }
}

// A second file of one camera in one second gets "_N" before ".mov"; the
// names parse back to their fields, and nothing else of that look does.
TEST(RecordingFolderLayout, IndexedNamesAndTheirParse) {
    const uint64_t t = kDayZero + kDay + 3723 * kFileSecond + kFileSecond / 2;
    EXPECT_EQ(RecFileDB::makeFileName("/a", 12, t, 0), "/a/cam__12/day__20110301/time__01_02_03.mov");
    EXPECT_EQ(RecFileDB::makeFileName("/a", 12, t, 1), "/a/cam__12/day__20110301/time__01_02_03_1.mov");
    EXPECT_EQ(RecFileDB::makeFileName("/a", 12, t, 999), "/a/cam__12/day__20110301/time__01_02_03_999.mov");

    struct Case {
        const char* name;
        bool parses;
        int h = 0, m = 0, s = 0, index = 0;
    };
    const Case cases[] = {
        {"time__01_02_03.mov", true, 1, 2, 3, 0},
        {"time__23_59_59_1.mov", true, 23, 59, 59, 1},
        {"time__00_00_00_999.mov", true, 0, 0, 0, 999},
        {"time__01_02_03_0.mov", false},
        {"time__01_02_03_01.mov", false},
        {"time__01_02_03_000000000.mov", false},  // the older layout's name
        {"time__01_02_03_1000.mov", false},
        {"time__01_02_03_-1.mov", false},
        {"time__01_02_03_.mov", false},
        {"time__01_02_03_1x.mov", false},
        {"time__24_00_00.mov", false},
        {"time__01_60_00.mov", false},
        {"time__1_02_03.mov", false},
        {"time__01_02_03.mov.unfinished", false},
        {"time__01_02_03.mp4", false},
        {"notes.mov", false},
    };
    for (const Case& c : cases) {
        const auto parsed = RecFileDB::parseMovieName(c.name);
        ASSERT_EQ(parsed.has_value(), c.parses) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->hours, c.h) << c.name;
        EXPECT_EQ(parsed->minutes, c.m) << c.name;
        EXPECT_EQ(parsed->seconds, c.s) << c.name;
        EXPECT_EQ(parsed->nameIndex, c.index) << c.name;
    }
}

TEST(RecordingFolderLayout, DayNumbers) {
    EXPECT_EQ(RecFileDB::dayNumberOf(kDayZero), 0);
    EXPECT_EQ(RecFileDB::dayNumberOf(kDayZero + kDay - 1), 0);
    EXPECT_EQ(RecFileDB::dayNumberOf(kDayZero + kDay), 1);
    EXPECT_EQ(RecFileDB::dayNumberOf(kDayZero - 1), -1);
    EXPECT_EQ(RecFileDB::dayNumberFromText("20110301"), 1);
    EXPECT_EQ(RecFileDB::dayNumberFromText("20110228"), 0);
    EXPECT_EQ(RecFileDB::dayNumberFromText("5"), 5);
    EXPECT_EQ(RecFileDB::dayNumberFromText("2930"), 2930);
    for (const char* bad : {"", "x", "12x", "day__5", "abcdefgh", "2011-3-1"}) {
        EXPECT_THROW(RecFileDB::dayNumberFromText(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(RecFileDB::ticksOfDayTime(1, 1, 2, 3), kDayZero + kDay + 3723 * kFileSecond);
    EXPECT_EQ(RecFileDB::ticksOfDayTime(0, 0, 0, 0), kDayZero);
}

class RecFileTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), location_, ""), 0);
        std::string mapping;
        ASSERT_EQ(DBPath::findPath(QVTest::testCatalogue(), location_, pathKey_, mapping), 0);
    }
    uint64_t insert(int camera, uint64_t start, uint64_t end, int32_t size = 1000, uint64_t images = 10) {
        RecordedFile f;
        f.path = "log only";
        f.channelKey = camera;
        f.pathKey = pathKey_;
        f.startTime = start;
        f.endTime = end;
        f.size = size;
        f.imagesCount = images;
        f.previewOffset = 48;
        f.previewLength = 2000;
        uint64_t id = 0;
        EXPECT_EQ(db_.insertFile(f, &id), 0);
        return id;
    }
    static std::vector<uint64_t> ids(const RecordedFileList& files) {
        std::vector<uint64_t> out;
        for (const auto& f : files) out.push_back(f.id);
        return out;
    }

    RecFileDB db_{QVTest::testCatalogue()};
    std::string location_ = "/media/disk/rec";
    int pathKey_ = 0;
};

TEST_F(RecFileTest, InsertedRowsReadBackWithTheirPaths) {
    const uint64_t start = at(1, 10, 0, 0);
    const uint64_t id = insert(4, start, start + 60 * kFileSecond, 123456, 600);
    EXPECT_EQ(id, 1u);
    RecordedFile f;
    ASSERT_EQ(db_.selectOldestFile(4, f), 0);
    EXPECT_EQ(f.id, id);
    EXPECT_EQ(f.path, "/media/disk/rec/cam__4/day__20110301/time__10_00_00.mov");
    EXPECT_EQ(f.channelKey, 4);
    EXPECT_EQ(f.startTime, start);
    EXPECT_EQ(f.endTime, start + 60 * kFileSecond);
    EXPECT_EQ(f.imagesCount, 600u);
    EXPECT_EQ(f.previewOffset, 48);
    EXPECT_EQ(f.previewLength, 2000);
    EXPECT_EQ(f.size, 123456);

    RecordedFile same = f;
    same.pathKey = pathKey_;
    uint64_t found = 0;
    EXPECT_EQ(db_.findFileId(same, found), 0);
    EXPECT_EQ(found, id);
    same.size = 1;
    EXPECT_EQ(db_.findFileId(same, found), -10);

    EXPECT_EQ(db_.selectOldestFile(99, f), -1);

    // A second file in the same second: its row leads to its own name.
    RecordedFile second = f;
    second.nameIndex = 2;
    ASSERT_EQ(db_.insertFile(second), 0);
    RecordedFileList rows;
    db_.selectFiles(4, 0, 0, 0, 0, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.back().path, "/media/disk/rec/cam__4/day__20110301/time__10_00_00_2.mov");
    EXPECT_EQ(rows.back().nameIndex, 2);
    EXPECT_EQ(rows.back().pathKey, pathKey_);
}

TEST_F(RecFileTest, NewIdsBeyond32BitsAreReadWhole) {
    {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        ASSERT_EQ(db.exec("INSERT INTO FILES (ID, CHANNEL_KEY, PATH_KEY) VALUES (3000000000, 9, 1);"), 0);
    }
    EXPECT_EQ(insert(9, at(2, 0, 0, 0), at(2, 0, 1, 0)), 3000000001u);
}

TEST_F(RecFileTest, EndBeforeStartIsLoggedAndStillInserted) {
    Testing::ScopedLogCapture log;
    insert(1, at(1, 10, 0, 0), at(1, 9, 59, 59));
    ASSERT_FALSE(log.calls().empty());
    EXPECT_EQ(log.calls().front().message, "log only");
    EXPECT_EQ(log.calls().front().comment, std::to_string(-static_cast<int32_t>(kFileSecond)));
    RecordedFileList all;
    db_.selectAllFiles(all, 0);
    EXPECT_EQ(all.size(), 1u);
}

TEST_F(RecFileTest, SelectFilesOverlappingAnOpenRange) {
    const uint64_t a = at(1, 10, 0, 0);
    const uint64_t b = at(1, 11, 0, 0);
    const uint64_t endsAtA = insert(1, a - 60 * kFileSecond, a);
    const uint64_t acrossA = insert(1, a - 30 * kFileSecond, a + 30 * kFileSecond);
    const uint64_t inside = insert(1, a + 60 * kFileSecond, a + 120 * kFileSecond);
    const uint64_t acrossB = insert(1, b - 30 * kFileSecond, b + 30 * kFileSecond);
    const uint64_t startsAtB = insert(1, b, b + 60 * kFileSecond);
    insert(2, a + 60 * kFileSecond, a + 120 * kFileSecond);  // another camera

    RecordedFileList files;
    db_.selectFiles(1, a, b, 0, 0, files);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{acrossA, inside, acrossB}));

    files.clear();
    db_.selectFiles(1, a, b, 2, 0, files);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{acrossA, inside}));

    files.clear();
    db_.selectFiles(1, a, b, 0, inside, files);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{inside, acrossB}));

    files.clear();
    db_.selectFiles(1, 0, 0, 0, 0, files);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{endsAtA, acrossA, inside, acrossB, startsAtB}));
}

TEST_F(RecFileTest, NeighboursAndNewestFiles) {
    std::vector<uint64_t> all;
    for (int i = 0; i < 6; ++i) all.push_back(insert(1, at(1, 10, i, 0), at(1, 10, i + 1, 0)));
    insert(2, at(1, 10, 0, 0), at(1, 10, 1, 0));

    RecordedFileList files;
    db_.selectLastFiles(1, 3, files);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{all[3], all[4], all[5]}));

    files.clear();
    db_.selectFilesFromId(1, all[3], -2, files, 0);  // before, newest first
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{all[2], all[1]}));

    files.clear();
    db_.selectFilesFromId(1, all[1], 2, files, 0);  // after, oldest first
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{all[2], all[3]}));

    // From a time: only files ending at or after it.
    files.clear();
    const double fourthEnd = Time(at(1, 10, 5, 0)).getCFAbsoluteTime();
    db_.selectFilesFromId(1, all[0], 10, files, fourthEnd);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{all[4], all[5]}));

    files.clear();
    db_.selectAllFiles(files, 2);
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(RecFileTest, Deletes) {
    std::vector<uint64_t> ids1;
    for (int i = 0; i < 5; ++i) ids1.push_back(insert(1, at(1, 10, i, 0), at(1, 10, i + 1, 0)));
    EXPECT_EQ(db_.deleteFiles({}), 0);
    EXPECT_EQ(db_.deleteFile(ids1[0]), 0);
    EXPECT_EQ(db_.deleteFiles({ids1[1], ids1[3]}), 0);
    RecordedFileList files;
    db_.selectAllFiles(files, 0);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{ids1[2], ids1[4]}));
}

TEST_F(RecFileTest, DeleteBeforeDayKeepsTheNextDayAndOtherCameras) {
    const uint64_t lastOfDay5 = insert(1, at(5, 23, 59, 59), at(6, 0, 0, 30));
    const uint64_t day6 = insert(1, at(6, 0, 0, 0), at(6, 0, 1, 0));
    const uint64_t day3 = insert(1, at(3, 12, 0, 0), at(3, 12, 1, 0));
    const uint64_t otherCamera = insert(2, at(3, 12, 0, 0), at(3, 12, 1, 0));
    EXPECT_EQ(db_.deleteFilesBeforeDay(5, 1), 0);
    RecordedFileList files;
    db_.selectAllFiles(files, 0);
    EXPECT_EQ(ids(files), (std::vector<uint64_t>{otherCamera, day6}));
    (void)lastOfDay5;
    (void)day3;
}

TEST_F(RecFileTest, Sizes) {
    insert(1, at(1, 10, 0, 0), at(1, 10, 1, 0), 1000, 60);
    insert(1, at(1, 11, 0, 0), at(1, 11, 1, 30), 2000, 90);
    insert(2, at(1, 11, 0, 0), at(1, 11, 1, 0), 4000, 60);

    int images = -1;
    int64_t bytes = -1;
    int seconds = -1;
    EXPECT_EQ(db_.getStatistics(1, at(1, 10, 30, 0), images, bytes, seconds), 0);
    EXPECT_EQ(images, 90);
    EXPECT_EQ(bytes, 2000);
    EXPECT_EQ(seconds, 90);
    EXPECT_EQ(db_.getStatistics(1, 0, images, bytes, seconds), 0);
    EXPECT_EQ(images, 150);
    EXPECT_EQ(bytes, 3000);
    EXPECT_EQ(seconds, 150);
    // No matching rows: the sums are NULL and read as 0.
    EXPECT_EQ(db_.getStatistics(7, 0, images, bytes, seconds), 0);
    EXPECT_EQ(images, 0);
    EXPECT_EQ(bytes, 0);

    EXPECT_EQ(db_.getSizeSince(1, at(1, 10, 30, 0)), 2000);
    EXPECT_EQ(db_.getSizeSince(7, 0), 0);
    EXPECT_EQ(db_.getTotalSize(), 7000);
}

TEST_F(RecFileTest, RecordedSegments) {
    struct Span {
        int h0, m0, s0, h1, m1, s1;
    };
    struct Case {
        const char* name;
        std::vector<Span> files;
        std::vector<Span> segments;
    };
    const Case cases[] = {
        {"20 s gap joins", {{10, 0, 0, 10, 1, 0}, {10, 1, 20, 10, 2, 0}}, {{10, 0, 0, 10, 2, 0}}},
        {"31 s gap splits",
         {{10, 0, 0, 10, 1, 0}, {10, 1, 20, 10, 2, 0}, {10, 2, 31, 10, 3, 0}},
         {{10, 0, 0, 10, 2, 0}, {10, 2, 31, 10, 3, 0}}},
        {"29 s gap joins",
         {{10, 0, 0, 10, 1, 0}, {10, 1, 20, 10, 2, 0}, {10, 2, 29, 10, 3, 0}},
         {{10, 0, 0, 10, 3, 0}}},
        // A first short file reaches only its end ...
        {"short first file",
         {{10, 0, 0, 10, 0, 5}, {10, 0, 40, 10, 1, 0}},
         {{10, 0, 0, 10, 0, 5}, {10, 0, 40, 10, 1, 0}}},
        // ... a later one at least 30 s past its start.
        {"short later file",
         {{10, 0, 0, 10, 0, 30}, {10, 0, 50, 10, 0, 55}, {10, 1, 30, 10, 2, 0}},
         {{10, 0, 0, 10, 2, 0}}},
    };
    int camera = 10;  // one camera per case
    for (const Case& c : cases) {
        ++camera;
        for (const Span& s : c.files) insert(camera, at(1, s.h0, s.m0, s.s0), at(1, s.h1, s.m1, s.s1));
        std::vector<RecordedSegment> segments;
        ASSERT_EQ(db_.getRecordedSegments(camera, at(1, 0, 0, 0), at(2, 0, 0, 0), segments), 0) << c.name;
        std::vector<RecordedSegment> expected;
        for (const Span& s : c.segments)
            expected.emplace_back(at(1, s.h0, s.m0, s.s0), at(1, s.h1, s.m1, s.s1));
        EXPECT_EQ(segments, expected) << c.name;
    }
    std::vector<RecordedSegment> none;
    EXPECT_EQ(db_.getRecordedSegments(camera, at(3, 0, 0, 0), at(4, 0, 0, 0), none), -1);
    EXPECT_TRUE(none.empty());

    // The range is open at both ends, as in selectFiles, and 0 is no bound.
    const int bounded = 99;
    const RecordedSegment a(at(1, 10, 0, 0), at(1, 10, 1, 0));
    const RecordedSegment b(at(1, 11, 0, 0), at(1, 11, 1, 0));
    insert(bounded, a.first, a.second);
    insert(bounded, b.first, b.second);
    const struct {
        uint64_t from, to;
        std::vector<RecordedSegment> expected;
    } ranges[] = {
        {a.second, 0, {b}},
        {0, b.first, {a}},
        {0, 0, {a, b}},
        {a.second, b.first, {}},
    };
    for (const auto& r : ranges) {
        std::vector<RecordedSegment> segments;
        EXPECT_EQ(db_.getRecordedSegments(bounded, r.from, r.to, segments), r.expected.empty() ? -1 : 0);
        EXPECT_EQ(segments, r.expected) << r.from << " " << r.to;
    }

    RecordedSegment oldest;
    EXPECT_EQ(db_.getOldestRecording(camera, oldest), 0);
    EXPECT_EQ(oldest, RecordedSegment(at(1, 10, 0, 0), at(1, 10, 0, 30)));
    EXPECT_EQ(db_.getOldestRecording(5, oldest), -1);
}

}  // namespace
}  // namespace QVLib
