// The application's start with its embedded recorder, on a real X display:
// with empty folders the recorder starts on its thread, hands its token
// over, and the local client logs in with it; the recorder answers curl with
// the token and refuses without it; quitting stops the service and joins
// its thread; a second start with the same data refreshes the saved local
// client rather than adding one; the token reaches neither the settings
// file nor the log. The program itself is run once the same way and ended
// with SIGTERM.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Log.h"
#include "app/service/RecorderRuntime.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "platform/core/Settings.h"
#include "support/FileText.h"
#include "ui/document/QVDocumentSettings.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ViewerAppFixture.h"
#include "support/SilentServer.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVAboutWindow.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/preferences/QVSystemPreferences.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/QVMManager.h"
#include "viewer/manager/QVManager.h"
#include "viewer/support/AppInformation.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;
using QVTest::readFileText;
using Ui::QVMacViewerApp;
using Ui::QVRecServiceThread;

constexpr int kViewerStartupStartWaitMs = 90000;

// Every file's text under `folder`, for looking for a secret.
std::string allText(const fs::path& folder) {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) text += readFileText(entry.path());
    return text;
}

// The viewer manager's saved form as JSON text: the settings file keeps it
// serialised, where a search of the file's bytes would find no text.
std::string savedManagerText(const fs::path& settingsFile) {
    Platform::Settings settings(QString::fromStdString(settingsFile.string()));
    const std::optional<QVariantMap> parts =
        Ui::QVDocumentSettings::readArchive(settings.value(Ui::QVDocumentSettings::kModelKey).toByteArray());
    if (!parts) return {};
    const QVariant saved = parts->value(Ui::QVDocumentSettings::kManagerKey);
    return QJsonDocument::fromVariant(saved).toJson(QJsonDocument::Compact).toStdString();
}

// curl's status code for GET `path` on the recorder, with the token or without.
int curlStatus(int port, const std::string& path, const std::string& token) {
    std::vector<std::string> command = {"curl",       "-s", "-o", "/dev/null",
                                        "--max-time", "20", "-w", "%{http_code}"};
    if (!token.empty()) command.insert(command.end(), {"-u", "admin:" + token});
    command.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    return std::atoi(QVTest::runProgram(command).out.c_str());
}

