// What the edit-camera sheet and the motion sheet send, against a recorder
// answering from a table: the password placeholder, the motion rows kept out
// of the parameter table, the camera update and the motion areas; and how
// the motion settings and areas load.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QJsonDocument>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/camera/EditCamera.h"
#include "ui/camera/MotionEditor.h"
#include "viewer/log/Logger.h"

namespace Ui::Camera {
namespace {

using QVLib::ParamName;

QVLib::Capability text() {
    QVLib::Capability c;
    c.type = QVLib::Capability::String;
    return c;
}

QVLib::Capability choice(std::vector<std::pair<std::string, std::string>> entries) {
    QVLib::Capability c;
    c.type = QVLib::Capability::StringEnum;
    for (const auto& [name, value] : entries) c.addValue(name, value);
    return c;
}

// What the recorder describes for a camera: plain rows and the motion rows.
QVLib::CapabilityList cameraCapabilities(bool withFramerate) {
    QVLib::CapabilityList list;
    list.setCapability(ParamName::Name, text());
    list.setCapability(ParamName::Address, text());
    list.setCapability(ParamName::Password, text());
    list.setCapability(ParamName::ServerMotionDetection, choice({{"No", "0"}, {"Yes", "1"}}));
    std::vector<std::pair<std::string, std::string>> percent;
    for (int i = 0; i <= 10; ++i) percent.emplace_back(std::to_string(i * 10) + "%", std::to_string(i));
    list.setCapability(ParamName::ServerMotionDetectionThreshold, choice(percent));
    list.setCapability(ParamName::ScheduleInEvent, choice({{"Never", "0"}, {"Always", "1"}}));
    list.setCapability(ParamName::ScheduleMailOnMotion, choice({{"Never", "0"}, {"Always", "1"}}));
    list.setCapability(ParamName::EmailCooldown, choice({{"1 min", "60"}, {"5 min", "300"}}));
    list.setCapability(ParamName::BackgroundSubstractor, choice({{"No", "0"}, {"Yes", "1"}}));
    if (withFramerate)
        list.setCapability(ParamName::EventRecordingFramerateMilliseconds,
                           choice({{"1 fps", "1000"}, {"5 fps", "200"}}));
    return list;
}

class Alerts final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(QVLib::Container*, const QString& title, const QString& message, const QString&,
                     const QString&) override {
        shown.push_back(title + " / " + message);
        return true;
    }
    std::vector<QString> shown;
};

class EditCameraSheet : public ::testing::Test {
  protected:
    void SetUp() override {
        log->setDelegate(alerts);
        camera = QVLib::Container::create(recorder->container());
        camera->setParam(ParamName::Id, "7");
        camera->setParam(ParamName::Name, "Door");
        camera->setParam(ParamName::Address, "10.0.0.5");
        camera->setParam(ParamName::UserName, "admin");
        camera->setParam(ParamName::ServerMotionDetectionThreshold, "2");
        recorder->table[132] = {QVLib::writeCameraTypeJson("type", cameraCapabilities(true))};
        recorder->table[136] = {R"({"success":true})"};
        recorder->table[171] = {R"({"success":true})"};
    }

    void open() {
        EditCamera::Hooks hooks;
        hooks.closeSheet = [this] { ++closed; };
        hooks.log = log;
        sheet = std::make_unique<EditCamera>(recorder, camera, hooks);
        sheet->windowDidLoad();
    }
    void openAndLoad() {
        open();
        ASSERT_EQ(recorder->answer(), 1);
        ASSERT_FALSE(sheet->table().isLocked());
    }
    // The camera update's body, as JSON.
    QVariantMap sentCamera() const {
        const auto updates = recorder->sentWith(136);
        if (updates.size() != 1) return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(updates[0]->body())).toVariant().toMap();
    }

    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    QVLib::AutoContainer camera;
    std::unique_ptr<EditCamera> sheet;
    int closed = 0;
};

