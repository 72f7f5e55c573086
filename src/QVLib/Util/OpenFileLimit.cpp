#include "QVLib/Util/OpenFileLimit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

namespace {

// The descriptor reserve: process-wide, like the descriptor table it guards.
struct Reserve {
    std::mutex mutex;
    std::vector<int> held;
    std::size_t wanted = 0;
    bool drawnOn = false;
    bool emptyLogged = false;
};

Reserve& reserve() {
    static Reserve* const instance = new Reserve;  // never destroyed: used until exit
    return *instance;
}

int openPlaceholder() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Takes the reserve up to its size again while descriptors are free. The
// mutex is held.
void topUp(Reserve& r) {
    while (r.held.size() < r.wanted) {
        const int fd = openPlaceholder();
        if (fd < 0) return;
        r.held.push_back(fd);
    }
    if (r.drawnOn) {
        r.drawnOn = false;
        r.emptyLogged = false;
        logError(__FILE__, __LINE__, "descriptor reserve whole again", static_cast<int>(r.held.size()));
    }
}

// Gives one reserved descriptor back. False when none is left.
bool releaseOne(Reserve& r) {
    std::lock_guard lock(r.mutex);
    if (r.held.empty()) {
        if (!r.emptyLogged && r.wanted > 0) {
            r.emptyLogged = true;
            logError(__FILE__, __LINE__, "descriptor reserve used up", "too many open files");
        }
        return false;
    }
    ::close(r.held.back());
    r.held.pop_back();
    if (!r.drawnOn) {
        r.drawnOn = true;
        logError(__FILE__, __LINE__, "open-file limit reached; drawing on the descriptor reserve",
                 static_cast<int>(r.held.size()) + 1);
    }
    return true;
}

}  // namespace

std::size_t holdDescriptorReserve(std::size_t count) {
    Reserve& r = reserve();
    std::lock_guard lock(r.mutex);
    r.wanted = count;
    while (r.held.size() > count) {
        ::close(r.held.back());
        r.held.pop_back();
    }
    r.drawnOn = false;
    r.emptyLogged = false;
    topUp(r);
    return r.held.size();
}

std::size_t reservedDescriptors() {
    Reserve& r = reserve();
    std::lock_guard lock(r.mutex);
    return r.held.size();
}

int openDrawingOnReserve(const char* path, int flags, mode_t mode) {
    Reserve& r = reserve();
    for (;;) {
        const int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0) {
            std::lock_guard lock(r.mutex);
            if (r.held.size() < r.wanted) topUp(r);
            return fd;
        }
        // Another thread may take the descriptor given back before this
        // one does: then the next is given back.
        if (errno == EINTR) continue;
        if (errno != EMFILE) return -1;
        if (!releaseOne(r)) {
            errno = EMFILE;
            return -1;
        }
    }
}

}  // namespace QVLib::Util
