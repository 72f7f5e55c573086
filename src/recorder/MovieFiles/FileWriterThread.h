// Writes finished movies one at a time on a thread of its own, off the
// service thread, and hands each result back to the service's I/O context,
// where the caller's completion runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder/MovieFiles/QTFileWriter.h"

namespace boost::asio {
class io_context;
}

namespace QVLib {

class FileWriterThread {
  public:
    // Items waiting behind the one being taken beyond which the oldest are
    // dropped: the disk cannot keep up. Not applied while draining.
    static constexpr size_t kMaxWaitingItems = 20;
    // Results of items that were not written.
    static constexpr int32_t kDroppedForBacklog = -20;
    static constexpr int32_t kAbandonedAtStop = -10;

    // One movie to write. Created shared; the completion keeps it alive.
    struct Item {
        std::string path;
        std::shared_ptr<Recorder::QTFileWriter> writer;
        // 0 until done, then the write result (or kDroppedForBacklog,
        // kAbandonedAtStop).
        int32_t result = 0;
        std::function<void()> completion;
    };

    // Completions are posted to io. The thread is not running yet.
    explicit FileWriterThread(std::shared_ptr<boost::asio::io_context> io,
                              size_t maxWaitingItems = kMaxWaitingItems);
    // Stops the thread; items still queued complete with kAbandonedAtStop.
    ~FileWriterThread();

    FileWriterThread(const FileWriterThread&) = delete;
    FileWriterThread& operator=(const FileWriterThread&) = delete;

    // -10 when it was started before (it is not restarted); else starts the
    // thread and returns 0.
    int32_t start();
    // Wakes the thread and waits for it to end: the item being written is
    // finished, the ones still queued complete with kAbandonedAtStop.
    void stop();
    bool isRunning() const;
    // The owner is stopping and waits (with its own time bound) for what is
    // queued: every camera hands over its last movie at once, so the queue may
    // hold two movies per camera although the disk keeps up. From now on
    // nothing is dropped for backlog; what is still queued at stop completes
    // with kAbandonedAtStop as before. Called on the service thread.
    void drain();

    // Queues the item; its completion runs on the I/O context once the item
    // is done (exactly once, whatever the outcome). Called on the service
    // thread. Items given after stop complete with kAbandonedAtStop.
    void enqueue(std::shared_ptr<Item> item, std::function<void()> completion);

  private:
    void run();
    void complete(const std::shared_ptr<Item>& item, int32_t result);

    std::shared_ptr<boost::asio::io_context> io_;
    const size_t maxWaitingItems_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = true;
    bool started_ = false;
    bool draining_ = false;
    std::vector<std::shared_ptr<Item>> queue_;
    std::thread thread_;
};

}  // namespace QVLib
