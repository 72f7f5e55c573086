// The process's open-file limit lowered for a test, and every free
// descriptor taken, as another part of the process that opens without end
// would.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace QVTest {

// Sets the soft open-file limit for the life of the object.
class SoftFileLimit {
  public:
    explicit SoftFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftFileLimit() { restore(); }
    SoftFileLimit(const SoftFileLimit&) = delete;
    SoftFileLimit& operator=(const SoftFileLimit&) = delete;
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok = false;

  private:
    rlimit saved_{};
};

// The lowest descriptor number free now: with no gaps below it, a limit of
// this number leaves the process none.
inline int lowestFreeDescriptor() {
    const int fd = ::dup(0);
    if (fd >= 0) ::close(fd);
    return fd;
}

// Sockets that take every descriptor the limit leaves, until released.
class DescriptorHog {
  public:
    DescriptorHog() = default;
    ~DescriptorHog() { release(); }
    DescriptorHog(const DescriptorHog&) = delete;
    DescriptorHog& operator=(const DescriptorHog&) = delete;
    // Takes every free descriptor; true when the process then has none
    // left (EMFILE).
    bool takeAll() {
        for (;;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return errno == EMFILE;
            held_.push_back(fd);
        }
    }
    void release() {
        for (const int fd : held_) ::close(fd);
        held_.clear();
    }
    std::size_t size() const { return held_.size(); }

  private:
    std::vector<int> held_;
};

}  // namespace QVTest
