#include "QVLib/Services/AppInfo.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

TEST(AppInfoTest, DefaultRecordNamesThisBuild) {
    AutoContainer record = AppInfo::buildDefault();
    ASSERT_TRUE(record);
    const std::string name = record->getParam(AppInfo::kBundleName, false);
    const std::string version = record->getParam(AppInfo::kBundleVersion, false);
    EXPECT_FALSE(name.empty());
    // major.minor.patch from the build
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_TRUE(std::all_of(version.begin(), version.end(), [](char c) {
        return c == '.' || std::isdigit(static_cast<unsigned char>(c));
    })) << version;
    EXPECT_EQ(record->getParam(ParamName::AppFriendlyName, false), name + " " + version);
    EXPECT_EQ(record->getParam(AppInfo::kBundleIdentifier, false), name);
    EXPECT_EQ(record->getParent(), nullptr);
}

// The record is process-wide, so one test covers its whole life.
TEST(AppInfoTest, RegisteredBuilderRunsOnceForAllThreads) {
    int builds = 0;
    ASSERT_TRUE(AppInfo::setBuilder([&builds] {
        ++builds;
        const ParamPair pairs[] = {{ParamName::AppFriendlyName, "Demo 2.1"},
                                   {AppInfo::kBundleName, "Demo"},
                                   {AppInfo::kBundleVersion, "2.1"},
                                   {AppInfo::kBundleIdentifier, "demo"}};
        return Container::create(nullptr, pairs, 4);
    }));

    std::vector<Container*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = getApplicationInfo(); });
    for (auto& t : threads) t.join();

    EXPECT_EQ(builds, 1);
    for (Container* c : seen) EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(getApplicationInfo(), seen[0]);
    EXPECT_EQ(AppInfo::getFriendlyName(), "Demo 2.1");
    EXPECT_EQ(AppInfo::getBundleName(), "Demo");
    EXPECT_EQ(AppInfo::getBundleVersion(), "2.1");
    EXPECT_EQ(AppInfo::getBundleIdentifier(), "demo");

    // Too late: the record exists.
    EXPECT_FALSE(AppInfo::setBuilder(nullptr));
    EXPECT_EQ(AppInfo::getFriendlyName(), "Demo 2.1");
}

}  // namespace
}  // namespace QVLib
