// On a real X display with the program's window and its embedded recorder:
// the layout editor with a 2-wide merged cell, then the window's tab on
// that layout with the recorder's live RTSP camera on its wide tile and on
// a single one. Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/layouts/LayoutSheets.h"
#include "ui/layouts/QVLayoutEditView.h"
#include "ui/layouts/QVLayoutEditWindow.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;

constexpr int kStartWaitMs = 90000;
// The client hears of a new camera through its events poll (up to 20 s).
constexpr int kCameraWaitMs = 180000;

// How many distinct grey levels (in steps of 16) the area shows: a picture
// has many, an empty cell one or two.
int greyLevels(const QImage& image, const QRect& area) {
    bool seen[16] = {};
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) seen[qGray(image.pixel(x, y)) / 16] = true;
    int n = 0;
    for (bool level : seen) n += level;
    return n;
}

int brightPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(image.pixel(x, y)) > 200;
    return n;
}

class LayoutScreen : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    void TearDown() override {
        if (window_) window_->close();
        if (app_) app_->quit();
        window_.reset();
        app_.reset();
        ViewerAppTest::TearDown();
    }
    void start() {
        app_ = makeApp();
        app_->initApp(QVMacViewerApp::Preferences::Apply);
        window_ = std::make_unique<MyDocument>(Ui::makeDocumentParts(*app_, [] {}));
        window_->loadMacSettings();
        window_->resize(1200, 800);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QTest::qWait(3 * MyDocument::kApplyFrameDelayMs + 100);
    }
    bool loggedIn() {
        return QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStartWaitMs);
    }
    QVLib::Container* addCamera(const std::string& json) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        const QVTest::ProgramResult reply =
            QVTest::runProgram({"curl", "-s", "--max-time", "20", "-u", "admin:" + token, "-X", "POST", "-d",
                                json, "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/devices"});
        EXPECT_NE(reply.out.find("\"success\": \"true\""), std::string::npos) << reply.out;
        QVLib::Container* camera = nullptr;
        [[maybe_unused]] const bool listed = QTest::qWaitFor(
            [&] {
                Viewer::QVMHClient* client = app_->localClient();
                if (client && client->container()->getChildCount() > 0)
                    camera = client->container()->getChild(0);
                return camera != nullptr;
            },
            kCameraWaitMs);
        return camera;
    }
    std::shared_ptr<Ui::QVImageStreamControl> tileAt(int index) {
        return std::dynamic_pointer_cast<Ui::QVImageStreamControl>(
            window_->display()->getImageControl(index));
    }
    QRect inWindow(const QWidget& widget) {
        return QRect(widget.mapTo(window_.get(), QPoint(0, 0)), widget.size());
    }

    std::unique_ptr<QVMacViewerApp> app_;
    std::unique_ptr<MyDocument> window_;
};

TEST_F(LayoutScreen, TheEditorsMergedCellCarriesALiveCameraOnTheWindowsTab) {
    QV_REQUIRE_PROGRAMS("curl");
    QV_REQUIRE_PEER(QVTest::rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and its plugins");
    const auto rtsp = QVTest::startRtspCamera();
    ASSERT_TRUE(rtsp && rtsp->port() > 0) << "the RTSP camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(loggedIn()) << log_->all();
    QVLib::Container* camera =
        addCamera(R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "StreamUri": "rtsp://127.0.0.1:)" +
                  std::to_string(rtsp->port()) + R"(/h264"})");
    ASSERT_NE(camera, nullptr) << "the local client never listed the camera\n" << log_->all();

    // The editor: the bottom-left cell grows right into a 2-wide cell.
    window_->tabsView()->setActiveCellIndex(1);
    int added = -1;
    Ui::Layouts::QVLayoutEditWindow* editor =
        Ui::Layouts::openLayoutEditor(window_.get(), *window_->display(), [&](int index) { added = index; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    editor->nameField()->clear();
    QTest::keyClicks(editor->nameField(), "Wide yard");
    Ui::Layouts::QVLayoutEditView& view = *editor->view();
    const QRectF cell = view.widgetRectForItem({0, 0, 1, 1});
    QTest::mouseClick(
        &view, Qt::LeftButton, {},
        QPoint(static_cast<int>(cell.right() - cell.width() / 6), static_cast<int>(cell.center().y())));
    ASSERT_EQ(view.layout().items.size(), 8u);
    QApplication::processEvents();
    const QImage edited = QVTest::saveScreenshot(*editor, "layout-editor-merged");
    // The wide cell is one dark panel across the two columns' gap.
    const QRectF wide = view.widgetRectForItem({0, 0, 2, 1});
    // Between the old cells' columns, a quarter of the way down (clear of the
    // cell's centre mark).
    const QPoint gap = view.mapTo(editor, QPoint(static_cast<int>(cell.right() + 1.5),
                                                 static_cast<int>(wide.top() + wide.height() / 4)));
    EXPECT_LT(qGray(edited.pixel(gap)), 70) << "the merged cell shows the gap between its columns";
    editor->addButton()->click();
    ASSERT_EQ(added, 4);

    // The tab on the new layout, the camera on the wide tile and on one single tile.
    window_->display()->setLayout(added);
    std::shared_ptr<Ui::QVImageStreamControl> wideTile = tileAt(6);
    std::shared_ptr<Ui::QVImageStreamControl> singleTile = tileAt(0);
    ASSERT_TRUE(wideTile && singleTile);
    const std::shared_ptr<Viewer::QVIClient> client = app_->manager()->getClientForCamera(camera);
    ASSERT_TRUE(client);
    wideTile->setClient(client, camera);
    wideTile->start();
    singleTile->setClient(client, camera);
    singleTile->start();
    EXPECT_NEAR(wideTile->view()->width(), 2 * singleTile->view()->width(), 3);

    QImage shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!wideTile->isLive() || !wideTile->currentSample() || !singleTile->currentSample())
                return false;
            shown = window_->grab().toImage();
            return brightPixels(shown, inWindow(*wideTile->view())) > 50;
        },
        kStartWaitMs))
        << (QVTest::saveScreenshot(*window_, "layout-grid-no-video"), log_->all());
    QTest::qWait(300);
    shown = QVTest::saveScreenshot(*window_, "layout-grid-live");
    EXPECT_GE(greyLevels(shown, inWindow(*wideTile->view()).adjusted(8, 8, -8, -8)), 2);
    EXPECT_GT(brightPixels(shown, inWindow(*singleTile->view())), 10);
}

}  // namespace
