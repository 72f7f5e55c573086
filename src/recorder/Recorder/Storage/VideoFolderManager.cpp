#include "recorder/Recorder/Storage/VideoFolderManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/Log.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/Storage/VideoFolderCleanup.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Recorder {

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string folderErrorText(const std::error_code& ec) {
    return std::to_string(ec.value()) + ":" + ec.message();
}

// What a catalogued recording's path shows before its row may go.
enum class FileState {
    Regular,  // a file to delete
    Gone,     // no such file while its location folder is there
    Unseen,   // anything else: a volume that is not mounted, a share that
              // answers with errors; its row stays
};

FileState fileState(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? FileState::Regular : FileState::Unseen;
    if (errno != ENOENT) return FileState::Unseen;
    // location / cam__C / day__D / name
    const std::string location =
        std::filesystem::path(path).parent_path().parent_path().parent_path().string();
    if (location.empty()) return FileState::Unseen;
    return ::stat(location.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? FileState::Gone : FileState::Unseen;
}

// Something (or an error) is at the path: a name not to hand out.
bool isTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The location's folder when pathId is a catalogued location.
std::optional<std::string> findLocation(Catalogue& catalogue, int pathId) {
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(catalogue, locations);
    for (const auto& [id, path] : locations)
        if (id == pathId) return path;
    return std::nullopt;
}

}  // namespace

// Shared with the pending wait, which may complete after the manager is gone.
struct VideoFolderManager::Timers {
    VideoFolderManager* owner = nullptr;
    std::unique_ptr<boost::asio::steady_timer> recheck;
    std::unique_ptr<boost::asio::steady_timer> cleanup;
};

std::error_code VideoFolderManager::measureFolder(const std::string& folder, DiskSpace& out) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return {errno, std::generic_category()};
    const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    out.capacity = static_cast<uint64_t>(st.f_blocks) * unit;
    // What an unprivileged writer may use: the recorder need not run as root.
    out.available = static_cast<uint64_t>(st.f_bavail) * unit;
    return {};
}

VideoFolderManager::VideoFolderManager(Catalogue& catalogue, AutoContainer cameras,
                                       std::shared_ptr<boost::asio::io_context> io,
                                       std::string applicationFolder, std::string storageFolder,
                                       Options options, SpaceProbe probe)
    : applicationFolder_(std::move(applicationFolder)),
      storageFolder_(std::move(storageFolder)),
      catalogue_(catalogue),
      cameras_(std::move(cameras)),
      io_(std::move(io)),
      options_(options),
      probe_(probe ? std::move(probe) : SpaceProbe(&VideoFolderManager::measureFolder)),
      timers_(std::make_shared<Timers>()),
      clock_(QVLib::requireClock(options_.clock, "VideoFolderManager")),
      worker_(std::make_unique<FolderWorker>(probe_, options_.worker)) {
    timers_->owner = this;
}

VideoFolderManager::~VideoFolderManager() {
    timers_->owner = nullptr;
    if (timers_->recheck) timers_->recheck->cancel();
    if (timers_->cleanup) timers_->cleanup->cancel();
    if (runningPass_) {
        {
            std::lock_guard<std::mutex> lock(runningPass_->shared->mutex);
            runningPass_->shared->cancelled = true;
        }
        runningPass_->shared->wake.notify_all();
    }
    if (cleanupWorker_.joinable()) cleanupWorker_.join();
}

void VideoFolderManager::afterWorker(std::function<void(VideoFolderManager*)> then) {
    worker_->post([io = std::weak_ptr<boost::asio::io_context>(io_), timers = timers_,
                   then = std::move(then)]() mutable {
        const std::shared_ptr<boost::asio::io_context> context = io.lock();
        if (!context) return;
        boost::asio::post(*context, [timers, then = std::move(then)] { then(timers->owner); });
    });
}

std::string VideoFolderManager::getDefaultLocation() const {
    return joinPath(storageFolder_, applicationFolder_);
}

