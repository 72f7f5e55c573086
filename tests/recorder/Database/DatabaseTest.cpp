#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CatalogueFixture.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "support/DescriptorLimit.h"
#include "recorder/Database/CatalogueLock.h"
#include "support/LogCapture.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib {
namespace {

using Testing::CatalogueTest;
using Testing::execOnFile;
using Testing::readBytes;
using Testing::sqliteShell;

RecordedFile makeFile(int camera, uint64_t start, uint64_t end, int pathKey = 1) {
    RecordedFile f;
    f.channelKey = camera;
    f.pathKey = pathKey;
    f.startTime = start;
    f.endTime = end;
    f.imagesCount = 600;
    f.size = 1000;
    return f;
}

TEST_F(CatalogueTest, NewFileGetsTablesVersionAndIndexes) {
    createCatalogue();
    EXPECT_EQ(sqliteShell(dbPath_,
                          "select name from sqlite_master where type='table' and name not like "
                          "'sqlite_%' order by name;"),
              "CHANNELS\nDB_SCHEMA\nEVENTS\nEVENT_IMAGE\nFILES\nLOCATIONS\nPATHS");
    EXPECT_EQ(sqliteShell(dbPath_,
                          "select name from sqlite_master where type='index' and sql is not null "
                          "order by name;"),
              "event_image_event_idx\nevents_channel_key_time_idx\nevents_time_idx\n"
              "files_channel_key_end_time_idx\nfiles_channel_key_start_end_time_idx\n"
              "files_channel_key_start_time_idx\nfiles_end_time_idx\nfiles_start_time_idx");
    EXPECT_EQ(sqliteShell(dbPath_, "select sparam, svalue, typeof(svalue) from DB_SCHEMA;"), "1|11|text");
    EXPECT_EQ(Database::getDatabasePath(QVTest::testCatalogue()), dbPath_);
    EXPECT_EQ(Database::getEventsPath(QVTest::testCatalogue()), (storage_ / "Events").string());
    EXPECT_TRUE(std::filesystem::is_directory(storage_ / "Events"));
}

// An older catalogue, as earlier versions wrote it, with two locations under
// the old application folder.
void writeOldCatalogue(const std::string& file, int version, bool filesHaveImagesCount) {
    std::string sql =
        "CREATE TABLE DB_SCHEMA (SPARAM INTEGER PRIMARY KEY, SVALUE TEXT);"
        "CREATE TABLE PATHS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PATH TEXT, MAPPING_PATH TEXT, "
        "UNIQUE(PATH) );"
        "CREATE TABLE LOCATIONS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PATH_KEY INTEGER, UNIQUE (PATH_KEY) "
        ");";
    sql +=
        filesHaveImagesCount
            ? "CREATE TABLE FILES (ID INTEGER PRIMARY KEY, START_TIME INTEGER, END_TIME INTEGER, CHANNEL_KEY "
              "INTEGER, PATH_KEY INTEGER, IMAGES_COUNT INTEGER, POFFSET INTEGER, PLEN INTEGER, SIZE INTEGER);"
            : "CREATE TABLE FILES (ID INTEGER PRIMARY KEY, START_TIME INTEGER, END_TIME INTEGER, CHANNEL_KEY "
              "INTEGER, PATH_KEY INTEGER, POFFSET INTEGER, PLEN INTEGER, SIZE INTEGER);";
    sql += "INSERT INTO DB_SCHEMA VALUES (1, '" + std::to_string(version) + "');";
    sql +=
        "INSERT INTO PATHS (PATH) VALUES ('/Users/a/Library/com.velmora.mac.trevalo5/rec1');"
        "INSERT INTO PATHS (PATH) VALUES ('/Users/a/Library/com.velmora.mac.trevalo5/rec2');"
        "INSERT INTO LOCATIONS (PATH_KEY) VALUES (1);"
        "INSERT INTO LOCATIONS (PATH_KEY) VALUES (2);"
        "INSERT INTO FILES (START_TIME, END_TIME, CHANNEL_KEY, PATH_KEY, POFFSET, PLEN, SIZE) VALUES "
        "(129433248000000000, 129433248600000000, 3, 1, 0, 0, 500);";
    ASSERT_EQ(execOnFile(file, sql), SQLITE_OK);
}

struct UpgradeCase {
    int version;
    bool filesHaveImagesCount;
    bool expectRemap;
};

class CatalogueUpgradeTest : public CatalogueTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(CatalogueUpgradeTest, VersionStep) {
    const UpgradeCase c = GetParam();
    writeOldCatalogue(dbPath_, c.version, c.filesHaveImagesCount);
    createCatalogue();

