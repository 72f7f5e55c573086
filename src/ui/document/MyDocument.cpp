#include "ui/document/MyDocument.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/Settings.h"
#include "platform/widgets/Sheets.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "viewer/context/ViewerContext.h"
#include "ui/theme/Theme.h"
#include "viewer/manager/QVManager.h"
#include "viewer/support/AppInformation.h"

namespace Ui {

namespace {

using DocumentRules::Action;
using DocumentRules::Mode;
using DocumentRules::Pane;

constexpr int kLeastPaneWidth = 20;

QWidget* placeholderSidebar(const QString& title, const char* name) {
    auto* label = new QLabel(title);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

std::optional<int> savedInt(const Platform::Settings& settings, const char* key) {
    if (!settings.contains(key)) return std::nullopt;
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    if (!ok) {
        QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__,
                          "a saved window key is not a number; using the default", key);
        return std::nullopt;
    }
    return value;
}

// "x y width height"; nothing for any other text.
std::optional<QRect> parseFrame(const QString& text) {
    const QStringList parts = text.split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

void DocumentSplitter::resizeEvent(QResizeEvent* event) {
    const QList<int> oldSizes = sizes();
    QSplitter::resizeEvent(event);
    if (onResized) onResized(oldSizes);
}

MyDocument::MyDocument(DocumentParts parts, QWidget* parent) : QMainWindow(parent), parts_(std::move(parts)) {
    if (!parts_.clock && parts_.context != nullptr) parts_.clock = parts_.context->clock;
    if (!parts_.log && parts_.context != nullptr) parts_.log = parts_.context->log;
    setObjectName("MyDocument");
    if (parts_.context != nullptr)
        setWindowTitle(QString::fromStdString(parts_.context->appInformation().getBundleName()));
    savedItems_ = std::make_unique<DocumentSavedItemsController>(*this, parts_);
    tabs_ = std::make_unique<DocumentTabsController>(parts_.manager, parts_.makeTile, kLeastPaneWidth,
                                                     parts_.context ? &parts_.context->settings : nullptr);
    playback_ = std::make_unique<DocumentPlaybackController>(*this, parts_.manager, *tabs_);
    menus_ = std::make_unique<DocumentMenusController>(*this, parts_.launchers, parts_.manager, *tabs_,
                                                       [this] { setManagerToDeviceControl(); });
    // The cameras sidebar's settings actions open the recorder sheet through
    // the menus unless the program gave them their own.
    if (!parts_.showRecorderSheet && parts_.launchers.recorderSheet)
        parts_.showRecorderSheet = [this](const std::shared_ptr<Viewer::QVIClient>& client, bool add,
                                          const std::string& editCameraId,
                                          const std::string& removeCameraId) {
            const auto id = [](const std::string& text) {
                bool ok = false;
                const int value = QString::fromStdString(text).toInt(&ok);
                return ok ? value : 0;
            };
            menus_->showRecorderSheet(client, add, id(editCameraId), id(removeCameraId));
        };
    if (!parts_.showCameraPreferences && parts_.launchers.recorderSheet)
        parts_.showCameraPreferences = [this](QVLib::Container* camera, bool openRecordingPage) {
            menus_->showCameraPreferencesSheetForCamera(camera, openRecordingPage);
        };
    devices_ = std::make_unique<DocumentDevicesController>(*this, parts_, *tabs_, *savedItems_);
    buildPanes();
    buildToolbar();
    buildMenus();
    // The window's size until the saved frame is applied.
    resize(DocumentRules::kDefaultWindowFrame.width, DocumentRules::kDefaultWindowFrame.height);

    tabs_->start(parts_.settings);
    menus_->buildLayoutMenu();
    menus_->buildMapsMenu();
    subscribeToManager();

    if (const auto color = QVMacTheme::currentTheme().windowColor()) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, *color);
        setPalette(palette);
    }
    QTimer::singleShot(kWindowSettingsDelayMs, this, [this] {
        if (!windowSettingsLoaded_) loadMacSettings();
    });
    devices_->start();
    validateActions();
}

MyDocument::~MyDocument() {
    unsubscribeFromManager();
    if (splitter_) splitter_->onResized = nullptr;
    // The controllers go next, the devices first: each lets go of what it
    // observes.
}

void MyDocument::buildPanes() {
    splitter_ = new DocumentSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("splitter");
    splitter_->setChildrenCollapsible(false);

    QVDeviceControl* deviceControl = devices_->deviceControl();
    camerasView_ = parts_.camerasSidebar                    ? parts_.camerasSidebar
                   : deviceControl && deviceControl->view() ? deviceControl->view()
                                                            : placeholderSidebar("Cameras", "camerasSidebar");
    if (!parts_.eventsSidebar && parts_.makeEventsSidebar)
        parts_.eventsSidebar = parts_.makeEventsSidebar(*playback_);
    eventsView_ = parts_.eventsSidebar ? parts_.eventsSidebar : placeholderSidebar("Events", "eventsSidebar");
    parts_.camerasSidebar = nullptr;
    parts_.eventsSidebar = nullptr;
    camerasView_->setMinimumWidth(kLeastPaneWidth);
    eventsView_->setMinimumWidth(kLeastPaneWidth);

    splitter_->addWidget(camerasView_);
    splitter_->addWidget(tabs_->centralView());
    splitter_->addWidget(eventsView_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    splitter_->setSizes(
        {DocumentRules::kDefaultCamerasWidth, 600, static_cast<int>(DocumentRules::kEventsSidebarWidth)});
    splitter_->onResized = [this](const QList<int>& oldSizes) { onSplitterResized(oldSizes); };
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (camerasShown_) camerasWidth_ = camerasView_->width();
    });
    setCentralWidget(splitter_);
}

