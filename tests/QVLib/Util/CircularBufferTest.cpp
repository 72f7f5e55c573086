#include "QVLib/Util/CircularBuffer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using QVLib::CircularBuffer;

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(CircularBuffer, ConstructionSizes) {
    CircularBuffer small(100, 0);
    EXPECT_EQ(small.getMaxSize(), 1024u);
    EXPECT_EQ(small.getExtent(), 1024u);

    CircularBuffer socket(65536, 0, 65536);
    EXPECT_EQ(socket.getExtent(), 66560u);
    EXPECT_EQ(socket.getFreeSize(), 66560u);
    EXPECT_EQ(socket.getSize(), 0u);

    CircularBuffer loader(16u << 20, 4096);
    EXPECT_EQ(loader.getExtent(), 2 * 4096u + 1024u);
}

TEST(CircularBuffer, StorageAtFirstWrite) {
    CircularBuffer deferred(4096, 1024, 0, CircularBuffer::Storage::kAtFirstWrite);
    EXPECT_EQ(deferred.getExtent(), 0u);
    EXPECT_EQ(deferred.getFreeSize(), 0u);
    EXPECT_EQ(deferred.commitWrite(1), CircularBuffer::kBeyondFreeSpace);
    EXPECT_EQ(deferred.toString(), "");

    // From the first write on it is the buffer the constructor would have
    // made: same growth, same limits, same contents.
    CircularBuffer eager(4096, 1024);
    for (const std::size_t n : {3000u, 1097u, 1096u, 1u}) {
        const auto data = pattern(n, static_cast<uint8_t>(n));
        EXPECT_EQ(deferred.write(data.data(), n), eager.write(data.data(), n)) << n;
        EXPECT_EQ(deferred.getExtent(), eager.getExtent()) << n;
        EXPECT_EQ(deferred.toString(), eager.toString()) << n;
    }
    EXPECT_EQ(deferred.getSize(), 4096u);
}

TEST(CircularBuffer, RefusalsLeaveContentsUnchanged) {
    CircularBuffer b(1024, 0);
    EXPECT_EQ(b.write("x", 0), CircularBuffer::kEmpty);
    EXPECT_EQ(b.consume(0), CircularBuffer::kEmpty);
    EXPECT_EQ(b.consume(1), CircularBuffer::kEmpty);
    EXPECT_EQ(b.commitWrite(0), CircularBuffer::kEmpty);

    ASSERT_EQ(b.write("abc", 3), 0);
    EXPECT_EQ(b.consume(5), CircularBuffer::kNotEnoughStored);
    EXPECT_EQ(b.toString(), "abc");
}

TEST(CircularBuffer, FullAtLimitThenCompactsAfterConsume) {
    CircularBuffer b(1024, 0);
    const auto data = pattern(1024);
    ASSERT_EQ(b.write(data.data(), data.size()), 0);
    EXPECT_EQ(b.write("z", 1), CircularBuffer::kAtLargestExtent);
    EXPECT_EQ(b.getSize(), 1024u);

    ASSERT_EQ(b.consume(1024), 0);
    ASSERT_EQ(b.write("z", 1), 0);
    EXPECT_EQ(b.getExtent(), 1024u);
    EXPECT_EQ(b.toString(), "z");
}

TEST(CircularBuffer, GrowthIsBoundedAndDoubles) {
    CircularBuffer b(4096, 1024);  // extent 3072, limit 5120
    ASSERT_EQ(b.getExtent(), 3072u);
    const auto first = pattern(2000);
    ASSERT_EQ(b.write(first.data(), first.size()), 0);

    const auto tooMuch = pattern(2500);
    EXPECT_EQ(b.write(tooMuch.data(), tooMuch.size()), CircularBuffer::kWouldExceedMaxSize);
    EXPECT_EQ(b.getSize(), 2000u);
    EXPECT_EQ(b.getExtent(), 3072u);

    const auto more = pattern(1000, 3);
    ASSERT_EQ(b.write(more.data(), more.size()), 0);
    EXPECT_EQ(b.getExtent(), 5120u);
    std::string expected(first.begin(), first.end());
    expected.append(more.begin(), more.end());
    EXPECT_EQ(b.toString(), expected);
}

