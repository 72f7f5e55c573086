#include "recorder/Database/Database.h"

#include <fcntl.h>
// The session extension records the working copy's changes for the journal.
#ifndef SQLITE_ENABLE_SESSION
#define SQLITE_ENABLE_SESSION 1
#endif
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "QVLib/Util/File.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "recorder/Database/CatalogueLock.h"
#include "recorder/Database/DBLocation.h"

namespace QVLib {

namespace {

// The state of one catalogue; every field is read and written with the
// catalogue mutex held.
struct CatalogueState {
    std::string databasePath;
    std::string eventsPath;
    sqlite3* working = nullptr;
    bool backupEnabled = true;
    std::optional<std::thread::id> owningThread;
    // The backup being copied between its steps, if any.
    sqlite3_backup* activeBackup = nullptr;
    // Advanced whenever a backup in progress must not reach the file: a new
    // working copy (create) or backups turned off (an imported file is about
    // to replace the catalogue).
    uint64_t backupGeneration = 0;
    Database::BackupSteps backupSteps;
    // Changes to the working copy not yet in the journal; null without a
    // working copy.
    sqlite3_session* session = nullptr;
    // The journal file new changes go to; advanced when a backup starts.
    uint64_t journalSeq = 1;
};

}  // namespace

namespace {

using detail::CatalogueAccess;

CatalogueState& state(CatalogueStore& catalogue) {
    return *static_cast<CatalogueState*>(detail::CatalogueAccess::state(catalogue));
}

// Schema, in creation order. Statement 0 comes before the version is read.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS DB_SCHEMA (SPARAM INTEGER PRIMARY KEY, SVALUE TEXT);",
    "CREATE TABLE IF NOT EXISTS PATHS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PATH TEXT, MAPPING_PATH TEXT, "
    "UNIQUE(PATH) );",
    "CREATE TABLE IF NOT EXISTS LOCATIONS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PATH_KEY INTEGER, UNIQUE "
    "(PATH_KEY) );",
    "CREATE TABLE IF NOT EXISTS CHANNELS (ID INTEGER PRIMARY KEY AUTOINCREMENT, GUID TEXT, UNIQUE(GUID) );",
    "CREATE TABLE IF NOT EXISTS FILES (ID INTEGER PRIMARY KEY, START_TIME INTEGER, END_TIME INTEGER, "
    "CHANNEL_KEY INTEGER, PATH_KEY INTEGER, IMAGES_COUNT INTEGER, POFFSET INTEGER, PLEN INTEGER, SIZE "
    "INTEGER, NAME_INDEX INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS EVENTS (ID INTEGER PRIMARY KEY, CHANNEL_KEY INTEGER, TIME INTEGER, OVERLAY "
    "TEXT, TYPE INTEGER);",
    "CREATE TABLE IF NOT EXISTS EVENT_IMAGE (EVENT INTEGER, IMAGE BLOB, UNIQUE(EVENT) );",
};

constexpr const char* kIndexes[] = {
    "create index if not exists files_start_time_idx on files (start_time);",
    "create index if not exists files_end_time_idx on files (end_time);",
    "create index if not exists files_channel_key_start_time_idx on files (channel_key, start_time);",
    "create index if not exists files_channel_key_end_time_idx on files (channel_key, end_time);",
    "create index if not exists events_time_idx on events (time);",
    "create index if not exists events_channel_key_time_idx on events (channel_key, time);",
    "create index if not exists event_image_event_idx on event_image (event);",
    // Covers the recorded-segments query (times only). Older programs read a
    // catalogue with this index as before and keep it up to date.
    "create index if not exists files_channel_key_start_end_time_idx on files (channel_key, start_time, "
    "end_time);",
};

constexpr const char* kSelectVersion = "select svalue from DB_SCHEMA where sparam = 1;";
constexpr const char* kInsertVersion = "insert into DB_SCHEMA (sparam, svalue) values (?, ?);";
constexpr const char* kUpdateVersion = "update DB_SCHEMA set svalue=? where sparam=?;";
constexpr const char* kAddImagesCount = "alter table FILES add column IMAGES_COUNT INTEGER DEFAULT '1';";
// Files of one camera starting in the same second are told apart by this
// column (RecFileDB). A catalogue without it gets it whatever its version
// says: programs that do not know the column read and write the others as
// before, and the version stays theirs.
constexpr const char* kFilesColumns = "PRAGMA table_info(FILES);";
constexpr const char* kNameIndexColumn = "NAME_INDEX";
constexpr const char* kAddNameIndex = "alter table FILES add column NAME_INDEX INTEGER DEFAULT 0;";
constexpr int kVersionParam = 1;
// Schema versions up to this one lack FILES.IMAGES_COUNT.
constexpr int kLastVersionWithoutImagesCount = 10;

// Older installations kept their locations under another application folder.
constexpr const char* kOldApplicationFolder = "/com.velmora.mac.trevalo5/";
constexpr const char* kNewApplicationFolder = "/com.velmora.mac.trevalo6/";

[[noreturn]] void fatal(const char* file, int line, const char* message) {
    logError(file, line, message, "");
    std::abort();
}

// The decimal value of a version text; 0 when it is not a number.
int parseVersion(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr == begin) return 0;
    return value;
}

