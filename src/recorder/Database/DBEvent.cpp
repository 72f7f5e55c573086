#include "recorder/Database/DBEvent.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/FileSystem.h"
#include "recorder/Database/CatalogueLock.h"
#include "recorder/Database/Database.h"

namespace QVLib {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

using EventCache = std::map<int, DBEventRecord>;

constexpr const char* kMaxId = "SELECT MAX(ID) FROM EVENTS;";
// The id counter when MAX(ID) cannot be read.
constexpr int kFallbackEventId = 10;
constexpr const char* kInsertWithOverlay =
    "INSERT INTO EVENTS (CHANNEL_KEY, TIME, TYPE, ID, OVERLAY) VALUES(?, ?, ?, ?, ?);";
constexpr const char* kInsert = "INSERT INTO EVENTS (CHANNEL_KEY, TIME, TYPE, ID) VALUES(?, ?, ?, ?);";
constexpr const char* kLoadCache =
    "select TIME, TYPE, ID, CHANNEL_KEY, OVERLAY from EVENTS ORDER BY id DESC LIMIT 100000;";
constexpr const char* kSelectNewest =
    "select TIME, TYPE, ID, CHANNEL_KEY, OVERLAY from EVENTS where CHANNEL_KEY=? and time >= ? and time < ? "
    "ORDER BY time DESC LIMIT ?;";
constexpr const char* kSelectAll =
    "select TIME, TYPE, ID, CHANNEL_KEY, OVERLAY from EVENTS where CHANNEL_KEY=? and time >= ? and time < ? "
    "ORDER BY time ASC;";
constexpr const char* kSelectFirst =
    "select TIME, TYPE, ID, CHANNEL_KEY, OVERLAY from EVENTS where CHANNEL_KEY=? and time >= ? and time < ? "
    "ORDER BY time ASC LIMIT ?;";
constexpr const char* kSelectFromId =
    "select TIME, TYPE, ID, CHANNEL_KEY, OVERLAY from EVENTS where id >= ? ORDER BY id ASC LIMIT ?;";
constexpr const char* kDeleteRange = "DELETE FROM EVENTS WHERE CHANNEL_KEY=? AND TIME>=? AND TIME<?;";
constexpr const char* kDeleteBefore = "DELETE FROM EVENTS WHERE CHANNEL_KEY=? AND TIME<?;";
constexpr const char* kDeleteSomeBefore =
    "DELETE FROM EVENTS WHERE rowid IN "
    "(SELECT rowid FROM EVENTS WHERE CHANNEL_KEY=? AND TIME<? LIMIT ?);";
constexpr const char* kAnyBefore = "SELECT 1 FROM EVENTS WHERE CHANNEL_KEY=? AND TIME<? LIMIT 1;";

void cacheInsert(EventCache& cache, const DBEventRecord& record) {
    cache[record.id] = record;
    if (cache.size() > DBEvent::kCacheLimit) cache.erase(cache.begin());
}

DBEventRecord readRow(const Database::Statement& st) {
    DBEventRecord r;
    r.time = static_cast<double>(st.columnInt64(0));
    r.type = st.columnInt(1);
    r.id = st.columnInt(2);
    r.channelKey = st.columnInt(3);
    if (st.columnIsText(4)) r.overlay = st.columnText(4);
    return r;
}

enum class RowOrder { Append, Prepend };

// Steps through every row, adding each to the list and to the cache.
void collectRows(EventCache& cache, Database::Statement& st, DBEventList& out, RowOrder order) {
    st.forEachRow([&](const Database::Statement& row) {
        DBEventRecord r = readRow(row);
        cacheInsert(cache, r);
        if (order == RowOrder::Append) {
            out.push_back(std::move(r));
        } else {
            out.push_front(std::move(r));
        }
    });
}

// Binds camera, from and to ticks and, when given, the limit.
int bindRange(Database::Statement& st, int cameraId, uint64_t from, uint64_t to, const int64_t* limit) {
    Database::Binder bind(st);
    bind.i32(cameraId).u64(from).u64(to);
    if (limit) bind.i64(*limit);
    return bind.result();
}

// The newest n cached events, oldest first, put in front of what is there.
void newestCached(const EventCache& cache, int64_t n, DBEventList& out) {
    for (auto it = cache.rbegin(); it != cache.rend() && n > 0; ++it, --n) out.push_front(it->second);
}

// A picture folder's number, when its name is a plain decimal number.
std::optional<uint64_t> folderNumber(const std::string& name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (ec != std::errc() || ptr != name.data() + name.size()) return std::nullopt;
    return value;
}

}  // namespace

