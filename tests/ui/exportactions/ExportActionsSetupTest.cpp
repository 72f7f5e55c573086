#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <filesystem>

#include "devices/Velmora/VelmoraNvrApi.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "platform/core/Settings.h"
#include "ui/exportactions/ExportActionsSetup.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/exportactions/QVExportActionManager.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "viewer/manager/ManagerTilesRig.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;

class ExportActionsSetupTest : public ::testing::Test, protected ManagerTesting::ManagerInputs {
  protected:
    void SetUp() override {
        folder = QVTest::makeTempDir("exportsetup");
        ASSERT_FALSE(folder.empty());
        settings =
            std::make_unique<Platform::Settings>(QString::fromStdString((folder / "viewer.conf").string()));
        manager = Viewer::QVManager::create(context());
        QVLib::IHttpApi* api = QVLib::VelmoraNvrApi::getInstance();
        drivers.registerApi(api->getTypeName(), api);
        recorder = manager->createClientForApi(api);
        camera = recorder->container()->createChild();
        camera->setParam(ParamName::Name, "Gate");
        camera->setParam(ParamName::UUID, "gate-uuid");
        camera->setParamInt(ParamName::Id, 2);
    }
    void TearDown() override {
        delete sheet.data();
        QApplication::processEvents();
        actions.reset();
        manager.reset();
        fs::remove_all(folder);
    }

    fs::path folder;
    std::unique_ptr<Platform::Settings> settings;
    std::shared_ptr<Viewer::QVManager> manager;
    Viewer::QVManager::ClientPtr recorder;
    QVLib::Container* camera = nullptr;
    std::unique_ptr<Ui::ExportActions::ExportActions> actions;
    QPointer<Ui::ExportActions::QVActionExportSheet> sheet;
};

TEST_F(ExportActionsSetupTest, StoredActionsMeetTheViewerManagersCamerasAndClientsAtStart) {
    {
        auto stored = std::make_shared<Viewer::QVExportAction>();
        stored->cameraUuid = "gate-uuid";
        stored->filename = (folder / "gate.mov").string();
        Viewer::saveExportActions(*settings, {stored});
    }
    actions = Ui::ExportActions::startExportActions(manager, *settings, timers,
                                                    QString::fromStdString((folder / "Movies").string()));
    ASSERT_EQ(actions->manager().actions().size(), 1u);
    EXPECT_EQ(actions->thread().actions().size(), 1u);
    EXPECT_TRUE(actions->thread().isTickArmed());
    const auto names = actions->manager().listCameraNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "Gate");
    EXPECT_EQ(actions->manager().getCamera(0), camera);
    auto client = actions->manager().getClient(camera);
    EXPECT_EQ(client.get(), dynamic_cast<Viewer::IQVStreamingClient*>(recorder.get()));

    Ui::ExportActions::ManagerExportActionModel model(manager);
    recorder->container()->setParamInt(static_cast<ParamName>(10007), 0);
    EXPECT_FALSE(model.isOnline(camera));
    recorder->container()->setParamInt(static_cast<ParamName>(10007), 1);
    EXPECT_TRUE(model.isOnline(camera));
    EXPECT_EQ(model.findCamera("nobody"), nullptr);

    // The recorded-video window's Actions item opens the camera's action.
    sheet = actions->openSheet(camera, recorder);
    ASSERT_NE(sheet.data(), nullptr);
    EXPECT_EQ(sheet->filename().toStdString(), (folder / "gate.mov").string());
    EXPECT_TRUE(sheet->canDelete());
}

}  // namespace