class ViewerStartup : public ViewerTesting::ViewerAppTest {
  protected:
    static bool loggedIn(const QVMacViewerApp& app) {
        return QTest::qWaitFor(
            [&] {
                return app.localClient() != nullptr &&
                       app.localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kViewerStartupStartWaitMs);
    }
    fs::path storage() const { return root_ / "data" / "Trevalo" / "qv_storage"; }
};

TEST_F(ViewerStartup, StartsOnEmptyFoldersLogsInWithTheTokenAndQuitsWithTheThreadJoined) {
    QV_REQUIRE_PROGRAMS("curl");
    auto app = makeApp();
    app->initApp(QVMacViewerApp::Preferences::Apply);
    Ui::MyDocument window(Ui::makeDocumentParts(*app, [] {}));
    Ui::showRecorderStatus(*app, window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto statusText = [&window] { return window.recorderStatus(); };

    ASSERT_TRUE(loggedIn(*app)) << statusText().toStdString() << "\n" << log_->all();
    const std::string token = app->serviceThread().localAccessToken();
    ASSERT_FALSE(token.empty());
    QVLib::Container* local = app->localClient()->container();
    const int port = Ui::LocalRecorder::portFromToken(token);
    EXPECT_EQ(local->getParam(ParamName::Port, false), std::to_string(port));
    EXPECT_EQ(local->getParam(ParamName::Address, false), "localhost");
    EXPECT_EQ(local->getParam(ParamName::UserName, false), "admin");
    EXPECT_TRUE(Ui::LocalRecorder::isLocal(*local));
    const std::string uuid = local->getParam(ParamName::UUID, false);
    EXPECT_FALSE(uuid.empty()) << "the system information names the recorder";

    EXPECT_EQ(curlStatus(port, "/qvnvr/system/system", token), 200);
    EXPECT_EQ(curlStatus(port, "/qvnvr/system/system", ""), 401);
    EXPECT_EQ(curlStatus(port, "/qvnvr/system/system", token + "x"), 401);

    // The window says so, in letters a reader can see.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return statusText().startsWith("Connected to"); }, kViewerStartupStartWaitMs));
    QTest::qWait(100);
    const QImage picture = QVTest::saveScreenshot(window, "viewer-startup");
    EXPECT_GT(QVTest::darkPixels(picture, picture.rect()), 50);

    // The export folders of the user's Pictures and Movies.
    EXPECT_TRUE(fs::is_directory(root_ / "Pictures" / "net.qvision-systems.trevalo" / "Export"));
    EXPECT_TRUE(fs::is_directory(root_ / "Videos" / "net.qvision-systems.trevalo" / "Export"));
    // The pictures the viewer keeps for itself go to the user's cache folder.
    EXPECT_TRUE(fs::is_directory(root_ / "cache" / "net.qvision-systems.trevalo" / "Pictures"));
    EXPECT_FALSE(fs::exists(root_ / "Videos" / "net.qvision-systems.trevalo" / "Cache"));
    EXPECT_EQ(app->moviesPath().toStdString(),
              (root_ / "Videos" / "net.qvision-systems.trevalo" / "Export/").string());

    app->quit();
    EXPECT_FALSE(app->serviceThread().isThreadRunning());
    EXPECT_EQ(app->serviceThread().state(), QVRecServiceThread::State::Stopped);
    EXPECT_NE(curlStatus(port, "/qvnvr/system/system", token), 200) << "the recorder still answers";
    EXPECT_TRUE(fs::exists(storage() / "qvnvr.config"));
    EXPECT_TRUE(fs::exists(storage() / "qvdb" / "qvnvr.db")) << "the catalogue";

    // The manager saved its one client, the local one, without its password.
    const std::string saved = savedManagerText(settingsFile());
    EXPECT_NE(saved.find(uuid), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"112\":\"local\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find(token), std::string::npos) << "the token is in the saved manager";
    EXPECT_EQ(readFileText(settingsFile()).find(token), std::string::npos) << "the token is in the settings";
    EXPECT_EQ(log_->all().find(token), std::string::npos) << "the token is in the log";
    EXPECT_EQ(allText(root_ / "state").find(token), std::string::npos) << "the token is in the error log";
}

TEST_F(ViewerStartup, ASecondStartRefreshesTheSavedLocalClientAndAddsNone) {
    std::string firstToken;
    std::string name;
    std::string uuid;
    {
        auto app = makeApp();
        app->initApp(QVMacViewerApp::Preferences::Apply);
        ASSERT_TRUE(loggedIn(*app)) << log_->all();
        firstToken = app->serviceThread().localAccessToken();
        name = app->localClient()->getParamValue(ParamName::Name);
        uuid = app->localClient()->getParamValue(ParamName::UUID);
        app->quit();
    }
    ASSERT_FALSE(uuid.empty());

    auto app = makeApp();
    app->initApp(QVMacViewerApp::Preferences::Apply);
    // The saved client is back before the recorder hands its token over.
    ASSERT_NE(app->localClient(), nullptr);
    EXPECT_EQ(app->localClient()->getParamValue(ParamName::UUID), uuid);
    EXPECT_EQ(app->localClient()->container()->getParam(ParamName::Password, false), "");
    ASSERT_TRUE(loggedIn(*app)) << log_->all();
    const std::string token = app->serviceThread().localAccessToken();
    EXPECT_NE(token, firstToken);

    QVLib::Container* local = app->localClient()->container();
    EXPECT_EQ(local->getParam(ParamName::Password, false), token);
    EXPECT_EQ(local->getParam(ParamName::Port, false),
              std::to_string(Ui::LocalRecorder::portFromToken(token)));
    EXPECT_EQ(local->getParam(ParamName::Name, false), name);
    EXPECT_EQ(local->getParam(ParamName::UUID, false), uuid);
    ASSERT_NE(local->getParent(), nullptr);
    EXPECT_EQ(local->getParent()->getChildCount(), 1) << "a second local client";

    // A further hand-over (as after a 401) refreshes the same client.
    {
        Viewer::QVMHClient* before = app->localClient();
        app->connectToLocalNvr();
        EXPECT_EQ(app->localClient(), before);
        EXPECT_EQ(local->getParent()->getChildCount(), 1);
    }
    // The local client is the manager's, and its only one.
    ASSERT_NE(app->manager(), nullptr);
    ASSERT_EQ(app->manager()->clients().size(), 1u);
    EXPECT_EQ(app->manager()->clients().front()->container(), local);
    EXPECT_EQ(local->getParent(), app->manager()->container());
    app->quit();
    const std::string settings = readFileText(settingsFile()) + savedManagerText(settingsFile());
    EXPECT_EQ(settings.find(token), std::string::npos);
    EXPECT_EQ(settings.find(firstToken), std::string::npos);
    EXPECT_EQ(log_->all().find(token), std::string::npos);
}

TEST_F(ViewerStartup, HeldModifiersShowThePreferencesBeforeTheRecorderStartsAndItsStreamsTakeThem) {
    // What the embedded recorder's stream factory was given, read on its thread.
    auto ffmpegRtsp = std::make_shared<std::atomic<int>>(-1);
    Ui::ServiceOptions options;
    options.configureRuntime = [ffmpegRtsp](QVLib::RecorderRuntime& runtime) {
        *ffmpegRtsp = runtime.streams->isFfmpegRtspEnabled() ? 1 : 0;
    };
    auto app = makeApp(options);
    bool shownBeforeStart = false;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QWidget* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr) << "no preferences window";
        shownBeforeStart = app->serviceThread().state() == QVRecServiceThread::State::NotStarted;
        // What this machine and build lack shows unticked and greyed.
        const bool hardware = QVLib::Codecs::Video::VideoCodecFactory::isHardwareDecodingAvailable();
        for (const char* key :
             {"isAppleH264DecoderEnabled", "isAppleJPEGDecoderEnabled", "isLive555RTSPEnabled"}) {
            auto* lacking = window->findChild<QCheckBox*>(key);
            ASSERT_NE(lacking, nullptr) << key;
            const bool offered = hardware && std::string(key) != "isLive555RTSPEnabled";
            EXPECT_EQ(lacking->isChecked(), offered) << key;
            EXPECT_EQ(lacking->isEnabled(), offered) << key;
        }
        auto* box = window->findChild<QCheckBox*>("isFfmpegRTSPEnabled");
        ASSERT_NE(box, nullptr);
        box->setChecked(false);
        auto* buttons = window->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        buttons->button(QDialogButtonBox::Close)->click();
        closed = true;
    });
    app->initApp(QVMacViewerApp::Preferences::Show);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(shownBeforeStart);
    ASSERT_TRUE(loggedIn(*app)) << log_->all();
    EXPECT_EQ(ffmpegRtsp->load(), 0) << "the recorder's streams did not take the choice";
    app->quit();

