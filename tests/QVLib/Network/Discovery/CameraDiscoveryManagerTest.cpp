#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"

namespace {

using QVLib::CameraDiscoveryManager;
using QVLib::DiscoveredCamera;
using QVTest::camera;

QVLib::Testing::FakeApi gDriver(QVLib::IpCameraKind, "Test | Driver");

TEST(CameraDiscoveryManager, MergeRules) {
    struct Case {
        const char* label;
        std::vector<DiscoveredCamera> arriving;
        std::vector<std::string> names;  // of the merged list, in order
        std::vector<bool> withDriver;
    };
    QVLib::IHttpApi* api = &gDriver;
    const Case cases[] = {
        {"new addresses are appended",
         {camera("a", "http://10.0.0.1"), camera("b", "http://10.0.0.2")},
         {"a", "b"},
         {false, false}},
        {"a driver wins and moves to the end",
         {camera("ssdp", "http://10.0.0.1:80"), camera("x", "http://10.0.0.2"),
          camera("Foscam | FI9820", "http://10.0.0.1:80", api)},
         {"x", "Foscam | FI9820"},
         {false, true}},
        {"longer name wins when neither has a driver",
         {camera("Foscam", "http://10.0.0.1:88"),
          camera("Foscam Lobby (00626E4A1B2C)", "http://10.0.0.1:88")},
         {"Foscam Lobby (00626E4A1B2C)"},
         {false}},
        {"equal length: the first stays",
         {camera("abc", "http://10.0.0.1"), camera("xyz", "http://10.0.0.1")},
         {"abc"},
         {false}},
        {"equal length, only the first has a driver: the first stays",
         {camera("abc", "http://10.0.0.1", api), camera("xyz", "http://10.0.0.1")},
         {"abc"},
         {true}},
        {"a driver record gives way to a longer name",
         {camera("abc", "http://10.0.0.1", api), camera("abcd", "http://10.0.0.1")},
         {"abcd"},
         {false}},
        {"host name and address stay apart",
         {camera("cam", "http://cam.local.:80"), camera("cam", "http://10.0.0.1:80")},
         {"cam", "cam"},
         {false, false}},
        {"addresses compare exactly",
         {camera("a", "http://CAM.local."), camera("b", "http://cam.local.")},
         {"a", "b"},
         {false, false}},
    };
    for (const Case& c : cases) {
        std::vector<DiscoveredCamera> merged;
        for (const DiscoveredCamera& record : c.arriving) CameraDiscoveryManager::mergeCamera(merged, record);
        ASSERT_EQ(merged.size(), c.names.size()) << c.label;
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].name, c.names[i]) << c.label;
            EXPECT_EQ(merged[i].api != nullptr, c.withDriver[i]) << c.label;
        }
    }
}

TEST(CameraDiscoveryManager, MatchesOnAnyAddressOfEitherRecord) {
    std::vector<DiscoveredCamera> list{camera("one", "http://10.0.0.1"), camera("two", "http://10.0.0.2")};
    list[1].addresses.push_back("http://two.local.");
    DiscoveredCamera probe = camera("p", "http://10.0.0.9");
    probe.addresses.push_back("http://two.local.");
    EXPECT_EQ(CameraDiscoveryManager::findByAddress(list, probe), list.begin() + 1);
    EXPECT_EQ(CameraDiscoveryManager::findByAddress(list, camera("q", "http://10.0.0.3")), list.end());
}

TEST(CameraDiscoveryManager, StartsAndCollectsInOrderKeepingTheCallersRecords) {
    std::vector<std::string> journal;
    auto first = std::make_shared<QVTest::FakeDiscovery>(
        "First", std::vector<DiscoveredCamera>{camera("ssdp", "http://10.0.0.1:8080")}, &journal);
    auto second = std::make_shared<QVTest::FakeDiscovery>(
        "Second",
        std::vector<DiscoveredCamera>{camera("Foscam | FI9820", "http://10.0.0.1:8080", &gDriver),
                                      camera("other", "http://10.0.0.2")},
        &journal);
    CameraDiscoveryManager manager({first, second});
    EXPECT_EQ(manager.getName(), "Manager");
    EXPECT_EQ(manager.start(), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"start First", "start Second"}));

    std::vector<DiscoveredCamera> cameras{camera("kept", "http://10.0.0.7"),
                                          camera("old", "http://10.0.0.2")};
    EXPECT_EQ(manager.getCameras(cameras), 0);
    // The caller's "old" gives way to the longer "other"; the driver record
    // replaces the SSDP one. Replacements move to the end.
    EXPECT_EQ(QVTest::addressesOf(cameras),
              (std::vector<std::string>{"http://10.0.0.7", "http://10.0.0.1:8080", "http://10.0.0.2"}));
    EXPECT_EQ(cameras[1].api, &gDriver);
    EXPECT_EQ(cameras[2].name, "other");

    // Collecting again builds the list afresh: nothing is added twice.
    std::vector<DiscoveredCamera> again;
    manager.getCameras(again);
    manager.getCameras(again);
    EXPECT_EQ(again.size(), 2u);
}

}  // namespace
