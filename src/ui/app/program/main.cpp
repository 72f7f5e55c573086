// qvviewer: the desktop viewer with its embedded recorder. The recorder
// service runs on a thread of its own with its data under
// $XDG_DATA_HOME/Trevalo, as qvrecorder keeps it, and its error log under
// $XDG_STATE_HOME/Trevalo; the viewer reaches it over HTTP on localhost with
// the local access token. Closing the window, SIGINT or SIGTERM quit once
// every open movie is written and the catalogue saved, and the clips,
// exports and merges in progress are written (within a bound). Holding Shift or
// Control at start shows the system preferences first. One viewer runs per
// data folder: a second start brings the running one's window forward and
// ends with status 0.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "app/service/ServiceSetup.h"
#include "bridge/wrappers/eventloaders/QVEventLoaders.h"
#include "platform/audio/QtAudioSink.h"
#include "platform/core/Console.h"
#include "platform/core/Launcher.h"
#include "platform/core/Settings.h"
#include "platform/secrets/BackgroundSecretStore.h"
#include "platform/secrets/SecretService.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/ProgramLog.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/QVSingleInstance.h"
#include "ui/app/QuitWait.h"
#include "ui/document/MyDocument.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/support/AppInformation.h"

namespace {

namespace ServiceSetup = QVLib::ServiceSetup;

// The schema of the saved recorder passwords in the desktop's keyring.
constexpr const char* kPasswordSchema = "net.qvision-systems.trevalo.RecorderPassword";

// SIGINT and SIGTERM reach the event loop through this pipe.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

bool watchSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What a recorder sends (camera names above all) may reach the console
    // through Qt's messages: their control characters are written visibly.
    Platform::installConsoleMessageHandler();
    QApplication application(argc, argv);
    QApplication::setOrganizationName(ServiceSetup::kApplicationName);
    QApplication::setApplicationName("viewer");
    // What the viewer knows of itself: its context's record, and the core's
    // record that the embedded recorder reads.
    const Viewer::BundleInfo bundle{ServiceSetup::kApplicationName, "1.0", "net.qvision-systems.trevalo",
                                    "https://www.qvision-systems.net", "support@qvision-systems.net"};
    Viewer::installAppInfo(bundle);
    const QVLib::AutoContainer appInfo = Viewer::buildAppInfo(bundle);

    // The viewer's shared things, handed down from here: one clock, its log,
    // and tiles that play camera audio on the system's default sound output.
    Viewer::ViewerContext context(QVLib::makeSystemClock());
    context.audioSinks = QVLib::Platform::qtAudioSinkFactory();
    context.thumbnails = std::make_shared<Bridge::QVEventThumbnailLoader>();
    context.appInfo = appInfo;

    const std::string logFolder = ServiceSetup::defaultLogFolder();
    std::string error;
    if (!ServiceSetup::makePrivateFolder(logFolder, error)) {
        std::fprintf(stderr, "qvviewer: %s\n", error.c_str());
        return 1;
    }
    // Every line to stderr and the error log, the newest kept for the error
    // report, which quotes the error log and goes to the support address.
    // The context's log is the process's: every log call, the embedded
    // recorder's and the core's included, ends in its sink.
    Ui::installProgramLog(*context.log, logFolder, context.appInformation());
    QVLib::setLogSink(context.log->sink());

    // One viewer per data folder: a second start brings the first one's
    // window forward and ends.
    const std::string dataFolder = ServiceSetup::defaultDataFolder();
    if (!ServiceSetup::makePrivateFolder(dataFolder, error)) {
        std::fprintf(stderr, "qvviewer: %s\n", error.c_str());
        return 1;
    }
    // Released before a reset starts the program afresh.
    std::optional<Ui::QVSingleInstance> instance(std::in_place, QString::fromStdString(dataFolder));
    switch (instance->start()) {
        case Ui::QVSingleInstance::Outcome::Primary:
            if (!instance->message().isEmpty())
                std::fprintf(stderr, "qvviewer: %s\n", instance->message().toLocal8Bit().constData());
            break;
        case Ui::QVSingleInstance::Outcome::ToldTheRunningViewer:
            std::fprintf(stderr, "qvviewer: %s\n", instance->message().toLocal8Bit().constData());
            return 0;
        case Ui::QVSingleInstance::Outcome::Failed:
            std::fprintf(stderr, "qvviewer: %s\n", instance->message().toLocal8Bit().constData());
            return 1;
    }