    // Stored, and applied silently at the next start.
    Platform::Settings settings(QString::fromStdString(settingsFile().string()));
    EXPECT_FALSE(Ui::SystemPreferences::load(settings).isFfmpegRTSPEnabled);
    EXPECT_TRUE(Ui::SystemPreferences::load(settings).isVelmoraRTSPEnabled);
    *ffmpegRtsp = -1;
    auto again = makeApp(options);
    again->initApp(QVMacViewerApp::Preferences::Apply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ffmpegRtsp->load() != -1; }, kViewerStartupStartWaitMs));
    EXPECT_EQ(ffmpegRtsp->load(), 0);
}

TEST_F(ViewerStartup, AnEmptyTokenOrAFailedFirstProbeMakesNoLocalClient) {
    auto app = makeApp();
    app->connectToLocalNvrWithToken("");
    EXPECT_EQ(app->localClient(), nullptr);

    int closedPort = 0;
    {
        QVTest::SilentServer gone;
        closedPort = gone.port();
    }
    ASSERT_NE(closedPort, 0);
    // As if the recorder ran: the probe alone is under test.
    app->connectToLocalNvrWithToken(std::to_string(closedPort) + "_abcdefghijklmnopqrstuvwxyz0123");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_->countContaining("system information failed") == 1; },
                                kViewerStartupStartWaitMs))
        << log_->all();
    EXPECT_EQ(app->localClient(), nullptr);
    EXPECT_FALSE(fs::exists(settingsFile())) << "nothing to save";
}

