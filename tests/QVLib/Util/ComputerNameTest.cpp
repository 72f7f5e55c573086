#include "QVLib/Util/ComputerName.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

TEST(ComputerNameTest, NamesFromTheSource) {
    struct Case {
        HostNameSource source;
        const char* expected;
    };
    const Case cases[] = {
        {[](char* b, std::size_t n) { return std::snprintf(b, n, "%s", "studio-mac") < 0 ? -1 : 0; },
         "studio-mac"},
        {[](char* b, std::size_t) { return b[0] = '\0', 0; }, "local"},
        {[](char* b, std::size_t n) { return std::snprintf(b, n, "%s", "(none)") < 0 ? -1 : 0; }, "local"},
        {[](char*, std::size_t) { return -1; }, "local"},
        {nullptr, "local"},
    };
    for (const Case& c : cases) EXPECT_EQ(getComputerName(c.source), c.expected);
}

TEST(ComputerNameTest, TruncatedNameWithoutTerminatorStaysInTheBuffer) {
    const std::string name = getComputerName([](char* b, std::size_t n) {
        std::memset(b, 'h', n);  // no terminator, as gethostname may leave it
        return 0;
    });
    EXPECT_EQ(name, std::string(499, 'h'));
}

TEST(ComputerNameTest, SystemNameIsTheHostName) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string expected = host[0] && std::strcmp(host, "(none)") != 0 ? host : "local";
    EXPECT_EQ(getComputerName(), expected);
}

}  // namespace
}  // namespace QVLib
