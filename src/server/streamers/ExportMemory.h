// The bounds of movie exports: how much one export may hold and for how
// long a client may leave its bytes unread, and the count of the bytes that
// every export holds at a time (its tables and the pieces in flight, the
// connection's queue included), with its peak.
//
// Threads: ExportMemory and MemoryLease may be used from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace QVLib::HttpServer::Streamers {

struct ExportLimits {
    // The largest movie sent; a longer stretch is sent up to where it fits.
    static constexpr int64_t kMaxMovieBytes = 1'000'000'000;
    // The tables of one export (the sample descriptions, the movie header
    // and subtitles laid out from them): about two hours of 30 pictures a
    // second with sound.
    static constexpr int64_t kMaxIndexBytes = 48ll << 20;
    // One piece of the movie read from the files and queued on the
    // connection, and how many pieces may be on their way at once. Pieces
    // of the size the connection hands to one write stay in the allocator's
    // reused blocks and in the processor's cache while they are copied;
    // pieces of a megabyte were fresh pages each time.
    static constexpr std::size_t kChunkBytes = 64u << 10;
    static constexpr std::size_t kChunksInFlight = 64;
    // A client that takes none of the queued bytes for this long is cut off.
    static constexpr std::chrono::milliseconds kWriteDeadline{30000};
    // How often the connection's queue is looked at while bytes are queued.
    static constexpr std::chrono::milliseconds kPollPeriod{2};

    int64_t maxMovieBytes = kMaxMovieBytes;
    int64_t maxIndexBytes = kMaxIndexBytes;
    std::size_t chunkBytes = kChunkBytes;
    std::size_t chunksInFlight = kChunksInFlight;
    std::chrono::milliseconds writeDeadline = kWriteDeadline;
    std::chrono::milliseconds pollPeriod = kPollPeriod;

    // The most one export holds: its tables, its pieces in flight on the
    // connection, and as many reading buffers, reused from piece to piece.
    int64_t perExportBytes() const {
        return maxIndexBytes + 2 * static_cast<int64_t>(chunkBytes * chunksInFlight);
    }
};

// Bytes held by all exports.
class ExportMemory {
  public:
    // tryTake refuses what would pass limitBytes in total.
    explicit ExportMemory(int64_t limitBytes) : limit_(limitBytes) {}

    bool tryTake(int64_t bytes);
    // Takes without a check: for what the caller bounds itself.
    void take(int64_t bytes);
    void give(int64_t bytes);

    int64_t held() const { return held_.load(); }
    int64_t peak() const { return peak_.load(); }
    int64_t limit() const { return limit_; }

  private:
    void notePeak(int64_t now);

    const int64_t limit_;
    std::atomic<int64_t> held_{0};
    std::atomic<int64_t> peak_{0};
};

// One holder's share of the export memory, within a limit of its own; what
// it still holds is given back when it goes.
class MemoryLease {
  public:
    MemoryLease(std::shared_ptr<ExportMemory> memory, int64_t limitBytes)
        : memory_(std::move(memory)), limit_(limitBytes) {}
    ~MemoryLease();
    MemoryLease(const MemoryLease&) = delete;
    MemoryLease& operator=(const MemoryLease&) = delete;

    // False, nothing taken, beyond the lease's limit or the shared one.
    bool tryTake(int64_t bytes);
    void take(int64_t bytes);
    void give(int64_t bytes);
    int64_t held() const { return held_.load(); }
    int64_t limit() const { return limit_; }

  private:
    std::shared_ptr<ExportMemory> memory_;
    const int64_t limit_;
    std::atomic<int64_t> held_{0};
};

}  // namespace QVLib::HttpServer::Streamers