void MyDocument::buildToolbar() {
    toolbar_ = addToolBar("Toolbar");
    toolbar_->setObjectName("toolbar");
    toolbar_->setMovable(false);

    auto* control = new QWidget;
    control->setObjectName("modeControl");
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    modeControl_ = new QButtonGroup(control);
    modeControl_->setExclusive(true);
    const char* titles[] = {"Live", "Recordings", "Settings"};
    for (int tag = 0; tag < 3; ++tag) {
        auto* button = new QToolButton(control);
        button->setText(titles[tag]);
        button->setCheckable(true);
        button->setChecked(tag == 0);
        modeControl_->addButton(button, tag);
        row->addWidget(button);
    }
    connect(modeControl_, &QButtonGroup::idClicked, this, [this](int tag) { modeSegClicked(tag); });
    toolbar_->addWidget(control);

    layoutMenu_ = new QMenu("Layout", this);
    tbItemLayout_ = new QAction("Layout", this);
    tbItemLayout_->setObjectName("tbItemLayout");
    tbItemLayout_->setMenu(layoutMenu_);
    tbItemAdd_ = new QAction("Add", this);
    tbItemAdd_->setObjectName("tbItemAdd");
    connect(tbItemAdd_, &QAction::triggered, this, [this] { devices_->onAddCamera(); });
    // Live mode shows the layout item.
    setToolbarItem(tbItemLayout_, true);
}

QAction* MyDocument::gate(QAction* item, std::function<bool()> available) {
    gates_.emplace_back(item, std::move(available));
    return item;
}

QAction* MyDocument::addValidated(QMenu* menu, const QString& title, Action action,
                                  std::function<void()> run) {
    QAction* item = menu->addAction(title);
    connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
    validated_.emplace_back(action, item);
    return item;
}

