// Tests against real peer programs (ffmpeg, GStreamer, openssl, curl, the
// Python peers of tests/peers, avahi, network namespaces). Where a peer or a
// permission is missing, a local run skips with the reason; under CI
// (CI=true) the same test fails, so CI cannot go green by skipping.
//
// Every such test states its need through QV_REQUIRE_PEER, and a test that
// does must carry the ctest label "peer" (CI leaves those out of the
// sanitizer runs): ctest passes each test its labels in QV_TEST_LABELS (comma-separated), and
// the macro fails a test that needs a peer without the label.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/RunProgram.h"

namespace QVTest {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// Whether a program of this name is on PATH and executable (an absolute or
// relative path is checked as it is). No shell is involved.
inline bool haveProgram(std::string_view name) {
    return !findProgram(name).empty();
}

// Under ctest, whether the running test carries the "peer" label; outside
// ctest (the program run by hand) there is nothing to check.
inline bool labelledPeer() {
    const char* labels = std::getenv("QV_TEST_LABELS");
    if (labels == nullptr) return true;
    std::string_view rest(labels);
    while (true) {
        const std::size_t separator = rest.find(',');
        if (rest.substr(0, separator) == "peer") return true;
        if (separator == std::string_view::npos) return false;
        rest.remove_prefix(separator + 1);
    }
}

}  // namespace QVTest

// The one way a test states that it needs a peer: in a test body or SetUp,
// when cond is false, fails under CI and skips elsewhere, with the reason
// either way. The reason may be any expression that streams into a gtest
// message. A test without the ctest label "peer" fails here whether or not
// the peer is present.
#define QV_REQUIRE_PEER(cond, reason)                                                                \
    do {                                                                                             \
        if (!::QVTest::labelledPeer())                                                               \
            GTEST_FAIL() << "this test needs a peer but lacks the ctest label peer (labels: "        \
                         << std::getenv("QV_TEST_LABELS") << "); give it one in its CMakeLists.txt"; \
        if (!(cond)) {                                                                               \
            if (::QVTest::underCi())                                                                 \
                GTEST_FAIL() << "missing under CI (CI=true): " << reason;                            \
            else                                                                                     \
                GTEST_SKIP() << reason;                                                              \
        }                                                                                            \
    } while (0)

// The same for programs looked up on PATH: QV_REQUIRE_PROGRAMS("ffmpeg", "curl").
#define QV_REQUIRE_PROGRAMS(...)                                                               \
    do {                                                                                       \
        for (const char* program_ : {__VA_ARGS__})                                             \
            QV_REQUIRE_PEER(::QVTest::haveProgram(program_), program_ << " is not installed"); \
    } while (0)
