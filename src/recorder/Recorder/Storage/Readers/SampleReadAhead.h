// Reads a recorded movie's samples ahead of a player, a run of entries at a
// time, each straight from the file into a buffer of its own: no byte is
// cleared or copied on the way, and the entries of a run that follow one
// another in the file (the pictures of a recording do) come in one vectored
// read. Playing a movie this way costs a read a run instead of a read a
// sample, and holds a run instead of the whole file.
//
// What it holds is bounded: at most kMaxSamples entries and kMaxBytes, or
// the one entry it was asked for when that alone is larger.
//
// Threads: one thread at a time (its player's).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>

#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::Recorder::Storage {

enum class ReadDirection { Forward, Backward };

class SampleReadAhead {
  public:
    // A run holds at most this many entries...
    static constexpr std::size_t kMaxSamples = 128;
    // ...and at most this many bytes, unless its first entry alone is larger.
    static constexpr uint64_t kMaxBytes = 1 << 20;
    static_assert(kMaxSamples <= IOV_MAX, "a run's stretch is read in one call");

    // Reads the file's bytes from `offset` on into `count` buffers, as
    // preadv(2): the byte count (fewer than asked at the end of the file),
    // or -1 with errno set.
    using VectorRead = std::function<ssize_t(uint64_t offset, const iovec* buffers, int count)>;

    explicit SampleReadAhead(VectorRead read);
    SampleReadAhead(const SampleReadAhead&) = delete;
    SampleReadAhead& operator=(const SampleReadAhead&) = delete;

    // The bytes of entries[index], entry.size of them. When they are not
    // the next ones held, what is held is dropped and a new run is read from
    // index on in `direction` (towards higher indices forwards). Null when
    // they could not be read (the file ends before them, the disk failed, or
    // no memory); an entry without bytes gives a buffer of none.
    std::unique_ptr<uint8_t[]> take(std::span<const QuickTime::QtSampleEntry> entries, std::size_t index,
                                    ReadDirection direction);
    // Drops what is held (another file, another position).
    void clear();

    std::size_t heldSamples() const { return held_.size(); }
    uint64_t heldBytes() const { return heldBytes_; }
    // Vectored reads made so far.
    uint64_t readCalls() const { return readCalls_; }

  private:
    struct Held {
        std::size_t index = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> bytes;  // null: not read
    };

    void fill(std::span<const QuickTime::QtSampleEntry> entries, std::size_t index, ReadDirection direction);
    // Reads the entries, which follow one another in the file without a gap,
    // in one go; those it cannot read in full lose their buffer.
    void readStretch(std::span<Held* const> stretch);

    VectorRead read_;
    std::deque<Held> held_;  // in the order they are taken
    uint64_t heldBytes_ = 0;
    uint64_t readCalls_ = 0;
};

}  // namespace QVLib::Recorder::Storage