    EXPECT_EQ(sqliteShell(dbPath_, "select svalue from DB_SCHEMA where sparam=1;"), "11");
    // Rows written before the column existed count one image.
    RecordedFileList files;
    RecFileDB(QVTest::testCatalogue()).selectAllFiles(files, 0);
    ASSERT_EQ(files.size(), 1u);
    if (!c.filesHaveImagesCount) {
        EXPECT_EQ(files.front().imagesCount, 1u);
    }
    // Rows written before files of one second were told apart keep the
    // plain name.
    EXPECT_EQ(sqliteShell(dbPath_, "select NAME_INDEX from FILES;"), "0");
    EXPECT_EQ(files.front().nameIndex, 0);
    EXPECT_EQ(std::filesystem::path(files.front().path).filename(), "time__00_00_00.mov");

    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    ASSERT_EQ(locations.size(), 2u);
    int remapped = 0;
    for (const auto& [id, path] : locations) {
        if (path.find("/com.velmora.mac.trevalo6/") != std::string::npos) ++remapped;
    }
    // Only the first location under the old folder is moved.
    EXPECT_EQ(remapped, c.expectRemap ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, CatalogueUpgradeTest,
                         ::testing::Values(UpgradeCase{10, false, true}, UpgradeCase{7, false, true},
                                           UpgradeCase{12, true, true}, UpgradeCase{11, true, false}));

TEST_F(CatalogueTest, WorkingCopyReachesTheFileOnlyThroughBackup) {
    createCatalogue();
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/disk/rec", ""), 0);
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*) from PATHS;"), "0");

    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(sqliteShell(dbPath_, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(sqliteShell(dbPath_, "select path from PATHS;"), "/media/disk/rec");

    // With backups off (while an imported file replaces the catalogue) the
    // file is left alone.
    Database::setBackupEnabled(QVTest::testCatalogue(), false);
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/disk/other", ""), 0);
    EXPECT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*) from PATHS;"), "1");
}

// Changes since the last backup reach the disk through the journal within a
// flush: a process killed after a flush (its working copy lost) gets back,
// at the next create, the backup plus every flushed change - inserts,
// deletes - but not what came after the last flush. A journal cut short
// inside its last record gives the records before it; one whose changes the
// backup already holds (killed between the backup and the journal's
// removal) changes nothing when applied again. The journals are gone once
// applied.
TEST_F(CatalogueTest, JournalledChangesSurviveTheLossOfTheWorkingCopy) {
    createCatalogue();
    RecFileDB files(QVTest::testCatalogue());
    const auto start = [](int i) {
        return RecFileDB::kDayZeroTicks + static_cast<uint64_t>(i) * 600000000ULL;
    };
    const auto add = [&](int i) {
        uint64_t id = 0;
        EXPECT_EQ(files.insertFile(makeFile(1, start(i), start(i) + 600000000ULL), &id), 0);
        return id;
    };
    const auto journals = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dbFolder_))
            if (e.path().filename().string().find(".journal-") != std::string::npos) ++n;
        return n;
    };
    const auto restart = [&] {
        // As a killed process: the working copy is dropped unsaved.
        ASSERT_EQ(Database::create(QVTest::testCatalogue(), dbPath_), 0);
        EXPECT_EQ(journals(), 0);
    };
    const auto count = [&] { return sqliteShell(dbPath_, "select count(*) from FILES;"); };

    add(0);
    const uint64_t second = add(1);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(journals(), 0);
    add(2);
    ASSERT_EQ(files.deleteFile(second), 0);
    ASSERT_EQ(Database::flushJournal(QVTest::testCatalogue()), 0);
    EXPECT_EQ(count(), "2");  // not in the file yet
    add(3);                   // never flushed
    restart();
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(
        sqliteShell(dbPath_, "select group_concat(start_time - " + std::to_string(RecFileDB::kDayZeroTicks) +
                                 ") from (select start_time from FILES order by start_time);"),
        "0,1200000000");

    // A journal cut short inside its last record.
    add(4);
    ASSERT_EQ(Database::flushJournal(QVTest::testCatalogue()), 0);
    add(5);
    ASSERT_EQ(Database::flushJournal(QVTest::testCatalogue()), 0);
    for (const auto& e : std::filesystem::directory_iterator(dbFolder_))
        if (e.path().filename().string().find(".journal-") != std::string::npos)
            std::filesystem::resize_file(e.path(), std::filesystem::file_size(e.path()) - 3);
    restart();
    EXPECT_EQ(count(), "3");

    // A journal whose changes the backup holds already.
    add(6);
    ASSERT_EQ(Database::flushJournal(QVTest::testCatalogue()), 0);
    std::vector<std::pair<std::filesystem::path, std::vector<uint8_t>>> kept;
    for (const auto& e : std::filesystem::directory_iterator(dbFolder_))
        if (e.path().filename().string().find(".journal-") != std::string::npos)
            kept.emplace_back(e.path(), readBytes(e.path()));
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(journals(), 0);
    std::ofstream(kept[0].first, std::ios::binary)
        .write(reinterpret_cast<const char*>(kept[0].second.data()),
               static_cast<std::streamsize>(kept[0].second.size()));
    restart();
    EXPECT_EQ(count(), "4");
    EXPECT_EQ(sqliteShell(dbPath_, "PRAGMA quick_check"), "ok");
}

