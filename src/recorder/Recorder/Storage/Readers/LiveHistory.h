// A camera's recent samples for live readers (a viewer that joins and asks
// for the past), oldest first, bounded by age, count and bytes exactly as
// QVLib::RecentSampleQueue is: the same samples are kept for as long.
//
// Only the newest seconds' bytes stay in memory. An older picture whose bytes
// the file-writer thread has confirmed written (WrittenSamples) keeps its
// time, kind and format here and its place in the movie file (file, offset,
// size); a reader fetches such pictures back off the service thread. A
// picture never confirmed (the camera is not recording, the movie failed)
// keeps its bytes in memory.
//
// Entries are numbered in the order they came (sequence numbers), so a
// reader keeps its place whether a sample's bytes are in memory or not.
//
// Threads: recorder service thread only; fetch results come back through
// the post function given at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "QVLib/Container/RecentSampleQueue.h"
#include "QVLib/Container/VideoSample.h"
#include "recorder/MovieFiles/WrittenSamples.h"

namespace QVLib::Recorder {

class LiveHistory {
  public:
    static constexpr size_t kMaxSamples = RecentSampleQueue::kMaxSamples;
    static constexpr uint64_t kMaxBytes = RecentSampleQueue::kMaxBytes;
    // Pictures younger than this (against the newest) keep their bytes.
    static constexpr double kMemorySeconds = 2.0;
    // A picture this much older than kMemorySeconds whose place was never
    // confirmed keeps its bytes for good: the camera is not being recorded,
    // or its movie failed.
    static constexpr double kConfirmSeconds = 5.0;

    // Runs a function on the service thread.
    using Post = std::function<void(std::function<void()>)>;
    struct Options {
        double memorySeconds = kMemorySeconds;
        double confirmSeconds = kConfirmSeconds;
        uint64_t maxBytes = kMaxBytes;
    };

    // Without written (or post), every sample keeps its bytes in memory.
    LiveHistory(int seconds, std::shared_ptr<WrittenSamples> written, Post post);
    LiveHistory(int seconds, std::shared_ptr<WrittenSamples> written, Post post, Options options);
    ~LiveHistory();
    LiveHistory(const LiveHistory&) = delete;
    LiveHistory& operator=(const LiveHistory&) = delete;

    // Set by the owner when it stops feeding the history (before clear()).
    bool closed = false;

    void addSample(const AutoVideoSample& sample);
    void clear();

    // The entries are numbered [firstSeq(), endSeq()).
    uint64_t firstSeq() const { return firstSeq_; }
    uint64_t endSeq() const { return firstSeq_ + entries_.size(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Time of an entry that is held (firstSeq() <= seq < endSeq()).
    double timeAt(uint64_t seq) const { return at(seq).time; }
    MediaTypePtr mediaTypeAt(uint64_t seq) const;
    // The sample of a held entry when its bytes are in memory, else null.
    AutoVideoSample inMemory(uint64_t seq) const { return at(seq).sample; }
    // The entry with the largest time at or before seconds (the last one of
    // equal times), or endSeq() when there is none.
    uint64_t lastAtOrBefore(double seconds) const;

    // Reads back the pictures kept on the disk from first on: consecutive
    // ones, before end, of at most maxBytes together (at least one). false
    // when first is not such a picture. done runs later on the service
    // thread with (seq, sample) pairs in order; a null sample could not be
    // read. The samples are equal to the ones given to addSample.
    using Fetched = std::vector<std::pair<uint64_t, AutoVideoSample>>;
    bool fetch(uint64_t first, uint64_t end, uint64_t maxBytes, std::function<void(Fetched)> done) const;

    // Bytes of all kept samples, and of those held in memory.
    uint64_t byteCount() const { return bytes_; }
    uint64_t memoryBytes() const { return memoryBytes_; }
    double maxAge() const { return maxAge_; }

  private:
    struct Entry {
        double time = 0;
        uint64_t bytes = 0;
        AutoVideoSample sample;  // null once the bytes are on the disk only
        // What rebuilds the sample from its bytes, kept once they are not.
        SamplePlace place;
        int32_t type = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint32_t sn = 0;
        MediaTypePtr mediaType;
        Analytics::Overlays overlays;
    };

    const Entry& at(uint64_t seq) const { return entries_[static_cast<size_t>(seq - firstSeq_)]; }
    void dropOldest();
    void shed(double newest);
    static AutoVideoSample rebuild(const Entry& shell, const std::vector<uint8_t>& bytes);

    double maxAge_;
    Options options_;
    std::shared_ptr<WrittenSamples> written_;
    Post post_;
    std::deque<Entry> entries_;
    uint64_t firstSeq_ = 0;
    // Entries before this one have been offered to the disk already.
    uint64_t shedSeq_ = 0;
    uint64_t bytes_ = 0;
    uint64_t memoryBytes_ = 0;
};

}  // namespace QVLib::Recorder