void VideoFolderManager::loadLocations() {
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(catalogue_, locations);
    for (const auto& [id, path] : locations) available_[id] = path;
}

std::error_code VideoFolderManager::registerDefaultFolder(std::string& folder, int& outPathId) {
    folder = joinPath(folder, applicationFolder_);
    int id = 0;
    std::string mapping;
    if (DBPath::findPath(catalogue_, folder, id, mapping) == 0) {
        outPathId = id;
        return {};
    }
    if (const std::error_code ec = Util::FileSystem::createDirectories(folder)) {
        logError(__FILE__, __LINE__, folder, folderErrorText(ec));
        return ec;
    }
    int rc = DBPath::insertPath(catalogue_, folder, "");
    if (rc == 0) rc = DBPath::findPath(catalogue_, folder, id, mapping);
    if (rc != 0) {
        logError(__FILE__, __LINE__, folder, rc);
        return catalogueError();
    }
    outPathId = id;
    return {};
}

std::error_code VideoFolderManager::addStorageLocation(int pathId) {
    std::optional<std::string> folder = findLocation(catalogue_, pathId);
    if (!folder) {
        if (const int rc = DBLocation::addLocation(catalogue_, pathId); rc != 0) {
            logError(__FILE__, __LINE__, "insert path", rc);
            return catalogueError();
        }
        folder = findLocation(catalogue_, pathId);
        if (!folder) {
            // No PATHS row has the id: the row just added leads nowhere.
            logError(__FILE__, __LINE__, "list locations", 0);
            DBLocation::removeLocation(catalogue_, pathId);
            return catalogueError();
        }
    }
    if (const std::error_code ec = Util::FileSystem::createDirectories(*folder)) {
        logError(__FILE__, __LINE__, *folder, folderErrorText(ec));
        DBLocation::removeLocation(catalogue_, pathId);
        return ec;
    }
    available_[pathId] = *folder;
    return {};
}

std::error_code VideoFolderManager::removeStorageLocation(int pathId) {
    if (!findLocation(catalogue_, pathId)) {
        logError(__FILE__, __LINE__, "unknown location", pathId);
        return catalogueError();
    }
    const int rc = DBLocation::removeLocation(catalogue_, pathId);
    available_.erase(pathId);
    full_.erase(pathId);
    unmeasured_.erase(pathId);
    if (rc != 0) {
        logError(__FILE__, __LINE__, "remove location", rc);
        return catalogueError();
    }
    return {};
}

void VideoFolderManager::moveToFull(int pathId) {
    const auto it = available_.find(pathId);
    if (it == available_.end()) return;
    full_[pathId] = it->second;
    available_.erase(it);
    scheduleFullRecheck();
}

void VideoFolderManager::dropFullLocations() {
    // Full locations are measured too, so the recheck finds fresh figures.
    std::vector<std::string> folders;
    for (const auto& entry : available_) folders.push_back(entry.second);
    for (const auto& entry : full_) folders.push_back(entry.second);
    worker_->refreshSpace(folders);
    for (auto it = available_.begin(); it != available_.end();) {
        const auto& [id, folder] = *it;
        ++it;
        const std::optional<FolderWorker::Figure> figure = worker_->space(folder);
        if (!figure) continue;
        const std::error_code& ec = figure->error;
        if (ec) {
            // Logged once per outage: the recheck measures it again every
            // few minutes while it lasts.
            const auto [entry, isNew] = unmeasured_.insert_or_assign(id, ec);
            if (isNew)
                logError(__FILE__, __LINE__, "recording location cannot be measured, out of rotation",
                         folder + ": " + folderErrorText(ec));
        } else if (unmeasured_.erase(id) != 0) {
            logError(__FILE__, __LINE__, "recording location can be measured again", folder);
        }
        // The iterator already points past this entry, so moving it is safe.
        if (ec || isFull(figure->space)) moveToFull(id);
    }
}

