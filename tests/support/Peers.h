// Tests against real peer programs (ffmpeg, GStreamer, openssl, avahi,
// network namespaces). Where a peer or a permission is missing, a local run
// skips with the reason; under CI (CI=true) the same test fails, so CI cannot
// go green by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace QVTest {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

}  // namespace QVTest

// Use in a test body or SetUp: when cond is false, fails under CI and skips
// elsewhere, with the reason either way. The reason may be any expression that
// streams into a gtest message.
#define QV_REQUIRE_PEER(cond, reason)                                     \
    do {                                                                  \
        if (!(cond)) {                                                    \
            if (::QVTest::underCi())                                      \
                GTEST_FAIL() << "missing under CI (CI=true): " << reason; \
            else                                                          \
                GTEST_SKIP() << reason;                                   \
        }                                                                 \
    } while (0)
