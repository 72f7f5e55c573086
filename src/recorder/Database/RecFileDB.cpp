#include "recorder/Database/RecFileDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "QVLib/Util/Time.h"
#include "recorder/Database/Database.h"

namespace QVLib {

namespace {

// The column list of every select: the text between "SELECT" and "WHERE".
constexpr const char* kColumns =
    " FILES.ID, FILES.START_TIME, FILES.END_TIME, FILES.CHANNEL_KEY, FILES.IMAGES_COUNT, FILES.POFFSET, "
    "FILES.PLEN, FILES.SIZE, PATHS.PATH, FILES.PATH_KEY, FILES.NAME_INDEX FROM FILES, PATHS ";

constexpr const char* kInsertFile =
    "INSERT INTO FILES (START_TIME, END_TIME, PATH_KEY, CHANNEL_KEY, IMAGES_COUNT, POFFSET, PLEN, SIZE, "
    "NAME_INDEX) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr const char* kLastInsertRowId = "SELECT last_insert_rowid();";
constexpr const char* kFindFileId =
    "SELECT ID FROM FILES WHERE START_TIME = ? AND END_TIME = ? AND PATH_KEY = ? AND CHANNEL_KEY = ? AND "
    "POFFSET = ? AND PLEN = ? AND SIZE = ?;";
constexpr const char* kDeleteFile = "DELETE FROM FILES WHERE ID=?;";
constexpr const char* kDeleteFilesBeforeDay = "DELETE FROM FILES WHERE CHANNEL_KEY=? AND START_TIME < ?";
constexpr const char* kStatistics =
    "SELECT SUM(IMAGES_COUNT),SUM(SIZE),SUM(END_TIME-START_TIME) FROM FILES WHERE CHANNEL_KEY = ? AND "
    "END_TIME > ?;";
constexpr const char* kSizeSince = "SELECT SUM(SIZE) FROM FILES WHERE CHANNEL_KEY = ? AND END_TIME > ?;";
constexpr const char* kTotalSize = "SELECT SUM(SIZE) FROM FILES;";

std::string selectSql(const char* where) {
    return std::string("SELECT") + kColumns + where;
}

// Joins two path parts with "/" unless the left one is empty or already
// ends with one.
std::string joinPath(const std::string& left, const std::string& right) {
    if (left.empty() || left.back() == '/') return left + right;
    return left + "/" + right;
}

RecordedFile readFileRow(const Database::Statement& st) {
    RecordedFile f;
    f.id = static_cast<uint64_t>(st.columnInt64(0));
    f.startTime = static_cast<uint64_t>(st.columnInt64(1));
    f.endTime = static_cast<uint64_t>(st.columnInt64(2));
    f.channelKey = st.columnInt(3);
    f.imagesCount = static_cast<uint64_t>(st.columnInt64(4));
    f.previewOffset = st.columnInt(5);
    f.previewLength = st.columnInt(6);
    f.size = st.columnInt(7);
    f.pathKey = st.columnInt(9);
    // A value the writer cannot have given (a damaged or hand-edited row)
    // reads as the plain name.
    const int nameIndex = st.columnInt(10);
    f.nameIndex = nameIndex > 0 && nameIndex <= RecFileDB::kMaxNameIndex ? nameIndex : 0;
    f.path = RecFileDB::makeFileName(st.columnText(8), f.channelKey, f.startTime, f.nameIndex);
    return f;
}

enum class FileRowOrder { Append, Prepend };

// Steps through every row; a failed step is logged and ends the list there.
void collectRows(Database::Statement& st, RecordedFileList& out, FileRowOrder order) {
    if (!st.isValid()) return;
    st.forEachRow([&](const Database::Statement& row) {
        if (order == FileRowOrder::Append) {
            out.push_back(readFileRow(row));
        } else {
            out.push_front(readFileRow(row));
        }
    });
}

using Binder = Database::Binder;

}  // namespace

int RecFileDB::insertFile(const RecordedFile& file, uint64_t* outId) {
    if (file.endTime < file.startTime) {
        logError(__FILE__, __LINE__, file.path, static_cast<int32_t>(file.endTime - file.startTime));
    }
    Database db(*catalogue_, __FILE__, __LINE__);
    {
        int rc = SQLITE_OK;
        Database::Statement st(db, kInsertFile, &rc);
        if (!st.isValid()) return rc;
        Binder b(st);
        b.u64(file.startTime)
            .u64(file.endTime)
            .i32(file.pathKey)
            .i32(file.channelKey)
            .u64(file.imagesCount)
            .i32(file.previewOffset)
            .i32(file.previewLength)
            .i32(file.size)
            .i32(file.nameIndex);
        if (b.result() != SQLITE_OK) return b.result();
        rc = st.stepDone("");
        if (rc != 0) return rc;
    }
    if (outId == nullptr) return 0;
    Database::Statement st(db, kLastInsertRowId);
    if (st.isValid() && st.step() == SQLITE_ROW) {
        *outId = static_cast<uint64_t>(st.columnInt64(0));
        return 0;
    }
    logError(__FILE__, __LINE__, kInsertFile, 0);
    return -2;
}

int RecFileDB::findFileId(const RecordedFile& file, uint64_t& outId) {
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, kFindFileId);
    if (!st.isValid()) return -10;
    Binder b(st);
    b.u64(file.startTime)
        .u64(file.endTime)
        .i32(file.pathKey)
        .i32(file.channelKey)
        .i32(file.previewOffset)
        .i32(file.previewLength)
        .i32(file.size);
    if (b.result() != SQLITE_OK) return -10;
    if (st.step() != SQLITE_ROW) return -10;
    outId = static_cast<uint64_t>(st.columnInt64(0));
    return 0;
}

