#include "recorder/MovieFiles/FileWriterThread.h"

#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace QVLib {

FileWriterThread::FileWriterThread(std::shared_ptr<boost::asio::io_context> io, size_t maxWaitingItems)
    : io_(std::move(io)), maxWaitingItems_(maxWaitingItems) {}

FileWriterThread::~FileWriterThread() {
    stop();
    // Items given before the thread ever ran still get their completion.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& item : queue_) complete(item, kAbandonedAtStop);
    queue_.clear();
}

int32_t FileWriterThread::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return -10;
    started_ = true;
    stopped_ = false;
    thread_ = std::thread([this] { run(); });
    return 0;
}

void FileWriterThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool FileWriterThread::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_;
}

void FileWriterThread::drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    draining_ = true;
}

void FileWriterThread::enqueue(std::shared_ptr<Item> item, std::function<void()> completion) {
    if (!item) return;
    item->completion = std::move(completion);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!(started_ && stopped_)) {
            queue_.push_back(std::move(item));
            wake_.notify_one();
            return;
        }
    }
    complete(item, kAbandonedAtStop);
}

void FileWriterThread::complete(const std::shared_ptr<Item>& item, int32_t result) {
    item->result = result;
    // The completion runs on the service thread; taking it out of the item
    // breaks the cycle of an item whose completion holds the item.
    boost::asio::post(*io_, [item] {
        std::function<void()> completion = std::move(item->completion);
        item->completion = nullptr;
        if (completion) completion();
    });
}

void FileWriterThread::run() {
    // A movie path on a network share must not end the process on a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopped_) break;
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        std::shared_ptr<Item> item = std::move(queue_.front());
        queue_.erase(queue_.begin());
        if (!draining_ && queue_.size() > maxWaitingItems_) {
            complete(item, kDroppedForBacklog);
            continue;
        }
        lock.unlock();
        const int32_t result = item->writer ? item->writer->write(item->path) : -1;
        complete(item, result);
        lock.lock();
    }
    for (const auto& item : queue_) complete(item, kAbandonedAtStop);
    queue_.clear();
}

}  // namespace QVLib