// Prepares, binds the ints as parameters 1..n and steps once. Failures are
// logged by the statement; the result is 0 or the SQLite code.
int execBoundInts(Database& db, const char* sql, std::initializer_list<int> values) {
    int rc = SQLITE_OK;
    Database::Statement st(db, sql, &rc);
    if (!st.isValid()) return rc;
    Database::Binder bind(st);
    for (int value : values) bind.i32(value);
    if (bind.result() != SQLITE_OK) return bind.result();
    return st.stepDone("");
}

// The working copy lives in SQLite's "memdb" file system rather than a
// ":memory:" database: an online backup from a ":memory:" database starts
// over after every commit, even one made through the same connection, so a
// backup copied in steps between the recorder's inserts would never finish.
// From a memdb file SQLite carries changes made through the source
// connection into the backup as they happen. The name is private to the
// connection (it does not start with "/").
constexpr const char* kWorkingCopyUri = "file:qv_catalogue?vfs=memdb";
// A memdb file stops growing at 1 GiB unless told otherwise; the catalogue
// of a large installation may pass that.
constexpr sqlite3_int64 kWorkingCopyMaxBytes = sqlite3_int64{1} << 40;

// Opens an empty in-memory connection for the working copy.
int openWorkingConnection(sqlite3** out) {
    int rc = sqlite3_open_v2(
        kWorkingCopyUri, out,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK || *out == nullptr) return rc;
    sqlite3_int64 limit = kWorkingCopyMaxBytes;
    if (sqlite3_file_control(*out, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit) != SQLITE_OK) {
        logError(__FILE__, __LINE__, "inMemDB size limit", static_cast<int>(limit >> 20));
    }
    return SQLITE_OK;
}

// The backup's new file beside the database file; renamed over it when
// complete.
constexpr const char* kBackupSuffix = ".new";
// Pages copied into the new file between two write-outs of it (8 MiB of
// 4 KiB pages).
constexpr int kBackupFlushPages = 2048;

// Ends the backup in progress, if any, so it never reaches the file. The
// catalogue lock is held.
void abandonActiveBackup(CatalogueState& s) {
    ++s.backupGeneration;
    if (s.activeBackup != nullptr) {
        sqlite3_backup_finish(s.activeBackup);
        s.activeBackup = nullptr;
    }
}

// SQLite's own opens (the backup's file, its rollback journal, their
// folder) draw on the descriptor reserve like the catalogue's other files.
int openForSqlite(const char* path, int flags, int mode) {
    return QVLib::Util::openDrawingOnReserve(path, flags, static_cast<mode_t>(mode));
}

void sqliteDrawsOnReserve() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr ||
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openForSqlite)) !=
                SQLITE_OK)
            logError(__FILE__, __LINE__, "catalogue opens without the descriptor reserve", "");
    });
}

