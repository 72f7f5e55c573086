// Removing recorded video through the recorded-video window against the
// program's embedded recorder. Three one-minute movies are written ahead as
// the recorder's own; a stretch inside one movie removes nothing and the
// window says so, a stretch over two whole movies removes them (from the
// disk and from the recorded stretches) and the window says it did. The
// sheet and each alert are saved as screenshots beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Time.h"
#include "platform/widgets/Sheets.h"
#include "support/Peers.h"
#include "support/Screenshot.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/RecorderMovies.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/storage/RemoveThroughSheet.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"

namespace {

using Ui::Storage::QVCamStorageWindowControl;

constexpr int kStartWaitMs = 90000;
constexpr int kRecorderWaitMs = 240000;
constexpr int kFps = 2;
constexpr int kMovies = 3;

class StorageRemovalRecorder : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        ViewerTesting::keepTestFoldersInMemory();
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        if (window_ != nullptr)
            if (QDialog* open = Platform::openSheetOf(window_)) open->reject();
        delete window_;
        app_.reset();
        ViewerAppTest::TearDown();
    }

    bool startApp() {
        app_ = makeApp();
        return ViewerTesting::startWithSession(*app_, kStartWaitMs);
    }
    // The window plays nothing here: its tile opens no stream.
    Ui::Storage::StorageWindowServices windowServices() {
        Ui::Storage::StorageWindowServices services;
        services.timers = app_->timers();
        services.makeTile = [this](Viewer::IQVImageControlCallback* owner) {
            Ui::TileServices tile;
            tile.timers = app_->timers();
            tile.clock = app_->context().clock;
            return std::make_shared<Ui::QVImageStreamControl>(owner, app_->context(), tile);
        };
        return services;
    }
    // The seconds of [from, to) the recorder lists for the camera; -1 when
    // it did not answer.
    double recordedSeconds(int cameraId, double from, double to) {
        const auto spans = ViewerTesting::recordedSpans(*app_->localClient(), cameraId, from - 60,
                                                        static_cast<int>((to - from) / 60) + 2);
        return spans ? ViewerTesting::coveredSeconds(*spans, from, to) : -1;
    }

    std::unique_ptr<Ui::QVMacViewerApp> app_;
    QVCamStorageWindowControl* window_ = nullptr;
};

TEST_F(StorageRemovalRecorder, AStretchInsideAMovieRemovesNothingAndSaysSoWholeMoviesGoWithSuccess) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg", "sqlite3");
    std::string error;
    const QVTest::H264Stream clip = ViewerTesting::encodeClip(root_, kMovies * 60, kFps, error);
    ASSERT_EQ(clip.accessUnits.size(), static_cast<std::size_t>(kMovies * 60 * kFps)) << error;

    ASSERT_TRUE(startApp()) << log_->all();
    const int cameraId = ViewerTesting::addIdleRecorderCamera(*app_, kRecorderWaitMs);
    ASSERT_GT(cameraId, 0) << log_->all();
    app_.reset();

    // Three movies from a whole minute two hours ago.
    const double start = std::floor((QVLib::Time::now().getCFAbsoluteTime() - 7200) / 60) * 60;
    const double end = start + kMovies * 60;
    const std::string location = ViewerTesting::storageLocation(root_);
    ASSERT_FALSE(location.empty()) << "no storage location in the catalogue";
    ASSERT_EQ(ViewerTesting::writeRecorderMovies(clip, location, cameraId, start, kFps), kMovies * 60 * kFps);
    ASSERT_EQ(ViewerTesting::movies(location).size(), static_cast<std::size_t>(kMovies));

    // The recorder takes the movies in on a worker after its start.
    ASSERT_TRUE(startApp()) << log_->all();
    QVLib::Container* camera = ViewerTesting::firstCamera(*app_, kRecorderWaitMs);
    ASSERT_NE(camera, nullptr) << log_->all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (recordedSeconds(cameraId, start, end) >= kMovies * 60 - 2) return true;
            QTest::qWait(500);
            return false;
        },
        kRecorderWaitMs))
        << log_->all();

    window_ = QVCamStorageWindowControl::create(app_->manager()->getClientForCamera(camera), camera, nullptr,
                                                windowServices());
    ASSERT_NE(window_, nullptr);
    window_->resize(1000, 700);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));

    const struct Step {
        const char* name;
        double from;
        double to;
        const char* title;
        std::size_t moviesLeft;
        double secondsLeft;
    } steps[] = {
        // Inside the first movie.
        {"inside", start + 10, start + 50, QVCamStorageWindowControl::kNothingRemovedTitle, 3, kMovies * 60},
        // Over the first two movies and into the third.
        {"whole", start - 5, start + 150, "Success", 1, 60},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QMessageBox* alert = QVTest::removeThroughSheet(
            *window_, step.from, step.to, QStringLiteral("storage-removal-%1-sheet").arg(step.name),
            kStartWaitMs);
        ASSERT_NE(alert, nullptr) << log_->all();
        EXPECT_EQ(alert->windowTitle(), step.title) << alert->informativeText().toStdString();
        QApplication::processEvents();
        QVTest::saveScreenshot(*alert, QStringLiteral("storage-removal-%1-alert").arg(step.name));
        alert->accept();
        QApplication::processEvents();

        EXPECT_EQ(ViewerTesting::movies(location).size(), step.moviesLeft);
        EXPECT_NEAR(recordedSeconds(cameraId, start, end), step.secondsLeft, 2);
    }
}

}  // namespace
