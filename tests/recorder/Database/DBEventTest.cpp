#include <gtest/gtest.h>

#include <algorithm>

#include "CatalogueFixture.h"
#include "QVLib/Container/VideoSample.h"
#include "support/LogCapture.h"
#include "QVLib/Util/Time.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/Catalogue.h"
#include "recorder/Database/CatalogueCleanup.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSecond = Time::kTicksPerSecond;
// 2019-01-01 00:00:00 UTC as seconds since 2001 and as ticks.
constexpr double kBaseSeconds = 568080000.0;
const uint64_t kBase = Time::fromCFAbsoluteTime(kBaseSeconds).getTicks();

std::vector<int> idsOf(const DBEventList& list) {
    std::vector<int> ids;
    for (const auto& e : list) ids.push_back(e.id);
    return ids;
}

class EventTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
    }
    // Inserts an event s seconds after the base time and returns its id.
    int insert(int camera, int s, int type = 3000, std::optional<std::string> overlay = std::nullopt) {
        int id = 0;
        EXPECT_EQ(
            QVTest::testCatalogue().events().insertEvent(camera, kBase + s * kSecond, type, overlay, id), 0);
        return id;
    }
    static int rowCount(const char* where) {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        Database::Statement st(db, std::string("SELECT COUNT(*) FROM EVENTS ") + where + ";");
        return st.step() == SQLITE_ROW ? st.columnInt(0) : -1;
    }
    static void execute(const char* sql) {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        ASSERT_EQ(db.exec(sql), 0);
    }
};

TEST_F(EventTest, IdsCountOnAcrossRestarts) {
    EXPECT_EQ(insert(1, 0), 1);
    EXPECT_EQ(insert(1, 1), 2);
    EXPECT_EQ(insert(2, 2, 3002, std::string(R"({"rects":[]})")), 3);

    // A restart: the catalogue is saved and loaded again.
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    createCatalogue();
    EXPECT_EQ(insert(1, 3), 4);

    DBEventList all;
    QVTest::testCatalogue().events().selectEventsFromId(1, 10, all);
    ASSERT_EQ(idsOf(all), (std::vector<int>{1, 2, 3, 4}));
    auto third = std::next(all.begin(), 2);
    EXPECT_EQ(third->channelKey, 2);
    EXPECT_EQ(third->type, 3002);
    EXPECT_EQ(third->time, static_cast<double>(kBase + 2 * kSecond));
    EXPECT_EQ(third->overlay, R"({"rects":[]})");
    EXPECT_EQ(all.front().overlay, "");
}

// Two recorders in one process: each catalogue has its own event cache and
// id counter, so neither lists nor numbers the other's events.
TEST_F(EventTest, EachCatalogueKeepsItsOwnEventsAndIds) {
    EXPECT_EQ(insert(1, 0), 1);
    EXPECT_EQ(insert(1, 1), 2);

    const fs::path otherFolder = root_ / "other" / "qv_storage" / "qvdb";
    fs::create_directories(otherFolder);
    Catalogue other;
    {
        ASSERT_EQ(Database::create(other, (otherFolder / "qvnvr.db").string()), 0);
        DBEventList listed;
        EXPECT_EQ(other.events().selectEvents(1, -10, listed, 0, kBaseSeconds + 100), 0);
        EXPECT_TRUE(listed.empty()) << listed.size();
        int id = 0;
        EXPECT_EQ(other.events().insertEvent(1, kBase + 5 * kSecond, 3000, std::nullopt, id), 0);
        EXPECT_EQ(id, 1);
        DBEventRecord last;
        ASSERT_EQ(other.events().getLastEvent(last), 0);
        EXPECT_EQ(last.id, 1);
        EXPECT_EQ(last.time, static_cast<double>(kBase + 5 * kSecond));
        ASSERT_EQ(Database::backupToFile(other), 0);
    }
    // The first catalogue goes on where it was.
    EXPECT_EQ(insert(1, 2), 3);
    DBEventList listed;
    EXPECT_EQ(QVTest::testCatalogue().events().selectEvents(1, -10, listed, 0, kBaseSeconds + 100), 0);
    EXPECT_EQ(idsOf(listed), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Testing::sqliteShell((otherFolder / "qvnvr.db").string(), "SELECT ID, TIME FROM EVENTS;"),
              "1|" + std::to_string(kBase + 5 * kSecond));
}

