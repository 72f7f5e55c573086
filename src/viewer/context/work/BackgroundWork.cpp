#include "viewer/context/work/BackgroundWork.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/ThreadName.h"

namespace Viewer {

namespace {

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += (all.empty() ? "" : "; ") + text;
    return all;
}

}  // namespace

// Shared with every job's thread, so a thread that outlives the owner still
// has somewhere to say that it ended.
struct BackgroundWork::State {
    struct Entry {
        std::string description;
        AtQuit atQuit = AtQuit::kAwait;
        std::thread thread;
        bool ended = false;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    // By start order.
    std::map<uint64_t, Entry> entries;
    uint64_t nextId = 1;
    std::stop_source stop;
    std::chrono::milliseconds stopBound{0};

    // Under the lock. The ended threads have nothing left to do but return
    // (their job and its captures are gone), so joining them is immediate.
    void joinEnded() {
        for (auto it = entries.begin(); it != entries.end();) {
            if (!it->second.ended) {
                ++it;
                continue;
            }
            if (it->second.thread.joinable()) it->second.thread.join();
            it = entries.erase(it);
        }
    }
    bool running() const {
        for (const auto& [id, entry] : entries)
            if (!entry.ended) return true;
        return false;
    }
    bool writing() const {
        for (const auto& [id, entry] : entries)
            if (!entry.ended && entry.atQuit == AtQuit::kAwait) return true;
        return false;
    }
    std::vector<std::string> writes() const {
        std::vector<std::string> descriptions;
        for (const auto& [id, entry] : entries)
            if (!entry.ended && entry.atQuit == AtQuit::kAwait) descriptions.push_back(entry.description);
        return descriptions;
    }
};

BackgroundWork::BackgroundWork(std::chrono::milliseconds stopBound) : state_(std::make_shared<State>()) {
    state_->stopBound = stopBound;
}

BackgroundWork::~BackgroundWork() {
    std::vector<std::string> left;
    {
        std::unique_lock lock(state_->mutex);
        state_->stop.request_stop();
        // Jobs that watch their token end soon and are joined here; only a
        // thread held by the system past the bound is let go.
        state_->changed.wait_for(lock, state_->stopBound, [this] { return !state_->running(); });
        state_->joinEnded();
        for (auto& [id, entry] : state_->entries) {
            left.push_back(entry.description);
            entry.thread.detach();
        }
    }
    if (!left.empty())
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "background work left running",
                          joined(left) + " (still running " + std::to_string(state_->stopBound.count()) +
                              " ms after it was asked to stop)");
}

bool BackgroundWork::start(std::string description, AtQuit atQuit, const char* threadName, Job job) {
    std::lock_guard lock(state_->mutex);
    state_->joinEnded();
    const uint64_t id = state_->nextId++;
    State::Entry& entry = state_->entries[id];
    entry.description = description;
    entry.atQuit = atQuit;
    try {
        // Made under the lock: the thread marks its entry ended only once
        // the entry holds it.
        entry.thread = std::thread([state = state_, id, name = std::string(threadName ? threadName : ""),
                                    token = state_->stop.get_token(), job = std::move(job)]() mutable {
            QVLib::nameThisThread(name.c_str());
            try {
                job(token);
            } catch (const std::exception& error) {
                QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "background work failed",
                                name + ": " + error.what());
            } catch (...) {
                QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "background work failed", name);
            }
            // What the job holds goes before it is marked ended, so the join
            // that follows waits for nothing.
            job = nullptr;
            std::lock_guard ended(state->mutex);
            const auto it = state->entries.find(id);
            if (it != state->entries.end()) it->second.ended = true;
            state->changed.notify_all();
        });
    } catch (const std::system_error& error) {
        state_->entries.erase(id);
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "no thread for background work",
                        description + ": " + error.what());
        return false;
    }
    return true;
}

std::vector<std::string> BackgroundWork::unfinishedWrites() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes();
}

std::size_t BackgroundWork::runningJobs() const {
    std::lock_guard lock(state_->mutex);
    std::size_t running = 0;
    for (const auto& [id, entry] : state_->entries)
        if (!entry.ended) ++running;
    return running;
}

std::vector<std::string> BackgroundWork::waitForWrites(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, bound, [this] { return !state_->writing(); });
    state_->joinEnded();
    return state_->writes();
}

void BackgroundWork::requestStop() {
    state_->stop.request_stop();
}

}  // namespace Viewer
