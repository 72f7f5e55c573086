// The wizard's windows offscreen, driven by clicks and typing, against a
// recorder answering from a table with the delays on a manual clock: a
// camera typed by hand, its driver found by detection, a required field
// left empty, and closing the wizard with a detection running.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "viewer/log/Logger.h"

namespace Ui::AddCamera {
namespace {

using QVLib::ParamName;
using namespace std::chrono_literals;

const char* const kCatalogue = R"j({"ver":"2","brands":[
  {"name":"Axis","models":[{"name":"M1011","modes":[{"name":"H264","id":"Axis.M1011.H264"},
                                                    {"name":"MJPEG","id":"Axis.M1011.MJPEG"}]}]},
  {"name":"Generic","models":[{"name":"RTSP","modes":[{"name":"RTSP","id":"Rtsp"}]}]}]})j";

std::string typeReply() {
    QVLib::CapabilityList capabilities;
    QVLib::Capability text;
    text.type = QVLib::Capability::String;
    capabilities.setCapability(ParamName::Address, text);
    QVLib::Capability name = text;
    name.stringDefault = "";
    capabilities.setCapability(ParamName::Name, name);
    QVLib::Capability password = text;
    password.setFlag0(true);
    capabilities.setCapability(ParamName::Password, password);
    return QVLib::writeCameraTypeJson("type", capabilities);
}

class AddCameraSheet : public ::testing::Test {
  protected:
    void SetUp() override {
        recorder->table[130] = {kCatalogue};
        recorder->table[131] = {typeReply()};
        recorder->table[133] = {R"({"success":"1","id":"17"})"};
        recorder->table[226] = {R"({"success":"1","id":"3"})"};
        recorder->table[227] = {R"j({"max":"4","current":"4","completed":"true","found":[
            {"type":"Axis.M1011.MJPEG","friendlyType":"Axis | M1011 (MJPEG)","codec":"MJPEG","width":"640","height":"480"}]})j"};
        recorder->table[229] = {R"({"success":"1"})"};
        parent.resize(700, 500);
        parent.show();
    }

    QVRecAddCameraSheet* open() {
        auto* sheet = new QVRecAddCameraSheet(
            recorder, log, {}, {}, timers, [this](const QUrl& url) { opened.push_back(url); }, &parent);
        Platform::openSheet(sheet, [this](int code) { result = code; });
        return sheet;
    }

    QWidget parent;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    std::vector<QUrl> opened;
    std::optional<int> result;
};

