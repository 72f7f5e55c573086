#include "QVLib/Util/AllocatorTuning.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A streaming connection's queue: pieces allocated, filled, written and
// all freed, again and again. The page faults of the cycles after the
// first, on a thread of its own as the service thread is.
long faultsOfRefilledQueue() {
    constexpr std::size_t kPieceBytes = 64u << 10;
    constexpr std::size_t kPieces = 64;  // 4 MiB in flight
    constexpr int kCycles = 8;
    long faults = -1;
    std::thread thread([&] {
        auto cycle = [] {
            std::vector<uint8_t*> queue;
            for (std::size_t i = 0; i < kPieces; ++i) {
                auto* piece = new uint8_t[kPieceBytes];
                std::memset(piece, static_cast<int>(i), kPieceBytes);
                queue.push_back(piece);
            }
            for (uint8_t* piece : queue) delete[] piece;
        };
        cycle();
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        for (int k = 0; k < kCycles; ++k) cycle();
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        faults = after.ru_minflt - before.ru_minflt;
    });
    thread.join();
    return faults;
}

#if defined(__GLIBC__)
// With glibc's starting thresholds each cycle faults in its 1024 pages
// again; tuned, the freed pieces' pages are reused.
TEST(AllocatorTuningTest, AQueueThatDrainsKeepsItsPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers bring allocators of their own, which glibc's settings
    // do not reach.
    GTEST_SKIP() << "glibc's allocator is replaced in this build";
#endif
    QVLib::Util::tuneAllocator();
    const long faults = faultsOfRefilledQueue();
    ASSERT_GE(faults, 0);
    EXPECT_LT(faults, 100) << "pages given back and faulted in again on every cycle";
}
#endif

}  // namespace
