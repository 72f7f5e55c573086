// The program started twice on the same empty home under a real X display:
// the second start tells the first, which brings its window forward, and
// ends with status 0 before it opens the recorder's data. A lock left by a
// viewer that was killed does not stop the next start.
#include <gtest/gtest.h>

#include <QTest>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/FileText.h"
#include "support/RunProgram.h"

namespace {

namespace fs = std::filesystem;
using QVTest::readFileText;

constexpr int kSingleInstanceProgramStartWaitMs = 90000;
// Written once the single-instance check passed and the recorder is next.
constexpr const char* kStartedLine = "recorder data in";

class SingleInstanceProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qvviewer-single-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(home());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path home() const { return root_ / "home"; }
    fs::path errFile(const std::string& name) const { return root_ / (name + ".stderr"); }

    // qvviewer on the shared home, its stderr in a file of its own.
    QVTest::Launch launch(const std::string& name) const {
        QVTest::Launch launch;
        launch.arguments = {(fs::path(QV_BINARY_DIR) / "src/ui/app/program/qvviewer").string()};
        launch.err = QVTest::ChildOutput::file(errFile(name).string());
        launch.environment = {{"HOME", home().string()},
                              {"XDG_DATA_HOME", (home() / ".local/share").string()},
                              {"XDG_CONFIG_HOME", (home() / ".config").string()},
                              {"XDG_STATE_HOME", (home() / ".local/state").string()},
                              {"XDG_CACHE_HOME", (home() / ".cache").string()},
                              {"QT_QPA_PLATFORM", "xcb"}};
        return launch;
    }
    bool waitForStart(const std::string& name) const {
        return QTest::qWaitFor(
            [&] { return readFileText(errFile(name)).find(kStartedLine) != std::string::npos; },
            kSingleInstanceProgramStartWaitMs);
    }
    // A later start: ends by itself with status 0 after the first answered.
    void expectToldTheFirst(const std::string& name, const std::string& first) {
        QVTest::ChildProcess later(launch(name));
        ASSERT_GT(later.pid(), 0);
        EXPECT_EQ(later.wait(std::chrono::seconds(60)), 0) << readFileText(errFile(name));
        const std::string err = readFileText(errFile(name));
        EXPECT_NE(err.find("its window was brought forward"), std::string::npos) << err;
        EXPECT_EQ(err.find(kStartedLine), std::string::npos) << "the later start went on to the data";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return readFileText(errFile(first)).find("another start brought this window forward") !=
                       std::string::npos;
            },
            10000))
            << readFileText(errFile(first));
    }

    fs::path root_;
};

TEST_F(SingleInstanceProgram, ASecondStartTellsTheFirstAndEnds) {
    QVTest::ChildProcess first(launch("first"));
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(waitForStart("first")) << readFileText(errFile("first"));
    expectToldTheFirst("second", "first");
    EXPECT_FALSE(first.exited()) << "the first viewer ended";

    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0) << readFileText(errFile("first"));
}

TEST_F(SingleInstanceProgram, ALockLeftByAKilledViewerDoesNotStopTheNextStart) {
    {
        QVTest::ChildProcess killed(launch("killed"));
        ASSERT_GT(killed.pid(), 0);
        ASSERT_TRUE(waitForStart("killed")) << readFileText(errFile("killed"));
        ASSERT_TRUE(fs::exists(home() / ".local/share/Trevalo/viewer.lock"));
        ASSERT_TRUE(killed.signal(SIGKILL));
        killed.wait(std::chrono::seconds(30));
    }
    ASSERT_TRUE(fs::exists(home() / ".local/share/Trevalo/viewer.lock")) << "nothing was left to test";

    QVTest::ChildProcess next(launch("next"));
    ASSERT_GT(next.pid(), 0);
    ASSERT_TRUE(waitForStart("next")) << readFileText(errFile("next"));
    // It holds the folder now: a further start reaches it.
    expectToldTheFirst("further", "next");

    ASSERT_TRUE(next.signal(SIGTERM));
    EXPECT_EQ(next.wait(std::chrono::seconds(60)), 0) << readFileText(errFile("next"));
}

}  // namespace
