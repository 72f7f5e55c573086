#include "support/ThreadGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

std::atomic<unsigned> started{0};
// When the program started, for the report's wall time.
const auto loaded = std::chrono::steady_clock::now();

#if defined(QV_SANITIZE_ADDRESS) || defined(QV_SANITIZE_THREAD)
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

// CPU seconds of this process and of the peers it started and waited for.
double cpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        if (::getrusage(who, &usage) != 0) continue;
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The --gtest_filter this run was given (ctest runs one test per process).
std::string testFilter() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::string_view kFlag = "--gtest_filter=";
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        const std::string_view argument(all.data() + start,
                                        (end == std::string::npos ? all.size() : end) - start);
        if (argument.substr(0, kFlag.size()) == kFlag) return std::string(argument.substr(kFlag.size()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "*";
}

}  // namespace

#if !defined(QV_SANITIZE_ADDRESS) && !defined(QV_SANITIZE_THREAD)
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
    // QV_THREAD_REPORT names a file that collects, for every run, the program,
    // the threads it started, the CPU and wall seconds it took, its labels
    // and its test: how the "threads" labels are found in the first place,
    // and which waiting tests really keep more than a core busy.
    const char* labels = std::getenv("QV_TEST_LABELS");
    if (const char* report = std::getenv("QV_THREAD_REPORT"); report != nullptr && kCounting) {
        if (FILE* out = std::fopen(report, "a")) {
            char self[4096];
            const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
            std::fprintf(out, "%.*s\t%u\t%.3f\t%.3f\t%s\t%s\n", n > 0 ? static_cast<int>(n) : 0, self,
                         threadsStarted(), cpuSeconds(), wall, labels != nullptr ? labels : "",
                         testFilter().c_str());
            std::fclose(out);
        }
    }
    if (!kCounting || labels == nullptr || threadsStarted() == 0 || hasLabel(labels, "threads"))
        return status;
    std::fprintf(stderr,
                 "QV: this test started %u thread(s) but its program lacks the ctest label \"threads\", so "
                 "ThreadSanitizer would never run it: give the program THREADS in its qv_test()\n",
                 threadsStarted());
    return status == 0 ? 1 : status;
}

}  // namespace QVTest
