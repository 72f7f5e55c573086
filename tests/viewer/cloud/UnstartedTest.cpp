// The viewer's side of remote access is built but the viewer never makes
// it: qvviewer links none of its classes, while the test programs that do
// use them show the same names, so the search cannot miss them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/Peers.h"
#include "support/RunProgram.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kClasses[] = {
    "Viewer::QVObjCICEClientManager", "Viewer::QVObjCICEClientChannel", "Viewer::NiceChannelAdapter",
    "Viewer::QVIceHttpChannel",       "Viewer::QVObjCIceUrlLoader",     "Viewer::QVCloudInputStream",
    "Viewer::QVSegmentFileSource",    "Viewer::QVFileSegmentRecord",
};

std::string symbols(const fs::path& program) {
    const QVTest::ProgramResult result = QVTest::runProgram({"nm", "-C", program.string()}, 120s);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err;
    return result.out;
}

TEST(UnstartedViewerRemoteAccess, TheViewerLinksNoneOfItsClasses) {
    QV_REQUIRE_PROGRAMS("nm");
    const fs::path build(QV_BINARY_DIR);
    const fs::path viewer = build / "src/ui/app/program/qvviewer";
    ASSERT_TRUE(fs::exists(viewer)) << viewer;
    const std::string users = symbols(build / "tests/viewer/cloud/ice/qv_dormant_ice_client_tests") +
                              symbols(build / "tests/viewer/cloud/playback/qv_dormant_cloud_playback_tests");
    const std::string linked = symbols(viewer);
    for (const char* name : kClasses) {
        EXPECT_NE(users.find(name), std::string::npos) << name << " is not found where it is used";
        EXPECT_EQ(linked.find(name), std::string::npos) << name << " is in " << viewer;
    }
}

}  // namespace
