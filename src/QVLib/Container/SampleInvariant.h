#pragma once

// Contract checks of media types and samples that stay on in release builds: a
// broken contract (a release below zero, a malformed H.264 media type built by
// hand) stops the process with the failed condition's text. No outside input
// reaches them; every public way of building from outside bytes tests first.

#include <cstdio>
#include <cstdlib>

namespace QVLib::detail {

[[noreturn]] inline void sampleInvariantFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace QVLib::detail

#define QV_SAMPLE_INVARIANT(cond) \
    ((cond) ? static_cast<void>(0) : ::QVLib::detail::sampleInvariantFailed(#cond, __FILE__, __LINE__))
