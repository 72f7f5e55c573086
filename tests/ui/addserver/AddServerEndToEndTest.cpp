// The add-server sheet in the program's window, on a real X display: another
// recorder, started on its own ports with a user and a camera, is added by
// hand with that user's password; its camera shows in the cameras sidebar
// and plays in a tile. A wrong password gives the connection error and
// brings none of its cameras. Screenshots are saved beside the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "ui/addserver/AddServerSheet.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/document/DocumentDevicesController.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::MyDocument;
using Ui::QVMacViewerApp;

// The client hears of cameras through its events poll; the camera's first
// pictures come once the recorder has reached it.
constexpr int kEventWaitMs = ViewerTesting::ViewerWithRecorder::kCameraWaitMs;
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "Right-Pass-2207";

class AddServerEndToEnd : public ViewerTesting::ViewerWithRecorder {
  protected:
    AddServerEndToEnd() : ViewerWithRecorder(Display::Real) {}

    // Fills the sheet as a user would and presses Add.
    void addByHand(const QString& name, int port, const QString& password) {
        window_->devices().onConnectToRecorder();
        auto* sheet = dynamic_cast<Ui::AddServerSheet*>(window_->devices().addServerSheetController());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet->window()));
        sheet->nameField()->selectAll();
        QTest::keyClicks(sheet->nameField(), name);
        QTest::keyClicks(sheet->addressField(), "http://127.0.0.1");
        sheet->portField()->setValue(port);
        sheet->protocolField()->setCurrentIndex(sheet->protocolField()->findData("http"));
        emit sheet->protocolField()->activated(sheet->protocolField()->currentIndex());
        QTest::keyClicks(sheet->userField(), kUser);
        QTest::keyClicks(sheet->passwordField(), password);
        QVTest::saveScreenshot(*sheet->window(), "add-server-sheet-filled");
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    }

    // Whether any list or tree of the window shows a row whose first line is `text`.
    // The new recorder's settings sheet (or an alert) opened over the window.
    static void closeOpenSheet() {
        QDialog* open = Platform::openSheetOf(nullptr);
        if (auto* box = qobject_cast<QMessageBox*>(open))
            box->buttons().back()->click();
        else if (open != nullptr)
            open->reject();
    }
    bool shows(const QString& text) {
        for (QAbstractItemView* view : window_->findChildren<QAbstractItemView*>()) {
            QAbstractItemModel* model = view->model();
            if (!view->isVisible() || !model) continue;
            std::function<bool(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    // The title may be in any column (the tree's first
                    // holds the thumbnail).
                    for (int column = 0; column < model->columnCount(parent); ++column)
                        if (model->index(row, column, parent).data().toString().section('\n', 0, 0) == text)
                            return true;
                    if (walk(model->index(row, 0, parent))) return true;
                }
                return false;
            };
            if (walk(QModelIndex())) return true;
        }
        return false;
    }

    // The client whose Container is named `name`, or null.
    std::shared_ptr<Viewer::QVIClient> clientNamed(const std::string& name) {
        for (const auto& client : app_->manager()->clients())
            if (client->container() && client->container()->getParam(ParamName::Name, false) == name)
                return client;
        return nullptr;
    }
};

TEST_F(AddServerEndToEnd, AnotherRecorderAddedByHandShowsAndPlaysItsCamerasAndAWrongPasswordAddsNone) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    auto camera = startMjpegCamera();
    ASSERT_TRUE(camera) << "the MJPEG camera did not start";
    ViewerTesting::OtherRecorder other;
    other.begin(ViewerTesting::OtherRecorder::Https::Off);
    ASSERT_TRUE(other.waitStarted()) << other.console();
    ASSERT_NE(other.httpPort(), 0) << other.console();
    const std::string user = other
                                 .api("POST", other.httpUrl("/qvnvr/users"),
                                      std::string(R"({"Name": ")") + kUser + R"(", "Password": ")" +
                                          kPassword + R"(", "Role": 0})")
                                 .body;
    ASSERT_NE(user.find("\"success\": \"true\""), std::string::npos) << user;
    ASSERT_GE(other.addDevice(mjpegCamera("Yard", camera->port())), 0);
    ASSERT_NO_FATAL_FAILURE(start());

    // A wrong password: the recorder refuses the log-in, the viewer says so,
    // and none of its cameras comes.
    addByHand("Wrong", other.httpPort(), "not-the-password");
    EXPECT_EQ(window_->devices().addServerSheetController(), nullptr) << "a recorder's sheet closes at once";
    const std::string refused = "Cannot log in to 127.0.0.1:" + std::to_string(other.httpPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_->countContaining(refused) > 0; }, kEventWaitMs))
        << log_->all();
    closeOpenSheet();
    QApplication::processEvents();
    QVTest::saveScreenshot(*window_, "add-server-wrong-password");
    const auto wrong = clientNamed("Wrong");
    ASSERT_NE(wrong, nullptr);
    EXPECT_NE(wrong->getParamValue(ParamName::IsSessionObtained), "1");
    EXPECT_EQ(wrong->container()->getChildCount(), 0) << "no camera came with a refused log-in";
    EXPECT_FALSE(shows("Yard"));

    // The right password: its camera shows in the sidebar and plays in a tile.
    addByHand("Other", other.httpPort(), kPassword);
    closeOpenSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("Yard"); }, kEventWaitMs)) << log_->all();
    const auto right = clientNamed("Other");
    ASSERT_NE(right, nullptr);
    Container* yard = right->container()->findDescendant(ParamName::Name, "Yard");
    ASSERT_NE(yard, nullptr);
    window_->devices().deviceControlViewContainer(window_->devices().deviceControl(), yard);
    const Ui::QVImageStreamControl* tile = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& control : tiles())
                if (control->camera() == yard && control->currentSample()) tile = control.get();
            return tile != nullptr;
        },
        kEventWaitMs))
        << log_->all();
    // Drawn: the tile's area is no longer the black of an empty tile (the
    // test source's colour bars are bright).
    QWidget* view = tile->view();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage picture = window_->grab().toImage();
            const QRect area(view->mapTo(window_.get(), QPoint(0, 0)), view->size());
            return area.width() * area.height() - QVTest::darkPixels(picture, area) >
                   area.width() * area.height() / 4;
        },
        kEventWaitMs));
    QVTest::saveScreenshot(*window_, "add-server-camera-plays");
    // The password went to the recorder, not into the log.
    EXPECT_EQ(log_->countContaining(kPassword), 0);
    other.end();
}

}  // namespace