int DBEvent::insertEvent(int cameraId, uint64_t startTicks, int type,
                         const std::optional<std::string>& overlay, int& outId) {
    Database db(store_, __FILE__, __LINE__);
    if (nextEventId_ == 0) {
        Database::Statement st(db, kMaxId);
        if (st.isValid()) nextEventId_ = (st.step() == SQLITE_ROW) ? st.columnInt(0) : kFallbackEventId;
    }
    if (nextEventId_ == std::numeric_limits<int>::max()) {
        // Ids are 32-bit; wrapping would hand out negative or reused ids.
        logError(__FILE__, __LINE__, "event ids exhausted", nextEventId_);
        return SQLITE_FULL;
    }
    const int id = ++nextEventId_;

    int rc = SQLITE_OK;
    Database::Statement st(db, overlay ? kInsertWithOverlay : kInsert, &rc);
    if (!st.isValid()) return rc;
    Database::Binder bind(st);
    bind.i32(cameraId).u64(startTicks).i32(type).i32(id);
    if (overlay) bind.text(*overlay);
    if (bind.result() != SQLITE_OK) return bind.result();
    rc = st.stepDone("");
    if (rc != 0) return rc;
    outId = id;
    DBEventRecord record;
    record.channelKey = cameraId;
    record.time = static_cast<double>(startTicks);
    record.type = type;
    record.id = id;
    if (overlay) record.overlay = *overlay;
    cacheInsert(cache_, record);
    return 0;
}

void DBEvent::loadCache() {
    Database db(store_, __FILE__, __LINE__);
    // The catalogue may have been replaced (a fall-back to its second copy):
    // forget the previous one's events and read the id counter again.
    cache_.clear();
    nextEventId_ = 0;
    Database::Statement st(db, kLoadCache);
    if (!st.isValid()) return;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) cacheInsert(cache_, readRow(st));
    if (rc != SQLITE_DONE) st.logFailure("", rc);
}

int DBEvent::selectEvents(int cameraId, int count, DBEventList& out, double fromSeconds, double toSeconds) {
    const uint64_t from = Time::fromCFAbsoluteTime(fromSeconds).getTicks();
    const uint64_t to = Time::fromCFAbsoluteTime(toSeconds).getTicks();
    Database db(store_, __FILE__, __LINE__);

    if (count < 0) {
        Database::Statement st(db, kSelectNewest);
        const int64_t limit = -static_cast<int64_t>(count);
        if (st.isValid() && bindRange(st, cameraId, from, to, &limit) == SQLITE_OK) {
            collectRows(cache_, st, out, RowOrder::Prepend);
        }
        return 0;
    }
    if (count == 0) {
        Database::Statement st(db, kSelectAll);
        if (st.isValid() && bindRange(st, cameraId, from, to, nullptr) == SQLITE_OK) {
            collectRows(cache_, st, out, RowOrder::Append);
        }
        return 0;
    }

    // The cache answers when its oldest event of the camera is not later (in
    // whole seconds) than the start of the range.
    const auto& cache = cache_;
    auto oldest = std::find_if(cache.begin(), cache.end(),
                               [cameraId](const auto& entry) { return entry.second.channelKey == cameraId; });
    const bool cacheCovers =
        oldest != cache.end() && oldest->second.time != 0 &&
        static_cast<uint64_t>(oldest->second.time) / Time::kTicksPerSecond <= from / Time::kTicksPerSecond;
    if (cacheCovers) {
        const double fromD = static_cast<double>(from);
        const double toD = static_cast<double>(to);
        int appended = 0;
        for (const auto& [id, record] : cache) {
            if (record.channelKey != cameraId) continue;
            if (record.time >= toD) break;
            if (record.time < fromD) continue;
            out.push_back(record);
            if (++appended >= count) break;
        }
        return 0;
    }

    Database::Statement st(db, kSelectFirst);
    const int64_t limit = count;
    if (st.isValid() && bindRange(st, cameraId, from, to, &limit) == SQLITE_OK) {
        collectRows(cache_, st, out, RowOrder::Append);
    }
    return 0;
}

