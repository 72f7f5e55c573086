#include "recorder/Recorder/Storage/VideoFolderCleanup.h"

#include <cstring>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/MovieFiles/GrowingMovie.h"
#include "recorder/MovieFiles/QTFileWriter.h"

namespace QVLib::Recorder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCameraPrefix = "cam__";
constexpr std::string_view kDayPrefix = "day__";
constexpr std::string_view kTimePrefix = "time__";
constexpr std::string_view kMovieSuffix = ".mov";
// "day__" + YYYYMMDD.
constexpr size_t kDayFolderNameLength = 13;
// The older layout's file names: "time__HH_MM_SS" + this.
constexpr std::string_view kLegacyMovieSuffix = "_000000000.mov";
constexpr size_t kLegacySuffixPosition = 14;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isRegular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string errorText(const std::error_code& ec) {
    return std::to_string(ec.value()) + ":" + ec.message();
}

// The folder's entries sorted by path text; false (logged) when it cannot be
// listed.
bool listSorted(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
    if (ec) {
        logError(__FILE__, __LINE__, folder.string(), errorText(ec));
        return false;
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return true;
}

// A whole decimal number that fits an int; nothing for any other text
// ("12.bak", "", "abc"), so a folder the layout did not make is never taken
// for a camera's.
std::optional<int> wholeNumber(std::string_view text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end || value < 0) return std::nullopt;
    return value;
}

}  // namespace

bool VideoFolderManager::CleanupPass::cancelled() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->cancelled;
}

void VideoFolderManager::CleanupPass::run() {
    startedAt = fs::file_time_type::clock::now();
    if (reindexFirst) reindexOrphanFiles();
    SlowOperationTimer timer(__FILE__, __LINE__, static_cast<int>(locations.size()));
    for (const auto& [id, folder] : locations) {
        if (cancelled()) return;
        try {
            std::vector<fs::path> entries;
            if (!listSorted(folder, entries)) continue;
            for (const fs::path& entry : entries) {
                if (cancelled()) return;
                cleanupCameraFolder(entry);
            }
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "periodicStorageCleanup");
        }
    }
}

std::error_code VideoFolderManager::CleanupPass::removeFolder(const fs::path& folder) {
    std::vector<fs::path> children;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        children.push_back(it->path());
    if (ec) return ec;
    for (const fs::path& child : children) {
        if (cancelled()) return std::make_error_code(std::errc::operation_canceled);
        fs::remove_all(child, ec);
        if (ec) return ec;
    }
    fs::remove(folder, ec);
    return ec;
}

void VideoFolderManager::CleanupPass::cleanupCameraFolder(const fs::path& entry) {
    const std::string name = entry.filename().string();
    if (!startsWith(name, kCameraPrefix) || !isFolder(entry)) return;
    SlowOperationTimer timer(__FILE__, __LINE__, name.c_str());
    const std::optional<int> cameraId = wholeNumber(std::string_view(name).substr(kCameraPrefix.size()));
    if (!cameraId) {
        logError(__FILE__, __LINE__, "not a camera id", entry.string());
        return;
    }
    try {
        if (retentionDays.count(*cameraId) != 0) {
            std::vector<fs::path> days;
            if (!listSorted(entry, days)) return;
            for (const fs::path& day : days) {
                if (cancelled()) return;
                cleanupDayFolder(*cameraId, day);
            }
            return;
        }
        const bool removedByOwner = removed.count(*cameraId) != 0;
        if (!removedByOwner && graceEnded.count(*cameraId) == 0) {
            // Unknown, but nobody said it was removed: kept for now.
            unknownSeen.insert(*cameraId);
            return;
        }
        if (!removedByOwner) unknownSeen.insert(*cameraId);
        if (const std::error_code ec = removeFolder(entry)) {
            if (ec == std::errc::operation_canceled) return;
            logError(__FILE__, __LINE__, entry.string(), errorText(ec));
        } else {
            ++foldersRemoved;
            logError(__FILE__, __LINE__,
                     removedByOwner ? "camera is deleted, removing folder: "
                                    : "camera unknown for the whole grace period, removing folder: ",
                     name);
        }
        const int camera = *cameraId;
        const int day = today;
        onService([catalogue = catalogue, camera, day] {
            return RecFileDB(*catalogue).deleteFilesBeforeDay(day, camera);
        });
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, entry.string());
    }
}

void VideoFolderManager::CleanupPass::cleanupDayFolder(int cameraId, const fs::path& entry) {
    const std::string name = entry.filename().string();
    if (!startsWith(name, kDayPrefix) || !isFolder(entry)) return;
    try {
        const int day = RecFileDB::dayNumberFromText(name.substr(kDayPrefix.size()));
        if (name.size() != kDayFolderNameLength) migrateLegacyDayFolder(entry.string(), day);
        const auto found = retentionDays.find(cameraId);
        const int keepDays = found != retentionDays.end() ? found->second : kDefaultRetentionDays;
        // Kept while the day lies within the retention window. Whether the
        // catalogue knows the files plays no part: a catalogue that came
        // back empty or damaged must not cost the recordings.
        if (static_cast<int64_t>(day) + keepDays >= today) return;
        if (const std::error_code ec = removeFolder(entry)) {
            if (ec == std::errc::operation_canceled) return;
            logError(__FILE__, __LINE__, entry.string(), errorText(ec));
        } else {
            ++foldersRemoved;
            logError(__FILE__, __LINE__,
                     "Camera " + std::to_string(cameraId) + " needs " + std::to_string(keepDays) +
                         " days of recordings. Removing " + std::to_string(today - day) +
                         " days old folder: ",
                     entry.string());
        }
        onService([catalogue = catalogue, cameraId, day] {
            return RecFileDB(*catalogue).deleteFilesBeforeDay(day, cameraId);
        });
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, entry.string());
    }
}

