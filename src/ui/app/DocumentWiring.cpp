#include "ui/app/DocumentWiring.h"

#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <memory>
#include <utility>

#include "QVLib/Util/Clock.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "ui/app/QVAboutWindow.h"
#include "ui/app/QVMacViewerApp.h"
#include "platform/core/Launcher.h"
#include "platform/core/Settings.h"
#include "platform/widgets/Sheets.h"
#include "platform/widgets/WindowPlacement.h"
#include "ui/camera/sheets/CameraSheetServices.h"
#include "ui/camera/sheets/QVRecCameraStatusSheet.h"
#include "ui/camera/sheets/QVRecEditCameraSheet.h"
#include "ui/settings/RecorderSheet.h"
#include "viewer/log/Logger.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/import/QVImportCamerasWizardSheet.h"
#include "ui/layouts/LayoutSheets.h"
#include "ui/layouts/QVLayoutEditView.h"
#include "ui/layouts/QVLayoutEditWindow.h"
#include "ui/merge/QVMergeFilesSheet.h"
#include "ui/monitor/QVMapMonitoringSheet.h"
#include "ui/pairing/QVCloudPairDeviceSheet.h"
#include "ui/usage/StorageUsage.h"
#include "ui/export/sheets/QVExportSheetController.h"
#include "ui/exportactions/ExportActionsSetup.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/storage/StorageSheets.h"
#include "ui/version/QVAdRecorder.h"
#include "ui/version/VersionCheck.h"
#include "ui/document/MyDocument.h"
#include "ui/events/QVEventsSideBarController.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/init/InitRequestFactory.h"
#include "viewer/manager/QVManager.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/support/AppInformation.h"

namespace Ui {

namespace {

// What every tile of the program is made with.
TileServices tileServices(QVMacViewerApp& app) {
    TileServices services;
    services.timers = app.timers();
    services.clock = app.context().clock;
    // A camera of no recorder streams through its own device API.
    services.openStream = [&app](const QVLib::AutoContainer& stream) -> InputStreamPtr {
        Bridge::VideoSourceContext context;
        context.loaders = app.loaders();
        context.timers = app.timers();
        if (!context.loaders) return nullptr;  // the application has quit
        context.timeParserForApi = [](const QVLib::IHttpApi* api) {
            return Viewer::QVInitRequestFactory().timeParserForApi(api);
        };
        return Bridge::QVUniversalVideoSource::streamWithCamera(context, stream);
    };
    // The tile's time button asks for the moment of recorded video to play.
    services.openTimePicker = [clock = app.context().clock](QWidget* window,
                                                            std::function<void(double, int)> done) {
        Storage::openRecTimePicker(window, clock->now().getCFAbsoluteTime(), std::move(done));
    };
    return services;
}

// Tiles whose owner is the viewer manager; their views join the window's
// grid when the display adds them (appendImageControl).
Viewer::QVDisplay::TileFactory tileFactory(QVMacViewerApp& app) {
    TileServices services = tileServices(app);
    std::weak_ptr<Viewer::QVManager> manager = app.manager();
    return [services = std::move(services), manager, &context = app.context()]() -> Viewer::TilePtr {
        const std::shared_ptr<Viewer::QVManager> owner = manager.lock();
        if (!owner) return nullptr;
        return std::make_shared<QVImageStreamControl>(owner.get(), context, services);
    };
}

// Through the platform's launcher, which logs a failure: the browser gets
// none of the viewer's descriptors.
void openInBrowser(const QUrl& url) {
    Platform::openUrl(url);
}

// The camera sheets the recorder settings open: the program's live tiles
// report to the sheet that shows them.
Camera::CameraSheetServices cameraSheetServices(QVMacViewerApp& app) {
    Camera::CameraSheetServices services;
    services.timers = app.timers();
    services.makeTile = [&app, tiles = tileServices(app)](Viewer::IQVImageControlCallback* owner) {
        return std::make_shared<QVImageStreamControl>(owner, app.context(), tiles);
    };
    services.openUrl = openInBrowser;
    services.log = app.context().log;
    services.clients = [&app] {
        return app.manager() ? app.manager()->clients() : std::vector<std::shared_ptr<Viewer::QVIClient>>{};
    };
    return services;
}

}  // namespace

void openRecorderSheet(QVMacViewerApp& app, QWidget* window, const std::shared_ptr<Viewer::QVIClient>& client,
                       bool addCameraOnLaunch, int editCameraId, int removeCameraId,
                       DocumentLaunchers::RecorderPage page, std::function<void(bool resetRequested)> ended) {
    const std::shared_ptr<Bridge::QVMIServer> server = Camera::serverOf(client);
    if (!client || !server || !app.timers()) return;
    const Camera::CameraSheetServices services = cameraSheetServices(app);
    Settings::CameraSheets sheets;
    sheets.editCamera = [client, services](QWidget* over, int cameraId, Settings::CameraSheets::Ended done) {
        if (Camera::QVRecEditCameraSheet::open(client, cameraId, services, over, done) == nullptr && done)
            done(0);
    };
    sheets.cameraStatus = [client, services](QWidget* over, int cameraId, bool adding,
                                             Settings::CameraSheets::StatusEnded done) {
        if (Camera::QVRecCameraStatusSheet::open(client, cameraId, adding, services, over, done) == nullptr &&
            done)
            done(0, cameraId);
    };
    sheets.openUrl = openInBrowser;
    Settings::QVRecorderSheet::Options options;
    options.addCameraOnLaunch = addCameraOnLaunch;
    options.editCameraId = editCameraId;
    options.removeCameraId = removeCameraId;
    options.firstPage = page == DocumentLaunchers::RecorderPage::Maps
                            ? Settings::QVRecorderSheet::Page::Maps
                            : Settings::QVRecorderSheet::Page::Cameras;
    options.appSite = QUrl(QString::fromStdString(app.context().appInformation().getAppUrl()));
    Settings::QVRecorderSheet* sheet = nullptr;
    try {
        sheet = new Settings::QVRecorderSheet(client.get(), server, app.context().log, *app.timers(), sheets,
                                              options, window);
    } catch (const std::logic_error& error) {
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "no recorder settings for this client",
                        error.what());
        return;
    }
    auto reset = std::make_shared<bool>(false);
    QObject::connect(sheet, &Settings::QVRecorderSheet::resetAllRequested, sheet, [reset] { *reset = true; });
    Platform::openSheet(sheet, [reset, ended = std::move(ended)](int) {
        if (ended) ended(*reset);
    });
}