int DBEvent::selectEventsFromId(int firstId, int count, DBEventList& out) {
    Lock lock(detail::CatalogueAccess::mutex(store_));
    const auto& cache = cache_;
    if (firstId < 0) {
        newestCached(cache_, -static_cast<int64_t>(firstId), out);
        return 0;
    }
    if (!cache.empty() && cache.begin()->first <= firstId) {
        if (count < 0) {
            newestCached(cache_, -static_cast<int64_t>(count), out);
            return 0;
        }
        int appended = 0;
        for (auto it = cache.lower_bound(firstId); it != cache.end() && appended < count; ++it, ++appended) {
            out.push_back(it->second);
        }
        return 0;
    }
    Database db(store_, __FILE__, __LINE__);
    Database::Statement st(db, kSelectFromId);
    if (!st.isValid()) return 0;
    // A negative count asks for the newest cached events; below the cache the
    // table gives as many from firstId on. SQLite reads a negative LIMIT as
    // no limit at all, so the table is never asked with one.
    const int limit =
        count >= 0 ? count
                   : (count == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -count);
    Database::Binder bind(st);
    bind.i32(firstId).i32(limit);
    if (bind.result() != SQLITE_OK) return 0;
    collectRows(cache_, st, out, RowOrder::Append);
    return 0;
}

int DBEvent::getLastEvent(DBEventRecord& out) {
    Lock lock(detail::CatalogueAccess::mutex(store_));
    const auto& cache = cache_;
    if (cache.empty()) return -1;
    out = cache.rbegin()->second;
    return 0;
}

int DBEvent::deleteEvents(int cameraId, uint64_t fromTicks, uint64_t toTicks) {
    Database db(store_, __FILE__, __LINE__);
    const double fromD = static_cast<double>(fromTicks);
    const double toD = static_cast<double>(toTicks);
    std::erase_if(cache_, [&](const auto& entry) {
        const DBEventRecord& r = entry.second;
        return r.channelKey == cameraId && r.time >= fromD && r.time < toD;
    });
    int rc = SQLITE_OK;
    Database::Statement st(db, kDeleteRange, &rc);
    if (!st.isValid()) return rc;
    rc = bindRange(st, cameraId, fromTicks, toTicks, nullptr);
    if (rc != SQLITE_OK) return rc;
    return st.stepDone("");
}

namespace {

// The cache loses the camera's events before the ticks; the caller holds a
// handle (and so the lock).
void uncacheBefore(EventCache& cache, int cameraId, uint64_t ticks) {
    const double before = static_cast<double>(ticks);
    std::erase_if(cache, [&](const auto& entry) {
        return entry.second.channelKey == cameraId && entry.second.time < before;
    });
}

// Binds the camera, the ticks and, when given, a row limit: 0 or the code.
int bindBefore(Database::Statement& st, int cameraId, uint64_t ticks, std::optional<int> limit) {
    Database::Binder bind(st);
    bind.i32(cameraId).u64(ticks);
    if (limit) bind.i32(*limit);
    return bind.result();
}

}  // namespace

int DBEvent::deleteEventsBefore(int cameraId, uint64_t ticks) {
    Database db(store_, __FILE__, __LINE__);
    uncacheBefore(cache_, cameraId, ticks);
    int rc = SQLITE_OK;
    Database::Statement st(db, kDeleteBefore, &rc);
    if (!st.isValid()) return rc;
    if ((rc = bindBefore(st, cameraId, ticks, std::nullopt)) != SQLITE_OK) return rc;
    return st.stepDone("");
}

