// Samples read ahead a run at a time: every entry's bytes exactly, one read
// per stretch of the file without a gap, runs bounded by count and bytes in
// either direction, and a read that stops short or fails mid-run costs only
// the entries it did not reach.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "recorder/Recorder/Storage/Readers/SampleReadAhead.h"

namespace QVLib::Testing {
namespace {

using QuickTime::QtSampleEntry;
using Recorder::Storage::ReadDirection;
using Recorder::Storage::SampleReadAhead;

// A file in memory whose bytes are their offsets' low bits, read through
// preadv's contract, with faults a test can choose.
struct FakeFile {
    std::vector<uint8_t> bytes;
    // At most this many bytes per call (0: no limit).
    std::size_t maxPerCall = 0;
    // Every call whose number (from 1) this divides fails once with EINTR.
    int interruptEvery = 0;
    // A call that would read from here on fails with EIO.
    uint64_t failFrom = UINT64_MAX;
    int calls = 0;

    explicit FakeFile(std::size_t size) : bytes(size) {
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }

    ssize_t read(uint64_t offset, const iovec* buffers, int count) {
        ++calls;
        if (interruptEvery != 0 && calls % interruptEvery == 0) {
            errno = EINTR;
            return -1;
        }
        std::size_t done = 0;
        for (int i = 0; i < count; ++i) {
            auto* out = static_cast<uint8_t*>(buffers[i].iov_base);
            for (std::size_t k = 0; k < buffers[i].iov_len; ++k) {
                const uint64_t at = offset + done;
                if (at >= bytes.size() || (maxPerCall != 0 && done == maxPerCall))
                    return static_cast<ssize_t>(done);
                if (at >= failFrom) {
                    if (done > 0) return static_cast<ssize_t>(done);
                    errno = EIO;
                    return -1;
                }
                out[k] = bytes[at];
                ++done;
            }
        }
        return static_cast<ssize_t>(done);
    }
};

QtSampleEntry entry(int32_t offset, int32_t size) {
    QtSampleEntry e;
    e.offset = offset;
    e.size = size;
    return e;
}

// Entries of the given sizes laid end to end from `start`.
std::vector<QtSampleEntry> endToEnd(int32_t start, const std::vector<int32_t>& sizes) {
    std::vector<QtSampleEntry> out;
    for (int32_t size : sizes) {
        out.push_back(entry(start, size));
        start += size;
    }
    return out;
}

class SampleReadAheadTest : public ::testing::Test {
  protected:
    SampleReadAhead::VectorRead reader() {
        return [this](uint64_t offset, const iovec* buffers, int count) {
            return file_.read(offset, buffers, count);
        };
    }
    // Whether `bytes` hold exactly the file's bytes of `e`.
    bool matches(const std::unique_ptr<uint8_t[]>& bytes, const QtSampleEntry& e) const {
        return bytes &&
               std::memcmp(bytes.get(), file_.bytes.data() + e.offset, static_cast<std::size_t>(e.size)) == 0;
    }