std::string VideoFolderManager::migrateLegacyDayFolder(const std::string& oldFolder, int dayNumber) {
    const fs::path newFolder = fs::path(oldFolder).parent_path() /
                               (std::string(kDayPrefix) + Time::fromDayNumber(dayNumber).toDayString());
    std::error_code ec;
    if (!isFolder(newFolder) && !fs::create_directory(newFolder, ec)) {
        logError(__FILE__, __LINE__, newFolder.string(), errorText(ec));
        return {};
    }
    std::vector<fs::path> entries;
    if (!listSorted(oldFolder, entries)) return newFolder.string();
    for (const fs::path& entry : entries) {
        std::string name = entry.filename().string();
        if (!startsWith(name, kTimePrefix) || !isRegular(entry)) continue;
        if (name.find(kLegacyMovieSuffix) != kLegacySuffixPosition) continue;
        name.replace(kLegacySuffixPosition, kLegacyMovieSuffix.size(), kMovieSuffix);
        // A file that cannot be moved stays in the old folder.
        fs::rename(entry, newFolder / name, ec);
    }
    return newFolder.string();
}

void VideoFolderManager::CleanupPass::listHDDFiles(RecordedFileList& out) {
    for (const auto& [pathId, folder] : locations) {
        std::vector<fs::path> cameras;
        if (!listSorted(folder, cameras)) continue;
        for (const fs::path& cameraFolder : cameras) {
            if (cancelled()) return;
            const std::string cameraName = cameraFolder.filename().string();
            if (!startsWith(cameraName, kCameraPrefix) || !isFolder(cameraFolder)) continue;
            const std::optional<int> cameraId =
                wholeNumber(std::string_view(cameraName).substr(kCameraPrefix.size()));
            if (!cameraId || retentionDays.count(*cameraId) == 0) continue;
            std::vector<fs::path> days;
            if (!listSorted(cameraFolder, days)) continue;
            for (const fs::path& dayFolder : days) {
                const std::string dayName = dayFolder.filename().string();
                if (!startsWith(dayName, kDayPrefix) || !isFolder(dayFolder)) continue;
                int day = 0;
                try {
                    day = RecFileDB::dayNumberFromText(dayName.substr(kDayPrefix.size()));
                } catch (const std::exception& e) {
                    logError(__FILE__, __LINE__, e, dayFolder.string());
                    continue;
                }
                std::vector<fs::path> movies;
                if (!listSorted(dayFolder, movies)) continue;
                for (fs::path movie : movies) {
                    if (isUnfinishedMovie(movie)) {
                        // Completed into the movie it was becoming, which is
                        // then catalogued like any file without a row.
                        if (!completeUnfinishedMovie(movie)) continue;
                        const std::string completed = movie.string();
                        movie = completed.substr(
                            0, completed.size() - std::strlen(QTFileWriter::kUnfinishedSuffix));
                    } else if (isLeftoverIndex(movie)) {
                        continue;
                    }
                    const std::string name = movie.filename().string();
                    const std::optional<RecFileDB::MovieName> parsed = RecFileDB::parseMovieName(name);
                    if (!parsed || !isRegular(movie)) continue;
                    RecordedFile file;
                    file.path = movie.string();
                    file.pathKey = pathId;
                    file.channelKey = *cameraId;
                    file.startTime =
                        RecFileDB::ticksOfDayTime(day, parsed->hours, parsed->minutes, parsed->seconds);
                    file.nameIndex = parsed->nameIndex;
                    // Only a file where its row would point can be catalogued:
                    // not one in a folder of the older layout, nor one whose
                    // name the layout would not give its time.
                    if (RecFileDB::makeFileName(folder, *cameraId, file.startTime, file.nameIndex) !=
                        file.path)
                        continue;
                    out.push_back(std::move(file));
                }
            }
        }
    }
}

bool VideoFolderManager::CleanupPass::isUnfinishedMovie(const fs::path& file) const {
    const std::string name = file.filename().string();
    const std::string_view suffix = QTFileWriter::kUnfinishedSuffix;
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           RecFileDB::parseMovieName(std::string_view(name).substr(0, name.size() - suffix.size())) &&
           isRegular(file);
}

bool VideoFolderManager::CleanupPass::writtenBefore(const fs::path& file) const {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(file, ec);
    return !ec && written < startedAt;
}

