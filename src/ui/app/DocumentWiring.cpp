#include "ui/app/DocumentWiring.h"

#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <utility>

#include "QVLib/Util/Clock.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "ui/app/QVAboutWindow.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/events/QVEventsSideBarController.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/init/InitRequestFactory.h"
#include "viewer/manager/QVManager.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/support/AppInformation.h"

namespace Ui {

namespace {

// Tiles whose owner is the viewer manager; their views join the window's
// grid when the display adds them (appendImageControl).
Viewer::QVDisplay::TileFactory tileFactory(QVMacViewerApp& app) {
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
    std::weak_ptr<Viewer::QVManager> manager = app.manager();
    return [services = std::move(services), manager, &context = app.context()]() -> Viewer::TilePtr {
        const std::shared_ptr<Viewer::QVManager> owner = manager.lock();
        if (!owner) return nullptr;
        return std::make_shared<QVImageStreamControl>(owner.get(), context, services);
    };
}

}  // namespace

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
    parts.deviceControl = std::make_unique<QVDeviceTreeControl>();
    parts.savedFileFolders = {app.context().folders.pictures, app.context().folders.movies};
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
