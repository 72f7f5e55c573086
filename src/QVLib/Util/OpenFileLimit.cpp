#include "QVLib/Util/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "QVLib/Util/Log.h"

namespace QVLib::Util {

uint64_t openFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        logError(__FILE__, __LINE__, "cannot read the open-file limit", std::strerror(errno));
        return 0;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            logError(__FILE__, __LINE__, "cannot raise the open-file limit",
                     std::to_string(before) + ": " + std::strerror(errno));
        }
    }
    return openFileLimit();
}

}  // namespace QVLib::Util