void MyDocument::buildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu("File");
    addValidated(file, "Connect to Recorder...", Action::ConnectToRecorder,
                 [this] { devices_->onConnectToRecorder(); });
    addValidated(file, "Import Cameras...", Action::ImportCameras,
                 [this] { menus_->onImportCameras([this] { devices_->onImportCameras(); }); });
    gate(addValidated(file, "Import from Recorder...", Action::ImportFromRecorder3,
                      [this] { menus_->onImportFromRecorder3(); }),
         [this] { return !menus_->launchers().siteUrl.isEmpty(); });
    file->addSeparator();
    addValidated(file, "Report Error", Action::EmailComments, [this] {
        menus_->onEmailComments();
    })->setObjectName("menuReportError");
    file->addSeparator();
    QAction* quit = file->addAction("Quit");
    connect(quit, &QAction::triggered, this, [this] { close(); });

    QMenu* cameras = bar->addMenu("Cameras");
    QMenu* add = cameras->addMenu("Add");
    add->addAction("Camera...", this, [this] { devices_->onAddCamera(); });
    addValidated(cameras, "Edit", Action::CameraEdit, [this] { devices_->onCameraEdit(); });
    addValidated(cameras, "Remove", Action::CameraRemove, [this] { devices_->onCameraRemove(); });
    addValidated(cameras, "Search", Action::CameraSearch, [this] { devices_->onCameraSearch(); });
    addValidated(cameras, "View", Action::CameraView, [this] { devices_->onCameraView(); });
    addValidated(cameras, "Export...", Action::CameraExport, [this] {
        devices_->onCameraExport();
    })->setObjectName("menuCameraExport");
    cameras->addSeparator();
    gate(addValidated(cameras, "Recorder Settings...", Action::Preferences,
                      [this] { menus_->onPreferences(); }),
         [this] { return menus_->canShowRecorderSheet(); })
        ->setObjectName("menuRecorderSettings");
    gate(addValidated(cameras, "Pair Device...", Action::PairDevice, [this] { menus_->onPairDevice(); }),
         [this] { return static_cast<bool>(menus_->launchers().pairDevice); });
    addValidated(cameras, "Remote Access...", Action::RemoteAccess, [this] { later("Remote access"); });

    bar->addMenu(layoutMenu_);
    mapsMenu_ = bar->addMenu("Maps");
    menus_->setLayoutMenu(layoutMenu_);
    menus_->setMapsMenu(mapsMenu_);
    // Both follow the display and the clients; built afresh as they open.
    connect(layoutMenu_, &QMenu::aboutToShow, this, [this] { menus_->buildLayoutMenu(); });
    connect(mapsMenu_, &QMenu::aboutToShow, this, [this] { menus_->buildMapsMenu(); });

    QMenu* view = bar->addMenu("View");
    menuToggleCameras_ = view->addAction(DocumentRules::camerasMenuTitle(true));
    menuToggleCameras_->setObjectName("menuToggleCameras");
    connect(menuToggleCameras_, &QAction::triggered, this, [this] { onToggleCamerasSidebar(); });
    menuToggleEvents_ = addValidated(view, DocumentRules::eventsMenuTitle(true), Action::ToggleEventsSidebar,
                                     [this] { onToggleEventsSidebar(); });
    menuToggleEvents_->setObjectName("menuToggleEvents");
    // The tiles' display switches; every open tile follows them at once.
    view->addSeparator();
    addValidated(view, "Tile Display...", Action::WindowPreferences, [this] {
        if (parts_.context != nullptr)
            Platform::openSheet(
                new QVPreferencesSheet(parts_.context->display, parts_.context->notifications, this), {});
    })->setObjectName("menuTileDisplay");
    // The storage window, shown and hidden by the same item.
    menuStorageInfo_ = gate(addValidated(view, DocumentMenusController::kShowStorageInfo, Action::StorageInfo,
                                         [this] { menus_->onStorageInfo(); }),
                            [this] { return static_cast<bool>(menus_->launchers().storageWindow); });
    menuStorageInfo_->setObjectName("menuStorageInfo");
    menus_->setStorageInfoItem(menuStorageInfo_);

    QMenu* tools = bar->addMenu("Tools");
    gate(addValidated(tools, "Merge Files...", Action::ToolsMergeFiles,
                      [this] { menus_->launchers().mergeFiles(); }),
         [this] { return static_cast<bool>(menus_->launchers().mergeFiles); });
    // The desktop's package manager uninstalls the program: no item for it.
    QMenu* help = bar->addMenu("Help");
    const auto hasSite = [this] { return !menus_->launchers().siteUrl.isEmpty(); };
    gate(addValidated(help, "Help", Action::HelpHelp, [this] { menus_->onHelpHelp(); }), hasSite);
    gate(addValidated(help, "Knowledge Base", Action::VisitKB, [this] { menus_->onHelpHelp(); }), hasSite);

    for (QMenu* menu : {file, cameras, view, tools, help})
        connect(menu, &QMenu::aboutToShow, this, [this] { validateActions(); });
}

