#include "support/ThreadGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace {

std::atomic<unsigned> started{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCounting = false;
#else
constexpr bool kCounting = true;
#endif

bool hasLabel(std::string_view labels, std::string_view wanted) {
    while (true) {
        const auto separator = labels.find(',');
        if (labels.substr(0, separator) == wanted) return true;
        if (separator == std::string_view::npos) return false;
        labels.remove_prefix(separator + 1);
    }
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every thread of the process, whether started by our code, the standard
// library, Qt or FFmpeg, goes through here: the program's own definition
// comes first in the dynamic linker's search.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (real == nullptr) std::abort();
    started.fetch_add(1, std::memory_order_relaxed);
    return real(thread, attr, start, argument);
}
#endif

namespace QVTest {

unsigned threadsStarted() {
    return started.load(std::memory_order_relaxed);
}

int checkThreadLabel(int status) {
    // QV_THREAD_REPORT names a file that collects, for every run, the program
    // and the threads it started: how the labels are found in the first place.
    if (const char* report = std::getenv("QV_THREAD_REPORT"); report != nullptr && kCounting) {
        if (FILE* out = std::fopen(report, "a")) {
            char self[4096];
            const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            std::fprintf(out, "%.*s %u\n", n > 0 ? static_cast<int>(n) : 0, self, threadsStarted());
            std::fclose(out);
        }
    }
    const char* labels = std::getenv("QV_TEST_LABELS");
    if (!kCounting || labels == nullptr || threadsStarted() == 0 || hasLabel(labels, "threads"))
        return status;
    std::fprintf(stderr,
                 "QV: this test started %u thread(s) but its program lacks the ctest label \"threads\", so "
                 "ThreadSanitizer would never run it: give the program THREADS in its qv_test()\n",
                 threadsStarted());
    return status == 0 ? 1 : status;
}

}  // namespace QVTest
