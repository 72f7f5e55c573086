#include "recorder/Recorder/Storage/VideoFolderManager.h"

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
#include "recorder/Recorder/Storage/VideoFolderCleanup.h"

namespace QVLib::Recorder {

namespace {

class CatalogueCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "catalogue"; }
    std::string message(int value) const override {
        return value == 1 ? "catalogue statement failed" : "catalogue error";
    }
};

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string errorText(const std::error_code& ec) {
    return std::to_string(ec.value()) + ":" + ec.message();
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The location's folder when pathId is a catalogued location.
std::optional<std::string> findLocation(int pathId) {
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(locations);
    for (const auto& [id, path] : locations)
        if (id == pathId) return path;
    return std::nullopt;
}

}  // namespace

const std::error_category& catalogueCategory() {
    static const CatalogueCategory category;
    return category;
}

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

VideoFolderManager::VideoFolderManager(AutoContainer cameras, std::shared_ptr<boost::asio::io_context> io,
                                       std::string applicationFolder, std::string storageFolder)
    : VideoFolderManager(std::move(cameras), std::move(io), std::move(applicationFolder),
                         std::move(storageFolder), Options{}) {}

VideoFolderManager::VideoFolderManager(AutoContainer cameras, std::shared_ptr<boost::asio::io_context> io,
                                       std::string applicationFolder, std::string storageFolder,
                                       Options options, SpaceProbe probe)
    : applicationFolder_(std::move(applicationFolder)),
      storageFolder_(std::move(storageFolder)),
      cameras_(std::move(cameras)),
      io_(std::move(io)),
      options_(options),
      probe_(probe ? std::move(probe) : SpaceProbe(&VideoFolderManager::measureFolder)),
      timers_(std::make_shared<Timers>()),
      clock_(options_.clock ? options_.clock : defaultClock()) {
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

std::string VideoFolderManager::getDefaultLocation() const {
    return joinPath(storageFolder_, applicationFolder_);
}

void VideoFolderManager::loadLocations() {
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(locations);
    for (const auto& [id, path] : locations) available_[id] = path;
}

std::error_code VideoFolderManager::registerDefaultFolder(std::string& folder, int& outPathId) {
    folder = joinPath(folder, applicationFolder_);
    int id = 0;
    std::string mapping;
    if (DBPath::findPath(folder, id, mapping) == 0) {
        outPathId = id;
        return {};
    }
    if (const std::error_code ec = Util::FileSystem::createDirectories(folder)) {
        logError(__FILE__, __LINE__, folder, errorText(ec));
        return ec;
    }
    int rc = DBPath::insertPath(folder, "");
    if (rc == 0) rc = DBPath::findPath(folder, id, mapping);
    if (rc != 0) {
        logError(__FILE__, __LINE__, folder, rc);
        return catalogueError();
    }
    outPathId = id;
    return {};
}

std::error_code VideoFolderManager::addStorageLocation(int pathId) {
    std::optional<std::string> folder = findLocation(pathId);
    if (!folder) {
        if (const int rc = DBLocation::addLocation(pathId); rc != 0) {
            logError(__FILE__, __LINE__, "insert path", rc);
            return catalogueError();
        }
        folder = findLocation(pathId);
        if (!folder) {
            logError(__FILE__, __LINE__, "list locations", 0);
            return catalogueError();
        }
    }
    if (const std::error_code ec = Util::FileSystem::createDirectories(*folder)) {
        logError(__FILE__, __LINE__, *folder, errorText(ec));
        DBLocation::removeLocation(pathId);
        return ec;
    }
    available_[pathId] = *folder;
    return {};
}

std::error_code VideoFolderManager::removeStorageLocation(int pathId) {
    if (!findLocation(pathId)) {
        logError(__FILE__, __LINE__, "unknown location", pathId);
        return catalogueError();
    }
    const int rc = DBLocation::removeLocation(pathId);
    available_.erase(pathId);
    full_.erase(pathId);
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
    for (auto it = available_.begin(); it != available_.end();) {
        const auto& [id, folder] = *it;
        ++it;
        DiskSpace space;
        std::error_code ec;
        {
            SlowOperationTimer timer(__FILE__, __LINE__, folder.c_str());
            ec = probe_(folder, space);
        }
        if (ec) logError(__FILE__, __LINE__, folder, errorText(ec));
        // The iterator already points past this entry, so moving it is safe.
        if (ec || isFull(space)) moveToFull(id);
    }
}

int VideoFolderManager::chooseLocation() {
    for (int round = 0;; ++round) {
        dropFullLocations();
        if (!available_.empty()) {
            ++counter_;
            auto it = available_.begin();
            std::advance(it, static_cast<long>(counter_ % available_.size()));
            return it->first;
        }
        if (round >= kMaxFreeRounds) return -1;
        const int freed = freeSpace(options_.freeBytesWanted);
        available_.insert(full_.begin(), full_.end());
        full_.clear();
        // Freeing may fall short of what it wanted (the oldest camera had
        // less) and still leave room for the movie: the next round measures
        // again. Short in the last round, the rotation is left as it is.
        if (freed == -10 || (freed != 0 && round + 1 >= kMaxFreeRounds)) return freed;
    }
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
        const int id = chooseLocation();
        if (id < 0) return id;
        const std::string path =
            RecFileDB::makeFileName(available_.at(id), static_cast<int>(cameraId), startTicks);
        const std::string folder = std::filesystem::path(path).parent_path().string();
        const std::error_code ec = Util::FileSystem::createDirectories(folder);
        if (!ec) {
            outPathId = id;
            outPath = path;
            return 0;
        }
        logError(__FILE__, __LINE__, path, errorText(ec));
        lastError = ec.value() != 0 ? ec.value() : -1;
        moveToFull(id);
    }
    return lastError;
}