void sendErrorReport(const Viewer::Logger& log, const QUrl& address,
                     std::function<void(const QString& error)> done) {
    std::optional<Viewer::SupportForm> form = log.postErrorReportRequest();
    if (!form) {
        done(QObject::tr("the report could not be made"));
        return;
    }
    // The report goes to the configured address only.
    form->request.setUrl(address);
    auto* network = new QNetworkAccessManager;
    QNetworkReply* reply = network->post(form->request, form->body);
    QObject::connect(reply, &QNetworkReply::finished, network, [network, reply, done = std::move(done)] {
        const QString error = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
        reply->deleteLater();
        network->deleteLater();
        done(error);
    });
}

// The daily version check: with a configured address, the report goes out
// and a reply with entries becomes the banner under the window's device
// tree, in place of an earlier one.
void checkForNewerVersion(QVMacViewerApp& app, QWidget* window) {
    auto* document = dynamic_cast<MyDocument*>(window);
    const std::shared_ptr<Viewer::QVManager> manager = app.manager();
    if (document == nullptr || !manager) return;
    Version::QVCheckForNewVersionControl::Options options;
    options.siteAddress = Version::configuredSiteAddress(app.settings());
    const Viewer::AppInformation info = app.context().appInformation();
    const Version::VersionReport report =
        Version::reportFor(*manager, info.getBundleIdentifier(), info.getBundleVersion());
    Version::QVCheckForNewVersionControl::check(
        options, report, document, [&app, document](const QVariantMap& reply) {
            auto* devices = dynamic_cast<QVDeviceTreeControl*>(document->deviceControl());
            QWidget* tree = devices ? devices->deviceTree().view() : nullptr;
            if (tree == nullptr || tree->parentWidget() == nullptr) return;
            const auto earlier =
                tree->parentWidget()->findChildren<Version::QVAdRecorder*>(Qt::FindDirectChildrenOnly);
            if (Version::QVAdRecorder::create(tree, reply, *app.timers(), openInBrowser) == nullptr) return;
            for (Version::QVAdRecorder* banner : earlier) banner->onClose();
        });
}