TEST_F(CatalogueTest, BackupRewritesADeletedFileCompletely) {
    createCatalogue();
    RecFileDB files(QVTest::testCatalogue());
    for (int i = 0; i < 100; ++i) {
        const uint64_t start = RecFileDB::kDayZeroTicks + i * 600000000ULL;
        ASSERT_EQ(files.insertFile(makeFile(1 + i % 3, start, start + 600000000ULL)), 0);
    }
    std::filesystem::remove(dbPath_);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(sqliteShell(dbPath_, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*), sum(size) from FILES;"), "100|100000");
    EXPECT_EQ(sqliteShell(dbPath_, "select svalue from DB_SCHEMA;"), "11");
    EXPECT_EQ(
        sqliteShell(dbPath_, "select count(*) from sqlite_master where type='index' and sql is not null;"),
        "8");
}

TEST_F(CatalogueTest, BackupOnAnotherThreadInterleavesWithWork) {
    createCatalogue();
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread backup([&] {
        while (!done) {
            if (Database::backupToFile(QVTest::testCatalogue()) != 0) ++failures;
        }
    });
    RecFileDB files(QVTest::testCatalogue());
    for (int i = 0; i < 2000; ++i) {
        const uint64_t start = RecFileDB::kDayZeroTicks + i * 600000000ULL;
        ASSERT_EQ(files.insertFile(makeFile(1, start, start + 600000000ULL)), 0);
    }
    done = true;
    backup.join();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(sqliteShell(dbPath_, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*) from FILES;"), "2000");
}

// Another thread can take the catalogue lock right now.
bool lockIsFree() {
    return std::async(std::launch::async,
                      [] {
                          if (!detail::CatalogueAccess::mutex(QVTest::testCatalogue()).try_lock())
                              return false;
                          detail::CatalogueAccess::mutex(QVTest::testCatalogue()).unlock();
                          return true;
                      })
        .get();
}

// Sums that tell two catalogues apart: file count, sizes and start times.
constexpr const char* kFilesDigest =
    "select count(*) || '|' || sum(size) || '|' || sum(start_time / 10000000) from FILES;";

std::string workingDigest() {
    Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
    Database::Statement st(db, kFilesDigest);
    return st.step() == SQLITE_ROW ? st.columnText(0) : "";
}

TEST_F(CatalogueTest, BackupCopiesInStepsAndKeepsChangesMadeBetweenThem) {
    createCatalogue();
    RecFileDB files(QVTest::testCatalogue());
    for (int i = 0; i < 3000; ++i) {
        const uint64_t start = RecFileDB::kDayZeroTicks + i * 600000000ULL;
        ASSERT_EQ(files.insertFile(makeFile(1 + i % 4, start, start + 600000000ULL)), 0);
    }
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    const int pages = std::stoi(sqliteShell(dbPath_, "PRAGMA page_count"));
    constexpr int kPagesPerStep = 4;
    ASSERT_GT(pages / kPagesPerStep, 20);

    // Between steps (on this, the catalogue thread) the lock is free, and
    // files are added and removed through the working copy.
    int steps = 0;
    int lockedBetweenSteps = 0;
    uint64_t nextStart = RecFileDB::kDayZeroTicks + 3000 * 600000000ULL;
    Database::BackupSteps tuning;
    tuning.pagesPerStep = kPagesPerStep;
    tuning.pause = std::chrono::microseconds(0);
    tuning.betweenSteps = [&] {
        ++steps;
        if (!lockIsFree()) ++lockedBetweenSteps;
        if (steps > 10) return;
        ASSERT_EQ(files.insertFile(makeFile(5, nextStart, nextStart + 600000000ULL)), 0);
        nextStart += 600000000ULL;
        ASSERT_EQ(files.deleteFile(static_cast<uint64_t>(steps * 100)), 0);
    };
    Database::setBackupSteps(QVTest::testCatalogue(), tuning);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);

    EXPECT_EQ(lockedBetweenSteps, 0);
    // Each step went on from the last: the changes did not start the copy
    // over.
    EXPECT_LE(steps, pages / kPagesPerStep + 2);
    EXPECT_EQ(sqliteShell(dbPath_, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(sqliteShell(dbPath_, kFilesDigest), workingDigest());
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*) from FILES;"), "3000");
    EXPECT_EQ(std::filesystem::status(dbPath_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(dbPath_ + ".new"));
}

// Two recorders in one process: while a handle holds one catalogue, another
// thread backs up and writes the other catalogue, whose locks are its own.
TEST_F(CatalogueTest, AHandleOnOneCatalogueLeavesAnotherCatalogueFree) {
    createCatalogue();
    const std::filesystem::path otherFolder = root_ / "other" / "qv_storage" / "qvdb";
    std::filesystem::create_directories(otherFolder);
    const std::string otherPath = (otherFolder / "qvnvr.db").string();
    Catalogue other;
    ASSERT_EQ(Database::create(other, otherPath), 0);
    ASSERT_EQ(DBPath::insertPath(other, "/other/", ""), 0);

    std::optional<Database> held(std::in_place, QVTest::testCatalogue(), __FILE__, __LINE__);
    std::future<int> backup = std::async(std::launch::async, [&] {
        if (lockIsFree()) return -1;
        if (const int rc = Database::flushJournal(other)) return rc;
        return Database::backupToFile(other);
    });
    // Were the locks shared, the backup would wait for this handle: let it go
    // before the future is waited for, so that the test fails, not hangs.
    const bool finished = backup.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.reset();
    EXPECT_TRUE(finished);
    EXPECT_EQ(backup.get(), 0);
    EXPECT_EQ(sqliteShell(otherPath, "select PATH from PATHS;"), "/other/");
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*) from PATHS;"), "0");
}

// When the catalogue is re-created or backups are turned off (an imported
// file is about to take its place) while a backup is copying, the backup
// ends without touching the file.
TEST_F(CatalogueTest, BackupEndedMidwayLeavesTheFileAlone) {
    const std::string other = (dbFolder_ / "qvnvr2.db").string();
    const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
        {"backups turned off", [] { Database::setBackupEnabled(QVTest::testCatalogue(), false); }},
        {"catalogue re-created", [&] { ASSERT_EQ(Database::create(QVTest::testCatalogue(), other), 0); }},
    };
    for (const auto& [name, interrupt] : interruptions) {
        Database::setBackupSteps(QVTest::testCatalogue(), {});
        Database::setBackupEnabled(QVTest::testCatalogue(), true);
        createCatalogue();
        RecFileDB files(QVTest::testCatalogue());
        for (int i = 0; i < 2000; ++i) {
            const uint64_t start = RecFileDB::kDayZeroTicks + i * 600000000ULL;
            ASSERT_EQ(files.insertFile(makeFile(1, start, start + 600000000ULL)), 0);
        }
        ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
        ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/disk/rec", ""), 0);
        const std::vector<uint8_t> before = readBytes(dbPath_);

        int steps = 0;
        Database::BackupSteps tuning;
        tuning.pagesPerStep = 4;
        tuning.pause = std::chrono::microseconds(0);
        tuning.betweenSteps = [&steps, &interrupt = interrupt] {
            if (++steps == 3) interrupt();
        };
        Database::setBackupSteps(QVTest::testCatalogue(), tuning);
        EXPECT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0) << name;
        EXPECT_EQ(steps, 3) << name;
        EXPECT_EQ(readBytes(dbPath_), before) << name;
        EXPECT_FALSE(std::filesystem::exists(dbPath_ + ".new")) << name;
    }
}

