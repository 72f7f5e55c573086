#include "QVLib/Util/AllocatorTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <thread>

#include "QVLib/Util/Log.h"

namespace QVLib::Util {

std::size_t allocatorArenaLimit() {
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

void tuneAllocator() {
#if defined(__GLIBC__)
    // mallopt answers 1 on success.
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorMapThresholdBytes)) != 1 ||
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorTrimThresholdBytes)) != 1 ||
        mallopt(M_ARENA_MAX, static_cast<int>(allocatorArenaLimit())) != 1)
        logError(__FILE__, __LINE__, "allocator settings not made", "mallopt refused");
#endif
}

}  // namespace QVLib::Util
