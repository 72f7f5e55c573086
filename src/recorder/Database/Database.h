#pragma once

// The recorder's SQLite catalogue: storage paths, recording locations,
// recorded files and events.
//
// At run time the catalogue is an in-memory SQLite database. Database::create
// builds or upgrades the file, checks it and copies it into an in-memory
// connection (SQLite's memdb file system); every handle then works on that
// copy, and the backup thread writes it back to the file with
// Database::backupToFile. Every handle and operation names the catalogue
// store (CatalogueStore.h; a Catalogue is one) it works on.
//
// Threads: every operation runs on the recorder service thread, except
// backupToFile, which the backup thread calls. The catalogue's recursive
// mutex guards its SQLite connections: each handle holds it for its whole
// life, the copy into memory holds it throughout, and the backup holds it
// for each of its steps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"
#include "recorder/Database/CatalogueStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace QVLib {

class Database {
  public:
    // Version written to DB_SCHEMA row 1.
    static constexpr int kSchemaVersion = 11;
    // Name of the event image folder beside the database folder.
    static constexpr const char* kEventsFolderName = "Events";

    // Opening form: uses the working connection, or opens the file
    // (read-write, full mutex, no create) when there is none.
    Database(CatalogueStore& catalogue, const char* file, int line);
    // Creating form: as above, but opens the file read-write with create and
    // reports SQLite's open result.
    Database(CatalogueStore& catalogue, const char* file, int line, int& openResult);
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The connection this handle works on (may be null after a failed open).
    sqlite3* getConnection() const { return connection_; }
    // The catalogue this handle works on.
    CatalogueStore& catalogue() const { return catalogue_; }

    // Runs a constant SQL text with SQLite's one-shot executor and returns the
    // SQLite result code; a failure is logged with the text and SQLite's error
    // message under the creator's file and line. Never pass text that holds
    // values: those go through Statement and its binds.
    int exec(const char* sql);

    // One prepared statement of a handle; finalised on destruction.
    class Statement {
      public:
        // Prepares the whole text; on failure logs it and stores the SQLite
        // code in *result when given (SQLITE_OK otherwise).
        Statement(Database& db, std::string sql, int* result = nullptr);
        ~Statement();

        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        bool isValid() const { return stmt_ != nullptr; }
        sqlite3_stmt* get() const { return stmt_; }
        const std::string& getSql() const { return sql_; }

        // Binds return the SQLite result code; parameters are numbered from 1.
        int bindInt(int index, int value);
        int bindInt64(int index, int64_t value);
        // Binds an unsigned 64-bit value (ticks, row ids) as an integer; a
        // value beyond the signed 64-bit range is bound as a real, as SQLite
        // itself reads such a number written in decimal.
        int bindUInt64(int index, uint64_t value);
        // The text is not copied: it must outlive the statement's steps.
        int bindText(int index, const std::string& text);
        int bindNull(int index);

        int step();
        // Steps a statement that yields no row: 0 when it is done, else the
        // SQLite code, logged with the detail.
        int stepDone(const std::string& detail);
        // Steps through every row, calling onRow(*this) for each; a failed
        // step is logged and ends the walk. 0 when all were seen, else the
        // failed step's SQLite code.
        int forEachRow(const std::function<void(const Statement&)>& onRow);
        int columnInt(int column) const;
        int64_t columnInt64(int column) const;
        bool columnIsText(int column) const;
        bool columnIsNull(int column) const;
        std::string columnText(int column) const;

        // Logs a failed bind or step of this statement under the handle's
        // creator with the given detail (the SQL text when empty) and code.
        // The failure is then not logged again when the statement is
        // finalised.
        void logFailure(const std::string& detail, int code) const;

      private:
        Database& db_;
        sqlite3_stmt* stmt_ = nullptr;
        std::string sql_;
        SlowOperationTimer timer_;
        mutable bool failureLogged_ = false;
    };

    // Binds values to parameters 1, 2, ... in turn; the first failure is
    // logged and kept, and later binds are skipped.
    class Binder {
      public:
        explicit Binder(Statement& st) : st_(st) {}
        Binder& i32(int v) { return run(st_.bindInt(next_++, v)); }
        Binder& i64(int64_t v) { return run(st_.bindInt64(next_++, v)); }
        Binder& u64(uint64_t v) { return run(st_.bindUInt64(next_++, v)); }
        // The text is not copied: it must outlive the statement's steps.
        Binder& text(const std::string& v) { return run(st_.bindText(next_++, v)); }
        int result() const { return rc_; }