    if (!watchSignals()) {
        std::fprintf(stderr, "qvviewer: cannot watch the signals\n");
        return 1;
    }
    QSocketNotifier signalWatch(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalWatch, &QSocketNotifier::activated, &application, [] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // Not quit(): that asks every window to close first, and one that
        // refuses (or thousands of open alerts) would hold the signal back.
        // The window is closed and saved below, whatever is on screen.
        QCoreApplication::exit(0);
    });

    Ui::QVMacViewerApp::Paths paths;
    paths.service.databaseFolder = dataFolder;
    paths.service.videoFolder =
        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
    paths.service.logFolder = logFolder;
    paths.service.resourceFolder = ServiceSetup::resourceFolder(QV_BUILD_RESOURCE_DIR);
    paths.picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    paths.moviesFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);

    int status = 0;
    bool startAfresh = false;
    {
        std::unique_ptr<Platform::Settings> settings = Platform::Settings::openUserDefaults();
        // What a reset may delete: the recorder's data folder and the folder
        // of the viewer's settings file, both named after the application.
        paths.ownFolders = {dataFolder, QFileInfo(settings->fileName()).absolutePath().toStdString()};
        // Saved recorder passwords go to the desktop's keyring where it
        // offers one; otherwise they stay in the settings file (mode 0600).
        // The keyring is opened and called on a thread of its own: a Secret
        // Service that hangs never holds up the window.
        auto secrets = std::make_shared<Platform::BackgroundSecretStore>(
            [scope = settings->fileName()](QString& error) -> std::unique_ptr<Platform::SecretStore> {
                return Platform::openSecretService(kPasswordSchema, scope, error);
            });
        secrets->addOpenedHandler([scope = settings->fileName()](bool opened, const QString& error) {
            if (!opened)
                std::fprintf(stderr, "qvviewer: no secret store (%s); saved passwords stay in %s\n",
                             Platform::consoleText(error).constData(),
                             Platform::consoleText(scope).constData());
        });
        Ui::QVMacViewerApp app(context, paths, std::move(settings));
        // Where curl and other programs reach the embedded recorder, once.
        QObject::connect(&app, &Ui::QVMacViewerApp::recorderStarted, &app, [&app] {
            std::fprintf(stderr, "qvviewer: %s\n",
                         Platform::consoleText(app.recorderAddressText()).constData());
        });
        app.setSecretStore(std::move(secrets));
        QObject::connect(&app, &Ui::QVMacViewerApp::resetDone, &app, [&startAfresh] {
            startAfresh = true;
            QApplication::quit();
        });
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        app.initApp((held & (Qt::ShiftModifier | Qt::ControlModifier))
                        ? Ui::QVMacViewerApp::Preferences::Show
                        : Ui::QVMacViewerApp::Preferences::Apply);
        std::fprintf(stderr, "qvviewer: recorder data in %s\n", paths.service.databaseFolder.c_str());
        // One document window for the life of the process.
        Ui::MyDocumentController documents;
        std::unique_ptr<Ui::MyDocument> window;
        documents.openUntitledDocument([&] {
            window =
                std::make_unique<Ui::MyDocument>(Ui::makeDocumentParts(app, [] { QApplication::quit(); }));
            return window.get();
        });
        Ui::showRecorderStatus(app, *window);
        Ui::addAboutItem(app, *window);
        window->show();
        instance->setActivationHandler([&window] {
            window->showNormal();
            window->raise();
            window->activateWindow();
            std::fprintf(stderr, "qvviewer: another start brought this window forward\n");
        });
        status = QApplication::exec();
        // A signal ends the loop without closing the window: it saves here.
        window->close();
        app.quit();
        instance->setActivationHandler({});
    }
    // The window and its tiles are gone, their clips ended: what is still
    // being written (clips, exports, merges, pictures) ends before the
    // program does, within a bound.
    Ui::finishBackgroundWork(*context.background);
    if (startAfresh) {
        // The lock of the data folder goes first, so the new start is the
        // only viewer.
        instance.reset();
        // Through the launcher: the new viewer inherits no descriptor of this
        // one, so its recorder finds its ports free.
        if (Platform::startDetached(QCoreApplication::applicationFilePath(),
                                    QCoreApplication::arguments().mid(1)) < 0)
            std::fprintf(stderr, "qvviewer: settings reset; start the viewer again\n");
        else
            std::fprintf(stderr, "qvviewer: settings reset; starting afresh\n");
    }
    std::fprintf(stderr, "qvviewer: stopped\n");
    return status;
}