TEST_F(AddCameraSheet, ACameraTypedByHandIsAddedWithTheDetectedDriver) {
    QVRecAddCameraSheet* sheet = open();
    EXPECT_EQ(sheet->currentPage(), sheet->credentialsPage());
    EXPECT_TRUE(sheet->credentialsPage()->addressField()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->nextButton()->isEnabled());
    recorder->answer();
    EXPECT_TRUE(sheet->nextButton()->isEnabled());

    QTest::keyClicks(sheet->credentialsPage()->addressField(), "10.0.0.9:8080/index.html");
    QTest::keyClicks(sheet->credentialsPage()->usernameField(), "admin");
    QTest::keyClicks(sheet->credentialsPage()->passwordField(), "pw");
    EXPECT_EQ(sheet->credentialsPage()->passwordField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(sheet->credentialsPage()->browserButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://10.0.0.9:8080")));

    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->currentPage(), sheet->typePage());
    EXPECT_EQ(sheet->typePage()->brands()->currentText(), QStringLiteral(" Choose Camera Model "));

    // Detection finds the driver; choosing it selects brand, model and codec.
    QTest::mouseClick(sheet->typePage()->detectButton(), Qt::LeftButton);
    QVDetectCompatibleDriverSheet* detection = sheet->typePage()->detectionSheet();
    ASSERT_NE(detection, nullptr);
    EXPECT_EQ(recorder->sentWith(226).at(0)->field("Address"), "http://10.0.0.9:8080");
    recorder->answer();
    timers.advance(DriverDetection::kPollDelay);
    recorder->answer();
    ASSERT_EQ(detection->driversTable()->rowCount(), 1);
    EXPECT_EQ(detection->driversTable()->item(0, 0)->text(), QStringLiteral("Axis | M1011"));
    QTest::mouseClick(
        detection->driversTable()->viewport(), Qt::LeftButton, {},
        detection->driversTable()->visualItemRect(detection->driversTable()->item(0, 1)).center());
    EXPECT_EQ(detection->chooseButton()->text(), QStringLiteral("Choose Driver: Axis | M1011 (MJPEG)"));
    QTest::mouseClick(detection->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->typePage()->detectionSheet(), nullptr);
    EXPECT_EQ(sheet->typePage()->brands()->currentText(), QStringLiteral("Axis"));
    EXPECT_EQ(sheet->typePage()->codecs()->currentText(), QStringLiteral("MJPEG"));
    EXPECT_EQ(recorder->sentWith(229).size(), 1U);

    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    EXPECT_TRUE(recorder->sentWith(131).at(0)->urlEndsWith("/cameratypes/types/Axis.M1011.MJPEG"));
    recorder->answer();
    ASSERT_EQ(sheet->currentPage(), sheet->parametersPage());
    QTableWidget* table = sheet->parametersPage()->table();
    ASSERT_EQ(table->rowCount(), 3);  // Name, Address, Password
    timers.advance(AddCameraWizard::kFirstEditDelay);

    // Name is required and empty: the alert names it and nothing is sent.
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    auto* alert = qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->text().endsWith(QStringLiteral(" is required!"))) << alert->text().toStdString();
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), QStringLiteral("Close"));
    alert->buttons().first()->click();
    EXPECT_TRUE(recorder->sentWith(133).empty());
    EXPECT_EQ(sheet->wizard().state(), WizardState::Parameters);

    int nameRow = -1;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text().startsWith(
                QString::fromStdString(QVLib::getParamDisplayName(ParamName::Name))))
            nameRow = row;
    ASSERT_GE(nameRow, 0);
    auto* nameField = qobject_cast<QLineEdit*>(sheet->parametersPage()->editorAt(nameRow));
    ASSERT_NE(nameField, nullptr);
    QTest::keyClicks(nameField, "Lobby");
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    ASSERT_EQ(recorder->sentWith(133).size(), 1U);
    EXPECT_EQ(recorder->sentWith(133)[0]->field("Name"), "Lobby");
    EXPECT_EQ(recorder->sentWith(133)[0]->field("Address"), "10.0.0.9");
    EXPECT_EQ(recorder->sentWith(133)[0]->field("Port"), "8080");
    recorder->answer();
    EXPECT_EQ(result, 17);
}

TEST_F(AddCameraSheet, EscapeWithADetectionRunningClosesBothAndRemovesTheDetector) {
    recorder->table[227] = {R"({"max":"4","current":"1","completed":"false"})"};
    QVRecAddCameraSheet* sheet = open();
    recorder->answer();
    QTest::keyClicks(sheet->credentialsPage()->addressField(), "10.0.0.9");
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->typePage()->detectButton(), Qt::LeftButton);
    QPointer<QVDetectCompatibleDriverSheet> detection = sheet->typePage()->detectionSheet();
    recorder->answer();
    timers.advance(DriverDetection::kPollDelay);
    EXPECT_EQ(recorder->openCount(), 1);  // a status request under way

    // The wizard goes (the settings window closed over it).
    QPointer<QVRecAddCameraSheet> gone = sheet;
    sheet->reject();
    EXPECT_EQ(result, 0);
    delete sheet;
    EXPECT_TRUE(detection.isNull());
    ASSERT_EQ(recorder->sentWith(229).size(), 1U);
    EXPECT_TRUE(recorder->sentWith(229)[0]->urlEndsWith("/cameratypes/detect/3"));
    EXPECT_EQ(recorder->openCount(), 1);  // only the removal
    EXPECT_EQ(timers.pendingCount(), 0U);
}

}  // namespace
}  // namespace Ui::AddCamera