TEST_F(CatalogueTest, UnreadableFileIsReportedAndNeverOverwritten) {
    {
        std::ofstream out(dbPath_, std::ios::binary);
        for (int i = 0; i < 1024; ++i) out << "not a database ";
    }
    const std::vector<uint8_t> before = readBytes(dbPath_);
    Testing::ScopedLogCapture log;
    EXPECT_EQ(Database::create(QVTest::testCatalogue(), dbPath_), SQLITE_NOTADB);
    EXPECT_FALSE(log.calls().empty());
    // No working copy was made, so a backup has nothing to write.
    EXPECT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(readBytes(dbPath_), before);
}

TEST_F(CatalogueTest, FileThatCannotBeOpenedGivesMinus10) {
    Testing::ScopedLogCapture log;
    const std::string path = (root_ / "missing" / "qvdb" / "qvnvr.db").string();
    EXPECT_EQ(Database::create(QVTest::testCatalogue(), path), -10);
    bool logged = false;
    for (const auto& call : log.calls()) logged |= call.message == "failed to open DB";
    EXPECT_TRUE(logged);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Overwrites one page of the file with noise.
void damagePage(const std::string& file, int pageNumber) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(pageNumber - 1) * 4096);
    std::string noise(4096, '\xA5');
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

TEST_F(CatalogueTest, DamagedFileFailsTheCheckAndTheSecondCopyTakesOver) {
    createCatalogue();
    RecFileDB files(QVTest::testCatalogue());
    for (int i = 0; i < 3000; ++i) {
        const uint64_t start = RecFileDB::kDayZeroTicks + i * 600000000ULL;
        ASSERT_EQ(files.insertFile(makeFile(7, start, start + 600000000ULL)), 0);
    }
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    ASSERT_EQ(sqliteShell(dbPath_, "PRAGMA page_size"), "4096");
    const std::string second = (dbFolder_ / "qvnvr2.db").string();
    std::filesystem::copy_file(dbPath_, second);

    const int pages = std::stoi(sqliteShell(dbPath_, "PRAGMA page_count"));
    ASSERT_GT(pages, 10);
    damagePage(dbPath_, pages - 1);
    EXPECT_NE(sqliteShell(dbPath_, "PRAGMA quick_check"), "ok");

    {
        Testing::ScopedLogCapture log;
        EXPECT_EQ(Database::create(QVTest::testCatalogue(), dbPath_), -20);
        bool logged = false;
        for (const auto& call : log.calls()) logged |= call.message == "check";
        EXPECT_TRUE(logged);
    }

    // No working copy is kept of a damaged catalogue: when a good file is put
    // back in its place (the second copy restored), the next backup must not
    // write the damaged catalogue over it.
    std::filesystem::copy_file(second, dbPath_, std::filesystem::copy_options::overwrite_existing);
    const std::vector<uint8_t> good = readBytes(dbPath_);
    EXPECT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(readBytes(dbPath_), good);

    // The recorder then opens its second copy.
    ASSERT_EQ(Database::create(QVTest::testCatalogue(), second), 0);
    EXPECT_EQ(files.getTotalSize(), 3000 * 1000);
    ASSERT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
    EXPECT_EQ(sqliteShell(second, "PRAGMA quick_check"), "ok");
}