TEST_F(EventTest, IdsStopAtTheLargestInt) {
    execute("INSERT INTO EVENTS (ID, CHANNEL_KEY, TIME, TYPE) VALUES (2147483646, 1, 0, 3000);");
    QVTest::testCatalogue().events().loadCache();  // reads the id counter again, as after a restart
    EXPECT_EQ(insert(1, 0), 2147483647);

    Testing::ScopedLogCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int id = 5;
        EXPECT_EQ(QVTest::testCatalogue().events().insertEvent(1, kBase, 3000, std::nullopt, id),
                  SQLITE_FULL);
        EXPECT_EQ(id, 5);
    }
    EXPECT_FALSE(log.calls().empty());
    EXPECT_EQ(rowCount(""), 2);
    EXPECT_EQ(rowCount("WHERE ID <= 0"), 0);
}

TEST_F(EventTest, OverlayTextIsStoredVerbatim) {
    const std::string overlay = R"({"rects":[{"x":"0.1000"}]}'); DROP TABLE EVENTS; --)";
    const int id = insert(1, 0, 3000, overlay);
    QVTest::testCatalogue().events().keepCachedCameras({});  // force the table path
    DBEventList list;
    QVTest::testCatalogue().events().selectEventsFromId(id, 1, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().overlay, overlay);
}

TEST_F(EventTest, CacheKeepsTheNewest100000) {
    {
        // One transaction keeps the 100001 inserts quick.
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        ASSERT_EQ(db.exec("BEGIN;"), 0);
        for (int i = 0; i < 100001; ++i) {
            int id = 0;
            ASSERT_EQ(QVTest::testCatalogue().events().insertEvent(1, kBase + i, 3000, std::nullopt, id), 0);
        }
        ASSERT_EQ(db.exec("COMMIT;"), 0);
    }
    execute("DELETE FROM EVENTS;");  // what follows comes from the cache alone
    DBEventList list;
    QVTest::testCatalogue().events().selectEventsFromId(-200000, 0, list);
    ASSERT_EQ(list.size(), 100000u);
    EXPECT_EQ(list.front().id, 2);
    EXPECT_EQ(list.back().id, 100001);
    DBEventRecord last;
    EXPECT_EQ(QVTest::testCatalogue().events().getLastEvent(last), 0);
    EXPECT_EQ(last.id, 100001);
}

TEST_F(EventTest, SelectByCameraAndTime) {
    for (int s = 0; s < 10; ++s) insert(1, s * 10);  // ids 1..10 at 0, 10, ... 90 s
    insert(2, 15);                                   // id 11

    const double from = kBaseSeconds + 20;
    const double to = kBaseSeconds + 70;
    DBEventList list;
    QVTest::testCatalogue().events().selectEvents(1, -2, list, from, to);  // the newest two, oldest first
    EXPECT_EQ(idsOf(list), (std::vector<int>{6, 7}));

    list.clear();
    QVTest::testCatalogue().events().selectEvents(1, 0, list, from, to);
    EXPECT_EQ(idsOf(list), (std::vector<int>{3, 4, 5, 6, 7}));

    list.clear();
    QVTest::testCatalogue().events().selectEvents(1, 3, list, from, to);
    EXPECT_EQ(idsOf(list), (std::vector<int>{3, 4, 5}));
}