void MyDocument::setRecorderStatus(const QString& text) {
    if (!recorderStatus_) {
        recorderStatus_ = new QLabel(this);
        recorderStatus_->setObjectName("recorderStatus");
        // The address and the user come from settings: shown as written.
        recorderStatus_->setTextFormat(Qt::PlainText);
        statusBar()->addPermanentWidget(recorderStatus_, 1);
    }
    recorderStatus_->setText(text);
}

QString MyDocument::recorderStatus() const {
    return recorderStatus_ ? recorderStatus_->text() : QString();
}

void MyDocument::later(const QString& what) {
    Platform::showAlert(this, what, kLaterText, {"OK"}, {});
}

QAction* MyDocument::actionFor(Action action) const {
    for (const auto& [entry, item] : validated_)
        if (entry == action) return item;
    return nullptr;
}

DocumentRules::ValidationState MyDocument::validationState() const {
    DocumentRules::ValidationState state;
    if (parts_.selectionRights) {
        const SelectionRights rights = parts_.selectionRights();
        state.canEdit = rights.canEdit;
        state.canRemove = rights.canRemove;
        state.canSearch = rights.canSearch;
        state.canView = rights.canView;
    } else if (QVDeviceControl* control = devices_->deviceControl()) {
        QVLib::Container* selected = control->selectedContainer();
        state.canEdit = control->canEditContainer(selected);
        state.canRemove = control->canRemoveContainer(selected);
        state.canSearch = control->canSearchContainer(selected);
        state.canView = control->canViewContainer(selected);
        state.canExport = control->canExportContainer(selected);
    }
    state.forceHideEvents = forceHideEvents_;
    if (parts_.manager) {
        state.clientCount = parts_.manager->clients().size();
        if (const QVLib::Container* root = parts_.manager->container())
            for (const QVLib::Container* child : root->getChildren())
                if (child->getParam(QVLib::ParamName::L, true) == "local") state.hasLocalClient = true;
    }
    return state;
}

void MyDocument::validateActions() {
    const DocumentRules::ValidationState state = validationState();
    for (const auto& [action, item] : validated_)
        item->setEnabled(DocumentRules::isActionEnabled(action, state));
    // An item whose window the program did not give stays off.
    for (const auto& [item, available] : gates_)
        if (item->isEnabled() && !available()) item->setEnabled(false);
}

// --- Persistence ---

void MyDocument::saveSettings() {
    if (!parts_.settings || menus_->isResetting()) return;
    QVDocumentSettings::saveSettings(*parts_.settings, parts_.model, tabs_->tabsView());
}