bool VideoFolderManager::CleanupPass::completeUnfinishedMovie(const fs::path& file) {
    // A write of this run may be under way: only what an earlier run left.
    if (!writtenBefore(file)) return false;
    const int32_t rc = ::QVLib::Recorder::completeUnfinishedMovie(file.string());
    if (rc == 0) {
        ++unfinishedCompleted;
        const std::string name = file.string();
        completedMovies.insert(name.substr(0, name.size() - std::strlen(QTFileWriter::kUnfinishedSuffix)));
        return true;
    }
    if (rc == -1) {
        ++unfinishedRemoved;
        logError(__FILE__, __LINE__, "removed unfinished movie", file.string());
    }
    return false;
}

bool VideoFolderManager::CleanupPass::isLeftoverIndex(const fs::path& file) {
    const std::string name = file.string();
    const std::string suffix = std::string(QTFileWriter::kUnfinishedSuffix) + GrowingMovie::kIndexSuffix;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // The index of a movie completed or removed above, or whose movie is
    // gone: an earlier run's index without its movie is removed.
    std::error_code ec;
    const fs::path movie = name.substr(0, name.size() - std::strlen(GrowingMovie::kIndexSuffix));
    if (!fs::exists(file, ec) || fs::exists(movie, ec) || !writtenBefore(file)) return true;
    fs::remove(file, ec);
    return true;
}

void VideoFolderManager::CleanupPass::reindexOrphanFiles() {
    SlowOperationTimer timer(__FILE__, __LINE__, "reindexOrphanFiles");
    RecordedFileList onDisk;
    try {
        listHDDFiles(onDisk);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "listHDDFiles");
        return;
    }
    // The catalogue is asked one camera and day at a time, so no statement
    // holds the service thread for long, however large the catalogue.
    auto it = onDisk.begin();
    while (it != onDisk.end()) {
        if (cancelled()) return;
        const int camera = it->channelKey;
        const int day = RecFileDB::dayNumberOf(it->startTime);
        auto groupEnd = it;
        while (groupEnd != onDisk.end() && groupEnd->channelKey == camera &&
               RecFileDB::dayNumberOf(groupEnd->startTime) == day)
            ++groupEnd;
        // Rows starting on that day (and a day's margin before it, for files
        // running past midnight): their paths.
        const uint64_t dayStart = RecFileDB::ticksOfDayTime(day, 0, 0, 0);
        const uint64_t from = dayStart > RecFileDB::kTicksPerDay ? dayStart - RecFileDB::kTicksPerDay : 0;
        const uint64_t to = dayStart + RecFileDB::kTicksPerDay;
        const std::optional<std::set<std::string>> known =
            onService([catalogue = catalogue, camera, from, to] {
                RecordedFileList rows;
                RecFileDB(*catalogue).selectFiles(camera, from, to, 0, 0, rows);
                std::set<std::string> paths;
                for (const RecordedFile& row : rows) paths.insert(row.path);
                return paths;
            });
        if (!known) return;
        for (; it != groupEnd; ++it) {
            if (cancelled()) return;
            if (known->count(it->path) == 0) addOrphanFile(*it);
        }
    }
    if (orphansAdded > 0) logError(__FILE__, __LINE__, "orphaned files added", orphansAdded);
}

void VideoFolderManager::CleanupPass::addOrphanFile(const RecordedFile& file) {
    std::vector<uint8_t> bytes;
    if (const int rc = File::readFile(file.path, bytes); rc != 0) {
        logError(__FILE__, __LINE__, file.path, rc);
        return;
    }
    std::vector<QuickTime::QtSampleEntry> samples;
    MediaTypePtr mediaType;
    if (const int rc = QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), samples, mediaType);
        rc != 0) {
        // A row for a movie that cannot be read would only fail its readers;
        // the file still goes with its day folder.
        logError(__FILE__, __LINE__, file.path, rc);
        return;
    }
    RecordedFile row = file;
    row.size = static_cast<int32_t>(bytes.size());
    row.endTime = row.startTime;
    uint64_t firstTicks = 0;
    uint64_t lastTicks = 0;
    for (const auto& sample : samples) {
        if (sample.ticks == 0) continue;
        if (firstTicks == 0) firstTicks = sample.ticks;
        lastTicks = std::max(lastTicks, sample.ticks);
    }
    if (completedMovies.count(file.path) != 0 && firstTicks != 0) {
        // A movie completed from what a killed run left: its row spans its
        // samples as the recorder's own rows do, to the last one kept, not
        // from the second its name gives.
        row.startTime = firstTicks;
        row.endTime = lastTicks;
    } else if (!samples.empty()) {
        const double seconds = samples.back().time - samples.front().time;
        if (seconds > 0)
            row.endTime += static_cast<uint64_t>(seconds * static_cast<double>(RecFileDB::kTicksPerSecond));
    }
    const std::optional<int> rc =
        onService([catalogue = catalogue, row] { return RecFileDB(*catalogue).insertFile(row); });
    if (!rc) return;
    if (*rc != 0) {
        logError(__FILE__, __LINE__, file.path, *rc);
        return;
    }
    ++orphansAdded;
    logError(__FILE__, __LINE__, "added orphaned file", file.path);
}

}  // namespace QVLib::Recorder
