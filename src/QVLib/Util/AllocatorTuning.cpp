#include "QVLib/Util/AllocatorTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "QVLib/Util/Log.h"

namespace QVLib::Util {

void tuneAllocator() {
#if defined(__GLIBC__)
    // mallopt answers 1 on success.
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorMapThresholdBytes)) != 1 ||
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorTrimThresholdBytes)) != 1)
        logError(__FILE__, __LINE__, "allocator thresholds not set", "mallopt refused");
#endif
}

}  // namespace QVLib::Util
