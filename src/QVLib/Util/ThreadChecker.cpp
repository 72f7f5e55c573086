#include "QVLib/Util/ThreadChecker.h"

#include <cstdlib>
#include <sstream>

#include "QVLib/Util/Log.h"

namespace QVLib::Util {

namespace {

// Fatal in builds with assertions; QV_FATAL_THREAD_CHECKS=1 makes it fatal
// in a release build too (to run a test suite that way).
bool fatalAtStart() {
#ifndef NDEBUG
    return true;
#else
    const char* value = std::getenv("QV_FATAL_THREAD_CHECKS");
    return value != nullptr && value[0] == '1';
#endif
}

std::atomic<bool> gFatal{fatalAtStart()};

std::string describe(std::thread::id id) {
    std::ostringstream out;
    out << id;
    return out.str();
}

}  // namespace

bool threadChecksAreFatal() {
    return gFatal.load();
}

void setThreadChecksFatal(bool fatal) {
    gFatal.store(fatal);
}

bool ThreadChecker::isOnBoundThread() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    // Binds when unbound; otherwise `expected` receives the bound thread.
    if (bound_.compare_exchange_strong(expected, self)) return true;
    return expected == self;
}

bool ThreadChecker::check(const char* where) const {
    if (isOnBoundThread()) return true;
    if (!reported_.exchange(true)) {
        QVLib::logError(__FILE__, __LINE__, where,
                        "called off its service thread " + describe(bound_.load()) + " from " +
                            describe(std::this_thread::get_id()));
    }
    if (threadChecksAreFatal()) std::abort();
    return false;
}

}  // namespace QVLib::Util