int VideoFolderManager::chooseLocation(int& outId) {
    for (int round = 0;; ++round) {
        dropFullLocations();
        if (!available_.empty()) {
            ++counter_;
            auto it = available_.begin();
            std::advance(it, static_cast<long>(counter_ % available_.size()));
            outId = it->first;
            return 0;
        }
        // Deleting recordings makes room only on the disks measured full; a
        // location that cannot be measured waits for its recheck, and
        // nothing is deleted for it.
        std::set<int> measured;
        for (const auto& entry : full_)
            if (unmeasured_.count(entry.first) == 0) measured.insert(entry.first);
        if (measured.empty()) {
            // No location at all: nothing can take the movie.
            if (unmeasured_.empty()) return -1;
            const int value = unmeasured_.begin()->second.value();
            return value > 0 ? value : EIO;
        }
        if (round >= kMaxFreeRounds) return -1;
        const int freed = freeSpaceOn(options_.freeBytesWanted, &measured);
        for (const int id : measured) {
            // The figure from before the deletion is stale: the location is
            // in rotation until its disk is measured again.
            worker_->forgetSpace(full_.at(id));
            available_[id] = full_.at(id);
            full_.erase(id);
        }
        // Freeing may fall short of what it wanted (the oldest camera had
        // less) and still leave room for the movie: the next round measures
        // again. Short in the last round, the rotation is left as it is.
        if (freed == -10 || (freed != 0 && round + 1 >= kMaxFreeRounds)) return freed;
    }
}

bool VideoFolderManager::pickUniqueName(const std::string& folder, unsigned cameraId, uint64_t startTicks,
                                        std::string& outPath) const {
    const auto recent = recentNames_.find(cameraId);
    for (int index = 0; index <= RecFileDB::kMaxNameIndex; ++index) {
        std::string path = RecFileDB::makeFileName(folder, static_cast<int>(cameraId), startTicks, index);
        if (recent != recentNames_.end() &&
            std::find(recent->second.begin(), recent->second.end(), path) != recent->second.end())
            continue;
        // A movie is written beside its name first and renamed onto it.
        if (isTaken(path) || isTaken(path + QTFileWriter::kUnfinishedSuffix)) continue;
        outPath = std::move(path);
        return true;
    }
    return false;
}

int VideoFolderManager::generateFileName(unsigned cameraId, uint64_t startTicks, int& outPathId,
                                         std::string& outPath) {
    SlowOperationTimer timer(__FILE__, __LINE__, static_cast<int>(cameraId));
    // Each failed folder takes one location out of rotation, so this ends; the
    // bound guards against a location that keeps coming back.
    const size_t attempts = available_.size() + full_.size() + 1;
    int lastError = -1;
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        // Every location left because its folders cannot be made: deleting
        // recordings would not help, so the folder error is the answer.
        if (attempt > 0 && available_.empty()) break;
        int id = 0;
        if (const int rc = chooseLocation(id); rc != 0) return rc;
        const std::string& folder = available_.at(id);
        const std::string plain = RecFileDB::makeFileName(folder, static_cast<int>(cameraId), startTicks);
        const std::error_code ec =
            Util::FileSystem::createDirectories(std::filesystem::path(plain).parent_path().string());
        if (ec) {
            logError(__FILE__, __LINE__, plain, folderErrorText(ec));
            lastError = ec.value() != 0 ? ec.value() : -1;
            moveToFull(id);
            continue;
        }
        std::string path;
        if (!pickUniqueName(folder, cameraId, startTicks, path)) {
            logError(__FILE__, __LINE__, "no free movie file name", plain);
            return EEXIST;
        }
        std::deque<std::string>& recent = recentNames_[cameraId];
        recent.push_back(path);
        if (recent.size() > kRecentNamesPerCamera) recent.pop_front();
        outPathId = id;
        outPath = std::move(path);
        return 0;
    }
    return lastError;
}

