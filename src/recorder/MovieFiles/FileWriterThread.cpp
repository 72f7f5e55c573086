#include "recorder/MovieFiles/FileWriterThread.h"

#include <malloc.h>

#include <algorithm>
#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib {

FileWriterThread::FileWriterThread(std::shared_ptr<boost::asio::io_context> io, size_t maxWaitingItems,
                                   std::chrono::milliseconds syncInterval)
    : io_(std::move(io)), maxWaitingItems_(maxWaitingItems), syncInterval_(syncInterval) {}

FileWriterThread::~FileWriterThread() {
    stop();
    // Items given before the thread ever ran still get their completion.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& task : queue_)
        if (task.item) complete(task.item, kAbandonedAtStop);
    queue_.clear();
}

int32_t FileWriterThread::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return -10;
    started_ = true;
    stopped_ = false;
    thread_ = std::thread([this] {
        QVLib::nameThisThread("qv-file-writer");
        run();
    });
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
            queue_.push_back({item, nullptr, {}});
            ++waitingItems_;
            wake_.notify_one();
            return;
        }
    }
    complete(item, kAbandonedAtStop);
}

void FileWriterThread::append(const std::shared_ptr<Recorder::GrowingMovie>& movie,
                              const AutoVideoSample& sample) {
    if (!movie || !sample) return;
    const size_t bytes = sample->getSize();
    std::lock_guard<std::mutex> lock(mutex_);
    if ((started_ && stopped_) || waitingSampleBytes_ + bytes > kMaxWaitingSampleBytes) {
        if (samplesLeftOut_++ == 0) logError(__FILE__, __LINE__, "movie samples left out", movie->path());
        return;
    }
    const bool batchFull =
        waitingSampleBytes_ < kSampleBatchBytes && waitingSampleBytes_ + bytes >= kSampleBatchBytes;
    waitingSampleBytes_ += bytes;
    queue_.push_back({nullptr, movie, sample});
    // The thread comes for samples on its own (see run); only a full batch
    // calls it early.
    if (batchFull) wake_.notify_one();
}

void FileWriterThread::abandon(const std::shared_ptr<Recorder::GrowingMovie>& movie) {
    if (!movie) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ && stopped_) return;
    queue_.push_back({nullptr, movie, {}});
    wake_.notify_one();
}

size_t FileWriterThread::getWaitingSampleBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingSampleBytes_;
}

uint64_t FileWriterThread::getSamplesLeftOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samplesLeftOut_;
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

void FileWriterThread::forget(const std::shared_ptr<Recorder::GrowingMovie>& movie) {
    open_.erase(std::remove(open_.begin(), open_.end(), movie), open_.end());
}

bool FileWriterThread::writeOutOpenMovies() {
    bool wrote = false;
    for (const auto& movie : open_) {
        if (!movie->hasUnwritten()) continue;
        movie->writeOut();
        wrote = true;
    }
    return wrote;
}

void FileWriterThread::syncOpenMovies() {
    // Every movie is written out before any waits on a sync, which a busy
    // disk may hold for a while.
    writeOutOpenMovies();
    for (const auto& movie : open_)
        if (movie->hasUnsynced()) movie->sync();
}

void FileWriterThread::giveBackFreedMemory() {
    // Samples come from each camera's reader thread and are freed here once
    // written: the allocator keeps the freed pages in the readers' arenas,
    // which grow with every minute's uneven picture sizes unless asked to
    // give them back. A cut is when a movie's memory has just gone; between
    // cuts the syncs give back what the seconds written since have freed.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTrim_ < kTrimInterval) return;
    lastTrim_ = now;
    malloc_trim(0);
}