TEST_F(EventTest, PositiveCountUsesTheCacheOnlyWhenItCoversTheRange) {
    insert(1, 0);
    insert(1, 100);
    // Rows gone from the table behind the cache's back show which side
    // answered.
    execute("DELETE FROM EVENTS WHERE ID=2;");
    DBEventList list;
    QVTest::testCatalogue().events().selectEvents(1, 10, list, kBaseSeconds, kBaseSeconds + 1000);
    EXPECT_EQ(idsOf(list), (std::vector<int>{1, 2}));  // cache

    // Without the older event in the cache, the cache's oldest event (id 3,
    // at 200 s) is later than the range start: the table answers.
    QVTest::testCatalogue().events().keepCachedCameras({});
    insert(1, 200);
    list.clear();
    QVTest::testCatalogue().events().selectEvents(1, 10, list, kBaseSeconds, kBaseSeconds + 1000);
    EXPECT_EQ(idsOf(list), (std::vector<int>{1, 3}));
}

TEST_F(EventTest, SelectFromId) {
    for (int s = 0; s < 5; ++s) insert(1, s);  // ids 1..5
    execute("DELETE FROM EVENTS;");

    DBEventList list;
    QVTest::testCatalogue().events().selectEventsFromId(-2, 99,
                                                        list);  // newest two, regardless of the table
    EXPECT_EQ(idsOf(list), (std::vector<int>{4, 5}));
    list.clear();
    QVTest::testCatalogue().events().selectEventsFromId(2, 2, list);
    EXPECT_EQ(idsOf(list), (std::vector<int>{2, 3}));
    list.clear();
    QVTest::testCatalogue().events().selectEventsFromId(2, -3, list);
    EXPECT_EQ(idsOf(list), (std::vector<int>{3, 4, 5}));

    // Below the cache the table answers (and fills the cache).
    createCatalogue();
    for (int s = 0; s < 5; ++s) insert(1, s);
    QVTest::testCatalogue().events().keepCachedCameras({});
    insert(1, 10);  // id 6, the only cached event
    list.clear();
    QVTest::testCatalogue().events().selectEventsFromId(2, 3, list);
    EXPECT_EQ(idsOf(list), (std::vector<int>{2, 3, 4}));
    DBEventRecord last;
    EXPECT_EQ(QVTest::testCatalogue().events().getLastEvent(last), 0);
    EXPECT_EQ(last.id, 6);
}

TEST_F(EventTest, DeletesReachCacheAndTable) {
    for (int s = 0; s < 6; ++s) insert(1, s * 10);  // ids 1..6
    insert(2, 5);                                   // id 7
    EXPECT_EQ(QVTest::testCatalogue().events().deleteEvents(1, kBase + 10 * kSecond, kBase + 30 * kSecond),
              0);  // ids 2, 3
    EXPECT_EQ(QVTest::testCatalogue().events().deleteEventsBefore(1, kBase + 50 * kSecond),
              0);  // ids 1, 4, 5
    EXPECT_EQ(rowCount("WHERE CHANNEL_KEY=1"), 1);
    EXPECT_EQ(rowCount("WHERE CHANNEL_KEY=2"), 1);
    DBEventList list;
    QVTest::testCatalogue().events().selectEventsFromId(-10, 0, list);
    EXPECT_EQ(idsOf(list), (std::vector<int>{6, 7}));
}

class EventImageTest : public EventTest {
  protected:
    AutoVideoSample jpeg() {
        auto bytes = Testing::readBytes(fs::path(QV_TEST_DATA) / "jpeg" / "testsrc_320x240_420.jpg");
        return VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
    }
};

TEST_F(EventImageTest, PicturesAreFilesBesideTheDatabaseFolder) {
    AutoVideoSample picture = jpeg();
    ASSERT_TRUE(picture);
    ASSERT_EQ(QVTest::testCatalogue().events().saveImage(123456, picture.get()), 0);
    const fs::path file = storage_ / "Events" / "1" / "123456.jpg";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), picture->getSize());

    AutoVideoSample back;
    ASSERT_EQ(QVTest::testCatalogue().events().loadImage(123456, back), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getType(), VideoSample::kJpeg);
    ASSERT_EQ(back->getSize(), picture->getSize());
    EXPECT_TRUE(std::equal(back->getData(), back->getData() + back->getSize(), picture->getData()));

    AutoVideoSample missing;
    EXPECT_EQ(QVTest::testCatalogue().events().loadImage(99, missing), -1);
}