int VideoFolderManager::freeSpace(uint64_t bytesWanted) {
    return freeSpaceOn(bytesWanted, nullptr);
}

int VideoFolderManager::freeSpaceOn(uint64_t bytesWanted, const std::set<int>* pathKeys) {
    SlowOperationTimer timer(__FILE__, __LINE__, static_cast<int>(bytesWanted >> 20));
    RecFileDB files(catalogue_);
    RecordedFileList oldest;
    if (pathKeys != nullptr)
        files.selectFilesAt(std::vector<int>(pathKeys->begin(), pathKeys->end()), oldest, 1);
    else
        files.selectAllFiles(oldest, 1);
    if (oldest.empty()) {
        // Every new file asks again while the disk stays full: logged once
        // until there is something to delete again.
        if (!noRecordingsLogged_)
            logError(__FILE__, __LINE__, "no recorded files in DB", std::to_string(bytesWanted));
        noRecordingsLogged_ = true;
        return -10;
    }
    noRecordingsLogged_ = false;
    const RecordedFile first = oldest.front();
    RecordedFileList batch = oldest;
    files.selectFilesFromId(first.channelKey, first.id, kFreeBatchFiles, batch, 0);

    uint64_t freed = 0;
    size_t kept = 0;
    std::vector<uint64_t> ids;
    for (const RecordedFile& f : batch) {
        // A file on another disk frees nothing on the full ones.
        if (pathKeys != nullptr && pathKeys->count(f.pathKey) == 0) continue;
        switch (fileState(f.path)) {
            case FileState::Regular: {
                std::error_code ec;
                const bool removed = std::filesystem::remove(f.path, ec);
                if (ec) {
                    // The file stays, and so does its row.
                    logError(__FILE__, __LINE__, f.path, folderErrorText(ec));
                    ++kept;
                    break;
                }
                if (removed) freed += static_cast<uint32_t>(f.size);
                ids.push_back(f.id);
                break;
            }
            case FileState::Gone:
                ids.push_back(f.id);
                break;
            case FileState::Unseen:
                ++kept;
                break;
        }
        if (freed >= bytesWanted) break;
    }
    files.deleteFiles(ids);
    if (kept > 0)
        logError(__FILE__, __LINE__, "rows kept of recordings not deleted",
                 std::to_string(kept) + " of camera " + std::to_string(first.channelKey));
    logError(__FILE__, __LINE__,
             "Removed " + std::to_string(freed >> 20) + " MB oldest video from camera " +
                 std::to_string(first.channelKey),
             Time(first.endTime).toLocalString());
    return freed >= bytesWanted ? 0 : -1;
}

int VideoFolderManager::removeRecordings(int cameraId, Time from, Time to) {
    SlowOperationTimer timer(__FILE__, __LINE__, cameraId);
    RecFileDB files(catalogue_);
    RecordedFileList list;
    files.selectFiles(cameraId, from.getTicks(), to.getTicks(), 0, 0, list);
    for (const RecordedFile& f : list) {
        if (f.startTime < from.getTicks() || f.endTime > to.getTicks()) continue;
        const FileState state = fileState(f.path);
        if (state == FileState::Unseen) {
            // Perhaps on a volume that is not there now: a movie left on
            // the disk is never left out of the catalogue.
            logError(__FILE__, __LINE__, "removeRecordings: cannot see the file", f.path);
            continue;
        }
        if (state == FileState::Regular) {
            std::error_code ec;
            if (!std::filesystem::remove(f.path, ec) && ec) {
                // The file stays, and so does its row.
                logError(__FILE__, __LINE__, "removeRecordings: cannot delete the file",
                         f.path + ": " + ec.message());
                continue;
            }
        }
        files.deleteFile(f.id);
    }
    return catalogue_.events().deleteEvents(cameraId, from.getTicks(), to.getTicks());
}