int VideoFolderManager::freeSpace(uint64_t bytesWanted) {
    SlowOperationTimer timer(__FILE__, __LINE__, static_cast<int>(bytesWanted >> 20));
    RecFileDB files;
    RecordedFileList oldest;
    files.selectAllFiles(oldest, 1);
    if (oldest.empty()) {
        logError(__FILE__, __LINE__, "no recorded files in DB", std::to_string(bytesWanted));
        return -10;
    }
    const RecordedFile first = oldest.front();
    RecordedFileList batch = oldest;
    files.selectFilesFromId(first.channelKey, first.id, kFreeBatchFiles, batch, 0);

    uint64_t freed = 0;
    std::vector<uint64_t> ids;
    for (const RecordedFile& f : batch) {
        if (isRegularFile(f.path)) {
            std::error_code ec;
            if (std::filesystem::remove(f.path, ec))
                freed += static_cast<uint32_t>(f.size);
            else if (ec)
                logError(__FILE__, __LINE__, f.path, errorText(ec));
        }
        ids.push_back(f.id);
        if (freed >= bytesWanted) break;
    }
    files.deleteFiles(ids);
    logError(__FILE__, __LINE__,
             "Removed " + std::to_string(freed >> 20) + " MB oldest video from camera " +
                 std::to_string(first.channelKey),
             Time(first.endTime).toLocalString());
    return freed >= bytesWanted ? 0 : -1;
}

int VideoFolderManager::removeRecordings(int cameraId, Time from, Time to) {
    SlowOperationTimer timer(__FILE__, __LINE__, cameraId);
    RecFileDB files;
    RecordedFileList list;
    files.selectFiles(cameraId, from.getTicks(), to.getTicks(), 0, 0, list);
    for (const RecordedFile& f : list) {
        if (f.startTime < from.getTicks() || f.endTime > to.getTicks()) continue;
        if (isRegularFile(f.path)) {
            std::error_code ec;
            if (!std::filesystem::remove(f.path, ec) && ec) {
                // The file stays, and so does its row: a movie left on the
                // disk is never left out of the catalogue.
                logError(__FILE__, __LINE__, "removeRecordings: cannot delete the file",
                         f.path + ": " + ec.message());
                continue;
            }
        }
        files.deleteFile(f.id);
    }
    return DBEvent::deleteEvents(cameraId, from.getTicks(), to.getTicks());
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
    pass->locations = available_;
    pass->today = clock_->now().toDayNumber();
    pass->reindexFirst = cleanupPasses_ == 0;
    pass->removed = removedCameraIds_;
    if (cameras_) {
        for (const Container* camera : cameras_->getChildren()) {
            if (camera == nullptr || !camera->hasParam(ParamName::Id, false)) continue;
            const int days = camera->getParamInt(ParamName::Duration, true);
            pass->retentionDays[camera->getParamInt(ParamName::Id, false)] =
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
