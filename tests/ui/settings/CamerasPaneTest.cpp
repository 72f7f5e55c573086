// The cameras page offscreen, driven by clicks against a recorder answering
// from a table, with its delays and "now" on a manual clock; once with the
// real status sheet it opens.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "support/StubClient.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/camera/sheets/QVRecCameraStatusSheet.h"
#include "ui/settings/CamerasPane.h"
#include "ui/settings/SettingsFixture.h"

namespace Ui::Settings {
namespace {

using namespace std::chrono_literals;
using QVLib::ParamName;

const char* const kCameras = R"([
  {"Id": "3", "Name": "Gate", "Schedule": "1", "ScheduleInEvent": "5", "ServerMotionDetection": "1"},
  {"Id": "4", "Name": "Yard", "Schedule": "7", "ScheduleInEvent": "1", "ServerMotionDetection": "0"}])";
const char* const kSchedules = R"([{"Id": "1", "Name": "Always", "Optional": "0"},
                                   {"Id": "5", "Name": "Nights", "Optional": "1"}])";
// Camera 3: 1.04 GiB since 36 hours ago, 2 GiB in the last 40 minutes.
const char* const kUsedSpace = R"([
  {"id": "3", "total": "1116691497", "oldest": "2026-03-09T00:00:00.000Z", "bytes": "2147483648",
   "start": "2026-03-10T11:20:00.000Z"},
  {"id": "4", "total": "0", "oldest": "2026-03-10T00:00:00.000Z", "bytes": "0", "start": ""}])";

class ThumbnailClient final : public QVTest::StubClient {
  public:
    void requestThumbImage(QVLib::Container* camera) override {
        asked.push_back(camera->getParam(ParamName::Id, true));
    }
    std::vector<std::string> asked;
};

// A client whose recorder answers from the fake's table.
using RecorderClient = QVTest::RecorderStubClient<QVTest::MergingRecorder>;

class CamerasPane : public QVTest::SettingsPaneTest {
  protected:
    void SetUp() override {
        SettingsPaneTest::SetUp();
        recorder->fake.table[140] = {kSchedules};
        recorder->fake.table[134] = {kCameras};
        recorder->fake.table[169] = {R"({"cameras": [], "unknown": []})"};
        recorder->fake.table[157] = {R"({"Name": "recorder"})"};
        recorder->fake.table[111] = {kUsedSpace};
        recorder->fake.table[135] = {R"({"success": "true"})"};
        CameraSheets sheets;
        sheets.editCamera = [this](QWidget*, int id, CameraSheets::Ended ended) {
            edited.push_back(id);
            endSheet = std::move(ended);
        };
        sheets.cameraStatus = [this](QWidget*, int id, bool adding, CameraSheets::StatusEnded ended) {
            statusShown.push_back({id, adding});
            endStatus = std::move(ended);
        };
        pane = std::make_unique<QVRecCamerasListControl>(&client, recorder, log, timers, sheets);
        pane->resize(800, 300);
        pane->show();
        pane->refresh();
        // The list, the schedules and the autodetected cameras; then the
        // system information and the space used they start.
        recorder->fake.answer();
        recorder->fake.answer();
    }
    QString cell(int row, const char* column) const {
        return pane->table()->item(row, pane->column(column))->text();
    }
    void select(int row) {
        QTableWidget* t = pane->table();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 1)).center());
    }

    std::shared_ptr<QVLib::ManualClock> clock =
        std::make_shared<QVLib::ManualClock>(*QVLib::Time::from3339("2026-03-10T12:00:00.000Z"));
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    ThumbnailClient client;
    std::unique_ptr<QVRecCamerasListControl> pane;
    std::vector<int> edited;
    std::vector<std::pair<int, bool>> statusShown;
    CameraSheets::Ended endSheet;
    CameraSheets::StatusEnded endStatus;
};

