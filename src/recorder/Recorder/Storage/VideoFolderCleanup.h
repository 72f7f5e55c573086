// One clean-up pass of the recording folders, as the video folder manager
// runs it on a worker thread. Private to the manager.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "QVLib/Util/Log.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace QVLib::Recorder {

// What the service thread hands the worker (a snapshot taken when the pass
// starts; the worker reads nothing else of the manager), and what the
// worker hands back.
struct VideoFolderManager::CleanupPass {
    // Shared with the handlers the worker posts; the manager sets cancelled
    // when it goes.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool cancelled = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Held weakly: a handler left in a context that never runs again holds
    // the pass, and the pass must not keep that context alive in turn.
    std::weak_ptr<boost::asio::io_context> io;
    // The manager's catalogue. Only the handlers run on the service thread
    // touch it, and they run only while the manager is there.
    Catalogue* catalogue = nullptr;

    // Locations in rotation: PATHS id -> folder.
    std::map<int, std::string> locations;
    // Cameras that exist: id -> days of recordings kept.
    std::map<int, int> retentionDays;
    // Camera ids removed through the recorder.
    std::set<int> removed;
    // Unknown camera ids whose grace period is over.
    std::set<int> graceEnded;
    // Today's day number.
    int today = 0;
    // Re-index files without a catalogue row before the clean-up, after
    // completing the movies an earlier run left unfinished (or removing
    // those that cannot be).
    bool reindexFirst = false;
    // When the worker began; an unfinished movie written since is this run's.
    std::filesystem::file_time_type startedAt;

    // Results, read on the service thread once the worker has ended.
    std::set<int> unknownSeen;
    int orphansAdded = 0;
    int unfinishedRemoved = 0;
    int unfinishedCompleted = 0;
    // The movies this pass completed (their rows take their samples' times).
    std::set<std::string> completedMovies;
    int foldersRemoved = 0;

    // The worker's body.
    void run();
    bool cancelled() const;

    // Runs f on the service thread and waits for its result; nothing when
    // the pass was cancelled first. f must not touch the manager: it may run
    // after the manager has gone.
    template <class F>
    std::optional<std::invoke_result_t<F&>> onService(F f) {
        using R = std::invoke_result_t<F&>;
        struct Slot {
            std::optional<R> value;
            bool done = false;
        };
        auto slot = std::make_shared<Slot>();
        const std::shared_ptr<boost::asio::io_context> context = io.lock();
        if (!context) return std::nullopt;  // the service is gone: nothing runs there
        boost::asio::post(*context, [shared = shared, slot, f = std::move(f)]() mutable {
            bool stop;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                stop = shared->cancelled;
            }
            std::optional<R> value;
            try {
                if (!stop) value = f();
            } catch (const std::exception& e) {
                // Nothing throws on the service thread; the pass ends here.
                logError(__FILE__, __LINE__, e, "periodicStorageCleanup");
            }
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                slot->value = std::move(value);
                slot->done = true;
            }
            shared->wake.notify_all();
        });
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return slot->done || shared->cancelled; });
        if (!slot->done) return std::nullopt;
        return std::move(slot->value);
    }

    void reindexOrphanFiles();
    void listHDDFiles(RecordedFileList& out);
    void addOrphanFile(const RecordedFile& file);
    // A movie's name with the writer's unfinished suffix.
    bool isUnfinishedMovie(const std::filesystem::path& file) const;
    // Completes an earlier run's unfinished movie; true when the movie now
    // lies under its name.
    bool completeUnfinishedMovie(const std::filesystem::path& file);
    // An unfinished movie's index (removed when an earlier run left it
    // without its movie).
    bool isLeftoverIndex(const std::filesystem::path& file);
    bool writtenBefore(const std::filesystem::path& file) const;
    void cleanupCameraFolder(const std::filesystem::path& entry);
    void cleanupDayFolder(int cameraId, const std::filesystem::path& entry);
    // Removes a folder with everything in it, one child at a time so that a
    // cancelled pass stops soon.
    std::error_code removeFolder(const std::filesystem::path& folder);
};

}  // namespace QVLib::Recorder