void VideoFolderManager::start() {
    if (timers_->cleanup || !io_) return;
    onCleanupTimer();
    armCleanup(options_.cleanupFirstDelay);
}

void VideoFolderManager::armCleanup(std::chrono::milliseconds delay) {
    // Replacing the timer cancels the wait it had; a cancelled wait does
    // not re-arm.
    timers_->cleanup = std::make_unique<boost::asio::steady_timer>(*io_, delay);
    timers_->cleanup->async_wait([timers = timers_](const boost::system::error_code& ec) {
        VideoFolderManager* self = timers->owner;
        if (self == nullptr || ec == boost::asio::error::operation_aborted) return;
        self->onCleanupTimer();
    });
}

void VideoFolderManager::onCleanupTimer() {
    periodicStorageCleanup();
    armCleanup(options_.cleanupInterval);
}

void VideoFolderManager::periodicStorageCleanup() {
    if (!io_) return;
    if (cleanupWorker_.joinable()) {
        logError(__FILE__, __LINE__, "periodicStorageCleanup", "previous pass still running");
        return;
    }
    auto pass = std::make_shared<CleanupPass>();
    pass->io = io_;
    pass->catalogue = &catalogue_;
    pass->locations = available_;
    pass->today = clock_->now().toDayNumber();
    pass->reindexFirst = cleanupPasses_ == 0;
    pass->removed = removedCameraIds_;
    if (cameras_) {
        for (const Container* camera : cameras_->getChildren()) {
            if (camera == nullptr || !camera->hasParam(ParamName::Id, Inherit::No)) continue;
            const int days = camera->getParamInt(ParamName::Duration, Inherit::Yes);
            pass->retentionDays[camera->getParamInt(ParamName::Id, Inherit::No)] =
                days > 0 ? days : kDefaultRetentionDays;
        }
    }
    const auto now = clock_->monotonicNow();
    for (const auto& [id, since] : unknownSince_) {
        if (pass->retentionDays.count(id) == 0 && now - since >= options_.unknownCameraGrace)
            pass->graceEnded.insert(id);
    }
    try {
        cleanupWorker_ = std::thread([pass, timers = timers_] {
            QVLib::nameThisThread("qv-folder-clean");
            pass->run();
            if (const auto context = pass->io.lock()) {
                boost::asio::post(*context, [pass, timers] {
                    if (VideoFolderManager* self = timers->owner) self->finishCleanup(*pass);
                });
            }
        });
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, e, "periodicStorageCleanup");
        return;
    }
    runningPass_ = std::move(pass);
}

void VideoFolderManager::finishCleanup(const CleanupPass& pass) {
    // The worker has posted this as its last act: the join is immediate.
    if (cleanupWorker_.joinable()) cleanupWorker_.join();
    runningPass_.reset();
    ++cleanupPasses_;
    const auto now = clock_->monotonicNow();
    std::map<int, std::chrono::steady_clock::time_point> unknown;
    for (const int id : pass.unknownSeen) {
        const auto found = unknownSince_.find(id);
        if (found != unknownSince_.end()) {
            unknown.insert(*found);
            continue;
        }
        unknown[id] = now;
        logError(__FILE__, __LINE__, "folder of an unknown camera kept for the grace period",
                 "cam__" + std::to_string(id));
    }
    unknownSince_ = std::move(unknown);
}

void VideoFolderManager::scheduleFullRecheck() {
    if (timers_->recheck || !io_) return;
    timers_->recheck = std::make_unique<boost::asio::steady_timer>(*io_, options_.recheckDelay);
    timers_->recheck->async_wait([timers = timers_](const boost::system::error_code& ec) {
        VideoFolderManager* self = timers->owner;
        if (self == nullptr || ec == boost::asio::error::operation_aborted) return;
        timers->recheck.reset();
        self->available_.insert(self->full_.begin(), self->full_.end());
    });
}

}  // namespace QVLib::Recorder
