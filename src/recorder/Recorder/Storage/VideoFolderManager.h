// Where recordings go: the recording locations in rotation, the path of each
// new movie file, locations whose disk is nearly full or cannot be measured
// taken out of rotation and back, the oldest recordings deleted when every
// location that can be measured is full, the removal of a camera's
// recordings of a time range, and the hourly clean-up of the recording
// folders (retention).
//
// Threads: every operation and every timer runs on the recorder service
// thread. The disks are measured on the folder worker (FolderWorker): a new
// file name is chosen by the last figures at hand and asks for fresh ones. A
// clean-up pass walks the folders on a worker thread of its own; its
// catalogue statements are posted to the service thread one at a time, so
// the service loop goes on while a pass runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Storage/FolderWorker.h"
#include "recorder/Recorder/Storage/IFilenameGenerator.h"
#include "recorder/Database/Catalogue.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder {

// The location operations' answer for an unknown location or a catalogue
// statement that failed: the system's error 1 (EPERM, "Operation not
// permitted"), as REST clients know it.
inline std::error_code catalogueError() {
    return std::make_error_code(std::errc::operation_not_permitted);
}

class VideoFolderManager final : public IFilenameGenerator {
  public:
    // How long a location taken out of rotation waits for its recheck.
    static constexpr std::chrono::seconds kRecheckDelay{300};
    // What one round of freeing deletes when every location is full.
    static constexpr uint64_t kFreeBytesWanted = 524288000ull;  // 500 MiB
    // Files of one camera deleted per round at most (after the oldest).
    static constexpr int kFreeBatchFiles = 10000;
    // Rounds of freeing space within one location choice: deleting recordings
    // cannot make a folder creatable, so the choice gives up after these.
    static constexpr int kMaxFreeRounds = 2;
    // Fraction of the disk that must stay available: a disk with capacity /
    // kFullDivisor bytes available or less is full (5%).
    static constexpr uint64_t kFullDivisor = 20;
    // Names handed out per camera that count as taken although nothing is on
    // the disk yet (the writer thread has not reached them).
    static constexpr size_t kRecentNamesPerCamera = 16;

    // Clean-up passes: one at start, one this long after, then one every
    // kCleanupInterval.
    static constexpr std::chrono::seconds kCleanupFirstDelay{10};
    static constexpr std::chrono::seconds kCleanupInterval{3600};
    // Days a camera keeps when its "Duration" is 0, missing or below 0.
    static constexpr int kDefaultRetentionDays = 10;
    // A camera folder whose id no camera has, and that the owner did not
    // report as removed, is kept while it stays unknown for this long in one
    // run of the service (a configuration that came back empty must not cost
    // the recordings). By then a default retention has long passed.
    static constexpr std::chrono::hours kUnknownCameraGrace{24 * 30};

    struct Options {
        std::chrono::milliseconds recheckDelay = kRecheckDelay;
        uint64_t freeBytesWanted = kFreeBytesWanted;
        std::chrono::milliseconds cleanupFirstDelay = kCleanupFirstDelay;
        std::chrono::milliseconds cleanupInterval = kCleanupInterval;
        std::chrono::milliseconds unknownCameraGrace = kUnknownCameraGrace;
        // Today's date and the grace period; required (a recorder hands its
        // own when this is null).
        std::shared_ptr<IClock> clock = nullptr;
        // Where the storage list finds mounted volumes; this machine's
        // (Util::FileSystem::defaultVolumeSources) when not set.
        std::optional<Util::FileSystem::VolumeSources> volumeSources = std::nullopt;
        // Where the disks are measured for the choice of a location: on the
        // folder worker's thread, or at once (tests that change the figures
        // between two names).
        FolderWorker::Mode worker = FolderWorker::Mode::Thread;

        // The defaults above on the given clock.
        static Options withClock(std::shared_ptr<IClock> clock) {
            Options options;
            options.clock = std::move(clock);
            return options;
        }
    };

    // Measures the file system holding a folder: the space, or the error.
    using SpaceProbe = FolderWorker::SpaceProbe;
    // statvfs of the folder itself, so a volume mounted at or below the
    // folder is the disk measured.
    static std::error_code measureFolder(const std::string& folder, DiskSpace& out);
    // The 5% rule: full when capacity / 20 (integer division) >= available.
    static bool isFull(const DiskSpace& space) { return space.capacity / kFullDivisor >= space.available; }

    // The catalogue holds the locations and the recorded files; it outlives
    // the manager.
    VideoFolderManager(Catalogue& catalogue, AutoContainer cameras,
                       std::shared_ptr<boost::asio::io_context> io, std::string applicationFolder,
                       std::string storageFolder, Options options,
                       SpaceProbe probe = &VideoFolderManager::measureFolder);
    // Cancels the pending recheck and the clean-up timer, and ends a
    // clean-up pass in progress (waits for its worker between two entries).
    ~VideoFolderManager() override;