// fsync of a file or folder: 0, or the errno.
int syncPath(const std::string& path, int flags) {
    const int fd = QVLib::Util::openDrawingOnReserve(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// The catalogue lock for one part of a backup; tells the backup's lockHeld
// observer, if any, how long it was held.
class TimedCatalogueLock {
  public:
    TimedCatalogueLock(std::recursive_mutex& mutex, const Database::BackupSteps& steps)
        : mutex_(mutex), steps_(steps) {
        mutex_.lock();
        if (steps_.lockHeld) start_ = std::chrono::steady_clock::now();
    }
    ~TimedCatalogueLock() {
        const auto held = steps_.lockHeld ? std::chrono::steady_clock::now() - start_
                                          : std::chrono::steady_clock::duration{};
        mutex_.unlock();
        if (steps_.lockHeld) steps_.lockHeld(held);
    }
    TimedCatalogueLock(const TimedCatalogueLock&) = delete;
    TimedCatalogueLock& operator=(const TimedCatalogueLock&) = delete;

  private:
    std::recursive_mutex& mutex_;
    const Database::BackupSteps& steps_;
    std::chrono::steady_clock::time_point start_;
};

void logErrno(int line, const char* what, int error, const std::string& path) {
    logError(__FILE__, line, what, std::string(std::strerror(error)) + "_" + path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Handle

Database::Database(CatalogueStore& catalogue, const char* file, int line)
    : catalogue_(catalogue), file_(file), line_(line), timer_(file, line, "") {
    CatalogueAccess::mutex(catalogue_).lock();
    open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
}

Database::Database(CatalogueStore& catalogue, const char* file, int line, int& openResult)
    : catalogue_(catalogue), file_(file), line_(line), timer_(file, line, "") {
    CatalogueAccess::mutex(catalogue_).lock();
    openResult = SQLITE_OK;
    open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, &openResult);
}

void Database::open(int flags, int* openResult) {
    CatalogueState& s = state(catalogue_);
    if (s.databasePath.empty()) {
        CatalogueAccess::mutex(catalogue_).unlock();
        fatal(file_, line_, "catalogue handle made before the database path was set");
    }
    if (s.working != nullptr) {
        connection_ = s.working;
        return;
    }
    sqliteDrawsOnReserve();
    sqlite3* connection = nullptr;
    int rc = sqlite3_open_v2(s.databasePath.c_str(), &connection, flags, nullptr);
    // A failed open may still hand back a connection object; it is kept so
    // that its error text can be read, and closed with the handle.
    connection_ = connection;
    ownsConnection_ = connection != nullptr;
    if (rc != SQLITE_OK || connection == nullptr) {
        logError(file_, line_, connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc), rc);
        if (rc == SQLITE_OK) rc = SQLITE_CANTOPEN;
    }
    if (openResult) *openResult = rc;
}

Database::~Database() {
    CatalogueState& s = state(catalogue_);
    const std::thread::id self = std::this_thread::get_id();
    if (!s.owningThread) {
        s.owningThread = self;
    } else if (*s.owningThread != self) {
        fatal(file_, line_, "catalogue handle destroyed off the catalogue thread");
    }
    if (ownsConnection_ && connection_ != nullptr && connection_ != s.working) {
        int rc = sqlite3_close(connection_);
        if (rc != SQLITE_OK) logError(file_, line_, "close", rc);
    }
    CatalogueAccess::mutex(catalogue_).unlock();
}

int Database::exec(const char* sql) {
    if (connection_ == nullptr) {
        logError(file_, line_, sql, "no connection");
        return SQLITE_CANTOPEN;
    }
    char* error = nullptr;
    int rc = sqlite3_exec(connection_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        logError(file_, line_, sql, error ? error : sqlite3_errstr(rc));
    }
    sqlite3_free(error);
    return rc;
}

// ---------------------------------------------------------------------------
// Statement

Database::Statement::Statement(Database& db, std::string sql, int* result)
    : db_(db), sql_(std::move(sql)), timer_(db.file_, db.line_, sql_.c_str()) {
    int rc = SQLITE_CANTOPEN;
    if (db_.connection_ != nullptr) {
        rc = sqlite3_prepare_v2(db_.connection_, sql_.c_str(), static_cast<int>(sql_.size()) + 1, &stmt_,
                                nullptr);
    }
    if (rc != SQLITE_OK) {
        if (stmt_ != nullptr) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
        logError(db_.file_, db_.line_, sql_, rc);
    } else if (stmt_ == nullptr) {
        // A text without a statement (only blanks or comments).
        rc = SQLITE_MISUSE;
        logError(db_.file_, db_.line_, sql_, rc);
    }
    if (result) *result = rc;
}

Database::Statement::~Statement() {
    if (stmt_ == nullptr) return;
    // Finalising repeats the code of a failed step, which has been logged.
    int rc = sqlite3_finalize(stmt_);
    if (rc != SQLITE_OK && !failureLogged_) logError(db_.file_, db_.line_, sql_, rc);
}

int Database::Statement::bindInt(int index, int value) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_int(stmt_, index, value);
}

int Database::Statement::bindInt64(int index, int64_t value) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_int64(stmt_, index, value);
}