int RecFileDB::selectFiles(int cameraId, uint64_t endAfter, uint64_t startBefore, int limit, uint64_t firstId,
                           RecordedFileList& out) {
    std::string sql = selectSql("WHERE FILES.CHANNEL_KEY = ? AND FILES.ID >= ?");
    if (endAfter != 0) sql += " AND FILES.END_TIME > ?";
    if (startBefore != 0) sql += " AND FILES.START_TIME < ?";
    sql += " AND FILES.PATH_KEY=PATHS.ID ORDER BY FILES.START_TIME ";
    if (limit != 0) sql += " LIMIT ?";
    sql += ";";

    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, sql);
    if (!st.isValid()) return 0;
    Binder b(st);
    b.i32(cameraId).u64(firstId);
    if (endAfter != 0) b.u64(endAfter);
    if (startBefore != 0) b.u64(startBefore);
    if (limit != 0) b.i32(limit);
    if (b.result() != SQLITE_OK) return 0;
    collectRows(st, out, FileRowOrder::Append);
    return 0;
}

int RecFileDB::selectLastFiles(int cameraId, int count, RecordedFileList& out) {
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, selectSql("WHERE FILES.CHANNEL_KEY = ? AND FILES.PATH_KEY=PATHS.ID ORDER BY "
                                         "FILES.START_TIME DESC LIMIT ?;"));
    if (!st.isValid()) return 0;
    Binder b(st);
    b.i32(cameraId).i32(count);
    if (b.result() != SQLITE_OK) return 0;
    collectRows(st, out, FileRowOrder::Prepend);
    return 0;
}

int RecFileDB::selectFilesFromId(int cameraId, uint64_t id, int count, RecordedFileList& out,
                                 double secondsSince2001) {
    Database db(*catalogue_, __FILE__, __LINE__);
    if (count < 0) {
        Database::Statement st(db,
                               selectSql("WHERE FILES.CHANNEL_KEY = ? AND FILES.ID < ? AND "
                                         "FILES.PATH_KEY=PATHS.ID ORDER BY FILES.START_TIME DESC LIMIT ?;"));
        if (!st.isValid()) return 0;
        Binder b(st);
        b.i32(cameraId).u64(id).i64(-static_cast<int64_t>(count));
        if (b.result() != SQLITE_OK) return 0;
        collectRows(st, out, FileRowOrder::Append);
        return 0;
    }
    const bool fromTime = secondsSince2001 > 0;
    std::string where = "WHERE FILES.CHANNEL_KEY = ? AND FILES.ID > ? AND FILES.PATH_KEY=PATHS.ID ";
    if (fromTime) where += " AND FILES.END_TIME >= ?";
    where += " ORDER BY FILES.START_TIME ASC LIMIT ?;";
    Database::Statement st(db, selectSql(where.c_str()));
    if (!st.isValid()) return 0;
    Binder b(st);
    b.i32(cameraId).u64(id);
    if (fromTime) b.u64(Time::fromCFAbsoluteTime(secondsSince2001).getTicks());
    b.i32(count);
    if (b.result() != SQLITE_OK) return 0;
    collectRows(st, out, FileRowOrder::Append);
    return 0;
}