TEST_F(EventImageTest, RefusedPictures) {
    Testing::ScopedLogCapture log;
    AutoVideoSample audio = VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("abcd"), 4);
    EXPECT_EQ(QVTest::testCatalogue().events().saveImage(1, nullptr), -10);
    EXPECT_EQ(QVTest::testCatalogue().events().saveImage(1, audio.get()), -10);
    AutoVideoSample placeholder = VideoSample::createBuiltinJpeg80x60();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(QVTest::testCatalogue().events().saveImage(1, placeholder.get()), -2);
    EXPECT_FALSE(fs::exists(storage_ / "Events" / "0"));
}

TEST_F(EventImageTest, PruningKeepsTheThreeNewestFoldersByNumber) {
    struct Case {
        std::vector<std::string> folders;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{"0", "1", "2", "3", "4"}, {"2", "3", "4"}},
        // From folder 10 on, text order would keep 8 and 9 over 10.
        {{"8", "9", "10", "11"}, {"10", "11", "9"}},
        {{"5", "6"}, {"5", "6"}},
        // Entries not made by the catalogue are left alone.
        {{"1", "2", "3", "4", "notes"}, {"2", "3", "4", "notes"}},
    };
    const fs::path events = storage_ / "Events";
    for (const Case& c : cases) {
        fs::remove_all(events);
        for (const auto& name : c.folders) {
            fs::create_directories(events / name);
            std::ofstream(events / name / "x.jpg") << "x";
        }
        QVTest::testCatalogue().events().pruneImageFolders();
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(events))
            kept.push_back(entry.path().filename().string());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
    }
    // A vanished folder is logged and nothing else happens.
    fs::remove_all(events);
    Testing::ScopedLogCapture log;
    QVTest::testCatalogue().events().pruneImageFolders();
    EXPECT_FALSE(log.calls().empty());
}

TEST_F(EventImageTest, CleanupTrimsEventsToRecordingsAndKeepsCamerasWithoutAny) {
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/rec", ""), 0);
    RecordedFile file;
    file.channelKey = 1;
    file.pathKey = 1;
    file.startTime = kBase + 50 * kSecond;
    file.endTime = kBase + 110 * kSecond;
    ASSERT_EQ(RecFileDB(QVTest::testCatalogue()).insertFile(file), 0);

    insert(1, 10);  // 1: before camera 1's oldest recording
    insert(1, 60);  // 2
    insert(2, 10);  // 3: camera 2 has no recordings
    insert(3, 10);  // 4: camera 3 no longer exists
    execute("INSERT INTO EVENT_IMAGE (EVENT, IMAGE) VALUES (1, x'00');");
    for (const char* name : {"0", "1", "2", "3"}) fs::create_directories(storage_ / "Events" / name);

    Testing::ScopedLogCapture log;
    cleanupCatalogue(QVTest::testCatalogue(), {1, 2});

    EXPECT_EQ(rowCount("WHERE CHANNEL_KEY=1"), 1);
    EXPECT_EQ(rowCount("WHERE CHANNEL_KEY=2"), 1);
    EXPECT_EQ(rowCount("WHERE CHANNEL_KEY=3"), 1);  // only dropped from the cache
    {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        Database::Statement st(db, "SELECT COUNT(*) FROM EVENT_IMAGE;");
        ASSERT_EQ(st.step(), SQLITE_ROW);
        EXPECT_EQ(st.columnInt(0), 0);
    }
    DBEventList cached;
    QVTest::testCatalogue().events().selectEventsFromId(-10, 0, cached);
    EXPECT_EQ(idsOf(cached), (std::vector<int>{2, 3}));
    bool loggedCamera2 = false;
    for (const auto& call : log.calls()) loggedCamera2 |= call.message == "2" && call.comment == "-1";
    EXPECT_TRUE(loggedCamera2);
    EXPECT_FALSE(fs::exists(storage_ / "Events" / "0"));
    EXPECT_TRUE(fs::exists(storage_ / "Events" / "3"));
}

}  // namespace
}  // namespace QVLib