TEST_F(CamerasPane, CellsShowSpaceSchedulesAndMotion) {
    ASSERT_EQ(pane->table()->rowCount(), 2);
    EXPECT_EQ(cell(0, "Name"), "Gate");
    EXPECT_EQ(cell(0, "Total"), "1.1 GB\n2 Days");
    EXPECT_EQ(cell(0, "Space"), "2.0 GB\n1 Hour");
    EXPECT_EQ(cell(0, "Continuous Recording"), "Always");
    EXPECT_EQ(cell(0, "Event Recording"), "Nights");
    EXPECT_EQ(cell(0, "Motion"), "Enabled");
    EXPECT_EQ(cell(1, "Total"), "n/a");
    EXPECT_EQ(cell(1, "Space"), "n/a");
    EXPECT_EQ(cell(1, "Continuous Recording"), "UNK");
    EXPECT_EQ(cell(1, "Motion"), "Disabled");
    EXPECT_TRUE(pane->isAddEnabled());
    // The space asked for is that of the last 24 hours on the pane's clock.
    ASSERT_EQ(recorder->fake.sentWith(111).size(), 1U);
    EXPECT_TRUE(recorder->fake.sentWith(111)[0]->urlEndsWith("start=2026-03-09T12%3A00%3A00.000Z"))
        << recorder->fake.sentWith(111)[0]->url();

    // Thumbnails: 5 s after the list, then every 10 s.
    timers.advance(4900ms);
    EXPECT_TRUE(client.asked.empty());
    timers.advance(100ms);
    EXPECT_EQ(client.asked, (std::vector<std::string>{"3", "4"}));
    timers.advance(10s);
    EXPECT_EQ(client.asked.size(), 4U);
}

TEST_F(CamerasPane, SchedulesReadLoadingUntilTheyCome) {
    auto pending = std::make_shared<QVTest::MergingRecorder>();
    pending->fake.table[134] = {kCameras};
    QVRecCamerasListControl other(nullptr, pending, log, timers, {});
    other.refresh();
    pending->fake.answer();  // everything but the schedules (140 has no answer)
    ASSERT_EQ(other.table()->rowCount(), 2);
    EXPECT_EQ(other.table()->item(0, other.column("Continuous Recording"))->text(), "Loading");
}

TEST_F(CamerasPane, RemoveAsksFirstAndCancelSendsNothing) {
    select(1);
    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    EXPECT_EQ(alertText(), "Are you sure you want to remove camera \"Yard\"?");
    ASSERT_TRUE(answerAlert("Cancel"));
    EXPECT_TRUE(recorder->fake.sentWith(135).empty());

    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(answerAlert("Remove"));
    ASSERT_EQ(recorder->fake.sentWith(135).size(), 1U);
    EXPECT_EQ(recorder->fake.sentWith(135)[0]->method, "DELETE");
    EXPECT_TRUE(recorder->fake.sentWith(135)[0]->urlEndsWith("/devices/4"));
    recorder->fake.table[135] = {R"({"success": "false", "message": "Camera is busy"})"};
    recorder->fake.answer();
    EXPECT_EQ(pane->statusMessage(), "Could not remove the camera");
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].message, "Camera is busy");

    // By id, as the settings sheet asks: the same question first.
    pane->removeCameraWithId(3);
    EXPECT_EQ(alertText(), "Are you sure you want to remove camera \"Gate\"?");
    ASSERT_TRUE(answerAlert("Cancel"));
    EXPECT_EQ(recorder->fake.sentWith(135).size(), 1U);
}

TEST_F(CamerasPane, EditAndStatusOpenThroughTheirCallbacks) {
    select(0);
    QTest::mouseClick(pane->editButton(), Qt::LeftButton);
    EXPECT_EQ(edited, (std::vector<int>{3}));
    ASSERT_TRUE(endSheet);
    const std::size_t listed = recorder->fake.sentWith(134).size();
    std::exchange(endSheet, {})(0);
    EXPECT_EQ(recorder->fake.sentWith(134).size(), listed + 1);
    recorder->fake.answer();
    recorder->fake.answer();

    // Status; the sheet ending with 1 removes the camera it showed at its
    // end, which may be another than it opened for.
    select(1);
    QTest::mouseClick(pane->statusButton(), Qt::LeftButton);
    ASSERT_EQ(statusShown.size(), 1U);
    EXPECT_EQ(statusShown[0], (std::pair{4, false}));
    std::exchange(endStatus, {})(1, 3);
    ASSERT_EQ(recorder->fake.sentWith(135).size(), 1U);
    EXPECT_TRUE(recorder->fake.sentWith(135)[0]->urlEndsWith("/devices/3"));

    // An id the list does not hold opens nothing and is dropped.
    pane->editCameraWithId(99);
    EXPECT_EQ(edited.size(), 1U);
}