int Database::Statement::bindUInt64(int index, uint64_t value) {
    if (!stmt_) return SQLITE_MISUSE;
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return sqlite3_bind_double(stmt_, index, static_cast<double>(value));
    }
    return sqlite3_bind_int64(stmt_, index, static_cast<int64_t>(value));
}

int Database::Statement::bindText(int index, const std::string& text) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

int Database::Statement::bindNull(int index) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_null(stmt_, index);
}

int Database::Statement::step() {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_step(stmt_);
}

int Database::Statement::stepDone(const std::string& detail) {
    const int rc = step();
    if (rc != SQLITE_DONE) {
        logFailure(detail, rc);
        return rc;
    }
    return 0;
}

int Database::Statement::forEachRow(const std::function<void(const Statement&)>& onRow) {
    int rc;
    while ((rc = step()) == SQLITE_ROW) onRow(*this);
    if (rc != SQLITE_DONE) {
        logFailure("", rc);
        return rc;
    }
    return 0;
}

Database::Binder& Database::Binder::run(int rc) {
    static_assert(SQLITE_OK == 0);
    if (rc_ == SQLITE_OK && rc != SQLITE_OK) {
        rc_ = rc;
        st_.logFailure("", rc);
    }
    return *this;
}

int Database::Statement::columnInt(int column) const {
    return sqlite3_column_int(stmt_, column);
}

