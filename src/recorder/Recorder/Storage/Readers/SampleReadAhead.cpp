#include "recorder/Recorder/Storage/Readers/SampleReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

namespace QVLib::Recorder::Storage {

SampleReadAhead::SampleReadAhead(VectorRead read) : read_(std::move(read)) {}

void SampleReadAhead::clear() {
    held_.clear();
    heldBytes_ = 0;
}

std::unique_ptr<uint8_t[]> SampleReadAhead::take(std::span<const QuickTime::QtSampleEntry> entries,
                                                 std::size_t index, ReadDirection direction) {
    if (index >= entries.size()) return nullptr;
    if (held_.empty() || held_.front().index != index) {
        clear();
        fill(entries, index, direction);
    }
    Held front = std::move(held_.front());
    held_.pop_front();
    heldBytes_ -= front.size;
    return std::move(front.bytes);
}

void SampleReadAhead::fill(std::span<const QuickTime::QtSampleEntry> entries, std::size_t index,
                           ReadDirection direction) {
    uint64_t total = 0;
    for (std::size_t i = index; i < entries.size() && held_.size() < kMaxSamples;) {
        const QuickTime::QtSampleEntry& entry = entries[i];
        const uint64_t size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
        if (!held_.empty() && total + size > kMaxBytes) break;
        Held& held = held_.emplace_back();
        held.index = i;
        held.offset = entry.offset > 0 ? static_cast<uint64_t>(entry.offset) : 0;
        held.size = size;
        // Not cleared: the read overwrites every byte, and one that fails
        // drops the buffer.
        try {
            held.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        } catch (const std::bad_alloc&) {
            held.bytes.reset();
        }
        total += size;
        if (direction == ReadDirection::Forward) {
            ++i;
        } else if (i-- == 0) {
            break;
        }
    }
    heldBytes_ = total;

    // In file order, one read per stretch without a gap.
    std::vector<Held*> order;
    order.reserve(held_.size());
    for (Held& held : held_)
        if (held.bytes) order.push_back(&held);
    std::stable_sort(order.begin(), order.end(),
                     [](const Held* a, const Held* b) { return a->offset < b->offset; });
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= order.size(); ++k) {
        if (k == order.size() || order[k - 1]->offset + order[k - 1]->size != order[k]->offset) {
            readStretch(std::span<Held* const>(order.data() + begin, k - begin));
            begin = k;
        }
    }
}

void SampleReadAhead::readStretch(std::span<Held* const> stretch) {
    if (stretch.empty()) return;
    std::vector<iovec> buffers;
    buffers.reserve(stretch.size());
    uint64_t total = 0;
    for (Held* held : stretch) {
        buffers.push_back({held->bytes.get(), static_cast<std::size_t>(held->size)});
        total += held->size;
    }
    const uint64_t start = stretch.front()->offset;
    uint64_t done = 0;
    std::size_t first = 0;  // the buffer the next byte goes into
    // A short count is not the end of the file (a read may stop early on a
    // signal or a network file system); a count of 0 or an error is.
    while (done < total) {
        while (first < buffers.size() && buffers[first].iov_len == 0) ++first;
        ++readCalls_;
        const ssize_t n =
            read_(start + done, buffers.data() + first, static_cast<int>(buffers.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || static_cast<uint64_t>(n) > total - done) break;
        done += static_cast<uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        while (first < buffers.size() && left >= buffers[first].iov_len) {
            left -= buffers[first].iov_len;
            ++first;
        }
        if (left > 0) {
            buffers[first].iov_base = static_cast<uint8_t*>(buffers[first].iov_base) + left;
            buffers[first].iov_len -= left;
        }
    }
    uint64_t end = 0;
    for (Held* held : stretch) {
        end += held->size;
        if (end > done) held->bytes.reset();
    }
}

}  // namespace QVLib::Recorder::Storage
