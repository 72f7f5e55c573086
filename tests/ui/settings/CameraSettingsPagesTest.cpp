// The camera settings page through the settings display view, offscreen,
// with a real status pane and tile, against a recorder answering from a
// table: what it loads, what Save sends (never the password placeholder),
// and the cases where there is nothing to edit or the recorder refuses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "QVLib/Container/ParamName.h"
#include "platform/core/Timers.h"
#include "support/StubClient.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/camera/EditCamera.h"
#include "ui/camera/sheets/QVRecCameraStatusSheet.h"
#include "ui/camera/sheets/QVUMacCameraMotionSettingsControl.h"
#include "ui/settings/SettingsFixture.h"
#include "ui/settings/camera/CameraSettingsPages.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/log/Logger.h"

namespace {

using QVLib::ContainerType;
using QVLib::ParamName;
using namespace Ui::Settings;

// A client whose recorder answers from the fake's table.
using RecorderClient = QVTest::RecorderStubClient<QVTest::FakeRecorder>;

QVLib::CapabilityList descriptions() {
    QVLib::CapabilityList list;
    QVLib::Capability text;
    text.type = QVLib::Capability::String;
    list.setCapability(ParamName::Name, text);
    list.setCapability(ParamName::Address, text);
    list.setCapability(ParamName::Password, text);
    QVLib::Capability yesNo;
    yesNo.type = QVLib::Capability::StringEnum;
    yesNo.addValue("No", "0");
    yesNo.addValue("Yes", "1");
    list.setCapability(ParamName::ServerMotionDetection, yesNo);
    return list;
}

class CameraSettingsPages : public ::testing::Test {
  protected:
    void SetUp() override {
        context.log->setDelegate(catcher);
        // The client's camera (what the document knows) and the recorder's
        // listed camera with its settings.
        door = recorder->container()->createChild();
        door->setParam(ParamName::Id, "7");
        door->setParam(ParamName::Name, "Door");
        QVLib::AutoContainer listed = QVLib::Container::create();
        QVLib::Container* full = listed->createChild();
        full->setParam(ParamName::Id, "7");
        full->setParam(ParamName::Name, "Door");
        full->setParam(ParamName::Address, "10.0.0.5");
        full->setParam(ParamName::Password, "secret");
        full->setParam(ParamName::ServerMotionDetection, "1");
        recorder->container()->setNamedChild(ContainerType::Cameras, listed.get());
        recorder->table[132] = {QVLib::writeCameraTypeJson("type", descriptions())};
        recorder->table[136] = {R"({"success":true})"};
        recorder->table[170] = {"{}"};
        recorder->table[171] = {R"({"success":true})"};

        services.timers = timers;
        services.log = context.log;
        services.makeTile = [this](Viewer::IQVImageControlCallback* owner) {
            Ui::TileServices tile;
            tile.timers = timers;
            tile.clock = clock;
            return std::make_shared<Ui::QVImageStreamControl>(owner, context, tile);
        };
        view = std::make_unique<QVUMacSettingsDisplayView>(services);
        view->resize(900, 700);
        view->show();
    }
    void TearDown() override { view.reset(); }