// The real status sheet as the program opens it from the pane: opened for
// Gate, switched to Yard, Remove Camera takes Yard; Gate stays.
TEST_F(CamerasPane, TheStatusSheetsRemoveTakesTheCameraOnShowNotTheOneItOpenedFor) {
    const auto sheetClient = std::make_shared<RecorderClient>(recorder);
    Camera::CameraSheetServices services;
    services.timers = std::shared_ptr<Platform::ITimerService>(&timers, [](Platform::ITimerService*) {});
    Camera::QVRecCameraStatusSheet* sheet = nullptr;
    CameraSheets sheets;
    sheets.cameraStatus = [&](QWidget* over, int id, bool adding, CameraSheets::StatusEnded ended) {
        sheet =
            Camera::QVRecCameraStatusSheet::open(sheetClient, id, adding, services, over, std::move(ended));
    };
    QVRecCamerasListControl cameras(&client, recorder, log, timers, sheets);
    cameras.resize(800, 300);
    cameras.show();
    cameras.refresh();
    recorder->fake.answer();
    recorder->fake.answer();
    ASSERT_EQ(cameras.table()->rowCount(), 2);

    QTableWidget* t = cameras.table();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(0, 1)).center());
    QTest::mouseClick(cameras.statusButton(), Qt::LeftButton);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->cameraSelector()->currentText(), "Gate");
    sheet->cameraSelector()->setCurrentIndex(sheet->cameraSelector()->findText("Yard"));
    EXPECT_EQ(sheet->camera()->getParam(ParamName::Id, true), "4");
    QVTest::saveScreenshot(*sheet, "camera-status-switched-to-yard");
    const std::size_t removals = recorder->fake.sentWith(135).size();
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    ASSERT_EQ(recorder->fake.sentWith(135).size(), removals + 1);
    EXPECT_TRUE(recorder->fake.sentWith(135).back()->urlEndsWith("/devices/4"));
    // Gate stays: the recorder lists it alone after the removal.
    recorder->fake.table[134] = {R"([{"Id": "3", "Name": "Gate"}])"};
    recorder->fake.answer();
    recorder->fake.answer();
    ASSERT_EQ(cameras.table()->rowCount(), 1);
    EXPECT_EQ(cameras.table()->item(0, cameras.column("Name"))->text(), "Gate");
    for (const auto* removal : recorder->fake.sentWith(135)) EXPECT_FALSE(removal->urlEndsWith("/devices/3"));
}

TEST_F(CamerasPane, AnAddedCameraOpensItsStatusSheetInAddingMode) {
    QTest::mouseClick(pane->addButton(), Qt::LeftButton);
    auto* wizard = pane->findChild<AddCamera::QVRecAddCameraSheet*>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(wizard->isVisible());
    // The wizard ends with the new camera's id, as after its add request.
    recorder->fake.table[134] = {
        R"([{"Id": "3", "Name": "Gate"}, {"Id": "4", "Name": "Yard"}, {"Id": "12", "Name": "Porch"}])"};
    wizard->done(12);
    EXPECT_TRUE(statusShown.empty());
    recorder->fake.answer();
    ASSERT_EQ(statusShown.size(), 1U);
    EXPECT_EQ(statusShown[0], (std::pair{12, true}));
}

TEST_F(CamerasPane, ListsOutOfStepShowNothingAndRefreshOnceTwoSecondsLater) {
    recorder->keepOwnCameras = true;
    recorder->fake.table[134] = {
        R"([{"Id": "3", "Name": "Gate"}, {"Id": "4", "Name": "Yard"}, {"Id": "12", "Name": "Porch"}])"};
    pane->refresh();
    recorder->fake.answer();
    EXPECT_EQ(pane->table()->rowCount(), 0);
    const std::size_t listed = recorder->fake.sentWith(134).size();
    // Each reload in the meantime restarts the one pending refresh.
    timers.advance(1500ms);
    recorder->fake.answer();
    EXPECT_EQ(recorder->fake.sentWith(134).size(), listed);
    timers.advance(2s);
    EXPECT_EQ(recorder->fake.sentWith(134).size(), listed + 1);
    // Back in step, the rows come back.
    recorder->keepOwnCameras = false;
    recorder->fake.answer();
    EXPECT_EQ(pane->table()->rowCount(), 3);
}

TEST_F(CamerasPane, AFailedListSaysSoAndKeepsAddOff) {
    recorder->fake.table[134] = {"", Bridge::LoaderError{"posix", 111, "connection refused"}};
    pane->refresh();
    EXPECT_FALSE(pane->addButton()->isEnabled());
    recorder->fake.answer();
    recorder->fake.answer();
    EXPECT_EQ(pane->statusMessage(), "Could not connect to the Recorder");
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not connect to the Recorder");
    EXPECT_EQ(pane->table()->rowCount(), 2);
    EXPECT_FALSE(pane->isAddEnabled());
    EXPECT_FALSE(pane->addButton()->isEnabled());
}

}  // namespace
}  // namespace Ui::Settings
