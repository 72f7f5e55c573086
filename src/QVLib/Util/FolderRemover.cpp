#include "QVLib/Util/FolderRemover.h"
#include "QVLib/Util/ThreadName.h"

#include <filesystem>

namespace QVLib {

namespace {

void removeAll(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

FolderRemover::FolderRemover(RemoveOne removeOne)
    : removeOne_(removeOne ? std::move(removeOne) : RemoveOne(&removeAll)) {}

FolderRemover::~FolderRemover() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void FolderRemover::remove(std::vector<std::string> folders) {
    if (folders.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (std::string& folder : folders) queue_.push_back(std::move(folder));
        if (!worker_.joinable())
            worker_ = std::thread([this] {
                QVLib::nameThisThread("qv-folder-rm");
                run();
            });
    }
    wake_.notify_one();
}

void FolderRemover::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::uint64_t FolderRemover::removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

void FolderRemover::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Queued removals are finished even when stopping.
        if (queue_.empty()) return;
        const std::string folder = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        removeOne_(folder);
        lock.lock();
        busy_ = false;
        ++removed_;
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace QVLib
