#include "recorder/Recorder/Storage/FolderWorker.h"

#include <exception>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Recorder {

FolderWorker::FolderWorker(SpaceProbe probe, Mode mode) : probe_(std::move(probe)), mode_(mode) {}

FolderWorker::~FolderWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void FolderWorker::runJob(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "folder worker");
    }
}

void FolderWorker::post(std::function<void()> job) {
    if (!job) return;
    if (mode_ == Mode::Inline) {
        runJob(job);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] {
                    QVLib::nameThisThread("qv-folder-space");
                    run();
                });
            } catch (const std::system_error& e) {
                // No thread: the job waits in the queue for the next try.
                logError(__FILE__, __LINE__, e, "folder worker");
                return;
            }
        }
    }
    wake_.notify_one();
}

void FolderWorker::wait() {
    std::unique_lock lock(mutex_);
    if (!worker_.joinable()) return;
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void FolderWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Queued jobs are finished even when stopping: a deletion begun is
        // not left half done by an orderly stop.
        if (queue_.empty()) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        runJob(job);
        job = nullptr;
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void FolderWorker::refreshSpace(const std::vector<std::string>& folders) {
    if (folders.empty()) return;
    {
        std::lock_guard lock(mutex_);
        pending_.insert(folders.begin(), folders.end());
        if (mode_ == Mode::Thread && measureQueued_) return;
        measureQueued_ = true;
    }
    if (mode_ == Mode::Inline) {
        measurePending();
        return;
    }
    post([this] { measurePending(); });
}

void FolderWorker::measurePending() {
    std::set<std::string> folders;
    std::map<std::string, uint64_t> generations;
    {
        std::lock_guard lock(mutex_);
        folders.swap(pending_);
        measureQueued_ = false;
        for (const std::string& folder : folders) generations[folder] = generations_[folder];
    }
    for (const std::string& folder : folders) {
        Figure figure;
        {
            SlowOperationTimer timer(__FILE__, __LINE__, folder.c_str());
            figure.error = probe_(folder, figure.space);
        }
        std::lock_guard lock(mutex_);
        if (generations_[folder] == generations[folder]) figures_[folder] = figure;
    }
}

std::optional<FolderWorker::Figure> FolderWorker::space(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    const auto it = figures_.find(folder);
    if (it == figures_.end()) return std::nullopt;
    return it->second;
}

void FolderWorker::forgetSpace(const std::string& folder) {
    std::lock_guard lock(mutex_);
    figures_.erase(folder);
    ++generations_[folder];
}

}  // namespace QVLib::Recorder