int DBEvent::deleteSomeEventsBefore(int cameraId, uint64_t ticks, int limit, bool& outMoreLeft) {
    outMoreLeft = false;
    Database db(store_, __FILE__, __LINE__);
    uncacheBefore(cache_, cameraId, ticks);
    int rc = SQLITE_OK;
    {
        Database::Statement st(db, kDeleteSomeBefore, &rc);
        if (!st.isValid()) return rc;
        if ((rc = bindBefore(st, cameraId, ticks, limit)) != SQLITE_OK) return rc;
        if ((rc = st.stepDone("")) != SQLITE_OK) return rc;
    }
    Database::Statement any(db, kAnyBefore, &rc);
    if (!any.isValid()) return rc;
    if ((rc = bindBefore(any, cameraId, ticks, std::nullopt)) != SQLITE_OK) return rc;
    return any.forEachRow([&](const Database::Statement&) { outMoreLeft = true; });
}

void DBEvent::keepCachedCameras(const std::vector<int>& cameraIds) {
    Lock lock(detail::CatalogueAccess::mutex(store_));
    std::erase_if(cache_, [&](const auto& entry) {
        return std::find(cameraIds.begin(), cameraIds.end(), entry.second.channelKey) == cameraIds.end();
    });
}

std::string DBEvent::imagePath(int eventId) {
    std::filesystem::path folder =
        std::filesystem::path(Database::getEventsPath(store_)) / std::to_string(eventId / kImagesPerFolder);
    return (folder / (std::to_string(eventId) + ".jpg")).string();
}

int DBEvent::saveImage(int eventId, const VideoSample* sample) {
    if (sample == nullptr || sample->getType() != VideoSample::kJpeg || sample->getData() == nullptr ||
        sample->getSize() == 0) {
        logError(__FILE__, __LINE__, "invalid sample", eventId);
        return -10;
    }
    if (sample->getIsBuiltinJpeg80x60()) return -2;
    // Without the picture folder the path would fall back to the working
    // directory; refuse instead.
    if (Database::getEventsPath(store_).empty()) {
        logError(__FILE__, __LINE__, "no event image folder", eventId);
        return -20;
    }
    const std::string path = imagePath(eventId);
    std::error_code ec =
        Util::FileSystem::createDirectories(std::filesystem::path(path).parent_path().string());
    if (ec) return ec.value();
    int rc = File::writeFile(path, sample->getData(), sample->getData() + sample->getSize(), "wb");
    if (rc != 0) logError(__FILE__, __LINE__, path, rc);
    return rc;
}

int DBEvent::loadImage(int eventId, AutoVideoSample& out) {
    std::vector<uint8_t> bytes;
    int rc = File::readFile(imagePath(eventId), bytes);
    if (rc != 0) return rc;
    out = VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
    return 0;
}

std::vector<std::string> DBEvent::imageFoldersToPrune() {
    const std::string root = Database::getEventsPath(store_);
    if (root.empty()) return {};
    // Only the numbered folders made by saveImage are candidates; anything
    // else in the folder is not ours to remove. They are ordered by number,
    // so folder 10 counts as newer than folder 9.
    std::vector<std::pair<uint64_t, std::filesystem::path>> folders;
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (auto number = folderNumber(it->path().filename().string()))
            folders.emplace_back(*number, it->path());
    }
    if (ec) {
        logError(__FILE__, __LINE__, "pruneImageFolders", ec.message() + "_" + root);
        return {};
    }
    if (folders.size() <= kImageFoldersKept) return {};
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> prune;
    for (size_t i = 0; i + kImageFoldersKept < folders.size(); ++i)
        prune.push_back(folders[i].second.string());
    return prune;
}

void DBEvent::removeImageFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void DBEvent::pruneImageFolders() {
    removeImageFolders(imageFoldersToPrune());
}

bool DBEvent::takeVacuumTurn() {
    if (vacuumDone_) return false;
    vacuumDone_ = true;
    return true;
}

}  // namespace QVLib
