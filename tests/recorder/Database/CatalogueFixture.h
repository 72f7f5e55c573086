// A catalogue in a fresh temporary storage folder for each test, and the
// sqlite3 shell as an outside reader of the catalogue file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/Database/Database.h"
#include "support/RunProgram.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {

// Runs the sqlite3 shell on a file with one SQL text and returns its output
// without the trailing line break.
inline std::string sqliteShell(const std::string& file, const std::string& sql) {
    const QVTest::ProgramResult result = QVTest::runProgram({"sqlite3", file, sql});
    if (result.exitCode < 0 && !result.timedOut) return "sqlite3 did not start";
    std::string out = result.out + result.err;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Runs SQL on a file through its own connection (outside the catalogue).
inline int execOnFile(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(file.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// <tmp>/qv_storage/qvdb/qvnvr.db, as the service lays it out.
class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A memory file system when there is one: the catalogue syncs its
        // file after every schema statement, which is slow on a disk.
        const bool shm = access("/dev/shm", W_OK) == 0;
        std::string pattern = shm ? "/dev/shm/qv_catalogue_XXXXXX" : "/tmp/qv_catalogue_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        storage_ = root_ / "qv_storage";
        dbFolder_ = storage_ / "qvdb";
        std::filesystem::create_directories(dbFolder_);
        dbPath_ = (dbFolder_ / "qvnvr.db").string();
        Database::setBackupEnabled(QVTest::testCatalogue(), true);
    }
    void TearDown() override {
        Database::setBackupEnabled(QVTest::testCatalogue(), true);
        Database::setBackupSteps(QVTest::testCatalogue(), {});
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Creates the catalogue on dbPath_ and expects success.
    void createCatalogue() { ASSERT_EQ(Database::create(QVTest::testCatalogue(), dbPath_), 0); }

    // The catalogue the test works on.
    QVLib::Catalogue& catalogue_ = QVTest::testCatalogue();
    std::filesystem::path root_;
    std::filesystem::path storage_;
    std::filesystem::path dbFolder_;
    std::string dbPath_;
};

}  // namespace QVLib::Testing