    VideoFolderManager(const VideoFolderManager&) = delete;
    VideoFolderManager& operator=(const VideoFolderManager&) = delete;

    void setCameras(AutoContainer cameras) { cameras_ = std::move(cameras); }
    const AutoContainer& getCameras() const { return cameras_; }

    // Puts every catalogued location into rotation.
    void loadLocations();
    // folder becomes folder / application folder; its PATHS id goes to
    // outPathId. A folder already in PATHS is only looked up; otherwise it is
    // created and inserted. The creation's error, or catalogueError().
    std::error_code registerDefaultFolder(std::string& folder, int& outPathId);
    // Makes the PATHS row a location, creates its folder and puts it into
    // rotation. catalogueError() or the folder creation's error.
    std::error_code addStorageLocation(int pathId);
    // Takes the location out of the catalogue's locations and out of
    // rotation. Its folder and recordings stay where they are (a location
    // switched off may be switched on again, and its files stay catalogued).
    // catalogueError() for an id that is not a location.
    std::error_code removeStorageLocation(int pathId);

    // IFilenameGenerator. The path is the layout's name of the start time,
    // or, when another file of the camera has that name (on the disk, or
    // handed out and not written yet), the same name with the first free
    // index. 0; -10 when every location is full and nothing is left to
    // delete; -1 when the disks are still full after the rounds of freeing;
    // the measurement's error value (positive) when no location can be
    // measured (nothing is deleted for those); the folder creation's error
    // value (positive) when no location in rotation can take the folder;
    // EEXIST when every index of the second is taken; -1 when there is no
    // location at all.
    int generateFileName(unsigned cameraId, uint64_t startTicks, int& outPathId,
                         std::string& outPath) override;

    // Deletes the oldest camera's oldest files (and their rows) until
    // bytesWanted are freed. A row goes with its file, or when its file is
    // verifiably gone (no such file while its location folder is there); a
    // file that cannot be deleted or seen keeps its row. 0 when the bytes
    // were freed, -1 when fewer were, -10 when there are no recorded files.
    int freeSpace(uint64_t bytesWanted);

    // Deletes the camera's files lying wholly inside [from, to] with their
    // rows (a file that cannot be deleted or seen keeps its row, logged),
    // then the camera's events in [from, to). The events deletion's result.
    int removeRecordings(int cameraId, Time from, Time to);

    // Arms the clean-up: a pass now, one after cleanupFirstDelay, then one
    // every cleanupInterval. Nothing happens when it is armed already. The
    // first pass first re-indexes movie files that have no catalogue row.
    void start();
    // The ids of cameras removed through the recorder: their folders and rows
    // go at the next pass. Folders of other unknown ids wait for the grace
    // period.
    void setRemovedCameraIds(std::set<int> ids) { removedCameraIds_ = std::move(ids); }
    // Starts a clean-up pass on its worker thread unless one is running
    // (re-indexing first when no pass has run yet). Returns at once.
    void periodicStorageCleanup();
    bool isCleanupRunning() const { return cleanupWorker_.joinable(); }
    // Passes finished so far.
    int getCleanupPasses() const { return cleanupPasses_; }
    // The worker that measures the disks (tests wait for it).
    FolderWorker& worker() { return *worker_; }

    // Moves the files of a day folder of the older layout ("day__" + day
    // number, files "time__HH_MM_SS_000000000.mov") into the folder of the
    // current layout beside it ("day__" + date, files "time__HH_MM_SS.mov"),
    // made when missing. The new folder, or empty when it cannot be made
    // (logged). Other entries stay where they are.
    static std::string migrateLegacyDayFolder(const std::string& oldFolder, int dayNumber);

    // The storage list (StorageList.cpp).

    // Address of a recording location whose folder cannot be measured.
    static constexpr const char* kUnavailableAddress = "!UNAVAILABLE!";
    // The end of a location of the older layout: the part before it is the
    // volume the location lies on.
    static constexpr const char* kLegacyLocationSuffix = "/qv_storage/qvvideo";

    // The storage list's answer: 0 with the list, the code of a failed
    // listing of the locations with an empty list, or -1 with no list when
    // the manager went before the folders were measured.
    using StorageListDone = std::function<void(int result, AutoContainer list)>;
    // Rounds of waiting for the folder worker before a list is made from the
    // figures at hand (a folder whose figure was dropped again while it was
    // measured, or a volume mounted meanwhile).
    static constexpr int kStorageListRounds = 3;