int64_t Database::Statement::columnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool Database::Statement::columnIsText(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

bool Database::Statement::columnIsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Database::Statement::columnText(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

void Database::Statement::logFailure(const std::string& detail, int code) const {
    failureLogged_ = true;
    logError(db_.file_, db_.line_, detail.empty() ? sql_ : detail, code);
}

// ---------------------------------------------------------------------------
// Operations on one catalogue

int Database::setDatabasePath(CatalogueStore& catalogue, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    CatalogueState& s = state(catalogue);
    s.databasePath = path;
    s.eventsPath.clear();
    // The database lives in <storage>/qvdb/qvnvr.db; the pictures go to
    // <storage>/Events.
    std::filesystem::path events =
        std::filesystem::path(path).parent_path().parent_path() / Database::kEventsFolderName;
    std::error_code ec = Util::FileSystem::createDirectories(events.string());
    if (!ec) s.eventsPath = events.string();
    return ec.value();
}

std::string Database::getDatabasePath(CatalogueStore& catalogue) {
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    return state(catalogue).databasePath;
}

std::string Database::getEventsPath(CatalogueStore& catalogue) {
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    return state(catalogue).eventsPath;
}

namespace {

// ---------------------------------------------------------------- journal
//
// Between two backups, the working copy's changes reach the disk through a
// journal: every second (Database::flushJournal) the changes made since the
// last flush, as an SQLite changeset, are appended to "<file>.journal-<n>"
// and synced. A backup starts a new journal file first; once the backup is
// renamed into place and synced, the journal files up to the one it closed
// are removed, as the file holds their changes. At start, create() applies
// the journals left by a killed process to the file before loading it.

constexpr const char* kJournalInfix = ".journal-";

std::string journalPath(const std::string& database, uint64_t seq) {
    return database + kJournalInfix + std::to_string(seq);
}

// The journal files of the database with their numbers, in order.
std::vector<std::pair<uint64_t, std::string>> journalFiles(const std::string& database) {
    std::vector<std::pair<uint64_t, std::string>> out;
    const std::filesystem::path db(database);
    const std::string prefix = db.filename().string() + kJournalInfix;
    std::error_code ec;
    const std::filesystem::path folder = db.has_parent_path() ? db.parent_path() : ".";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        uint64_t seq = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [ptr, err] = std::from_chars(first, last, seq);
        if (err == std::errc() && ptr == last) out.emplace_back(seq, it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void startSession(CatalogueState& s) {
    if (s.working == nullptr) return;
    if (const int rc = sqlite3session_create(s.working, "main", &s.session); rc != SQLITE_OK) {
        logError(__FILE__, __LINE__, "catalogue journal session", rc);
        s.session = nullptr;
        return;
    }
    // Every table with a primary key.
    sqlite3session_attach(s.session, nullptr);
}

void endSession(CatalogueState& s) {
    if (s.session != nullptr) sqlite3session_delete(s.session);
    s.session = nullptr;
}

// The changes recorded since the last call, as a changeset; the session
// starts afresh. The catalogue lock is held: this takes time in proportion
// to a second's changes.
std::vector<uint8_t> takeChanges(CatalogueState& s) {
    if (s.session == nullptr || sqlite3session_isempty(s.session)) return {};
    int size = 0;
    void* bytes = nullptr;
    const int rc = sqlite3session_changeset(s.session, &size, &bytes);
    std::vector<uint8_t> out;
    if (rc == SQLITE_OK && bytes != nullptr && size > 0)
        out.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    sqlite3_free(bytes);
    if (rc != SQLITE_OK) logError(__FILE__, __LINE__, "catalogue journal changeset", rc);
    endSession(s);
    startSession(s);
    return out;
}

uint32_t journalCrc(const uint8_t* data, size_t size) {
    // CRC-32 (ISO 3309).
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// Appends one record (length, CRC-32, changeset; little-endian) and syncs
// the file, and the folder when the file is new. 0 or the errno.
int appendJournal(const std::string& path, const std::vector<uint8_t>& changes) {
    struct stat st {};
    const bool isNew = ::stat(path.c_str(), &st) != 0;
    const int fd =
        QVLib::Util::openDrawingOnReserve(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::vector<uint8_t> record(8);
    const auto size = static_cast<uint32_t>(changes.size());
    const uint32_t crc = journalCrc(changes.data(), changes.size());
    for (int i = 0; i < 4; ++i) {
        record[i] = static_cast<uint8_t>(size >> (8 * i));
        record[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    record.insert(record.end(), changes.begin(), changes.end());
    int error = 0;
    for (size_t done = 0; done < record.size() && error == 0;) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (error == 0 && ::fdatasync(fd) != 0) error = errno;
    ::close(fd);
    if (error == 0 && isNew) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        const int dir = QVLib::Util::openDrawingOnReserve(folder.empty() ? "." : folder.c_str(),
                                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            if (::fsync(dir) != 0) error = errno;
            ::close(dir);
        }
    }
    return error;
}

// A changeset applied again over rows that already hold it (a journal the
// last backup had taken in before the process was killed) changes nothing.
int replayConflict(void*, int conflict, sqlite3_changeset_iter*) {
    return conflict == SQLITE_CHANGESET_DATA || conflict == SQLITE_CHANGESET_CONFLICT
               ? SQLITE_CHANGESET_REPLACE
               : SQLITE_CHANGESET_OMIT;
}

// Applies the journals' records, in order, up to the first damaged one (a
// record cut short by a crash ends its file). The number of changesets applied.
int replayJournals(sqlite3* file, const std::string& database) {
    int applied = 0;
    for (const auto& [seq, path] : journalFiles(database)) {
        std::vector<uint8_t> bytes;
        if (File::readFile(path, bytes) != 0) continue;
        size_t pos = 0;
        while (bytes.size() - pos >= 8) {
            uint32_t size = 0;
            uint32_t crc = 0;
            for (int i = 3; i >= 0; --i) {
                size = (size << 8) | bytes[pos + i];
                crc = (crc << 8) | bytes[pos + 4 + i];
            }
            if (bytes.size() - pos - 8 < size || journalCrc(bytes.data() + pos + 8, size) != crc) {
                logError(__FILE__, __LINE__, "catalogue journal ends in a damaged record", path);
                break;
            }
            const int rc = sqlite3changeset_apply(file, static_cast<int>(size), bytes.data() + pos + 8,
                                                  nullptr, replayConflict, nullptr);
            if (rc != SQLITE_OK)
                logError(__FILE__, __LINE__, "catalogue journal", rc);
            else
                ++applied;
            pos += 8 + size;
        }
    }
    return applied;
}

void removeJournals(const std::string& database, uint64_t upTo) {
    for (const auto& [seq, path] : journalFiles(database))
        if (seq <= upTo) ::unlink(path.c_str());
}

}  // namespace

int Database::flushJournal(CatalogueStore& catalogue) {
    std::lock_guard<std::mutex> journal(CatalogueAccess::journalMutex(catalogue));
    std::vector<uint8_t> changes;
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
        CatalogueState& s = state(catalogue);
        changes = takeChanges(s);
        // With backups off the working copy's changes never reach the file.
        if (!s.backupEnabled) changes.clear();
        path = journalPath(s.databasePath, s.journalSeq);
    }
    if (changes.empty()) return 0;
    if (const int error = appendJournal(path, changes)) {
        logErrno(__LINE__, "catalogue journal", error, path);
        return SQLITE_IOERR;
    }
    return 0;
}

namespace {

// Starts a new journal file for what follows (the backup about to start
// takes in everything before); the number of the one closed.
uint64_t rotateJournal(CatalogueStore& catalogue) {
    std::lock_guard<std::mutex> journal(CatalogueAccess::journalMutex(catalogue));
    std::vector<uint8_t> changes;
    std::string path;
    uint64_t closed = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
        CatalogueState& s = state(catalogue);
        changes = takeChanges(s);
        closed = s.journalSeq++;
        path = journalPath(s.databasePath, closed);
    }
    if (!changes.empty()) {
        if (const int error = appendJournal(path, changes))
            logErrno(__LINE__, "catalogue journal", error, path);
    }
    return closed;
}

}  // namespace

void Database::setBackupEnabled(CatalogueStore& catalogue, bool enabled) {
    std::lock_guard<std::mutex> journal(CatalogueAccess::journalMutex(catalogue));
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    CatalogueState& s = state(catalogue);
    s.backupEnabled = enabled;
    // A backup still copying must not rename itself over the file that is
    // about to be replaced; nor may the journal of this working copy be
    // applied to the file that replaces it.
    if (!enabled) {
        abandonActiveBackup(s);
        takeChanges(s);
        removeJournals(s.databasePath, UINT64_MAX);
    }
}

void Database::setBackupSteps(CatalogueStore& catalogue, const BackupSteps& steps) {
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    state(catalogue).backupSteps = steps;
}

int Database::create(CatalogueStore& catalogue, const std::string& path) {
    SlowOperationTimer timer(__FILE__, __LINE__, path.c_str());
    // Held for the whole creation, so the backup thread never sees a half
    // built working copy; the journal's lock comes first, as everywhere.
    std::lock_guard<std::mutex> journal(CatalogueAccess::journalMutex(catalogue));
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    CatalogueState& s = state(catalogue);
    setDatabasePath(catalogue, path);

    // A backup of the previous working copy is dropped before that copy is
    // closed (SQLite refuses to close a connection with a backup attached).
    abandonActiveBackup(s);
    endSession(s);
    if (s.working != nullptr) {
        sqlite3_close(s.working);
        s.working = nullptr;
    }
    // A new working copy is a new catalogue: the thread that uses it from now
    // on owns it, whichever thread owned the one before.
    s.owningThread.reset();

    int openResult = SQLITE_OK;
    Database db(catalogue, __FILE__, __LINE__, openResult);
    if (openResult != SQLITE_OK) {
        logError(__FILE__, __LINE__, "failed to open DB", openResult);
        return -10;
    }

    int rc = db.exec(kSchema[0]);
    if (rc != SQLITE_OK) return rc;

    int version = 0;
    {
        Statement st(db, kSelectVersion);
        if (st.isValid() && st.step() == SQLITE_ROW) version = parseVersion(st.columnText(0));
    }

    for (size_t i = 1; i < std::size(kSchema); ++i) {
        rc = db.exec(kSchema[i]);
        if (rc != SQLITE_OK) return rc;
    }

    if (version != kSchemaVersion) {
        if (version == 0) {
            execBoundInts(db, kInsertVersion, {kVersionParam, kSchemaVersion});
        } else {
            if (version <= kLastVersionWithoutImagesCount) db.exec(kAddImagesCount);
            DBLocation::remapLocationPaths(catalogue, kOldApplicationFolder, kNewApplicationFolder);
            execBoundInts(db, kUpdateVersion, {kSchemaVersion, kVersionParam});
        }
    }

    bool hasNameIndex = false;
    {
        Statement st(db, kFilesColumns);
        while (st.isValid() && st.step() == SQLITE_ROW)
            if (st.columnText(1) == kNameIndexColumn) hasNameIndex = true;
    }
    if (!hasNameIndex) {
        rc = db.exec(kAddNameIndex);
        if (rc != SQLITE_OK) return rc;
    }

    // What was journalled since the file's last backup (by a process that
    // was killed) goes into the file, durable once applied.
    {
        const int applied = replayJournals(db.getConnection(), path);
        if (applied > 0) logError(__FILE__, __LINE__, "catalogue journal replayed", applied);
        removeJournals(path, UINT64_MAX);
    }

    for (const char* index : kIndexes) db.exec(index);

    CatalogueAccess::loaded(catalogue);

    // A file that fails the check gets no working copy: the catalogue stays
    // on the file (which is never backed up over), and the Recorder falls
    // back to its second copy. A damaged copy in memory would otherwise be
    // written back over the file at the next backup.
    const int check = quickCheck(db);
    if (check != 0) return check;

    sqlite3* memory = nullptr;
    rc = openWorkingConnection(&memory);
    if (rc == SQLITE_OK && memory != nullptr) {
        rc = copyDatabase(catalogue, db.getConnection(), memory);
        if (rc != SQLITE_OK) {
            logError(__FILE__, __LINE__, "inMemDB", rc);
            sqlite3_close(memory);
        } else {
            s.working = memory;
            startSession(s);
        }
    } else {
        logError(__FILE__, __LINE__, "inMemDB", rc);
        if (memory != nullptr) sqlite3_close(memory);
    }
    return 0;
}

int Database::quickCheck(Database& db) {
    int rc = SQLITE_OK;
    Statement st(db, "PRAGMA quick_check;", &rc);
    if (!st.isValid()) {
        logError(__FILE__, __LINE__, "check", rc);
        return rc;
    }
    rc = st.step();
    if (rc == SQLITE_ROW) {
        if (!st.columnIsText(0) || st.columnText(0) != "ok") {
            logError(__FILE__, __LINE__, "check", st.columnText(0));
            return -20;
        }
        return 0;
    }
    logError(__FILE__, __LINE__, "check", rc);
    return -30;
}

int Database::copyDatabase(CatalogueStore& catalogue, sqlite3* source, sqlite3* destination) {
    std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (backup == nullptr) {
        int rc = sqlite3_errcode(destination);
        logError(__FILE__, __LINE__, "backup", rc);
        return rc;
    }
    // One step copies every page; finishing leaves the step's outcome as the
    // destination's error code.
    sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    return sqlite3_errcode(destination);
}

int Database::backupToFile(CatalogueStore& catalogue) {
    SlowOperationTimer timer(__FILE__, __LINE__, "db backup");
    // One backup at a time; the catalogue lock is only taken for each step.
    std::lock_guard<std::mutex> oneBackup(CatalogueAccess::backupMutex(catalogue));

    CatalogueState& s = state(catalogue);
    std::string target;
    uint64_t generation = 0;
    BackupSteps steps;
    {
        std::lock_guard<std::recursive_mutex> lock(CatalogueAccess::mutex(catalogue));
        if (s.working == nullptr || !s.backupEnabled) return 0;
        target = s.databasePath;
        generation = s.backupGeneration;
        steps = s.backupSteps;
    }
    const std::string temporary = target + kBackupSuffix;
    // Everything journalled so far is in the working copy the backup takes.
    const uint64_t journalTaken = rotateJournal(catalogue);

    // A fresh file, mode 0600 (SQLite would create it readable by all); what
    // an interrupted backup left there is discarded.
    ::unlink(temporary.c_str());
    const int fd =
        QVLib::Util::openDrawingOnReserve(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        logErrno(__LINE__, "db backup", errno, temporary);
        return SQLITE_CANTOPEN;
    }
    // Kept open to write the copied pages out between steps (below).
    File::FileDescriptor newFile(fd);
    sqliteDrawsOnReserve();
    sqlite3* file = nullptr;
    int rc =
        sqlite3_open_v2(temporary.c_str(), &file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    auto discard = [&] {
        if (file != nullptr) sqlite3_close(file);
        file = nullptr;
        newFile.reset();
        ::unlink(temporary.c_str());
    };
    if (rc != SQLITE_OK) {
        logError(__FILE__, __LINE__, file ? sqlite3_errmsg(file) : temporary.c_str(), rc);
        discard();
        return rc;
    }
    // The new file matters only once it is complete, synced and renamed: no
    // journal, and no syncs while the catalogue lock is held.
    sqlite3_exec(file, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);

    // Copy in steps, taking the catalogue lock for each. Changes made through
    // the working connection between steps are carried into the copy by
    // SQLite, so the finished file is the working copy as it stood at the
    // last step.
    bool abandoned = false;
    int pagesSinceFlush = 0;
    {
        TimedCatalogueLock lock(CatalogueAccess::mutex(catalogue), steps);
        if (s.backupGeneration != generation || s.working == nullptr || !s.backupEnabled) {
            abandoned = true;
        } else {
            s.activeBackup = sqlite3_backup_init(file, "main", s.working, "main");
            if (s.activeBackup == nullptr) {
                rc = sqlite3_errcode(file);
                logError(__FILE__, __LINE__, "backup", rc);
                discard();
                return rc;
            }
        }
    }
    while (!abandoned) {
        {
            TimedCatalogueLock lock(CatalogueAccess::mutex(catalogue), steps);
            if (s.backupGeneration != generation) {
                // create or setBackupEnabled(false) has already ended it.
                abandoned = true;
                break;
            }
            rc = sqlite3_backup_step(s.activeBackup, steps.pagesPerStep);
            if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
                const int finished = sqlite3_backup_finish(s.activeBackup);
                s.activeBackup = nullptr;
                if (rc == SQLITE_DONE) rc = finished;
                break;
            }
        }
        if (steps.betweenSteps) steps.betweenSteps();
        // Written pages pile up in the page cache until the kernel makes the
        // writer wait for their write-back, which would happen in the middle
        // of a step, with the lock held. Writing them out here, between
        // steps, keeps those waits outside the lock. A failure shows again
        // in the sync of the finished file.
        pagesSinceFlush += steps.pagesPerStep;
        if (pagesSinceFlush >= kBackupFlushPages) {
            ::fdatasync(newFile.get());
            pagesSinceFlush = 0;
        }
        std::this_thread::sleep_for(steps.pause);
    }
    newFile.reset();
    if (abandoned) {
        discard();
        return 0;
    }
    if (rc != SQLITE_OK) {
        logError(__FILE__, __LINE__, "db backup", rc);
        discard();
        return rc;
    }

    rc = sqlite3_close(file);
    file = nullptr;
    if (rc != SQLITE_OK) {
        logError(__FILE__, __LINE__, "db backup", rc);
        discard();
        return rc;
    }
    if (const int error = syncPath(temporary, O_RDONLY)) {
        logErrno(__LINE__, "db backup", error, temporary);
        discard();
        return SQLITE_IOERR;
    }
    // The file being replaced is held open across the rename: otherwise the
    // rename itself frees its blocks, which takes a tenth of a second and
    // more for a large catalogue, and it would do so under the lock.
    const int previous = QVLib::Util::openDrawingOnReserve(target.c_str(), O_RDONLY | O_CLOEXEC);
    int renameError = 0;
    {
        // The rename under the lock: once backups are off or the catalogue
        // was re-created, the file belongs to someone else.
        TimedCatalogueLock lock(CatalogueAccess::mutex(catalogue), steps);
        if (s.backupGeneration != generation || !s.backupEnabled) {
            abandoned = true;
        } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
            renameError = errno;
        }
    }
    if (previous >= 0) ::close(previous);
    if (renameError != 0) {
        logErrno(__LINE__, "db backup", renameError, target);
        discard();
        return SQLITE_IOERR;
    }
    if (abandoned) {
        discard();
        return 0;
    }
    const std::string folder = std::filesystem::path(target).parent_path().string();
    if (const int error = syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY)) {
        logErrno(__LINE__, "db backup", error, folder);
        return SQLITE_IOERR;
    }
    {
        std::lock_guard<std::mutex> journal(CatalogueAccess::journalMutex(catalogue));
        removeJournals(target, journalTaken);
    }
    return 0;
}

int Database::execWithInt(CatalogueStore& catalogue, const char* sql, int value) {
    Database db(catalogue, __FILE__, __LINE__);
    return execBoundInts(db, sql, {value});
}

int Database::execWithTexts(CatalogueStore& catalogue, const char* sql,
                            const std::vector<std::string>& texts) {
    Database db(catalogue, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Statement st(db, sql, &rc);
    if (!st.isValid()) return rc;
    Binder bind(st);
    for (const std::string& text : texts) bind.text(text);
    if (bind.result() != SQLITE_OK) return bind.result();
    return st.stepDone("");
}

CatalogueStore::CatalogueStore() : state_(std::make_shared<CatalogueState>()) {}

CatalogueStore::~CatalogueStore() {
    auto* s = static_cast<CatalogueState*>(state_.get());
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A backup or journal session still on the connection would keep it
    // (and its memory) alive past the close.
    abandonActiveBackup(*s);
    endSession(*s);
    if (s->working != nullptr) sqlite3_close(s->working);
    s->working = nullptr;
}

void CatalogueStore::catalogueLoaded() {}

}  // namespace QVLib
