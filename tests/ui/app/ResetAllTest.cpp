// Resetting all settings: only the application's own folders are deleted
// (a table of paths that try to reach outside them), and the application
// stops its embedded recorder, removes its saved model and deletes its data
// and settings folders in temporary folders, leaving everything else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ResetFolders.h"
#include "ui/app/ViewerAppFixture.h"

namespace {

namespace fs = std::filesystem;
using Ui::QVMacViewerApp;

constexpr int kResetAllStartWaitMs = 90000;

void writeFile(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ResetFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qv-reset-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        own_ = root_ / "data" / "App";
        outside_ = root_ / "data" / "Other";
        writeFile(own_ / "qv_storage" / "catalogue.db");
        writeFile(outside_ / "keep.txt");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path own_;
    fs::path outside_;
};

TEST_F(ResetFoldersTest, DeletesOnlyOwnFoldersWhateverThePathTries) {
    fs::create_directory_symlink(outside_, own_ / "link-out");
    const struct {
        std::string target;
        bool own;
    } cases[] = {
        {own_.string(), true},
        {(own_ / "qv_storage").string(), true},
        {own_.string() + "/", true},
        {(own_ / "missing").string(), true},
        {outside_.string(), false},
        {(own_ / ".." / "Other").string(), false},
        {(root_ / "data" / "App2").string(), false},  // a prefix of the name is not the folder
        {(own_ / "link-out").string(), false},        // a link leading outside
        {"relative/App", false},
        {"", false},
        {"/", false},
    };
    const std::vector<std::string> owned = {own_.string()};
    for (const auto& c : cases) EXPECT_EQ(Ui::ResetFolders::isOwnPath(owned, c.target), c.own) << c.target;

    // Unsafe own folders allow nothing.
    for (const std::string& unsafe :
         {std::string("/"), std::string("/tmp"), std::string(""), std::string("relative"),
          std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root")})
        EXPECT_FALSE(Ui::ResetFolders::isOwnPath({unsafe}, (fs::path(unsafe) / "x" / "y").string()))
            << unsafe;
}

TEST_F(ResetFoldersTest, RemovesOwnTargetsAndKeepsWhatTheyDoNotOwn) {
    fs::create_directory_symlink(outside_, own_ / "link-out");
    const Ui::ResetFolders::Outcome outcome = Ui::ResetFolders::removeOwnFolders(
        {own_.string()}, {(own_ / ".." / "Other").string(), own_.string()});
    EXPECT_EQ(outcome.removed, std::vector<std::string>{own_.string()});
    EXPECT_EQ(outcome.refused, std::vector<std::string>{(own_ / ".." / "Other").string()});
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_FALSE(fs::exists(own_));
    // The link inside went with the folder; what it pointed to stays.
    EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
}

class ResetApp : public ViewerTesting::ViewerAppTest {
  protected:
    std::unique_ptr<QVMacViewerApp> startApp(std::vector<std::string> ownFolders) {
        Ui::QVMacViewerApp::Paths paths = appPaths();
        paths.ownFolders = std::move(ownFolders);
        auto app = std::make_unique<QVMacViewerApp>(
            context_, paths,
            std::make_unique<Platform::Settings>(QString::fromStdString(settingsFile().string())),
            Ui::ServiceOptions{true, {}});
        app->initApp(QVMacViewerApp::Preferences::Apply);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return app->serviceThread().state() == Ui::QVRecServiceThread::State::Running; },
            kResetAllStartWaitMs))
            << log_->all();
        app->saveSettings();
        return app;
    }
    Ui::QVMacViewerApp::Paths appPaths() const {
        Ui::QVMacViewerApp::Paths paths;
        paths.service.databaseFolder = dataFolder().string();
        paths.service.videoFolder = (root_ / "Videos").string();
        paths.service.logFolder = (root_ / "state").string();
        paths.service.resourceFolder = (root_ / "resources").string();
        paths.picturesFolder = QString::fromStdString((root_ / "Pictures").string());
        paths.moviesFolder = QString::fromStdString((root_ / "Videos").string());
        return paths;
    }
    fs::path dataFolder() const { return root_ / "data" / "Trevalo"; }
};

TEST_F(ResetApp, StopsTheRecorderThenDeletesItsDataAndTheSettingsButNothingElse) {
    writeFile(root_ / "Videos" / "Trevalo" / "Export" / "clip.mov");
    writeFile(root_ / "data" / "Other" / "keep.txt");
    writeFile(root_ / "state" / "earlier.log");
    auto app = startApp({dataFolder().string(), settingsFile().parent_path().string()});
    ASSERT_TRUE(fs::exists(dataFolder()));
    ASSERT_TRUE(fs::exists(settingsFile()));
    QSignalSpy done(app.get(), &QVMacViewerApp::resetDone);

    app->resetAll();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(app->serviceThread().state(), Ui::QVRecServiceThread::State::Stopped);
    EXPECT_FALSE(app->serviceThread().isThreadRunning());
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_FALSE(fs::exists(settingsFile().parent_path()));
    EXPECT_TRUE(fs::exists(root_ / "Videos" / "Trevalo" / "Export" / "clip.mov"));
    EXPECT_TRUE(fs::exists(root_ / "data" / "Other" / "keep.txt"));
    EXPECT_TRUE(fs::exists(root_ / "state" / "earlier.log")) << "the error logs stay";

    // Nothing writes the settings again, a second reset does nothing.
    app->saveSettings();
    app->quit();
    app->resetAll();
    EXPECT_EQ(done.count(), 1);
    app.reset();
    EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(ResetApp, AFolderThatIsNotItsOwnIsKept) {
    // The settings folder is not among the own folders: it stays; the saved
    // model in it is removed all the same.
    auto app = startApp({dataFolder().string()});
    app->resetAll();
    EXPECT_FALSE(fs::exists(dataFolder()));
    ASSERT_TRUE(fs::exists(settingsFile()));
    Platform::Settings settings(QString::fromStdString(settingsFile().string()));
    EXPECT_FALSE(settings.contains("Manager0.10"));
    EXPECT_NE(log_->all().find("not an own folder"), std::string::npos) << log_->all();
}

}  // namespace