// Earlier versions kept the local client under a key of its own: it moves
// into the manager once, as its one local client.
TEST_F(ViewerStartup, ALocalClientSavedOnItsOwnMovesIntoTheManagerOnce) {
    {
        Platform::Settings settings(QString::fromStdString(settingsFile().string()));
        const QString group = QString(Ui::LocalRecorder::kSettingsKey) + "/";
        settings.setValue(group + "2", "Office");
        settings.setValue(group + "3", "localhost");
        settings.setValue(group + "44", "5f0c3a8e-uuid");
        settings.setValue(group + "112", "local");
        ASSERT_TRUE(settings.sync());
    }
    for (int start = 0; start < 2; ++start) {
        auto app = makeApp();
        app->loadSettings();
        ASSERT_NE(app->localClient(), nullptr) << "start " << start;
        EXPECT_EQ(app->localClient()->getParamValue(ParamName::Name), "Office");
        EXPECT_EQ(app->localClient()->getParamValue(ParamName::UUID), "5f0c3a8e-uuid");
        EXPECT_EQ(app->manager()->clients().size(), 1u) << "start " << start;
        app->quit();
        EXPECT_EQ(readFileText(settingsFile()).find("[LocalRecorder]"), std::string::npos);
        EXPECT_NE(savedManagerText(settingsFile()).find("5f0c3a8e-uuid"), std::string::npos)
            << savedManagerText(settingsFile());
    }
}

// The application knows itself and measures time by what its context holds,
// whatever record the process's core was given.
TEST_F(ViewerStartup, TheApplicationTakesItsNameAndClockFromItsContext) {
    context_.appInfo = Viewer::buildAppInfo({"Demo", "2.1", "org.example.demo", "", ""});
    auto app = makeApp();
    EXPECT_EQ(app->moviesPath().toStdString(), (root_ / "Videos" / "org.example.demo" / "Export/").string());
    EXPECT_EQ(&app->timers()->clock(), context_.clock.get());
    Ui::MyDocument window(Ui::makeDocumentParts(*app, [] {}));
    EXPECT_EQ(window.windowTitle(), "Demo");
    Ui::QVAboutWindow about(*app);
    EXPECT_EQ(about.windowTitle(), "About Demo");
    EXPECT_EQ(about.findChild<QLabel*>("aboutTitle")->text(), "Demo 2.1");
}

// Two viewers in one process, as the program wires each: what a sheet of the
// menus or a client of the manager alerts reaches the window of its own
// context, as an alert event of the events sidebar that opens, and never the
// other window.
TEST_F(ViewerStartup, AlertsOfSheetsAndClientsReachOnlyTheWindowOfTheirContext) {
    struct Events final : Viewer::QVEventRecordListener {
        void onEventRecord(const Viewer::EventRecordPtr& event, Viewer::QVIClient*) override {
            seen.push_back((event->customTitle() + " / " + event->comment()).toStdString());
        }
        std::vector<std::string> seen;
    };
    auto app = makeApp();
    Ui::MyDocument window(Ui::makeDocumentParts(*app, [] {}));
    const auto events = std::make_shared<Events>();
    app->manager()->addEventListener(events);
    // The second viewer's window is made last.
    Viewer::ViewerContext otherContext(QVLib::makeSystemClock());
    otherContext.appInfo = context_.appInfo;
    auto other = makeAppIn(otherContext, root_ / "other");
    Ui::MyDocument otherWindow(Ui::makeDocumentParts(*other, [] {}));
    const auto otherEvents = std::make_shared<Events>();
    other->manager()->addEventListener(otherEvents);
    window.hideEventsSidebar();
    otherWindow.hideEventsSidebar();

    // The pairing sheet the first window's menu opens, with no recorder to ask.
    Ui::makeDocumentLaunchers(*app).pairDevice(&window, nullptr);
    EXPECT_EQ(events->seen, std::vector<std::string>{"Error / The recorder cannot be reached."});
    EXPECT_TRUE(window.isEventsSidebarShown());
    EXPECT_TRUE(otherEvents->seen.empty());
    EXPECT_FALSE(otherWindow.isEventsSidebarShown());

    // A client of the second viewer's manager without a driver cannot log in.
    const auto client = other->manager()->createClientForApi(nullptr);
    client->container()->setParam(ParamName::Name, "Porch");
    other->manager()->addClient(client);
    EXPECT_EQ(client->login(), -1);
    EXPECT_EQ(otherEvents->seen, std::vector<std::string>{"Porch ( ) / Unsupported device"});
    EXPECT_TRUE(otherWindow.isEventsSidebarShown());
    EXPECT_EQ(events->seen.size(), 1u);

    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) delete d;
    other->quit();
    app->quit();
}