    QVUMacCameraSettingsControl* page() const {
        auto* bridge = dynamic_cast<QVUMacCameraSettingsControlCpp*>(view->page(ContainerType::Cameras));
        return bridge != nullptr ? bridge->control() : nullptr;
    }
    QVLib::Container* listedCamera() const {
        return recorder->container()->findNamedChild(ContainerType::Cameras)->getChild(0);
    }
    QStringList tableRows() const {
        QStringList rows;
        QTableWidget* table = page()->parametersView()->table();
        for (int row = 0; row < table->rowCount(); ++row) rows << table->item(row, 0)->text();
        return rows;
    }
    // The editor of the table's Password row, or null.
    QLineEdit* passwordField() const {
        const QString name = QString::fromStdString(QVLib::getParamDisplayName(ParamName::Password));
        QTableWidget* table = page()->parametersView()->table();
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text().startsWith(name))
                return qobject_cast<QLineEdit*>(page()->parametersView()->editorAt(row));
        return nullptr;
    }
    QVariantMap sentCamera() const {
        const auto updates = recorder->sentWith(136);
        return updates.size() == 1 ? QJsonDocument::fromJson(QByteArray::fromStdString(updates[0]->body()))
                                         .toVariant()
                                         .toMap()
                                   : QVariantMap();
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext context{clock};
    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    std::shared_ptr<RecorderClient> client = std::make_shared<RecorderClient>(recorder);
    std::shared_ptr<QVTest::AlertCatcher> catcher = std::make_shared<QVTest::AlertCatcher>();
    Ui::Camera::CameraSheetServices services;
    QVLib::Container* door = nullptr;
    std::unique_ptr<QVUMacSettingsDisplayView> view;
};

TEST_F(CameraSettingsPages, ACameraShowsItsPageWhichLoadsTheCapabilitiesAndANullContainerTakesItOut) {
    // Nothing shown yet: a null Container only stores the client.
    view->setContainer(client, nullptr);
    EXPECT_EQ(view->client(), client);
    EXPECT_EQ(view->currentControl(), nullptr);
    EXPECT_TRUE(recorder->sent.empty());

    view->setContainer(client, door);
    ASSERT_EQ(view->currentControl(), view->page(ContainerType::Cameras));
    QVUMacCameraSettingsControl* shown = page();
    EXPECT_EQ(shown->parentWidget(), view.get());
    EXPECT_EQ(shown->pageTitle(), "Door Status");
    EXPECT_EQ(shown->camera(), listedCamera());
    EXPECT_TRUE(shown->isSpinning());
    EXPECT_FALSE(shown->canSave());
    EXPECT_FALSE(shown->saveButton()->isEnabled());
    EXPECT_EQ(shown->status(), QVUMacCameraSettingsControl::kLoadingStatus);
    ASSERT_EQ(recorder->sentWith(132).size(), 1u);
    EXPECT_TRUE(recorder->sentWith(132)[0]->urlEndsWith("/7")) << recorder->sentWith(132)[0]->url();

    // Taken out before the reply: the request is dropped, the pane cleared.
    view->setContainer(nullptr, nullptr);
    EXPECT_EQ(view->currentControl(), nullptr);
    EXPECT_EQ(shown->parentWidget(), nullptr);
    EXPECT_FALSE(shown->isSpinning());
    EXPECT_FALSE(recorder->sentWith(132)[0]->open());
    EXPECT_EQ(shown->statusControl()->tile() ? shown->statusControl()->tile()->camera() : nullptr, nullptr);
}

TEST_F(CameraSettingsPages, CapabilitiesFillTheTableWithoutMotionRowsAndTheMotionPageWithThem) {
    view->setContainer(client, door);
    recorder->answer();
    QVUMacCameraSettingsControl* shown = page();
    EXPECT_TRUE(shown->canSave());
    EXPECT_FALSE(shown->isSpinning());
    EXPECT_TRUE(shown->status().isEmpty());
    const QStringList rows = tableRows();
    EXPECT_EQ(rows.size(), 3) << rows.join(", ").toStdString();
    for (const QString& row : rows) EXPECT_FALSE(row.contains("Motion")) << row.toStdString();
    // The camera keeps its whole list: the motion page reads its choices there.
    EXPECT_TRUE(listedCamera()->getCapabilities().hasCapability(ParamName::ServerMotionDetection));
    EXPECT_TRUE(shown->motionSettingsControl()->detectBox()->isChecked());
    // The table holds the placeholder, never the password.
    EXPECT_EQ(shown->table().container()->getParam(ParamName::Password, true),
              Ui::Camera::EditCamera::kPasswordPlaceholder);
}

TEST_F(CameraSettingsPages, SaveSendsTheCameraWithoutTheUntouchedPasswordAndItsAreas) {
    view->setContainer(client, door);
    recorder->answer();
    QVUMacCameraSettingsControl* shown = page();
    shown->table().container()->setParam(ParamName::Address, "http://10.0.0.9:80");
    shown->onSave();
    EXPECT_TRUE(shown->isSpinning());
    EXPECT_FALSE(shown->canSave());
    EXPECT_EQ(shown->status(), QVUMacCameraSettingsControl::kSavingStatus);
    const QVariantMap body = sentCamera();
    ASSERT_FALSE(body.isEmpty());
    EXPECT_FALSE(body.contains(QString::fromStdString(QVLib::getParamKey(ParamName::Password))));
    EXPECT_EQ(listedCamera()->getParam(ParamName::Password, true), "secret");
    // The address is cleaned of its scheme and port.
    EXPECT_EQ(listedCamera()->getParam(ParamName::Address, true), "10.0.0.9");
    ASSERT_EQ(recorder->sentWith(171).size(), 1u);
    EXPECT_EQ(shown->table().container()->getParam(ParamName::Password, true),
              Ui::Camera::EditCamera::kPasswordPlaceholder);

    recorder->answer();
    EXPECT_TRUE(shown->canSave());
    EXPECT_FALSE(shown->isSpinning());
    EXPECT_EQ(shown->status(), QVUMacCameraSettingsControl::kSavedStatus);

    // The password row is an empty field again; clicked and typed into, the
    // typing alone is the password sent.
    recorder->sent.clear();
    QLineEdit* password = passwordField();
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->text(), "");
    EXPECT_EQ(password->placeholderText(), Ui::AddCamera::ParametersView::kKeptPasswordText);
    QTest::mouseClick(password, Qt::LeftButton, {}, QPoint(password->width() - 4, password->height() / 2));
    QTest::keyClicks(password, "n3w");
    QTest::mouseClick(shown->saveButton(), Qt::LeftButton);
    EXPECT_EQ(sentCamera().value(QString::fromStdString(QVLib::getParamKey(ParamName::Password))).toString(),
              "n3w");
    EXPECT_EQ(listedCamera()->getParam(ParamName::Password, true), "n3w");
}