void MyDocument::loadMacSettings() {
    windowSettingsLoaded_ = true;
    if (!parts_.settings) return;
    Platform::Settings& settings = *parts_.settings;
    if (settings.contains(kWindowFrameKey)) {
        const std::optional<QRect> frame = parseFrame(settings.value(kWindowFrameKey).toString());
        if (!frame) {
            QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__,
                              "the saved window frame is damaged; keeping the frame", "");
        } else if (!isFullScreen()) {
            QTimer::singleShot(kApplyFrameDelayMs, this, [this, rect = *frame] { setGeometry(rect); });
        }
    } else {
        const DocumentRules::Frame frame = DocumentRules::kDefaultWindowFrame;
        setGeometry(frame.x, frame.y, frame.width, frame.height);
    }
    const int camerasWidth = DocumentRules::camerasSidebarWidth(savedInt(settings, kCamerasWidthKey));
    camerasWidth_ = camerasWidth;
    if (camerasShown_) {
        const int d = splitter_->handleWidth();
        const int events = eventsShown_ ? static_cast<int>(DocumentRules::kEventsSidebarWidth) : 0;
        const int central = splitter_->isVisible()
                                ? splitter_->width() - camerasWidth - events - (events ? 2 : 1) * d
                                : splitter_->sizes().value(1);
        splitter_->setSizes({camerasWidth, central, events});
    }
    if (DocumentRules::eventsHiddenBySaved(savedInt(settings, kEventsWidthKey))) hideEventsSidebar();
    saveImagePath_ = settings.value(kSaveImagePathKey).toString();
}

void MyDocument::saveMacSettings() {
    if (!parts_.settings || menus_->isResetting()) return;
    Platform::Settings& settings = *parts_.settings;
    const QRect frame = geometry();
    settings.setValue(
        kWindowFrameKey,
        QString("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
    // A hidden sidebar is saved at the width it had when it went.
    const bool laidOut = splitter_->isVisible();
    settings.setValue(kCamerasWidthKey, camerasShown_ && laidOut ? camerasView_->width() : camerasWidth_);
    settings.setValue(kEventsWidthKey,
                      DocumentRules::savedEventsWidth(
                          eventsShown_ && laidOut ? eventsView_->width() : hiddenEventsWidth_, eventsShown_));
    if (!saveImagePath_.isEmpty()) settings.setValue(kSaveImagePathKey, saveImagePath_);
    if (!settings.sync())
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, "the window settings could not be saved",
                        settings.fileName().toStdString());
}

void MyDocument::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || closed_) return;
    closed_ = true;
    tabs_->stopWatchingGrid();
    saveSettings();
    saveMacSettings();
    if (parts_.closed) parts_.closed();
}

// --- Sidebars ---

std::vector<Pane> MyDocument::subviews() const {
    std::vector<Pane> panes;
    if (!camerasView_->isHidden()) panes.push_back(Pane::Cameras);
    panes.push_back(Pane::Central);
    if (!eventsView_->isHidden()) panes.push_back(Pane::Events);
    return panes;
}

void MyDocument::arrange() {
    camerasView_->setHidden(!camerasShown_);
    eventsView_->setHidden(!eventsShown_);
}

void MyDocument::onToggleCamerasSidebar() {
    if (camerasShown_)
        hideCamerasSidebar();
    else
        showCamerasSidebar();
}

void MyDocument::onToggleEventsSidebar() {
    if (eventsShown_)
        hideEventsSidebar();
    else
        showEventsSidebar();
}

void MyDocument::hideCamerasSidebar() {
    if (!camerasShown_) {
        QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__, "expected cameras sidebar", "");
        return;
    }
    const double width = splitter_->width();
    const double events = eventsView_->width();
    // A hidden pane keeps no width in the splitter: it comes back at this one.
    camerasShown_ = false;
    arrange();
    if (eventsShown_) {
        // The splitter lays its panes out again once it sees the hidden one,
        // so the panes get their widths rather than the divider a position.
        const int d = splitter_->handleWidth();
        const int central = DocumentRules::dividerAfterHidingCameras(width, events, d);
        splitter_->setSizes({camerasWidth_, central, static_cast<int>(width) - central - d});
    }
    menuToggleCameras_->setText(DocumentRules::camerasMenuTitle(false));
}

void MyDocument::showCamerasSidebar() {
    if (camerasShown_) {
        QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__, "expected hidden cameras sidebar", "");
        return;
    }
    const double width = splitter_->width();
    const double events = eventsView_->width();
    const double cameras = camerasWidth_;
    camerasShown_ = true;
    arrange();
    if (eventsShown_) {
        const int d = splitter_->handleWidth();
        const int central = DocumentRules::dividerAfterShowingCameras(width, events, cameras, d);
        const int camerasWidth = static_cast<int>(cameras);
        splitter_->setSizes(
            {camerasWidth, central, static_cast<int>(width) - camerasWidth - central - 2 * d});
    }
    menuToggleCameras_->setText(DocumentRules::camerasMenuTitle(true));
}

