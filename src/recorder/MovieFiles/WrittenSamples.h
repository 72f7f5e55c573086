// Where the pictures of the movies being recorded lie on the disk, so that a
// camera's recent history can let go of their bytes once they are written and
// read them back when a client asks for the past.
//
// The file-writer thread publishes a picture's place (the movie's data file,
// offset, size) once the bytes are in the file; the camera's history, on the
// service thread, takes the places of its own samples. A published sample is
// held here (one reference) until taken or forgotten, so its address cannot
// be reused by another sample meanwhile; what nobody takes goes after
// kMaxUnclaimed.
//
// Threads: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace QVLib::Recorder {

// A movie's data file for reading back. No descriptor is held between reads:
// a movie that is deleted (the oldest recordings make room on a full disk,
// retention, a failed movie) gives its space back at once, however long the
// places that refer to it are kept. Each read opens the file by its name, or
// by the name it takes at the cut once renamed, and checks that it is still
// the same file (device and inode), so a later file under either name is
// never read in its place.
class MovieDataFile {
  public:
    // Null when the file cannot be seen. renamedTo: the name the file takes
    // later (the movie's own name at the cut), empty when it keeps its name.
    static std::shared_ptr<MovieDataFile> open(const std::string& path, const std::string& renamedTo = {});
    MovieDataFile(std::string name, std::string renamedTo, uint64_t device, uint64_t inode)
        : name_(std::move(name)), renamedTo_(std::move(renamedTo)), device_(device), inode_(inode) {}

    // The file opened for a round of reads; invalid when it is gone.
    class Reading {
      public:
        explicit Reading(const MovieDataFile& file);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        bool valid() const { return fd_ >= 0; }
        // Reads exactly size bytes at offset; false on an error or a short file.
        bool read(uint64_t offset, uint8_t* out, uint64_t size) const;

      private:
        int fd_ = -1;
    };

    // One read in a round of its own.
    bool read(uint64_t offset, uint8_t* out, uint64_t size) const {
        return Reading(*this).read(offset, out, size);
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::string renamedTo_;
    uint64_t device_;
    uint64_t inode_;
};

struct SamplePlace {
    std::shared_ptr<const MovieDataFile> file;
    uint64_t offset = 0;
    uint64_t size = 0;
};

class WrittenSamples {
  public:
    // A published place nobody took is dropped after this long.
    static constexpr std::chrono::seconds kMaxUnclaimed{20};

    WrittenSamples() = default;
    ~WrittenSamples();
    WrittenSamples(const WrittenSamples&) = delete;
    WrittenSamples& operator=(const WrittenSamples&) = delete;

    // The file-writer thread: these samples' bytes are in their files.
    void publish(std::vector<std::pair<AutoVideoSample, SamplePlace>> written);
    // The place of the sample (by identity) when it was published; it is
    // removed from here.
    std::optional<SamplePlace> take(const VideoSample* sample);
    // The owner no longer holds the sample: its place, if any, goes.
    void forget(const VideoSample* sample);
    size_t size() const;

    // Reads the places on a thread of its own (reads may wait for the disk,
    // which the service thread must not); done then runs on that thread with
    // one buffer per place, empty where the read failed.
    using Bytes = std::vector<uint8_t>;
    void readAsync(std::vector<SamplePlace> places, std::function<void(std::vector<Bytes>)> done);

  private:
    struct Held {
        AutoVideoSample sample;
        SamplePlace place;
        std::chrono::steady_clock::time_point published;
    };
    struct ReadJob {
        std::vector<SamplePlace> places;
        std::function<void(std::vector<Bytes>)> done;
    };

    void prune(std::chrono::steady_clock::time_point now);
    void runReads();

    mutable std::mutex mutex_;
    std::unordered_map<const VideoSample*, Held> held_;
    // Publication order, for pruning; entries already taken are skipped.
    std::deque<std::pair<const VideoSample*, std::chrono::steady_clock::time_point>> order_;

    std::mutex readMutex_;
    std::condition_variable readWake_;
    std::deque<ReadJob> reads_;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace QVLib::Recorder