TEST(CircularBuffer, ConsumeClearReset) {
    CircularBuffer b(1024, 0);
    const std::string text = "0123456789abcdefghij";
    ASSERT_EQ(b.write(text.data(), text.size()), 0);
    const uint8_t* start = b.getReadPointer();
    ASSERT_EQ(b.consume(10), 0);
    EXPECT_EQ(b.getReadPointer(), start + 10);
    EXPECT_EQ(b.getSize(), 10u);
    EXPECT_EQ(b.toString(), "abcdefghij");

    const auto extent = b.getExtent();
    b.clear();
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getReadPointer(), b.getWritePointer());
    EXPECT_EQ(b.getExtent(), extent);
    EXPECT_EQ(b.toString(), "");

    b.reset();
    EXPECT_EQ(b.getExtent(), 1u);
    ASSERT_EQ(b.write("hello", 5), 0);
    EXPECT_EQ(b.getExtent(), 8u);  // 1 -> 2 -> 4 -> 8
    EXPECT_EQ(b.toString(), "hello");
}

TEST(CircularBuffer, ReceiveInPlaceThenCommit) {
    CircularBuffer b(1u << 20, 4096);
    // Simulate reads straight into the free space, consuming in between, the
    // way a network reader uses the buffer.
    std::string expected;
    std::string taken;
    for (int round = 0; round < 200; ++round) {
        const auto chunk = pattern(3000 + round, static_cast<uint8_t>(round));
        ASSERT_GE(b.getFreeSize(), chunk.size());
        std::memcpy(b.getWritePointer(), chunk.data(), chunk.size());
        ASSERT_EQ(b.commitWrite(chunk.size()), 0) << round;
        EXPECT_GE(b.getFreeSize(), 4096u) << "the minimum free space is kept for the next receive";
        expected.append(chunk.begin(), chunk.end());
        const uint64_t drop = b.getSize() / 2;
        taken.append(reinterpret_cast<const char*>(b.getReadPointer()), drop);
        ASSERT_EQ(b.consume(drop), 0);
    }
    taken += b.toString();
    EXPECT_EQ(taken, expected);
    EXPECT_LE(b.getExtent(), (1u << 20) + 4096u);
}

TEST(CircularBuffer, CommitBeyondFreeSpaceIsRefused) {
    CircularBuffer b(1024, 0);
    ASSERT_EQ(b.getFreeSize(), 1024u);
    EXPECT_EQ(b.commitWrite(1025), CircularBuffer::kBeyondFreeSpace);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.commitWrite(1024), 0);
    EXPECT_EQ(b.getSize(), 1024u);
    EXPECT_EQ(b.commitWrite(1), CircularBuffer::kBeyondFreeSpace);
}

TEST(CircularBuffer, InitFixesTheExtent) {
    CircularBuffer b;
    EXPECT_EQ(b.write("a", 1), CircularBuffer::kAtLargestExtent);
    ASSERT_EQ(b.init(16), 0);
    EXPECT_EQ(b.getExtent(), 16u);
    const auto data = pattern(16);
    ASSERT_EQ(b.write(data.data(), data.size()), 0);
    EXPECT_EQ(b.write("a", 1), CircularBuffer::kAtLargestExtent);
}

struct FakeSample {
    const uint8_t* getData() const { return bytes; }
    int getSize() const { return 4; }
    const uint8_t bytes[4] = {'J', 'P', 'E', 'G'};
};

TEST(CircularBuffer, WriteSample) {
    CircularBuffer b(1024, 0);
    ASSERT_EQ(b.writeSample(FakeSample{}), 0);
    EXPECT_EQ(b.toString(), "JPEG");
}

}  // namespace