void MyDocument::hideEventsSidebar() {
    if (!eventsShown_) return;
    // Before the window shows, the panes have no widths of their own yet.
    if (splitter_->isVisible()) hiddenEventsWidth_ = eventsView_->width();
    eventsShown_ = false;
    arrange();
    menuToggleEvents_->setText(DocumentRules::eventsMenuTitle(false));
}

void MyDocument::showEventsSidebar() {
    if (eventsShown_) {
        QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__, "expected hidden events sidebar", "");
        return;
    }
    eventsShown_ = true;
    arrange();
    menuToggleEvents_->setText(DocumentRules::eventsMenuTitle(true));
}

void MyDocument::onSplitterResized(const QList<int>& oldSizes) {
    const std::vector<Pane> panes = subviews();
    // The first shown pane keeps the width it had before the resize.
    // The cameras sidebar keeps the width the document gave it or the user
    // dragged it to; the central view as first pane had its old width.
    double first = camerasWidth_;
    if (!camerasShown_) first = oldSizes.value(1) > 0 ? oldSizes.value(1) : tabs_->centralView()->width();
    const DocumentRules::ResizeLayout layout =
        DocumentRules::layoutOnResize(splitter_->width(), splitter_->handleWidth(), first, panes.size());
    if (layout.hideEvents) hideEventsSidebar();
    forceHideEvents_ = layout.forceHideEvents;
    if (layout.placePanes)
        splitter_->setSizes({static_cast<int>(layout.first.width),
                             static_cast<int>(std::lround(layout.central.width)),
                             static_cast<int>(layout.events.width)});
    validateActions();
}

// --- Modes and toolbar ---

void MyDocument::modeSegClicked(int tag) {
    applyMode(DocumentRules::modeForSegmentTag(tag));
}

void MyDocument::onModeLive() {
    applyMode(Mode::Live);
}

void MyDocument::onModeRec() {
    applyMode(Mode::Recordings);
}

void MyDocument::onModeSettings() {
    applyMode(Mode::Settings);
}

void MyDocument::applyMode(Mode wanted) {
    const DocumentRules::ModeChange change = DocumentRules::switchMode(mode_, toolbarItems(), wanted);
    if (!change.changed) return;
    // Remove first, then add, so the new item lands at index 1.
    if (!change.items.add) setToolbarItem(tbItemAdd_, false);
    if (!change.items.layout) setToolbarItem(tbItemLayout_, false);
    if (change.items.add) setToolbarItem(tbItemAdd_, true);
    if (change.items.layout) setToolbarItem(tbItemLayout_, true);
    mode_ = change.mode;
    if (QAbstractButton* button = modeControl_->button(static_cast<int>(mode_))) button->setChecked(true);
}

DocumentRules::ToolbarItems MyDocument::toolbarItems() const {
    const QList<QAction*> shown = toolbar_->actions();
    return {shown.contains(tbItemAdd_), shown.contains(tbItemLayout_)};
}

void MyDocument::setToolbarItem(QAction* item, bool shown) {
    const QList<QAction*> actions = toolbar_->actions();
    if (shown == actions.contains(item)) return;
    if (!shown) {
        toolbar_->removeAction(item);
        return;
    }
    toolbar_->insertAction(actions.value(1, nullptr), item);
}

// --- The events sidebar ---

QVEventsSideBarController* MyDocument::eventsSideBarController() const {
    return dynamic_cast<QVEventsSideBarController*>(eventsView_);
}

// --- The controller ---

MyDocument* MyDocumentController::openUntitledDocument(const Factory& make) {
    if (document_) return nullptr;
    document_ = make();
    return document_.data();
}

}  // namespace Ui