      private:
        Binder& run(int rc);
        Statement& st_;
        int next_ = 1;
        int rc_ = 0;  // SQLITE_OK
    };

    // Operations on one catalogue.

    // Stores the database file path, derives the event image folder
    // (parent of the database folder + "Events") and creates it; returns the
    // folder creation's error value (0 on success).
    static int setDatabasePath(CatalogueStore& catalogue, const std::string& path);
    static std::string getDatabasePath(CatalogueStore& catalogue);
    // The event image folder; empty when creating it failed.
    static std::string getEventsPath(CatalogueStore& catalogue);

    // Builds or upgrades the schema of the file, checks it and loads it into
    // memory. 0 on success; -10 when the file cannot be opened; a schema
    // statement's SQLite code; or the quick check's result (-20 the check
    // reported damage, -30 no answer, or the preparation code). A file that
    // fails the check gets no working copy, so it is never backed up.
    static int create(CatalogueStore& catalogue, const std::string& path);

    // Copies the working copy to the database file: into a new file beside
    // it (mode 0600) in steps of a few hundred pages, taking the catalogue
    // lock only for each step, then syncs it and renames it over the file
    // (and syncs the folder) outside the lock. 0 on success or when there is
    // nothing to copy (no working copy, backups disabled, or create /
    // setBackupEnabled(false) ended the copy); otherwise the open or copy
    // code, or SQLITE_IOERR when the new file cannot be synced or renamed;
    // the file is then left as it was.
    // Called on the backup thread.
    static int backupToFile(CatalogueStore& catalogue);
    // Makes the catalogue's changes since the last call durable: appends
    // them to the journal beside the file and syncs it. The catalogue lock
    // is held only to take the changes. 0, or SQLITE_IOERR (logged; the
    // changes are then only in the next backup). Called on the backup
    // thread's journal timer.
    static int flushJournal(CatalogueStore& catalogue);
    // Turning backups off also ends a backup in progress without touching
    // the file.
    static void setBackupEnabled(CatalogueStore& catalogue, bool enabled);

    // How backupToFile copies: pages per step and the pause between steps
    // (which lets waiting catalogue calls in). betweenSteps, when set, runs on
    // the backing-up thread after each step, without the lock (for tests).
    // lockHeld, when set, is told how long the backup held the catalogue lock
    // each time it lets it go (the start, every step and the rename), on the
    // backing-up thread (for tests and the benchmark).
    // A step of 256 pages (1 MiB) holds the lock for a few milliseconds,
    // some tens when the disk is busy taking in written pages.
    static constexpr int kBackupPagesPerStep = 256;
    static constexpr std::chrono::microseconds kBackupPauseBetweenSteps{500};
    struct BackupSteps {
        int pagesPerStep = kBackupPagesPerStep;
        std::chrono::microseconds pause = kBackupPauseBetweenSteps;
        std::function<void()> betweenSteps;
        std::function<void(std::chrono::steady_clock::duration)> lockHeld;
    };
    static void setBackupSteps(CatalogueStore& catalogue, const BackupSteps& steps);

    // Opens a handle, prepares the text, binds the int as parameter 1 and
    // steps once: 0 when the step is done, else the SQLite code.
    static int execWithInt(CatalogueStore& catalogue, const char* sql, int value);
    // As execWithInt with texts bound as parameters 1..n.
    static int execWithTexts(CatalogueStore& catalogue, const char* sql,
                             const std::vector<std::string>& texts);

    // Copies every page of source "main" into destination "main" in one
    // online-backup step, holding the catalogue's lock; returns the resulting
    // SQLite code of the destination (0 on success).
    static int copyDatabase(CatalogueStore& catalogue, sqlite3* source, sqlite3* destination);

    // Runs "PRAGMA quick_check;": 0 when it reports "ok", -20 for any other
    // answer, -30 when it gives no row, else the preparation code.
    static int quickCheck(Database& db);

  private:
    void open(int flags, int* openResult);

    CatalogueStore& catalogue_;
    const char* file_;
    int line_;
    SlowOperationTimer timer_;
    sqlite3* connection_ = nullptr;
    bool ownsConnection_ = false;
};

}  // namespace QVLib
