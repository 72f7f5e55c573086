#include "ui/document/QVDocumentSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "platform/core/Settings.h"
#include "support/LogCapture.h"
#include "viewer/display/DisplayFakes.h"

namespace {

using QVLib::ParamName;
using Ui::QVDocumentSettings;

// A saved part that keeps what it was given.
class DictPart final : public Viewer::QVPersistentDict {
  public:
    explicit DictPart(QVariantMap saved = {}) : saved_(std::move(saved)) {}
    int loadFromDict(const QVariantMap& dict) override {
        if (throws) throw std::runtime_error("expected camera");
        loaded = dict;
        ++loads;
        return 0;
    }
    QVariantMap saveToDict() override { return saved_; }

    QVariantMap loaded;
    int loads = 0;
    bool throws = false;

  private:
    QVariantMap saved_;
};

// A client that counts its log-ins.
class LoginClient final : public DisplayTesting::FakeClient {
  public:
    explicit LoginClient(QVLib::Container* root) : FakeClient(root) {}
    int login() override { return ++logins, 0; }

    int logins = 0;
};

// A test's own settings file, opened again as a restart would.
class DocumentSettings : public ::testing::Test {
  protected:
    DocumentSettings() { reopen(); }
    void reopen() {
        settings.reset();
        settings = std::make_unique<Platform::Settings>(dir.filePath("viewer.conf"));
    }
    Ui::DocumentModel model(DictPart& manager, DictPart& recorders) {
        Ui::DocumentModel m;
        m.manager = &manager;
        m.modelManager = &recorders;
        m.saveView = [this] { return view; };
        m.loadView = [this](const QVariantMap& v) { loadedView = v; };
        m.clients = [this] {
            std::vector<std::shared_ptr<Viewer::QVIClient>> out(clients.begin(), clients.end());
            return out;
        };
        m.showWelcome = [this] { ++welcomes; };
        return m;
    }
    std::shared_ptr<LoginClient> addClient(const char* tag = nullptr) {
        auto client = std::make_shared<LoginClient>(root.get());
        if (tag) client->container()->setParam(ParamName::L, tag);
        clients.push_back(client);
        return client;
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::Settings> settings;
    QVariantMap view{{"FitsInWindow", true}, {"ShowCameraName", false}, {"ShowTimeStamp", true}};
    QVariantMap loadedView;
    QVLib::AutoContainer root = QVLib::Container::create();
    std::vector<std::shared_ptr<LoginClient>> clients;
    int welcomes = 0;
};

// The tab strip and the screens as loadTabs sees them.
class FakeTabs final : public Ui::DocumentTabs {
  public:
    Viewer::QVPersistentDict& dict() override { return part; }
    int itemCount() const override { return count; }
    void setActiveCell(int index) override { active = index; }
    DictPart part;
    int count = 4;
    int active = -1;
};

class FakeScreens final : public Ui::DocumentScreens {
  public:
    void loadDisplay(const QVariantMap& display) override {
        loaded = display;
        index = display.value("screenIndex").toInt();
    }
    int screenIndex() const override { return index; }
    void setScreenIndex(int i) override { index = i; }
    QVariantMap loaded;
    int index = 0;
};

TEST_F(DocumentSettings, TheModelSurvivesARestartWithItsVersion) {
    DictPart manager({{"clients", QVariantList{}}, {"display", QVariantMap{{"screenIndex", 1}}}});
    DictPart recorders({{"servers", QVariantList{"a", "b"}}});
    DictPart tabs({{"Names", QStringList{"Start", "One", "Two", "+"}}});
    ASSERT_TRUE(QVDocumentSettings::saveSettings(*settings, model(manager, recorders), &tabs));

    reopen();
    EXPECT_EQ(settings->value("Ver").toInt(), 9);
    DictPart restoredManager;
    DictPart restoredRecorders;
    QVDocumentSettings::loadSettings(*settings, model(restoredManager, restoredRecorders));
    EXPECT_EQ(restoredManager.loaded, manager.saveToDict());
    EXPECT_EQ(restoredRecorders.loaded, recorders.saveToDict());
    EXPECT_EQ(loadedView, view);

    FakeTabs strip;
    FakeScreens screens;
    QVDocumentSettings::loadTabs(*settings, strip, screens);
    EXPECT_EQ(strip.part.loaded, tabs.saveToDict());
    EXPECT_EQ(screens.loaded.value("screenIndex").toInt(), 1);
    EXPECT_EQ(strip.active, 2);

    QVDocumentSettings::removeAllSettings(*settings);
    EXPECT_FALSE(settings->contains("Manager0.10"));
    EXPECT_EQ(settings->value("Ver").toInt(), 9);
}

TEST_F(DocumentSettings, AScreenIndexWithoutATabFallsBackToTheFirstScreen) {
    DictPart manager({{"display", QVariantMap{{"screenIndex", 2}}}});
    DictPart recorders;
    DictPart tabs({{"Names", QStringList{"Start", "One", "Two", "+"}}});
    ASSERT_TRUE(QVDocumentSettings::saveSettings(*settings, model(manager, recorders), &tabs));
    FakeTabs strip;
    FakeScreens screens;
    QVDocumentSettings::loadTabs(*settings, strip, screens);
    EXPECT_EQ(screens.index, 0);
    EXPECT_EQ(strip.active, 1);
}

TEST_F(DocumentSettings, DamagedSettingsAreLoggedAndLeaveTheDefaults) {
    const QList<QByteArray> damaged = {
        QVDocumentSettings::writeArchive({{"Manager", QVariantMap{{"clients", 1}}}}).left(12),  // cut short
        QByteArray("not an archive at all"),
        QVDocumentSettings::writeArchive({}) + "trailing",
        QByteArray(),
    };
    for (const QByteArray& data : damaged) {
        settings->setValue("Manager0.10", data);
        QVLib::Testing::ScopedLogCapture log;
        DictPart manager;
        DictPart recorders;
        addClient();
        QVDocumentSettings::loadSettings(*settings, model(manager, recorders));
        FakeTabs strip;
        FakeScreens screens;
        QVDocumentSettings::loadTabs(*settings, strip, screens);
        EXPECT_EQ(manager.loads, 0);
        EXPECT_EQ(recorders.loads, 0);
        EXPECT_EQ(strip.part.loads, 0);
        EXPECT_EQ(strip.active, -1);
        EXPECT_EQ(clients.back()->logins, 0);
        EXPECT_TRUE(log.logged("the saved viewer model is damaged; starting from defaults")) << data.size();
    }
    // A whole settings file of garbage opens and gives the defaults too.
    settings.reset();
    QFile file(dir.filePath("viewer.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General\n\x01\x02 Manager0.10=@ByteArray(\\x\n=\xff\xfe\nVer=nine\n");
    file.close();
    {
        QVLib::Testing::ScopedLogCapture log;
        reopen();
        EXPECT_TRUE(log.logged("the settings file is damaged; starting from defaults"));
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("viewer.conf.damaged")));
    DictPart manager;
    DictPart recorders;
    QVDocumentSettings::loadSettings(*settings, model(manager, recorders));
    EXPECT_EQ(manager.loads, 0);
    // And the next save replaces it with a readable model.
    DictPart tabs({{"Names", QStringList{"Start", "Video", "+"}}});
    ASSERT_TRUE(QVDocumentSettings::saveSettings(*settings, model(manager, recorders), &tabs));
    reopen();
    FakeTabs strip;
    FakeScreens screens;
    QVDocumentSettings::loadTabs(*settings, strip, screens);
    EXPECT_EQ(strip.part.loaded, tabs.saveToDict());
}

TEST_F(DocumentSettings, AFailingPartIsLoggedAndTheOthersStillLoad) {
    DictPart manager({{"display", QVariantMap{}}});
    DictPart recorders({{"servers", 1}});
    DictPart tabs({{"Names", QStringList{"Start", "Video", "+"}}});
    ASSERT_TRUE(QVDocumentSettings::saveSettings(*settings, model(manager, recorders), &tabs));
    auto remote = addClient();

    QVLib::Testing::ScopedLogCapture log;
    DictPart failing;
    failing.throws = true;
    DictPart restoredRecorders;
    QVDocumentSettings::loadSettings(*settings, model(failing, restoredRecorders));
    EXPECT_EQ(restoredRecorders.loads, 1);
    EXPECT_EQ(remote->logins, 1);  // the version rules still ran
    bool mentioned = false;
    for (const auto& call : log.calls()) mentioned |= call.comment.find("loadManager") != std::string::npos;
    EXPECT_TRUE(mentioned);

    FakeTabs strip;
    strip.part.throws = true;
    FakeScreens screens;
    QVDocumentSettings::loadTabs(*settings, strip, screens);
    EXPECT_EQ(strip.active, 1);
}

TEST_F(DocumentSettings, VersionRulesLogInAndWelcome) {
    DictPart manager;
    DictPart recorders;
    auto local = addClient("local");
    auto remote = addClient();
    ASSERT_TRUE(QVDocumentSettings::saveSettings(*settings, model(manager, recorders), nullptr));

    // A model of today: only the remote client logs in here.
    QVDocumentSettings::loadSettings(*settings, model(manager, recorders));
    EXPECT_EQ(local->logins, 0);
    EXPECT_EQ(remote->logins, 1);
    EXPECT_EQ(welcomes, 0);

    // Saved without "Ver": upgraded, every client logs in, welcomed once.
    settings->remove("Ver");
    QVDocumentSettings::loadSettings(*settings, model(manager, recorders));
    EXPECT_EQ(local->logins, 1);
    EXPECT_EQ(remote->logins, 2);
    EXPECT_EQ(welcomes, 1);
    EXPECT_EQ(remote->container()->getParam(ParamName::Duration, true), "10");
    EXPECT_TRUE(remote->container()->getCapabilities().hasCapability(ParamName::ServerMotionDetection));
    EXPECT_TRUE(remote->container()->getCapabilities().hasCapability(ParamName::ServerFaceDetection));

    // The next save writes 9 again, and the next start logs in only the remote one.
    ASSERT_TRUE(QVDocumentSettings::saveSettings(*settings, model(manager, recorders), nullptr));
    QVDocumentSettings::loadSettings(*settings, model(manager, recorders));
    EXPECT_EQ(local->logins, 1);
    EXPECT_EQ(remote->logins, 3);
    EXPECT_EQ(welcomes, 1);
}

TEST_F(DocumentSettings, CapabilityUpgradeKeepsADurationAndMakesOnvifUseTcp) {
    auto kept = addClient();
    kept->container()->setParam(ParamName::Duration, "45");
    kept->container()->getCapabilities().setCapability(ParamName::NeedMonitorCameraMD, QVLib::Capability{});
    auto onvif = addClient();
    onvif->container()->setApi(QVLib::OnvifIpCamera::getInstance());
    onvif->container()->setParam(ParamName::TransportProtocol, "UDP");

    for (const auto& client : clients) QVDocumentSettings::upgradeClientCapabilities(*client);
    EXPECT_EQ(kept->container()->getParam(ParamName::Duration, true), "45");
    EXPECT_FALSE(kept->container()->getCapabilities().hasCapability(ParamName::NeedMonitorCameraMD));
    EXPECT_EQ(onvif->container()->getParam(ParamName::TransportProtocol, true), "TCP");
    EXPECT_EQ(kept->container()->getParam(ParamName::TransportProtocol, true), "");
    // The new capabilities' defaults are set where nothing was.
    EXPECT_FALSE(onvif->container()->getParam(ParamName::ServerMotionDetection, false).empty());
}

TEST_F(DocumentSettings, NoSavedModelChangesNothing) {
    DictPart manager;
    DictPart recorders;
    auto remote = addClient();
    QVLib::Testing::ScopedLogCapture log;
    QVDocumentSettings::loadSettings(*settings, model(manager, recorders));
    FakeTabs strip;
    FakeScreens screens;
    QVDocumentSettings::loadTabs(*settings, strip, screens);
    EXPECT_EQ(manager.loads + recorders.loads + strip.part.loads, 0);
    EXPECT_EQ(remote->logins, 0);
    EXPECT_EQ(strip.active, -1);
    EXPECT_TRUE(log.calls().empty());
}

}  // namespace