int RecFileDB::selectOldestFile(int cameraId, RecordedFile& out) {
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, selectSql("WHERE FILES.CHANNEL_KEY = ? AND FILES.PATH_KEY=PATHS.ID ORDER BY "
                                         "FILES.START_TIME ASC LIMIT 1;"));
    if (!st.isValid()) return -1;
    Binder b(st);
    b.i32(cameraId);
    if (b.result() != SQLITE_OK) return -1;
    int rc = st.step();
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE) st.logFailure("", rc);
        return -1;
    }
    out = readFileRow(st);
    return 0;
}

int RecFileDB::selectAllFiles(RecordedFileList& out, int limit) {
    std::string sql = selectSql("WHERE FILES.PATH_KEY=PATHS.ID ORDER BY FILES.START_TIME ASC");
    if (limit != 0) sql += " LIMIT ?";
    sql += ";";
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, sql);
    if (!st.isValid()) return 0;
    if (limit != 0) {
        Binder b(st);
        b.i32(limit);
        if (b.result() != SQLITE_OK) return 0;
    }
    collectRows(st, out, FileRowOrder::Append);
    return 0;
}

int RecFileDB::selectFilesAt(const std::vector<int>& pathKeys, RecordedFileList& out, int limit) {
    if (pathKeys.empty()) return 0;
    std::string where = "WHERE FILES.PATH_KEY=PATHS.ID AND FILES.PATH_KEY IN (";
    for (size_t i = 0; i < pathKeys.size(); ++i) where += i == 0 ? "?" : ",?";
    where += ") ORDER BY FILES.START_TIME ASC";
    if (limit != 0) where += " LIMIT ?";
    where += ";";
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, selectSql(where.c_str()));
    if (!st.isValid()) return 0;
    Binder b(st);
    for (const int key : pathKeys) b.i32(key);
    if (limit != 0) b.i32(limit);
    if (b.result() != SQLITE_OK) return 0;
    collectRows(st, out, FileRowOrder::Append);
    return 0;
}

int RecFileDB::deleteFile(uint64_t id) {
    Database db(*catalogue_, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kDeleteFile, &rc);
    if (!st.isValid()) return rc;
    Binder b(st);
    b.u64(id);
    if (b.result() != SQLITE_OK) return b.result();
    return st.stepDone("");
}