TEST_F(CameraSettingsPages, ACameraTheRecorderDoesNotListHasNothingToLoadOrSave) {
    QVLib::Container* unknown = recorder->container()->createChild();
    unknown->setParam(ParamName::Id, "99");
    unknown->setParam(ParamName::Name, "Gone");
    view->setContainer(client, unknown);
    QVUMacCameraSettingsControl* shown = page();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->camera(), nullptr);
    EXPECT_NE(shown->statusControl(), nullptr) << "the status pane is set up all the same";
    EXPECT_TRUE(recorder->sent.empty());
    shown->onSave();
    EXPECT_TRUE(recorder->sent.empty());
    EXPECT_FALSE(shown->canSave());
}

TEST_F(CameraSettingsPages, ARefusedCapabilityRequestShowsTheErrorAndLeavesSaveOffUntilCancelReloads) {
    recorder->table[132] = {
        QVTest::FakeRecorder::Answer(R"({"success":false,"error":"no such camera"})", std::nullopt, 500)};
    view->setContainer(client, door);
    recorder->answer();
    QVUMacCameraSettingsControl* shown = page();
    EXPECT_FALSE(shown->canSave());
    EXPECT_FALSE(shown->isSpinning());
    EXPECT_FALSE(shown->status().isEmpty());
    ASSERT_EQ(catcher->alerts.size(), 1u);
    EXPECT_EQ(catcher->alerts[0].title, QVUMacCameraSettingsControl::kTypeFailedTitle);
    EXPECT_EQ(catcher->alerts[0].message, shown->status().toStdString());
    shown->onSave();
    EXPECT_TRUE(recorder->sentWith(136).empty());

    recorder->table[132] = {QVLib::writeCameraTypeJson("type", descriptions())};
    QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
    recorder->answer();
    EXPECT_TRUE(shown->canSave());
}

}  // namespace
