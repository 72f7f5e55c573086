// Writes movies on a thread of its own, off the service thread, and hands
// each result back to the service's I/O context, where the caller's
// completion runs. A recording's samples come one at a time (append) and go
// to its growing movie. Once it has taken the samples that wait, and before
// it finishes a movie, the thread writes out what every open movie holds
// (GrowingMovie::writeOut): whatever ends the process then, it loses at most
// a batch of each camera's samples. Every second or so it also makes them
// durable (GrowingMovie::sync), so a power cut loses at most that much. The
// cut hands the movie over as an item, which the thread finishes, names and
// syncs. A whole movie collected elsewhere can still be given as an item with
// its QTFileWriter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder/MovieFiles/GrowingMovie.h"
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
    // How often the samples appended to open movies are made durable.
    static constexpr std::chrono::milliseconds kSyncInterval{1000};
    // Sample bytes waiting for the thread beyond which new samples are left
    // out (counted): the disk cannot keep up, and memory stays bounded.
    static constexpr size_t kMaxWaitingSampleBytes = 128u << 20;
    // Samples are taken in batches rather than one wake-up each (sixteen
    // cameras give the thread hundreds a second): the thread takes what
    // waits every kSyncInterval / kSampleBatchesPerSync, at every sync and
    // once this many sample bytes wait.
    static constexpr int kSampleBatchesPerSync = 4;
    static constexpr size_t kSampleBatchBytes = 1u << 20;

    // One movie to write. Created shared; the completion keeps it alive.
    struct Item {
        std::string path;
        // A whole movie to write to path, or
        std::shared_ptr<Recorder::QTFileWriter> writer;
        // the growing movie to finish (its own path is used).
        std::shared_ptr<Recorder::GrowingMovie> movie;
        // Where the finished movie's pieces lie (set when result is 0).
        Recorder::QTFileInfo info;
        // 0 until done, then the write result (or kDroppedForBacklog,
        // kAbandonedAtStop).
        int32_t result = 0;
        std::function<void()> completion;
    };

    // Completions are posted to io. The thread is not running yet.
    explicit FileWriterThread(std::shared_ptr<boost::asio::io_context> io,
                              size_t maxWaitingItems = kMaxWaitingItems,
                              std::chrono::milliseconds syncInterval = kSyncInterval);
    // Stops the thread; items still queued complete with kAbandonedAtStop.
    ~FileWriterThread();

    FileWriterThread(const FileWriterThread&) = delete;
    FileWriterThread& operator=(const FileWriterThread&) = delete;

    // -10 when it was started before (it is not restarted); else starts the
    // thread and returns 0.
    int32_t start();
    // Wakes the thread and waits for it to end: the item being written is
    // finished, the ones still queued complete with kAbandonedAtStop; samples
    // already given are written, and every open movie is synced and left to
    // be completed at the next start.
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

    // Appends the sample to the growing movie on the thread. Called on the
    // service thread. A sample given after stop, or while more than
    // kMaxWaitingSampleBytes wait, is left out (counted).
    void append(const std::shared_ptr<Recorder::GrowingMovie>& movie, const AutoVideoSample& sample);
    // Removes the growing movie's files on the thread (nothing to keep).
    void abandon(const std::shared_ptr<Recorder::GrowingMovie>& movie);
    // Samples left out since the start.
    uint64_t getSamplesLeftOut() const;
    // Bytes of the samples given and not yet taken by the thread.
    size_t getWaitingSampleBytes() const;
    // Where the pictures of the growing movies lie once written: the cameras'
    // histories take the places of their samples from here.
    const std::shared_ptr<Recorder::WrittenSamples>& writtenSamples() const { return written_; }

  private:
    struct Task {
        std::shared_ptr<Item> item;  // an item, or
        std::shared_ptr<Recorder::GrowingMovie> movie;
        AutoVideoSample sample;  // a sample to append to movie, or neither: abandon movie
    };

    void run();
    void runTask(Task& task);
    // true when a movie had something to write out.
    bool writeOutOpenMovies();
    void syncOpenMovies();
    void forget(const std::shared_ptr<Recorder::GrowingMovie>& movie);
    // Returns the pages freed since the last time to the system, at most
    // once every kTrimInterval.
    void giveBackFreedMemory();
    void complete(const std::shared_ptr<Item>& item, int32_t result);

    std::shared_ptr<boost::asio::io_context> io_;
    const size_t maxWaitingItems_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = true;
    bool started_ = false;
    bool draining_ = false;
    const std::chrono::milliseconds syncInterval_;
    std::deque<Task> queue_;
    size_t waitingItems_ = 0;
    size_t waitingSampleBytes_ = 0;
    uint64_t samplesLeftOut_ = 0;
    // Growing movies with samples on the thread; touched by the thread only.
    std::vector<std::shared_ptr<Recorder::GrowingMovie>> open_;
    static constexpr std::chrono::seconds kTrimInterval{10};
    std::chrono::steady_clock::time_point lastTrim_{};
    const std::shared_ptr<Recorder::WrittenSamples> written_ = std::make_shared<Recorder::WrittenSamples>();
    std::thread thread_;
};

}  // namespace QVLib