int RecFileDB::deleteFiles(const std::vector<uint64_t>& ids) {
    if (ids.empty()) return 0;
    Database db(*catalogue_, __FILE__, __LINE__);
    // One placeholder per id, in statements of at most the connection's
    // parameter limit.
    size_t batch = ids.size();
    if (db.getConnection() != nullptr) {
        const int limit = sqlite3_limit(db.getConnection(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        if (limit > 0) batch = std::min(batch, static_cast<size_t>(limit));
    }
    for (size_t first = 0; first < ids.size(); first += batch) {
        const size_t n = std::min(batch, ids.size() - first);
        std::string sql = "DELETE FROM FILES WHERE ID IN (";
        for (size_t i = 0; i < n; ++i) sql += (i == 0) ? "?" : ",?";
        sql += ");";
        int rc = SQLITE_OK;
        Database::Statement st(db, sql, &rc);
        if (!st.isValid()) return rc;
        Binder b(st);
        for (size_t i = 0; i < n; ++i) b.u64(ids[first + i]);
        if (b.result() != SQLITE_OK) return b.result();
        rc = st.stepDone("");
        if (rc != 0) return rc;
    }
    return 0;
}

int RecFileDB::deleteFilesBeforeDay(int dayNumber, int cameraId) {
    Database db(*catalogue_, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kDeleteFilesBeforeDay, &rc);
    if (!st.isValid()) return rc;
    const int64_t endOfDay = (static_cast<int64_t>(dayNumber) + 1) * static_cast<int64_t>(kTicksPerDay) +
                             static_cast<int64_t>(kDayZeroTicks);
    Binder b(st);
    b.i32(cameraId).i64(endOfDay);
    if (b.result() != SQLITE_OK) return b.result();
    return st.stepDone("");
}

int RecFileDB::getStatistics(int cameraId, uint64_t sinceTicks, int& images, int64_t& bytes, int& seconds) {
    images = 0;
    bytes = 0;
    seconds = 0;
    Database db(*catalogue_, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kStatistics, &rc);
    if (!st.isValid()) return rc;
    Binder b(st);
    b.i32(cameraId).u64(sinceTicks);
    if (b.result() != SQLITE_OK) return b.result();
    rc = st.step();
    if (rc == SQLITE_ROW) {
        images = st.columnInt(0);
        bytes = st.columnInt64(1);
        seconds = static_cast<int>(st.columnInt64(2) / static_cast<int64_t>(kTicksPerSecond));
        return 0;
    }
    if (rc != SQLITE_DONE) {
        st.logFailure("", rc);
        return rc;
    }
    return 0;
}

int64_t RecFileDB::getSizeSince(int cameraId, uint64_t sinceTicks) {
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, kSizeSince);
    if (!st.isValid()) return 0;
    Binder b(st);
    b.i32(cameraId).u64(sinceTicks);
    if (b.result() != SQLITE_OK) return 0;
    int rc = st.step();
    if (rc == SQLITE_ROW) return st.columnInt64(0);
    if (rc != SQLITE_DONE) st.logFailure("", rc);
    return 0;
}

int64_t RecFileDB::getTotalSize() {
    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, kTotalSize);
    if (!st.isValid()) return -1;
    int rc = st.step();
    if (rc == SQLITE_ROW) return st.columnInt64(0);
    if (rc != SQLITE_DONE) st.logFailure("", rc);
    return -1;
}

int RecFileDB::getRecordedSegments(int cameraId, uint64_t fromTicks, uint64_t toTicks,
                                   std::vector<RecordedSegment>& out) {
    // The files selectFiles(cameraId, fromTicks, toTicks) would give, but only
    // their times: a month of one camera is tens of thousands of rows, and
    // building each row's path under the catalogue lock cost more than the
    // query. The covering index on (CHANNEL_KEY, START_TIME, END_TIME)
    // answers it without touching the table. (selectFiles also joins PATHS;
    // PATHS rows are never deleted, so that join drops no file here.)
    std::string sql = "SELECT START_TIME, END_TIME FROM FILES WHERE CHANNEL_KEY = ?";
    if (fromTicks != 0) sql += " AND END_TIME > ?";
    if (toTicks != 0) sql += " AND START_TIME < ?";
    sql += " ORDER BY START_TIME;";

    Database db(*catalogue_, __FILE__, __LINE__);
    Database::Statement st(db, sql);
    if (!st.isValid()) return -1;
    Binder b(st);
    b.i32(cameraId);
    if (fromTicks != 0) b.u64(fromTicks);
    if (toTicks != 0) b.u64(toTicks);
    if (b.result() != SQLITE_OK) return -1;

    bool open = false;
    RecordedSegment current{};
    uint64_t reach = 0;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const uint64_t start = static_cast<uint64_t>(st.columnInt64(0));
        const uint64_t end = static_cast<uint64_t>(st.columnInt64(1));
        if (!open) {
            // The first file's reach is its end.
            open = true;
            current = {start, end};
            reach = end;
            continue;
        }
        if (start > reach + kSegmentJoinTicks) {
            out.push_back(current);
            current.first = start;
        }
        current.second = end;
        reach = std::max(end, start + kSegmentJoinTicks);
    }
    if (rc != SQLITE_DONE) st.logFailure("", rc);
    if (!open) return -1;
    out.push_back(current);
    return 0;
}