// A recorded-video window's pictures go to the document window's saved
// items, as a tile's do. One per window, which owns it.
class StorageWindowDelegate final : public QObject, public Storage::QVCamStorageWindowControlDelegate {
  public:
    explicit StorageWindowDelegate(QWidget* document) : document_(document) {}
    void camStorageControlSaveSnapshot(Storage::QVCamStorageWindowControl&,
                                       const QVLib::AutoVideoSample& sample,
                                       QVLib::Container* camera) override {
        if (auto* document = dynamic_cast<MyDocument*>(document_.data()); document != nullptr && sample)
            document->saveImage(sample.get(), camera);
    }

  private:
    QPointer<QWidget> document_;
};

// The camera's recorded-video window over the document window: two minutes
// up to now; its Export item opens the export sheet, whose movie joins the
// camera's saved movies, and its Actions item the export actions.
void showCameraStorage(QVMacViewerApp& app, QWidget* document,
                       const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* camera) {
    if (!app.timers() || camera == nullptr) return;
    Storage::StorageWindowServices services;
    services.timers = app.timers();
    services.makeTile = [&app, tiles = tileServices(app)](Viewer::IQVImageControlCallback* owner) {
        return std::make_shared<QVImageStreamControl>(owner, app.context(), tiles);
    };
    auto* delegate = new StorageWindowDelegate(document);
    const double now = app.context().clock->now().getCFAbsoluteTime();
    constexpr double kSpan = Storage::QVCamStorageWindowControl::kSearchPlaySeconds;
    auto* window =
        Storage::openCamStorageWindow(client, camera, delegate, std::move(services), now - kSpan, kSpan);
    if (window == nullptr) {
        delete delegate;
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "no recorded video to show for the camera",
                        camera->getParam(QVLib::ParamName::Name, true));
        return;
    }
    delegate->setParent(window);
    Platform::showInFrontOf(window, document);
    QPointer<QWidget> owner(document);
    window->setExportAction([&app, owner](Storage::QVCamStorageWindowControl& from) {
        auto streaming = std::dynamic_pointer_cast<Viewer::IQVStreamingClient>(from.client());
        if (!streaming) return;
        Export::QVExportSheetController::Services sheet;
        sheet.moviesFolder = app.context().folders.movies;
        sheet.background = app.context().background;
        QVLib::Container* exported = from.camera();
        const auto played =
            Bridge::RecordedSpan::ofReferenceSeconds(from.playbackStartTime(), from.playbackDuration());
        auto* opened =
            Export::openExportSheet(&from, std::move(streaming), exported, played, std::move(sheet));
        if (opened == nullptr) return;
        QPointer<Storage::QVCamStorageWindowControl> source(&from);
        opened->completed = [owner, source](const Viewer::SavedClip& movie) {
            auto* document = dynamic_cast<MyDocument*>(owner.data());
            if (document != nullptr && source) document->saveMovie(movie, source->camera());
        };
    });
    window->setActionsAction([&app](Storage::QVCamStorageWindowControl& from) {
        if (ExportActions::ExportActions* actions = app.exportActions())
            actions->openSheet(from.camera(), from.client());
    });
}

