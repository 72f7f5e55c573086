#include "QVLib/Util/CircularBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace QVLib {

CircularBuffer::CircularBuffer(uint64_t maxSize, uint64_t minFreeSize, uint64_t initialSize, Storage storage)
    : minFreeSize_(minFreeSize), maxSize_(std::max(maxSize, kMinMaxSize)) {
    assert((maxSize != 0 || minFreeSize != 0) && "one of the sizes is required");
    const uint64_t extent = initialSize + 2 * minFreeSize + 1024;
    if (storage == Storage::kAtConstruction)
        vec_.resize(extent, 0);
    else
        deferredExtent_ = extent;
}

CircularBuffer::CircularBuffer() = default;

int CircularBuffer::init(uint64_t size) {
    deferredExtent_ = 0;
    vec_.assign(size, 0);
    readOffset_ = 0;
    size_ = 0;
    minFreeSize_ = 0;
    maxSize_ = size;
    return kOk;
}

// Makes room for `count` more bytes: the storage doubles (once or several
// times) up to maxSize + minFreeSize and never shrinks here.
int CircularBuffer::grow(uint64_t count) {
    const uint64_t limit = maxSize_ + minFreeSize_;
    const uint64_t old = vec_.size();
    if (old >= limit) return kAtLargestExtent;
    if (count > maxSize_ || size_ > maxSize_ - count) return kWouldExceedMaxSize;
    // count + size_ <= maxSize_, so `needed` <= limit and the loop ends.
    const uint64_t needed = count + size_ + minFreeSize_;
    uint64_t next = std::min(limit, std::max<uint64_t>(2 * old, 1));
    while (next < needed) next = std::min(limit, 2 * next);
    vec_.resize(next, 0);
    return kOk;
}

int CircularBuffer::write(const void* data, std::size_t count) {
    if (count == 0) return kEmpty;
    if (deferredExtent_ != 0) {
        // The storage the constructor would have made; growth goes on from it
        // as it would have.
        vec_.resize(deferredExtent_, 0);
        deferredExtent_ = 0;
    }
    if (vec_.size() < count + size_ + minFreeSize_) {
        const int rc = grow(count);
        if (rc != kOk) return rc;
    }
    if (vec_.size() < count + readOffset_ + size_ + minFreeSize_) compact();
    std::memcpy(vec_.data() + readOffset_ + size_, data, count);
    size_ += count;
    return kOk;
}

uint8_t* CircularBuffer::getWritePointer() {
    return vec_.data() + readOffset_ + size_;
}

uint64_t CircularBuffer::getFreeSize() const {
    return vec_.size() - size_ - readOffset_;
}

int CircularBuffer::commitWrite(uint64_t count) {
    if (count == 0) return kEmpty;
    // The bytes must already lie inside the storage; counting more would let
    // the stored run reach past its end.
    if (count > getFreeSize()) return kBeyondFreeSpace;
    if (vec_.size() < count + size_ + minFreeSize_) {
        // Growth of a one-byte write, measured before the commit.
        const int rc = grow(1);
        if (rc != kOk) return rc;
    }
    size_ += count;
    if (vec_.size() < size_ + readOffset_ + minFreeSize_) compact();
    return kOk;
}

uint8_t* CircularBuffer::getReadPointer() {
    return vec_.data() + readOffset_;
}

const uint8_t* CircularBuffer::getReadPointer() const {
    return vec_.data() + readOffset_;
}

int CircularBuffer::consume(uint64_t count) {
    if (size_ == 0) return kEmpty;
    if (count > size_) return kNotEnoughStored;
    size_ -= count;
    readOffset_ += count;
    return kOk;
}

std::string CircularBuffer::toString() const {
    if (size_ == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(vec_.data() + readOffset_), size_);
}

void CircularBuffer::compact() {
    if (readOffset_ == 0) return;
    if (size_ != 0) std::memmove(vec_.data(), vec_.data() + readOffset_, size_);
    readOffset_ = 0;
}

void CircularBuffer::clear() {
    size_ = 0;
    readOffset_ = 0;
}

void CircularBuffer::reset() {
    deferredExtent_ = 0;
    size_ = 0;
    readOffset_ = 0;
    vec_.resize(1);
    vec_.shrink_to_fit();
}

}  // namespace QVLib
