// The catalogue file as another program sees it: the sqlite3 shell reads
// what the backup thread wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "support/Peers.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib {
namespace {

using Testing::sqliteShell;

class BackupShellTest : public Testing::CatalogueTest {};

TEST_F(BackupShellTest, BackupThreadFileIsReadByTheSqliteShell) {
    QV_REQUIRE_PEER(std::system("command -v sqlite3 >/dev/null 2>&1") == 0,
                    "the sqlite3 shell is not installed");
    createCatalogue();
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/disk/rec", ""), 0);

    DBBackupThread thread(
        QVTest::testCatalogue(),
        DBBackupThread::Options{std::chrono::hours(1), {}, DBBackupThread::kJournalInterval, {}});
    ASSERT_EQ(thread.start(), 0);
    RecFileDB files(QVTest::testCatalogue());
    for (int i = 0; i < 2000; ++i) {
        RecordedFile f;
        f.channelKey = 1 + i % 4;
        f.pathKey = 1;
        f.startTime = RecFileDB::kDayZeroTicks + static_cast<uint64_t>(i) * 600000000ULL;
        f.endTime = f.startTime + 600000000ULL;
        f.size = 1000;
        ASSERT_EQ(files.insertFile(f), 0);
        if (i == 1000) thread.requestBackup();
    }
    thread.stop();

    EXPECT_EQ(sqliteShell(dbPath_, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqliteShell(dbPath_, "select count(*), sum(size) from FILES;"), "2000|2000000");
    EXPECT_EQ(sqliteShell(dbPath_, "select channel_key, count(*) from FILES group by channel_key;"),
              "1|500\n2|500\n3|500\n4|500");
    EXPECT_EQ(sqliteShell(dbPath_, "select path from PATHS;"), "/media/disk/rec");
    EXPECT_EQ(sqliteShell(dbPath_, "select svalue from DB_SCHEMA where sparam=1;"), "11");
}

}  // namespace
}  // namespace QVLib
