// What the settings panes' offscreen tests share: a recorder answering from
// a table that also merges camera lists as the real one does, the logger's
// alerts caught, and the open alert answered by its button.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/addcamera/FakeRecorder.h"
#include "viewer/log/Logger.h"

namespace QVTest {

// The table-answering recorder with the camera-list merge of the real
// one: the list becomes the "Cameras" child and the recorder Container
// gets one child per camera, matched by Id.
class MergingRecorder final : public Bridge::QVMIServer {
  public:
    QVLib::Container* container() const override { return fake.container(); }
    std::unique_ptr<Bridge::RecorderJob> job(Bridge::RecorderRequest request) const override {
        return fake.job(std::move(request));
    }
    void mergeCameras(QVLib::Container* list, const CameraTouched& touched) override {
        QVLib::Container* recorder = fake.container();
        recorder->setNamedChild(QVLib::ContainerType::Cameras, list);
        if (keepOwnCameras) return;
        recorder->removeAllChildren();
        for (const QVLib::Container* camera : list->getChildren()) {
            QVLib::Container* own = recorder->createChild();
            own->copyParams(camera);
            // As the recorder client marks the cameras it holds.
            own->setParamInt(QVLib::ParamName::IsCamera, 1);
            if (touched) touched(own);
        }
    }
    void mergeMapInfo(QVLib::Container*) override {}

    FakeRecorder fake;
    // The viewer's own cameras are left as they are (out of step).
    bool keepOwnCameras = false;
};

struct CaughtAlert {
    std::string title;
    std::string message;
};

class AlertCatcher final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(QVLib::Container*, const QString& title, const QString& message, const QString&,
                     const QString&) override {
        alerts.push_back({title.toStdString(), message.toStdString()});
        return true;
    }
    std::vector<CaughtAlert> alerts;
};

class SettingsPaneTest : public ::testing::Test {
  protected:
    void SetUp() override { log->setDelegate(catcher); }
    void TearDown() override {
        // Alerts and sheets left open by a failed test go with it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) delete d;
    }

    // The open alert: its text, then the button with that text clicked.
    static std::string alertText() {
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(nullptr));
        return box != nullptr ? box->text().toStdString() : std::string();
    }
    static bool answerAlert(const QString& button) {
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(nullptr));
        if (box == nullptr) return false;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        return false;
    }

    std::shared_ptr<AlertCatcher> catcher = std::make_shared<AlertCatcher>();
    // The log the panes are made with, whose alerts the catcher takes.
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
};

// A press, moves with the left button held, and a release, as a user's
// stroke delivers them.
inline void dragThrough(QWidget* widget, const std::vector<QPoint>& points) {
    const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    for (std::size_t i = 1; i < points.size(); ++i) send(QEvent::MouseMove, points[i], Qt::LeftButton);
    send(QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

}  // namespace QVTest
