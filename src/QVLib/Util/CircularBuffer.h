#pragma once

// Byte queue used by every network reader and parser.
//
// Bytes arrive at the back (copied in by write(), or received straight into
// the free space at getWritePointer() and then accounted with commitWrite());
// parsers look at the front through getReadPointer() and drop what they have
// consumed. Despite the name the stored bytes never wrap: they always lie in
// one contiguous run, so a parser can read a whole header or packet through
// one pointer. Growth is bounded by the two sizes given at construction.
//
// Threads: no lock. A buffer belongs to one reader and is used on that
// reader's thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QVLib {

class CircularBuffer {
  public:
    // Result codes of write(), commitWrite() and consume().
    static constexpr int kOk = 0;
    static constexpr int kEmpty = -1;            // write or commit of 0 bytes, consume on an empty buffer
    static constexpr int kNotEnoughStored = -2;  // consume of more bytes than are stored
    static constexpr int kBeyondFreeSpace = -3;  // commit of more bytes than getFreeSize() reported
    static constexpr int kAtLargestExtent =
        -20;  // storage is at maxSize + minFreeSize and the bytes do not fit
    static constexpr int kWouldExceedMaxSize = -21;  // stored + new bytes would exceed maxSize

    // When the storage is first allocated. A buffer that is often never
    // written (the de-chunking buffer of the HTTP response parser) takes the
    // same storage at its first write() instead of at construction; until
    // then it has no free space for a direct receive.
    enum class Storage { kAtConstruction, kAtFirstWrite };

    // maxSize is raised to kMinMaxSize when smaller. maxSize and minFreeSize
    // must not both be 0.
    CircularBuffer(uint64_t maxSize, uint64_t minFreeSize, uint64_t initialSize = 0,
                   Storage storage = Storage::kAtConstruction);
    // Empty buffer; init() must follow before use.
    CircularBuffer();
    virtual ~CircularBuffer() = default;

    CircularBuffer(const CircularBuffer&) = default;
    CircularBuffer& operator=(const CircularBuffer&) = default;
    CircularBuffer(CircularBuffer&&) = default;
    CircularBuffer& operator=(CircularBuffer&&) = default;

    // Resizes the storage to exactly `size` bytes, empties the buffer and makes
    // `size` its maximum (it never grows afterwards). Returns 0.
    int init(uint64_t size);

    // Appends a copy of `count` bytes.
    int write(const void* data, std::size_t count);

    // write() of a sample's bytes: any type with getData() and getSize()
    // (QVLib::VideoSample). A template so that this low-level target does not
    // depend on the sample types.
    template <typename Sample>
    int writeSample(const Sample& sample) {
        return write(sample.getData(), static_cast<std::size_t>(sample.getSize()));
    }

    // Where a receive may place bytes directly, and how many fit there.
    uint8_t* getWritePointer();
    uint64_t getFreeSize() const;
    // Accounts `count` bytes placed at getWritePointer(); count must not exceed
    // getFreeSize() (kBeyondFreeSpace otherwise). A refused commit leaves the
    // bytes uncounted.
    int commitWrite(uint64_t count);

    uint8_t* getReadPointer();
    const uint8_t* getReadPointer() const;
    uint64_t getSize() const { return size_; }
    bool isEmpty() const { return size_ == 0; }

    // Drops `count` bytes from the front.
    int consume(uint64_t count);

    // A copy of the stored bytes.
    std::string toString() const;

    // Moves the stored bytes to the start of the storage.
    void compact();
    // Empties the buffer and keeps the storage.
    void clear();
    // Empties the buffer and gives the storage back (one byte is kept).
    void reset();

    uint64_t getMaxSize() const { return maxSize_; }
    uint64_t getMinFreeSize() const { return minFreeSize_; }
    // Size of the storage vector (the buffer's current extent).
    uint64_t getExtent() const { return vec_.size(); }

    static constexpr uint64_t kMinMaxSize = 1024;

    // Pointers returned by getReadPointer()/getWritePointer() stay valid until
    // the next write, commitWrite, compact, reset or init.

  private:
    int grow(uint64_t count);

    std::vector<uint8_t> vec_;
    uint64_t readOffset_ = 0;
    uint64_t size_ = 0;
    uint64_t minFreeSize_ = 0;
    uint64_t maxSize_ = 0;
    uint64_t deferredExtent_ = 0;  // storage to make at the first write (Storage::kAtFirstWrite)
};

}  // namespace QVLib