TEST_F(EditCameraSheet, LoadsTheDescriptionsWithoutTheMotionRowsAndHidesThePassword) {
    open();
    EXPECT_TRUE(sheet->isWorking());
    EXPECT_TRUE(sheet->table().isLocked());
    ASSERT_EQ(recorder->sentWith(132).size(), 1U);
    EXPECT_TRUE(recorder->sentWith(132)[0]->url().find("/7") != std::string::npos)
        << recorder->sentWith(132)[0]->url();
    EXPECT_EQ(sheet->title(), "Editing Camera: Door");
    recorder->answer();
    EXPECT_FALSE(sheet->isWorking());

    const QVLib::Container* copy = sheet->table().container();
    EXPECT_EQ(copy->getParam(ParamName::Password, false), EditCamera::kPasswordPlaceholder);
    EXPECT_EQ(std::string(EditCamera::kPasswordPlaceholder).size(), 18U);
    const QVLib::CapabilityList& rows = copy->getCapabilities();
    EXPECT_TRUE(rows.hasCapability(ParamName::Address));
    EXPECT_TRUE(rows.hasCapability(ParamName::Password));
    for (int key : kMotionParameterKeys) EXPECT_FALSE(rows.hasCapability(static_cast<ParamName>(key))) << key;
    // The camera itself keeps the full descriptions for the motion sheet.
    EXPECT_TRUE(camera->getCapabilities().hasCapability(ParamName::ServerMotionDetection));
}