DocumentLaunchers makeDocumentLaunchers(QVMacViewerApp& app) {
    DocumentLaunchers launchers;
    launchers.timers = app.timers();
    launchers.recorderSheet = [&app](QWidget* window, const std::shared_ptr<Viewer::QVIClient>& client,
                                     bool add, int editId, int removeId, DocumentLaunchers::RecorderPage page,
                                     std::function<void(bool)> ended) {
        openRecorderSheet(app, window, client, add, editId, removeId, page, std::move(ended));
    };
    launchers.siteUrl = QString::fromStdString(app.context().appInformation().getAppUrl());
    launchers.openUrl = openInBrowser;
    launchers.errorReportAddress = [&app] {
        return QUrl(app.settings().value(kErrorReportAddressKey).toString().trimmed());
    };
    launchers.sendErrorReport = [log = app.context().log](const QUrl& address,
                                                          std::function<void(const QString&)> done) {
        sendErrorReport(*log, address, std::move(done));
    };
    launchers.resetAll = [&app] { app.resetAll(); };

    launchers.layoutEditor = [](QWidget* window, std::function<void(std::optional<QVLib::Layout>)> ended) {
        auto* editor = new Layouts::QVLayoutEditWindow(window);
        Platform::openSheet(editor, [editor, ended = std::move(ended)](int result) {
            if (result == Layouts::QVLayoutEditWindow::kAdd) {
                ended(editor->view()->layout());
            } else {
                ended(std::nullopt);
            }
        });
    };
    launchers.layoutList = [](QWidget* window, const std::shared_ptr<Viewer::QVDisplay>& display,
                              std::function<void()> ended) {
        // The sheet holds the display until it ends.
        Layouts::openLayoutList(window, *display, [display, ended = std::move(ended)] { ended(); });
    };
    launchers.mapMonitoring = [&app](const std::shared_ptr<Viewer::QVIClient>& client,
                                     QVLib::Container* map) {
        Monitor::openMapMonitoringWindow(client, map, app.manager(), *app.timers());
    };
    launchers.pairDevice = [&app](QWidget* window, const std::shared_ptr<Viewer::QVIClient>& localClient) {
        Pairing::openPairDeviceSheet(window, localClient, app.context().log);
    };
    launchers.mergeFiles = [&app] {
        auto* sheet = new Merge::QVMergeFilesSheet(app.context().folders.movies, app.context().clock,
                                                   app.context().background);
        Platform::showInFrontOf(sheet);
    };
    launchers.storageWindow = [&app]() -> QWidget* {
        // The disk of the embedded recorder's storage folder, with the
        // movies it has recorded there.
        return new Usage::QVStorageWindowControl(QString::fromStdString(app.recorderStorageFolder()),
                                                 Usage::totalMovieBytes, app.context().background);
    };
    launchers.checkForNewerVersion = [&app](QWidget* window) { checkForNewerVersion(app, window); };
    launchers.importWizard = [&app] {
        Viewer::QVMHClient* local = app.localClient();
        if (local == nullptr || local->server() == nullptr) return;
        // The local client outlives the wizard's requests: the wizard ends
        // with the window, the client with the application.
        std::shared_ptr<Bridge::QVMIServer> server(local->server(), [](Bridge::QVMIServer*) {});
        Import::QVImportCamerasWizardSheet::Options options;
        options.background = app.context().background;
        auto* wizard = new Import::QVImportCamerasWizardSheet(
            server, Import::QVImportCamerasWizardSheet::sourceServers(app.loaders()), app.drivers(),
            *app.timers(), options);
        Platform::showInFrontOf(wizard);
    };
    return launchers;
}

DocumentParts makeDocumentParts(QVMacViewerApp& app, std::function<void()> closed) {
    DocumentParts parts;
    parts.settings = &app.settings();
    parts.manager = app.manager();
    parts.model = app.documentModel();
    parts.closed = std::move(closed);
    parts.connectToLocalNvr = [&app] { app.connectToLocalNvr(); };
    parts.moviesPath = app.context().folders.movies;
    parts.picturesPath = app.context().folders.pictures;
    parts.context = &app.context();
    parts.clock = app.context().clock;
    parts.makeTile = tileFactory(app);
    parts.makeEventsSidebar = [&app](QVPlaybackLauncherProtocol& launcher) -> QWidget* {
        auto* sidebar = new QVEventsSideBarController(&launcher, *app.timers());
        if (app.manager()) app.manager()->addEventListener(sidebar->eventListener());
        return sidebar;
    };
    parts.showCameraStorage = [&app](QWidget* window, const std::shared_ptr<Viewer::QVIClient>& client,
                                     QVLib::Container* camera) {
        showCameraStorage(app, window, client, camera);
    };
    parts.deviceControl = std::make_unique<QVDeviceTreeControl>(&app.drivers());
    parts.savedFileFolders = {app.context().folders.pictures, app.context().folders.movies};
    parts.launchers = makeDocumentLaunchers(app);
    return parts;
}

void showRecorderStatus(QVMacViewerApp& app, MyDocument& window) {
    const auto show = [&app, &window] { window.setRecorderStatus(app.statusText()); };
    QObject::connect(&app, &QVMacViewerApp::localRecorderChanged, &window, show);
    show();
}

void addAboutItem(QVMacViewerApp& app, MyDocument& window) {
    QMenu* help = nullptr;
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() != nullptr && action->text() == QStringLiteral("Help")) help = action->menu();
    if (help == nullptr) help = window.menuBar()->addMenu(QStringLiteral("Help"));
    QAction* about = help->addAction(
        QObject::tr("About %1").arg(QString::fromStdString(app.context().appInformation().getBundleName())));
    about->setObjectName("menuAbout");
    QObject::connect(about, &QAction::triggered, &window, [&app, &window] {
        auto* dialog = new QVAboutWindow(app, &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    });
}

}  // namespace Ui