    FakeFile file_{8 << 20};
};

// Forwards, a run of pictures end to end is one read; the run ends at the
// count bound, at the byte bound, or with one larger entry alone; backwards
// the same, down to the first entry.
TEST_F(SampleReadAheadTest, RunsAreBoundedAndReadInOneCallPerStretch) {
    struct Case {
        const char* name;
        std::vector<int32_t> sizes;
        std::size_t from;
        ReadDirection direction;
        std::size_t firstRun;  // entries the first take reads
    };
    const int32_t small = 1000;
    const int32_t half = static_cast<int32_t>(SampleReadAhead::kMaxBytes / 2);
    const int32_t large = static_cast<int32_t>(SampleReadAhead::kMaxBytes + 1);
    const std::vector<Case> cases = {
        {"count bound", std::vector<int32_t>(300, small), 0, ReadDirection::Forward,
         SampleReadAhead::kMaxSamples},
        {"to the last entry", std::vector<int32_t>(10, small), 3, ReadDirection::Forward, 7},
        {"byte bound", {half, half, 1, 5}, 0, ReadDirection::Forward, 2},
        {"larger entry alone", {large, small, small}, 0, ReadDirection::Forward, 1},
        {"larger entry after a small one", {small, large, small}, 0, ReadDirection::Forward, 1},
        {"backwards to the first", std::vector<int32_t>(10, small), 6, ReadDirection::Backward, 7},
        {"backwards count bound", std::vector<int32_t>(300, small), 299, ReadDirection::Backward,
         SampleReadAhead::kMaxSamples},
        {"empty entries", {small, 0, 0, small}, 0, ReadDirection::Forward, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_.calls = 0;
        const auto entries = endToEnd(100, c.sizes);
        SampleReadAhead ahead(reader());
        const auto first = ahead.take(entries, c.from, c.direction);
        ASSERT_TRUE(matches(first, entries[c.from]));
        EXPECT_EQ(file_.calls, 1);
        EXPECT_EQ(ahead.heldSamples(), c.firstRun - 1);
        EXPECT_LE(ahead.heldBytes(), SampleReadAhead::kMaxBytes);
        // Every entry comes, in order, exactly.
        const int step = c.direction == ReadDirection::Forward ? 1 : -1;
        for (auto i = static_cast<std::ptrdiff_t>(c.from) + step;
             i >= 0 && i < static_cast<std::ptrdiff_t>(entries.size()); i += step) {
            const auto index = static_cast<std::size_t>(i);
            ASSERT_TRUE(matches(ahead.take(entries, index, c.direction), entries[index])) << index;
        }
        EXPECT_EQ(ahead.heldSamples(), 0u);
    }
}

// Pictures and sound in time order lie in two regions of the file: a run is
// one read per region, and entries with a gap between them are read apart.
TEST_F(SampleReadAheadTest, InterleavedEntriesAreReadPerStretch) {
    std::vector<QtSampleEntry> entries;
    for (int k = 0; k < 20; ++k) {
        entries.push_back(entry(1000 + 500 * k, 500));     // pictures, end to end
        entries.push_back(entry(200000 + 100 * k, 100));   // sound, end to end
        entries.push_back(entry(400000 + 1000 * k, 300));  // with gaps
    }
    SampleReadAhead ahead(reader());
    for (std::size_t i = 0; i < entries.size(); ++i)
        ASSERT_TRUE(matches(ahead.take(entries, i, ReadDirection::Forward), entries[i])) << i;
    EXPECT_EQ(file_.calls, 2 + 20);
}

// Reads that stop short or are interrupted are continued: the bytes still
// come whole.
TEST_F(SampleReadAheadTest, ShortAndInterruptedReadsAreContinued) {
    const auto entries = endToEnd(7, {1, 4096, 3, 0, 5000, 2});
    for (std::size_t perCall : {std::size_t{1}, std::size_t{3}, std::size_t{4097}}) {
        SCOPED_TRACE(perCall);
        file_.maxPerCall = perCall;
        file_.interruptEvery = 3;
        SampleReadAhead ahead(reader());
        for (std::size_t i = 0; i < entries.size(); ++i)
            ASSERT_TRUE(matches(ahead.take(entries, i, ReadDirection::Forward), entries[i])) << i;
    }
}

// A disk error or the end of the file in the middle of a run: the entries
// before it keep their bytes, the others have none, and a later run reads
// again.
TEST_F(SampleReadAheadTest, FailureMidRunCostsOnlyTheEntriesNotReached) {
    const auto entries = endToEnd(0, {100, 100, 100, 100, 100});
    struct Case {
        const char* name;
        std::function<void(FakeFile&)> fault;
    };
    const std::vector<Case> cases = {
        {"error", [](FakeFile& f) { f.failFrom = 250; }},
        {"error, short reads",
         [](FakeFile& f) {
             f.failFrom = 250;
             f.maxPerCall = 60;
         }},
        {"file cut short", [](FakeFile& f) { f.bytes.resize(250); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_ = FakeFile(1000);
        c.fault(file_);
        SampleReadAhead ahead(reader());
        EXPECT_TRUE(matches(ahead.take(entries, 0, ReadDirection::Forward), entries[0]));
        EXPECT_TRUE(matches(ahead.take(entries, 1, ReadDirection::Forward), entries[1]));
        EXPECT_FALSE(ahead.take(entries, 2, ReadDirection::Forward));
        EXPECT_FALSE(ahead.take(entries, 3, ReadDirection::Forward));
        // Backwards, a new run from an entry it cannot reach: the entries
        // before the failure still come.
        EXPECT_FALSE(ahead.take(entries, 2, ReadDirection::Backward));
        EXPECT_TRUE(matches(ahead.take(entries, 1, ReadDirection::Backward), entries[1]));
        EXPECT_TRUE(matches(ahead.take(entries, 0, ReadDirection::Backward), entries[0]));
    }
}

// Asking for an entry other than the next one held drops the run and reads
// from there; clear() drops it too.
TEST_F(SampleReadAheadTest, AnotherPositionStartsANewRun) {
    const auto entries = endToEnd(0, std::vector<int32_t>(50, 10));
    SampleReadAhead ahead(reader());
    ASSERT_TRUE(matches(ahead.take(entries, 0, ReadDirection::Forward), entries[0]));
    ASSERT_TRUE(matches(ahead.take(entries, 30, ReadDirection::Forward), entries[30]));
    EXPECT_EQ(ahead.heldSamples(), 19u);
    ASSERT_TRUE(matches(ahead.take(entries, 29, ReadDirection::Backward), entries[29]));
    EXPECT_EQ(ahead.heldSamples(), 29u);
    EXPECT_EQ(file_.calls, 3);
    ahead.clear();
    EXPECT_EQ(ahead.heldSamples(), 0u);
    EXPECT_EQ(ahead.heldBytes(), 0u);
    EXPECT_FALSE(ahead.take(entries, 50, ReadDirection::Forward));
}

}  // namespace
}  // namespace QVLib::Testing
