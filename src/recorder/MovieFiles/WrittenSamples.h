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

// A movie's data file opened for reading. The descriptor follows the file
// through the rename at the cut and keeps its bytes readable after it is
// removed, until the last place that refers to it goes.
class MovieDataFile {
  public:
    // Null when the file cannot be opened.
    static std::shared_ptr<MovieDataFile> open(const std::string& path);
    MovieDataFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~MovieDataFile();
    MovieDataFile(const MovieDataFile&) = delete;
    MovieDataFile& operator=(const MovieDataFile&) = delete;

    // Reads exactly size bytes at offset; false on an error or a short file.
    bool read(uint64_t offset, uint8_t* out, uint64_t size) const;
    const std::string& name() const { return name_; }

  private:
    int fd_;
    std::string name_;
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