void FileWriterThread::runTask(Task& task) {
    if (task.item) {
        const std::shared_ptr<Item>& item = task.item;
        int32_t result = -1;
        if (item->movie) {
            // A finish syncs, which may take a while on a busy disk: the
            // other cameras' samples are out of the process first.
            writeOutOpenMovies();
            result = item->movie->finish(item->info);
            forget(item->movie);
        } else if (item->writer) {
            result = item->writer->write(item->path);
        }
        complete(item, result);
        giveBackFreedMemory();
        return;
    }
    if (!task.sample) {
        task.movie->abandon();
        forget(task.movie);
        return;
    }
    if (std::find(open_.begin(), open_.end(), task.movie) == open_.end()) {
        open_.push_back(task.movie);
        if (!task.movie->isOpen() && !task.movie->isPublishing()) task.movie->publishTo(written_);
    }
    task.movie->append(task.sample);
}

void FileWriterThread::run() {
    // A movie path on a network share must not end the process on a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
    const auto batchInterval = std::max(syncInterval_ / kSampleBatchesPerSync, std::chrono::milliseconds(1));
    auto nextSync = std::chrono::steady_clock::now() + syncInterval_;
    auto nextBatch = std::chrono::steady_clock::now() + batchInterval;
    std::unique_lock<std::mutex> lock(mutex_);
    // Tasks queued when a sync fell due, still to be taken before it: the
    // sync covers every sample given before it, however fast new ones come.
    bool syncDue = false;
    size_t beforeSync = 0;
    // A full batch is taken whole, with what joins it meanwhile: taken only
    // down to below kSampleBatchBytes, the next sample would fill it again
    // and wake the thread once a sample.
    bool takingBatch = false;
    for (;;) {
        if (stopped_) break;
        const auto now = std::chrono::steady_clock::now();
        if (!syncDue && now >= nextSync) {
            syncDue = true;
            beforeSync = queue_.size();
        }
        if (waitingSampleBytes_ >= kSampleBatchBytes) takingBatch = true;
        // Otherwise what waits is taken when an item (a cut, a whole movie)
        // waits and when a batch of samples is due or full.
        const bool take = syncDue ? beforeSync > 0
                                  : !queue_.empty() && (waitingItems_ > 0 || now >= nextBatch || takingBatch);
        if (!take) {
            // What was taken leaves the process before the thread waits or
            // syncs; samples given meanwhile are seen on the next round.
            if (!syncDue) {
                lock.unlock();
                const bool wrote = writeOutOpenMovies();
                lock.lock();
                if (wrote) continue;
            }
            if (syncDue) {
                lock.unlock();
                syncOpenMovies();
                giveBackFreedMemory();
                lock.lock();
                syncDue = false;
                nextSync = std::chrono::steady_clock::now() + syncInterval_;
                continue;
            }
            if (now >= nextBatch || takingBatch) nextBatch = now + batchInterval;
            takingBatch = false;
            wake_.wait_until(lock, std::min(nextSync, nextBatch));
            continue;
        }
        if (syncDue) --beforeSync;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        if (task.item) {
            --waitingItems_;
            if (!draining_ && waitingItems_ > maxWaitingItems_) {
                // The disk cannot keep up: the oldest movie is given up.
                if (task.item->movie) {
                    task.item->movie->abandon();
                    forget(task.item->movie);
                }
                complete(task.item, kDroppedForBacklog);
                continue;
            }
        } else if (task.sample) {
            waitingSampleBytes_ -= task.sample->getSize();
        }
        lock.unlock();
        runTask(task);
        task = Task();
        lock.lock();
    }
    std::deque<Task> left = std::move(queue_);
    queue_.clear();
    waitingItems_ = 0;
    waitingSampleBytes_ = 0;
    lock.unlock();
    // Samples already given still reach their movies (bounded by
    // kMaxWaitingSampleBytes); the cuts are not made.
    for (Task& task : left) {
        if (task.item) {
            complete(task.item, kAbandonedAtStop);
        } else if (task.sample) {
            runTask(task);
        }
    }
    // What the open movies hold stays on the disk, to be completed at the
    // next start.
    for (const auto& movie : open_) movie->close();
    open_.clear();
}

}  // namespace QVLib