TEST_F(CatalogueTest, ExecWithTextsBindsWholeTexts) {
    createCatalogue();
    const std::string path = "/media/it's \"quoted\"'); DROP TABLE PATHS; --";
    EXPECT_EQ(Database::execWithTexts(QVTest::testCatalogue(),
                                      "INSERT INTO PATHS (PATH, MAPPING_PATH) VALUES(?,?);", {path, "m"}),
              0);
    int id = 0;
    std::string mapping;
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), path, id, mapping), 0);
    EXPECT_EQ(mapping, "m");

    Testing::ScopedLogCapture log;
    EXPECT_EQ(Database::execWithInt(QVTest::testCatalogue(), "INSERT INTO NO_SUCH_TABLE VALUES(?);", 1),
              SQLITE_ERROR);
    ASSERT_FALSE(log.calls().empty());
    EXPECT_EQ(log.calls().front().message, "INSERT INTO NO_SUCH_TABLE VALUES(?);");
}

// A walk over rows ends in 0, like a step that yields none; a failed step
// keeps SQLite's code and is logged; an unknown path stays SQLITE_DONE, which
// is not a failure and is not logged.
TEST_F(CatalogueTest, SuccessBecomesZeroAndFailuresKeepTheirCode) {
    createCatalogue();
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/a", ""), 0);
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/b", ""), 0);
    Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
    {
        Database::Statement st(db, "SELECT PATH FROM PATHS ORDER BY PATH;");
        std::vector<std::string> paths;
        EXPECT_EQ(st.forEachRow([&](const Database::Statement& row) { paths.push_back(row.columnText(0)); }),
                  0);
        EXPECT_EQ(paths, (std::vector<std::string>{"/media/a", "/media/b"}));
    }
    Testing::ScopedLogCapture log;
    {
        // abs() of the smallest integer overflows when the row is computed.
        Database::Statement st(db, "SELECT abs(-9223372036854775807 - 1);");
        ASSERT_TRUE(st.isValid());
        EXPECT_EQ(st.forEachRow([](const Database::Statement&) {}), SQLITE_ERROR);
    }
    // One line for the failed step; finalising does not repeat it.
    const std::size_t failureLines = log.calls().size();
    EXPECT_EQ(failureLines, 1u);
    int id = 0;
    std::string mapping;
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), "/media/none", id, mapping), SQLITE_DONE);
    std::string path;
    EXPECT_EQ(DBPath::getPath(QVTest::testCatalogue(), 99, path, mapping), SQLITE_DONE);
    EXPECT_EQ(log.calls().size(), failureLines);
}