TEST_F(EditCameraSheet, SendsThePasswordOnlyWhenTheRowChanged) {
    const struct {
        const char* name;
        std::optional<std::string> typed;  // none: the row is left alone
        std::optional<std::string> sent;   // none: no Password member
    } cases[] = {
        {"untouched", std::nullopt, std::nullopt},
        {"typed", std::string("n3w-secret"), std::string("n3w-secret")},
        {"emptied", std::string(), std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->sent.clear();
        closed = 0;
        camera->removeParam(ParamName::Password);
        openAndLoad();
        if (c.typed) sheet->table().container()->setParam(ParamName::Password, *c.typed);
        sheet->onSave();
        EXPECT_TRUE(sheet->isWorking());
        EXPECT_TRUE(sheet->table().isLocked());
        const QVariantMap body = sentCamera();
        ASSERT_FALSE(body.isEmpty());
        const QString key = QString::fromStdString(QVLib::getParamKey(ParamName::Password));
        EXPECT_EQ(body.contains(key), c.sent.has_value());
        if (c.sent) {
            EXPECT_EQ(body.value(key).toString().toStdString(), *c.sent);
        }
        EXPECT_FALSE(body.values().contains(QString::fromLatin1(EditCamera::kPasswordPlaceholder)));
        // The whole camera travels, edited and unedited members alike.
        EXPECT_EQ(body.value(QString::fromStdString(QVLib::getParamKey(ParamName::UserName))).toString(),
                  "admin");
        EXPECT_EQ(closed, 0);
        recorder->answer();
        EXPECT_EQ(closed, 1);
    }
}

TEST_F(EditCameraSheet, SavesATypedAddressBare) {
    openAndLoad();
    sheet->table().container()->setParam(ParamName::Address, " HTTP://cam.example:8080 ");
    sheet->onSave();
    EXPECT_EQ(sentCamera().value(QString::fromStdString(QVLib::getParamKey(ParamName::Address))).toString(),
              "cam.example");
}

TEST_F(EditCameraSheet, ADescriptionFailureIsShownAndClosesWithoutSending) {
    recorder->table[132] = {R"({"success":false,"message":"no such camera"})", std::nullopt, 404};
    open();
    recorder->answer();
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(alerts->shown.size(), 1U);
    EXPECT_TRUE(alerts->shown[0].startsWith("Server reported an error")) << alerts->shown[0].toStdString();
    EXPECT_TRUE(recorder->sentWith(136).empty());
}

TEST_F(EditCameraSheet, AnUpdateFailureIsReportedNotTakenForSuccess) {
    recorder->table[136] = {R"({"success":false,"message":"bad address"})"};
    openAndLoad();
    sheet->onSave();
    recorder->answer();
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(alerts->shown.size(), 1U);
    EXPECT_EQ(alerts->shown[0], "Could not update the camera / bad address");
}

TEST_F(EditCameraSheet, CancelDropsWhatIsOnItsWay) {
    open();
    sheet->onCancel();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(recorder->openCount(), 0);
}

TEST_F(EditCameraSheet, TheMotionSheetsSaveSendsSettingsAndAreasAndClosesAfterBothAnswers) {
    openAndLoad();
    MotionEditor motion(recorder, camera, {});
    recorder->table[170] = {"{}"};
    motion.load();
    ASSERT_EQ(recorder->sentWith(170).size(), 1U);
    EXPECT_TRUE(recorder->sentWith(170)[0]->url().starts_with("http://127.0.0.1:47127/"))
        << recorder->sentWith(170)[0]->url();
    EXPECT_TRUE(recorder->sentWith(170)[0]->urlEndsWith("/7")) << recorder->sentWith(170)[0]->url();
    recorder->answer();
    motion.settings().isDetectingMotion = true;
    motion.settings().choice(ParamName::ServerMotionDetectionThreshold).selected = 5;
    motion.setUseWholeScreen(false);
    motion.addPoint({0.5f, 0.25f});
    sheet->applyMotion(motion.settings(), motion.savedPolygons());

    const QVariantMap body = sentCamera();
    EXPECT_EQ(
        body.value(QString::fromStdString(QVLib::getParamKey(ParamName::ServerMotionDetection))).toString(),
        "1");
    EXPECT_EQ(
        body.value(QString::fromStdString(QVLib::getParamKey(ParamName::ServerMotionDetectionThreshold)))
            .toString(),
        "5");
    ASSERT_EQ(recorder->sentWith(171).size(), 1U);
    EXPECT_EQ(recorder->sentWith(171)[0]->body(), R"({"polygons":[{"points":[{"x":0.5,"y":0.25}]}]})");
    EXPECT_TRUE(recorder->sentWith(171)[0]->urlEndsWith("/7")) << recorder->sentWith(171)[0]->url();

    // One answer in: the other request is still on its way and stays so.
    recorder->table.erase(171);
    recorder->answer();
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(recorder->sentWith(171)[0]->open());
    recorder->table[171] = {R"({"success":true})"};
    recorder->answer();
    EXPECT_EQ(closed, 1);
}

class MotionSheetLogic : public EditCameraSheet {
  protected:
    void SetUp() override {
        EditCameraSheet::SetUp();
        camera->setCapabilities(cameraCapabilities(false));
        camera->setParam(ParamName::ServerMotionDetection, "1");
        camera->setParam(ParamName::ScheduleInEvent, "7");  // no such choice
        camera->setParam(ParamName::BackgroundSubstractor, "1");
    }
    std::unique_ptr<MotionEditor> load(const char* reply) {
        recorder->table[170] = {reply};
        auto editor = std::make_unique<MotionEditor>(
            recorder, camera, MotionEditor::Hooks{nullptr, [this](bool a) { loaded.push_back(a); }});
        editor->load();
        recorder->answer();
        return editor;
    }
    std::vector<bool> loaded;
};

TEST_F(MotionSheetLogic, LoadsTheSettingsWithTheCamerasChoicesAndSavesOnlyWhatItHasChoicesFor) {
    auto editor = load("{}");
    const MotionSettings& s = editor->settings();
    EXPECT_TRUE(s.isDetectingMotion);
    const MotionChoice& sensitivity = s.choices()[0];
    EXPECT_EQ(sensitivity.names.size(), 11);
    EXPECT_EQ(sensitivity.names.first(), "0%");
    EXPECT_EQ(sensitivity.selected, 2);
    EXPECT_FALSE(s.choices()[1].selected.has_value());  // 7 matches no choice
    EXPECT_FALSE(s.hasRecordFramerate());
    // The sheet has no background subtraction.
    EXPECT_FALSE(s.hasBackgroundSubstractor());

    QVLib::AutoContainer target = QVLib::Container::create();
    target->setParam(ParamName::ScheduleInEvent, "kept");
    target->setParam(ParamName::EventRecordingFramerateMilliseconds, "kept");
    target->setParam(ParamName::BackgroundSubstractor, "kept");
    editor->settings().isDetectingMotion = false;
    editor->settings().saveTo(*target);
    EXPECT_EQ(target->getParam(ParamName::ServerMotionDetection, false), "0");
    EXPECT_EQ(target->getParam(ParamName::ServerMotionDetectionThreshold, false), "2");
    EXPECT_EQ(target->getParam(ParamName::EmailCooldown, false), "");
    EXPECT_EQ(target->getParam(ParamName::ScheduleInEvent, false), "kept");
    EXPECT_EQ(target->getParam(ParamName::EventRecordingFramerateMilliseconds, false), "kept");
    EXPECT_EQ(target->getParam(ParamName::BackgroundSubstractor, false), "kept");

    // The motion page edits background subtraction when the camera has it.
    MotionSettings page;
    page.load(*camera, MotionSettings::Background::Edited);
    EXPECT_TRUE(page.hasBackgroundSubstractor());
    EXPECT_TRUE(page.isSubstractingBackground);
    page.isSubstractingBackground = false;
    page.saveTo(*target);
    EXPECT_EQ(target->getParam(ParamName::BackgroundSubstractor, false), "0");
}

TEST_F(MotionSheetLogic, AreasFromTheReplySwitchToAreaModeAndWholePictureSavesNone) {
    auto none = load("{}");
    EXPECT_TRUE(none->useWholeScreen());
    EXPECT_EQ(loaded, std::vector<bool>({false}));

    auto some = load(R"({"polygons":[{"points":[{"x":0.1,"y":0.1},{"x":0.9,"y":0.1},{"x":0.5,"y":0.9}]}]})");
    EXPECT_FALSE(some->useWholeScreen());
    EXPECT_EQ(loaded.back(), true);
    EXPECT_EQ(some->areas().count(), 1);
    EXPECT_TRUE(some->canAddPolygon());
    EXPECT_EQ(some->savedPolygons().size(), 1U);
    // Whatever is listed, the whole picture saves as no areas.
    some->setUseWholeScreen(true);
    EXPECT_TRUE(some->savedPolygons().empty());
    some->addPoint({0.3f, 0.3f});
    EXPECT_EQ(some->areas().polygons()[0].size(), 3U);

    // Unreadable bytes change nothing but still show the mode choice.
    auto broken = load("\xff\xfe");
    EXPECT_TRUE(broken->useWholeScreen());
    EXPECT_EQ(loaded.back(), false);
}

TEST_F(MotionSheetLogic, RemovingKeepsTheCurrentIndexAndTheNextClickStaysInTheList) {
    auto editor = load("{}");
    editor->setUseWholeScreen(false);
    for (int i = 0; i < 3; ++i) editor->addPoint({0.1f * i, 0.1f});
    editor->onAdd();
    EXPECT_FALSE(editor->canAddPolygon());
    editor->addPoint({0.7f, 0.7f});
    editor->setSelectedRow(1);
    EXPECT_TRUE(editor->canRemovePolygon());
    editor->onRemove();
    EXPECT_EQ(editor->areas().count(), 1);
    EXPECT_EQ(editor->areas().currentIndex(), 1);
    EXPECT_TRUE(editor->canAddPolygon());
    editor->addPoint({0.8f, 0.8f});
    ASSERT_EQ(editor->areas().count(), 1);
    EXPECT_EQ(editor->areas().polygons()[0].size(), 4U);
}

}  // namespace
}  // namespace Ui::Camera