TEST_F(ViewerStartup, AStopWhileTheServiceIsBeingBuiltStillEndsTheThread) {
    QVRecServiceThread thread;
    Ui::ServiceFolders folders;
    folders.databaseFolder = (root_ / "data").string();
    folders.logFolder = (root_ / "state").string();
    folders.resourceFolder = (root_ / "resources").string();
    Ui::ServiceOptions options;
    options.systemPickedPorts = true;
    bool told = false;
    QObject context;
    ASSERT_EQ(thread.start(
                  &context, [&] { told = true; }, folders, options),
              0);
    EXPECT_EQ(thread.start(
                  &context, [] {}, folders, options),
              -1)
        << "a second service";
    thread.stop();
    EXPECT_FALSE(thread.isThreadRunning());
    EXPECT_TRUE(thread.state() == QVRecServiceThread::State::Stopped ||
                thread.state() == QVRecServiceThread::State::Failed);
    EXPECT_EQ(thread.start(
                  &context, [] {}, folders, options),
              -1)
        << "a stopped thread starts again";
    EXPECT_TRUE(QTest::qWaitFor([&] { return told; }, 5000)) << "the hand-over never came";
}

// The program as run.sh starts it: empty home and XDG folders, ended by SIGTERM.
TEST_F(ViewerStartup, TheProgramStartsOnAnEmptyHomeAndEndsCleanlyOnSigterm) {
    QV_REQUIRE_PROGRAMS("curl");
    const fs::path program = fs::path(QV_BINARY_DIR) / "src/ui/app/program/qvviewer";
    ASSERT_TRUE(fs::exists(program));
    const fs::path home = root_ / "home";
    fs::create_directories(home);
    QVTest::Launch launch;
    launch.arguments = {program.string()};
    launch.err = QVTest::ChildOutput::file((root_ / "stderr.txt").string());
    launch.environment = {{"HOME", home.string()},
                          {"XDG_DATA_HOME", (home / ".local/share").string()},
                          {"XDG_CONFIG_HOME", (home / ".config").string()},
                          {"XDG_STATE_HOME", (home / ".local/state").string()},
                          {"XDG_CACHE_HOME", (home / ".cache").string()},
                          {"QT_QPA_PLATFORM", "xcb"}};
    QVTest::ChildProcess viewer(launch);
    ASSERT_GT(viewer.pid(), 0);

    // The recorder keeps its token in its configuration (mode 0600).
    const fs::path config = home / ".local/share/Trevalo/qv_storage/qvnvr.config";
    const fs::path settings = home / ".config/Trevalo/viewer.conf";
    const std::regex tokenPattern("([0-9]+_[A-Za-z0-9]{30})");
    std::string token;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::smatch match;
            const std::string text = readFileText(config);
            if (std::regex_search(text, match, tokenPattern)) token = match[1].str();
            return !token.empty() && savedManagerText(settings).find("\"local\"") != std::string::npos;
        },
        kViewerStartupStartWaitMs))
        << readFileText(root_ / "stderr.txt") << "\nthe viewer's threads:\n"
        << QVTest::threadStacks(viewer.pid());
    const int port = Ui::LocalRecorder::portFromToken(token);
    EXPECT_EQ(curlStatus(port, "/qvnvr/system/system", token), 200);
    EXPECT_EQ(curlStatus(port, "/qvnvr/system/system", ""), 401);

    // As qvrecorder: the address on stderr and the token in its file (0600).
    const fs::path tokenFile = home / ".local/share/Trevalo/local_access_token";
    const std::string shown = "qvviewer: recorder on http://127.0.0.1:" + std::to_string(port) +
                              "/, local access token in " + tokenFile.string();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return readFileText(root_ / "stderr.txt").find(shown) != std::string::npos; },
                        kViewerStartupStartWaitMs))
        << readFileText(root_ / "stderr.txt");
    EXPECT_EQ(readFileText(tokenFile), token);
    EXPECT_EQ(fs::status(tokenFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(::kill(viewer.pid(), SIGTERM), 0);
    EXPECT_EQ(viewer.wait(std::chrono::seconds(60)), 0) << readFileText(root_ / "stderr.txt");
    const std::string err = readFileText(root_ / "stderr.txt");
    EXPECT_NE(err.find("qvviewer: stopped"), std::string::npos) << err;
    EXPECT_EQ(err.find(token), std::string::npos) << "the token is on stderr";
    EXPECT_EQ((readFileText(settings) + savedManagerText(settings)).find(token), std::string::npos)
        << "the token is in the settings";
    EXPECT_EQ(allText(home / ".local/state").find(token), std::string::npos) << "the token is in the log";
    EXPECT_NE(curlStatus(port, "/qvnvr/system/system", token), 200) << "the recorder outlived the program";
}

}  // namespace