TEST_F(CatalogueTest, HandleDestroyedOffTheCatalogueThreadStopsTheProgram) {
    createCatalogue();
    { Database db(QVTest::testCatalogue(), __FILE__, __LINE__); }
    EXPECT_DEATH(
        {
            std::thread other([] { Database db(QVTest::testCatalogue(), __FILE__, __LINE__); });
            other.join();
        },
        "");
}

// With every descriptor the limit leaves held by another part of the
// process, the journal and the backup (SQLite's own files included) take
// the reserve's.
TEST_F(CatalogueTest, JournalAndBackupDrawOnTheDescriptorReserve) {
#if defined(QV_SANITIZE_ADDRESS)
    GTEST_SKIP() << "the sanitizer's runtime needs free descriptors";
#endif
    createCatalogue();
    RecFileDB files(QVTest::testCatalogue());
    const uint64_t start = RecFileDB::kDayZeroTicks;
    ASSERT_EQ(files.insertFile(makeFile(1, start, start + 600000000ULL)), 0);
    constexpr std::size_t kReserve = 8;
    ASSERT_EQ(Util::holdDescriptorReserve(kReserve), kReserve);
    {
        QVTest::SoftFileLimit limit(static_cast<rlim_t>(QVTest::lowestFreeDescriptor()) + 16);
        ASSERT_TRUE(limit.ok);
        QVTest::DescriptorHog others;
        ASSERT_TRUE(others.takeAll());
        EXPECT_EQ(Database::flushJournal(QVTest::testCatalogue()), 0);
        ASSERT_TRUE(others.takeAll());
        EXPECT_EQ(Database::backupToFile(QVTest::testCatalogue()), 0);
        EXPECT_LT(Util::reservedDescriptors(), kReserve);
    }
    Util::holdDescriptorReserve(0);
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*) from FILES;"), "1");
}

}  // namespace
}  // namespace QVLib