    // Fills `result` with one child per place to record to: the storage
    // folder and every mounted volume (each measured, with the catalogue id
    // of its recording folder, folder / application folder, and IsRecording
    // 1 when that folder is a location), then every location not listed yet
    // (one that cannot be measured with Address kUnavailableAddress and no
    // sizes). A location that is a listed volume's recording folder is
    // listed once, as that volume: no two entries carry the same id. A
    // volume that cannot be measured is left out. 0, or the code of a failed
    // listing of the locations.
    //
    // The sizes are the folder worker's last figures; fresh ones are asked
    // for. A folder not measured yet counts as one that cannot be measured
    // (Inline mode measures at once, so it has its figure).
    int listStorages(Container* result);
    // The same list, made once every listed folder has a figure: at once
    // when all have one, otherwise on the service thread (posted to the I/O
    // context) after the folder worker has measured them. The service thread
    // never waits for a disk.
    void listStorages(StorageListDone done);
    // A new child of `result` for the folder: Name (its last component when
    // that holds a letter, else the whole path), Address, Capacity and
    // Available, from the folder's last figure. Null (logged) when the folder
    // could not be measured or has no figure yet.
    Container* makeStorageEntry(Container* result, const std::string& folder);
    // The folder's PATHS id, inserting the folder when it has none yet.
    // 0, or the failed statement's SQLite code (logged).
    int getOrCreatePathId(const std::string& folder, int& outId);
    // A path longer than 20 characters that ends with kLegacyLocationSuffix.
    static bool isLegacyLocationPath(const std::string& location);

    const std::map<int, std::string>& getAvailable() const { return available_; }
    const std::map<int, std::string>& getFull() const { return full_; }
    // Locations whose last measurement failed, with its error; they stay
    // out of rotation until a recheck measures them.
    const std::map<int, std::error_code>& getUnmeasured() const { return unmeasured_; }
    std::string getDefaultLocation() const;

  private:
    // What the storage list is made of: the catalogued locations and the
    // mounted volumes (the storage folder first when it is none of them).
    struct StorageSources;
    int listStorageSources(StorageSources& out) const;
    static std::vector<std::string> storageFolders(const StorageSources& sources);
    int fillStorageList(const StorageSources& sources, Container* result);
    void listStoragesWhenMeasured(StorageListDone done, int roundsLeft);
    // Calls `then` on the service thread once the folder worker has run the
    // jobs asked for so far: with the manager, or with null when it went
    // first. Never called when the I/O context went first.
    void afterWorker(std::function<void(VideoFolderManager*)> then);
    // 0 with a location id, or generateFileName's error codes.
    int chooseLocation(int& outId);
    // Moves locations that are full (or cannot be measured) out of rotation,
    // by the last figures of their disks, and asks for fresh ones. A
    // location not measured yet stays in rotation.
    void dropFullLocations();
    // freeSpace over the files of the given locations only (all when null).
    int freeSpaceOn(uint64_t bytesWanted, const std::set<int>* pathKeys);
    // A name of the layout for the camera's file starting at startTicks in
    // the location's folder that no other file has; false when none is left.
    bool pickUniqueName(const std::string& folder, unsigned cameraId, uint64_t startTicks,
                        std::string& outPath) const;
    void moveToFull(int pathId);
    void scheduleFullRecheck();
    void onCleanupTimer();
    void armCleanup(std::chrono::milliseconds delay);
    struct CleanupPass;
    void finishCleanup(const CleanupPass& pass);

    std::map<int, std::string> available_;
    std::map<int, std::string> full_;
    std::map<int, std::error_code> unmeasured_;
    // The last names handed out per camera, newest last.
    std::map<unsigned, std::deque<std::string>> recentNames_;
    unsigned counter_ = 0;
    std::string applicationFolder_;
    std::string storageFolder_;
    Catalogue& catalogue_;
    AutoContainer cameras_;
    std::shared_ptr<boost::asio::io_context> io_;
    Options options_;
    SpaceProbe probe_;
    struct Timers;
    std::shared_ptr<Timers> timers_;
    std::shared_ptr<IClock> clock_;
    std::set<int> removedCameraIds_;
    // Camera folders of unknown ids: when each was first seen in this run.
    std::map<int, std::chrono::steady_clock::time_point> unknownSince_;
    std::shared_ptr<CleanupPass> runningPass_;
    std::thread cleanupWorker_;
    int cleanupPasses_ = 0;
    // "no recorded files in DB" was logged, and nothing was found to delete since.
    bool noRecordingsLogged_ = false;
    // Last: its jobs end before the rest of the manager goes.
    std::unique_ptr<FolderWorker> worker_;
};

}  // namespace QVLib::Recorder