int RecFileDB::getOldestRecording(int cameraId, RecordedSegment& out) {
    RecordedFile file;
    int rc = selectOldestFile(cameraId, file);
    if (rc != 0) return rc;
    out = {file.startTime, file.endTime};
    return 0;
}

std::string RecFileDB::makeFileName(const std::string& locationFolder, int cameraId, uint64_t startTicks,
                                    int nameIndex) {
    // Day zero is a UTC midnight, so the time of day is the tick count modulo
    // one day; this also holds for times before day zero.
    const uint64_t s = startTicks % kTicksPerDay;
    const int hours = static_cast<int>(s / 36000000000ULL);
    const int minutes = static_cast<int>((s / 600000000ULL) % 60);
    const int seconds = static_cast<int>((s / kTicksPerSecond) % 60);
    char name[48];
    if (nameIndex > 0)
        std::snprintf(name, sizeof name, "time__%02d_%02d_%02d_%d.mov", hours, minutes, seconds, nameIndex);
    else
        std::snprintf(name, sizeof name, "time__%02d_%02d_%02d.mov", hours, minutes, seconds);
    std::string path = joinPath(locationFolder, "cam__" + std::to_string(cameraId));
    path = joinPath(path, "day__" + Time(startTicks).toDayString());
    return joinPath(path, name);
}

std::optional<RecFileDB::MovieName> RecFileDB::parseMovieName(std::string_view name) {
    constexpr std::string_view kPrefix = "time__";
    constexpr std::string_view kSuffix = ".mov";
    // "time__HH_MM_SS": the prefix and three fields of two digits.
    constexpr size_t kStemLength = 14;
    if (name.size() < kStemLength + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix || name[8] != '_' || name[11] != '_')
        return std::nullopt;
    const auto twoDigits = [&](size_t pos) -> int {
        const char a = name[pos];
        const char b = name[pos + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
        return (a - '0') * 10 + (b - '0');
    };
    MovieName out;
    out.hours = twoDigits(6);
    out.minutes = twoDigits(9);
    out.seconds = twoDigits(12);
    if (out.hours < 0 || out.hours > 23 || out.minutes < 0 || out.minutes > 59 || out.seconds < 0 ||
        out.seconds > 59)
        return std::nullopt;
    const std::string_view rest = name.substr(kStemLength, name.size() - kStemLength - kSuffix.size());
    if (rest.empty()) return out;
    // "_" and the index as makeFileName writes it: no sign, no leading zero,
    // so no other text (the older layout's "_000000000") is taken for one.
    if (rest.size() < 2 || rest[0] != '_' || rest[1] == '0') return std::nullopt;
    int index = 0;
    const char* begin = rest.data() + 1;
    const char* end = rest.data() + rest.size();
    const auto [ptr, ec] = std::from_chars(begin, end, index);
    if (ec != std::errc() || ptr != end || index < 1 || index > kMaxNameIndex) return std::nullopt;
    out.nameIndex = index;
    return out;
}

int RecFileDB::dayNumberOf(uint64_t ticks) {
    if (ticks >= kDayZeroTicks) return static_cast<int>((ticks - kDayZeroTicks) / kTicksPerDay);
    // Before day zero: round down, so a day's start is never after the time.
    return -static_cast<int>((kDayZeroTicks - ticks + kTicksPerDay - 1) / kTicksPerDay);
}

int RecFileDB::dayNumberFromText(const std::string& text) {
    if (text.size() == 8) {
        const Time day = Time::fromDayString(text);
        if (day.getTicks() == 0) throw std::invalid_argument("not a day: " + text);
        return dayNumberOf(day.getTicks());
    }
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end)
        throw std::invalid_argument("not a day number: " + text);
    return value;
}

uint64_t RecFileDB::ticksOfDayTime(int dayNumber, int hours, int minutes, int seconds) {
    const int64_t total = static_cast<int64_t>(minutes) * 60 + static_cast<int64_t>(hours) * 3600 +
                          static_cast<int64_t>(dayNumber) * 86400 + seconds;
    return static_cast<uint64_t>(total * static_cast<int64_t>(kTicksPerSecond) +
                                 static_cast<int64_t>(kDayZeroTicks));
}

}  // namespace QVLib
