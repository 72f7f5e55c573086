#include "QVLib/Util/AllocatorTuning.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
#if defined(QV_SANITIZE_ADDRESS) || defined(QV_SANITIZE_THREAD)
    // The sanitizers bring allocators of their own, which glibc's settings
    // do not reach.
    GTEST_SKIP() << "glibc's allocator is replaced in this build";
#endif
    QVLib::Util::tuneAllocator();
    const long faults = faultsOfRefilledQueue();
    ASSERT_GE(faults, 0);
    EXPECT_LT(faults, 100) << "pages given back and faulted in again on every cycle";
}

// The arenas glibc has made so far, main included: one <heap> each in its
// report.
std::size_t arenaCount() {
    char* text = nullptr;
    std::size_t length = 0;
    FILE* out = ::open_memstream(&text, &length);
    if (out == nullptr) return 0;
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string report(text, length);
    std::free(text);
    std::size_t count = 0;
    for (std::size_t at = report.find("<heap nr="); at != std::string::npos;
         at = report.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// Many threads that each allocate while all are alive: without the limit
// each would get an arena of its own (up to eight per processor).
// Checked in a process of its own, since glibc fixes its limit once it has
// made more than a few arenas.
TEST(AllocatorTuningDeathTest, ThreadsShareAsManyArenasAsThereAreProcessors) {
#if defined(QV_SANITIZE_ADDRESS) || defined(QV_SANITIZE_THREAD)
    GTEST_SKIP() << "glibc's allocator is replaced in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::size_t limit = QVLib::Util::allocatorArenaLimit();
    ASSERT_GE(limit, 2u);
    EXPECT_EXIT(
        {
            QVLib::Util::tuneAllocator();
            const std::size_t threadCount = 4 * limit + 4;
            std::barrier allAllocated(static_cast<std::ptrdiff_t>(threadCount + 1));
            std::barrier done(static_cast<std::ptrdiff_t>(threadCount + 1));
            std::vector<std::thread> threads;
            for (std::size_t k = 0; k < threadCount; ++k)
                threads.emplace_back([&] {
                    // (volatile: a block only written and freed may be
                    // left out by the compiler.)
                    void* volatile block = std::malloc(4096);
                    std::memset(block, 1, 4096);
                    allAllocated.arrive_and_wait();
                    done.arrive_and_wait();
                    std::free(block);
                });
            allAllocated.arrive_and_wait();
            const std::size_t arenas = arenaCount();
            done.arrive_and_wait();
            for (std::thread& thread : threads) thread.join();
            std::fprintf(stderr, "arenas %zu of at most %zu\n", arenas, limit);
            std::_Exit(arenas >= 1 && arenas <= limit ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "arenas");
}
#endif

}  // namespace
