// The program ended by SIGTERM while a saved recorder's camera list (20,000
// cameras, of which it keeps 4,096) fills its window with more cameras than
// it has tiles: the signal ends it within seconds, as on an idle window.

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Settings.h"
#include "support/FileText.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "ui/app/QVMacViewerApp.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/manager/QVManager.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;

constexpr int kStubCameras = 20000;
// How long the program may take to end once signalled: its embedded
// recorder stops and the window's settings are saved.
constexpr std::chrono::seconds kEndLimit{20};
constexpr int kFloodWaitMs = 60000;

class ViewerSignal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qvviewer-signal-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(home());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path home() const { return root_ / "home"; }

    // A recorder entry saved as the viewer saves it, in the settings file
    // the program reads.
    void saveRecorderEntry(int port) {
        Viewer::ViewerContext context(QVLib::makeSystemClock());
        Ui::QVMacViewerApp::Paths paths;
        paths.service.databaseFolder = (home() / ".local/share/Trevalo").string();
        paths.service.videoFolder = (home() / "Videos").string();
        paths.service.logFolder = (home() / ".local/state/Trevalo").string();
        paths.picturesFolder = QString::fromStdString((home() / "Pictures").string());
        paths.moviesFolder = QString::fromStdString((home() / "Videos").string());
        Ui::QVMacViewerApp app(context, paths,
                               std::make_unique<Platform::Settings>(QString::fromStdString(
                                   (home() / ".config/Trevalo/viewer.conf").string())));
        app.loadSettings();
        const auto client = app.manager()->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
        ASSERT_NE(client, nullptr);
        QVLib::Container* c = client->container();
        c->setParam(ParamName::Name, "Crowded");
        c->setParam(ParamName::Protocol, "http");
        c->setParam(ParamName::Address, "127.0.0.1");
        c->setParam(ParamName::Port, std::to_string(port));
        c->setParam(ParamName::UserName, "admin");
        c->setParam(ParamName::Password, "secret");
        app.saveSettings();
        app.quit();
    }

    fs::path root_;
};

TEST_F(ViewerSignal, SigtermEndsTheViewerWithinSecondsWhileARecordersCamerasFloodItsWindow) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython, "curl");
    const fs::path program = fs::path(QV_BINARY_DIR) / "src/ui/app/program/qvviewer";
    ASSERT_TRUE(fs::exists(program));
    auto stub = QVTest::startPythonPeer("recorder_stub.py", {"--cameras", std::to_string(kStubCameras)});
    ASSERT_TRUE(stub && stub->port() > 0);
    saveRecorderEntry(stub->port());
    if (HasFatalFailure()) return;

    QVTest::Launch launch;
    launch.arguments = {program.string()};
    launch.err = QVTest::ChildOutput::file((root_ / "stderr.txt").string());
    launch.environment = {{"HOME", home().string()},
                          {"XDG_DATA_HOME", (home() / ".local/share").string()},
                          {"XDG_CONFIG_HOME", (home() / ".config").string()},
                          {"XDG_STATE_HOME", (home() / ".local/state").string()},
                          {"XDG_CACHE_HOME", (home() / ".cache").string()},
                          {"QT_QPA_PLATFORM", "offscreen"}};
    QVTest::ChildProcess viewer(launch);
    ASSERT_GT(viewer.pid(), 0);

    // The system information is asked for once the cameras are merged and
    // put on the grid: the window is full and its questions are up.
    const std::string seen = "http://127.0.0.1:" + std::to_string(stub->port()) + "/seen";
    std::string asked;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            asked = QVTest::runProgram({"curl", "-s", "--max-time", "10", seen}).out;
            return asked.find("[\"/qvnvr/system/system\", true]") != std::string::npos;
        },
        kFloodWaitMs))
        << asked.substr(0, 2000) << "\n"
        << QVTest::readFileText(root_ / "stderr.txt");

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(viewer.pid(), SIGTERM), 0);
    const int status = viewer.wait(std::chrono::seconds(90));
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(status, 0) << QVTest::readFileText(root_ / "stderr.txt");
    EXPECT_LT(took, kEndLimit) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    EXPECT_NE(QVTest::readFileText(root_ / "stderr.txt").find("qvviewer: stopped"), std::string::npos);
}

}  // namespace
