#include "ui/document/DocumentTabsController.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "platform/core/Settings.h"
#include "platform/widgets/Sheets.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/manager/QVManager.h"

namespace Ui {

namespace {

QString noCamerasText() {
    return QStringLiteral(
        "No cameras yet. To add one, click \"+\" below the camera list on the left, or choose "
        "Cameras > Add > Camera...");
}

}  // namespace

DocumentTabsController::DocumentTabsController(std::shared_ptr<Viewer::QVManager> manager,
                                               Viewer::QVDisplay::TileFactory makeTile, int leastWidth,
                                               const Viewer::ViewerSettings* viewerSettings)
    : manager_(std::move(manager)), makeTile_(std::move(makeTile)), viewerSettings_(viewerSettings) {
    centralView_ = new QWidget;
    centralView_->setObjectName("centralView");
    centralView_->setMinimumWidth(leastWidth);
    auto* column = new QVBoxLayout(centralView_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabsView_ = new QVTabsView(centralView_);
    tabsView_->setObjectName("tabsView");
    tabsView_->setFixedHeight(kTabStripHeight);
    tabsView_->setDelegate(this);
    gridView_ = new QWidget(centralView_);
    gridView_->setObjectName("gridView");
    gridView_->setAutoFillBackground(true);
    QPalette dark = gridView_->palette();
    dark.setColor(QPalette::Window, QColor(24, 24, 24));
    gridView_->setPalette(dark);
    gridView_->setMouseTracking(true);
    noCamerasHint_ = new QLabel(noCamerasText(), centralView_);
    noCamerasHint_->setObjectName("noCamerasHint");
    noCamerasHint_->setTextFormat(Qt::PlainText);
    noCamerasHint_->setAlignment(Qt::AlignCenter);
    noCamerasHint_->setWordWrap(true);
    noCamerasHint_->setMargin(8);
    noCamerasHint_->hide();
    column->addWidget(tabsView_);
    column->addWidget(noCamerasHint_);
    column->addWidget(gridView_, 1);
}

DocumentTabsController::~DocumentTabsController() {
    if (tabsView_) tabsView_->setDelegate(nullptr);
    if (gridView_) gridView_->removeEventFilter(this);
    if (manager_ && display_ && manager_->display() == display_) manager_->setDisplay(nullptr);
}

void DocumentTabsController::start(Platform::Settings* settings) {
    // The display of tiles: restored with the tab strip from the saved model.
    display_ = std::make_shared<Viewer::QVDisplay>(this, manager_.get(), makeTile_, viewerSettings_);
    if (manager_) manager_->setDisplay(display_);
    if (settings) QVDocumentSettings::loadTabs(*settings, *this, *this);
    display_->updateLayout();
    gridView_->installEventFilter(this);
    // The saved active tab shows what it holds: the start page or its screen.
    const int active = tabsView_->activeCellIndex();
    if (active < static_cast<int>(tabsView_->items().size()) - 1) showCell(active);
    updateCameraHint();
}

void DocumentTabsController::stopWatchingGrid() {
    if (gridView_) gridView_->removeEventFilter(this);
}

bool DocumentTabsController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == gridView_ && event->type() == QEvent::Resize && display_) display_->updateLayout();
    return QObject::eventFilter(watched, event);
}

// --- Grid delegate ---

bool DocumentTabsController::isLandscape() {
    return false;
}

void DocumentTabsController::appendImageControl(const Viewer::TilePtr& tile) {
    auto* control = dynamic_cast<QVImageStreamControl*>(tile.get());
    if (!control || !control->view() || !gridView_) return;
    // Moving a view to another parent hides it; the display shows the tiles
    // it lays out.
    if (control->view()->parentWidget() == gridView_) return;
    const bool hidden = control->view()->isHidden();
    control->view()->setParent(gridView_);
    control->view()->setHidden(hidden);
}

Viewer::GridRect DocumentTabsController::clientArea() {
    if (!gridView_) return {};
    return {0, 0, static_cast<double>(gridView_->width()), static_cast<double>(gridView_->height())};
}

// --- Tabs and screens ---

void DocumentTabsController::tabsViewOnTabSelected(QVTabsView& /*strip*/, int /*index*/) {
    // Any cell leaves the recorder's settings page.
    if (isShowingNgSettings_) {
        isShowingNgSettings_ = false;
        loadWebView(QString());
    }
    const int active = tabsView_->activeCellIndex();
    if (tabsView_->items().size() == active + 1) {
        openAddTabSheet();
        return;
    }
    showCell(active);
}

void DocumentTabsController::openAddTabSheet() {
    if (addTabSheet_) return;  // one sheet at a time; a second click on "+" waits for it
    QWidget* window = centralView_ ? centralView_->window() : nullptr;
    auto* sheet = new QVAddTabSheet(window);
    sheet->setObjectName("addTabSheet");
    const QString proposed = QVAddTabSheet::nextTabName(tabsView_->items());
    sheet->setName(proposed);
    addTabSheet_ = sheet;
    Platform::openSheet(sheet, [self = QPointer<DocumentTabsController>(this), sheet = QPointer(sheet),
                                proposed](int result) {
        if (!self || !self->tabsView_) return;
        if (result == QVAddTabSheet::kAdd) {
            // A name the user emptied takes the proposed one: a tab always
            // has a title to click.
            const QString name = sheet ? sheet->name().trimmed() : QString();
            self->tabsView_->addItem(name.isEmpty() ? proposed : name);
        } else {
            self->tabsView_->setActiveCellIndex(0);
        }
        self->addTabSheet_ = nullptr;
        self->tabsViewOnTabSelected(*self->tabsView_, self->tabsView_->activeCellIndex());
    });
}

void DocumentTabsController::showCell(int cell) {
    if (cell == 0) loadStartPage();
    if (webView_) webView_->setVisible(cell == 0);
    gridView_->setVisible(cell != 0);
    if (display_) display_->setScreenIndex(cell == 0 ? display_->screenCount() - 1 : cell - 1);
    updateCameraHint();
}

QString DocumentTabsController::startPageText(bool hasCameras) {
    if (!hasCameras)
        return noCamerasText() +
               QStringLiteral(
                   "\n\nOnce added, a camera is listed on the left: drag it onto a tile of a tab "
                   "to watch it.\n\n\"+\" beside the tabs adds a tab.");
    return QStringLiteral(
        "Each tab after \"Start\" holds a grid of cameras: drag a camera from the list on the left "
        "onto a tile, or choose View in the Cameras menu.\n\n\"+\" beside the tabs adds a tab; "
        "\"+\" below the camera list adds a camera.");
}

bool DocumentTabsController::hasCameras() const {
    if (!manager_) return false;
    std::vector<const QVLib::Container*> pending;
    if (const QVLib::Container* root = manager_->container()) pending.push_back(root);
    while (!pending.empty()) {
        const QVLib::Container* c = pending.back();
        pending.pop_back();
        if (c->getParamInt(QVLib::ParamName::IsCamera, false) != 0) return true;
        for (const QVLib::Container* child : c->getChildren()) pending.push_back(child);
    }
    return false;
}

QLabel* DocumentTabsController::noCamerasHint() const {
    return noCamerasHint_;
}

void DocumentTabsController::updateCameraHint() {
    const bool cameras = hasCameras();
    // Over the grid only: the start page says it itself.
    if (noCamerasHint_)
        noCamerasHint_->setVisible(!cameras && gridView_ && gridView_->isVisibleTo(centralView_));
    const bool startShown = webView_ && webView_->isVisibleTo(centralView_) && !isShowingNgSettings_ &&
                            tabsView_ && tabsView_->activeCellIndex() == 0;
    if (startShown) webView_->setText(startPageText(cameras));
}

void DocumentTabsController::loadStartPage() {
    loadWebView(QString());
    webView_->setText(startPageText(hasCameras()));
}

void DocumentTabsController::tabsViewOnTabClosed(QVTabsView& /*strip*/, int /*index*/) {
    const int closed = tabsView_->closeTabIndex();
    const int active = tabsView_->activeCellIndex();
    if (closed <= 0 || closed >= static_cast<int>(tabsView_->items().size()) - 1) return;
    tabsView_->closeTab(closed);
    if (display_) display_->removeScreenAtIndex(static_cast<unsigned>(closed - 1));
    if (closed == active) tabsViewOnTabSelected(*tabsView_, -1);
}

void DocumentTabsController::loadDisplay(const QVariantMap& display) {
    display_->loadFromDict(display);
}

int DocumentTabsController::screenIndex() const {
    return display_->screenIndex();
}

void DocumentTabsController::setScreenIndex(int index) {
    display_->setScreenIndex(index);
}

// --- Putting a camera on the grid ---

void DocumentTabsController::addTabAndShow() {
    tabsView_->addItem(QVAddTabSheet::nextTabName(tabsView_->items()));
    tabsView_->setActiveCellIndex(static_cast<int>(tabsView_->items().size()) - 2);
    tabsViewOnTabSelected(*tabsView_, tabsView_->activeCellIndex());
}

void DocumentTabsController::placeCamera(QVLib::Container* camera,
                                         const std::shared_ptr<Viewer::QVIClient>& client,
                                         PlacedCallback placed) {
    if (!display_ || !camera) {
        if (placed) placed(nullptr);
        return;
    }
    // The start page shows no grid: a camera put there would land on a
    // screen that no tab shows.
    if (tabsView_->activeCellIndex() == 0 || isShowingNgSettings_) {
        tabsView_->setActiveCellIndex(1);
        tabsViewOnTabSelected(*tabsView_, 1);
    }
    if (display_->hasFreeTile()) {
        const Viewer::TilePtr tile = display_->addCamera(camera, client);
        if (placed) placed(tile);
        return;
    }
    const bool canAddTab = tabsView_->items().size() < TabStripGeometry::kMaxCells;
    // One question at a time per recorder (or camera client) and kind: a
    // recorder that lists thousands of new cameras asks about the first,
    // and the others wait for the user to place them.
    const OpenAlert alert{client.get(), canAddTab ? AlertKind::NewTab : AlertKind::StripFull};
    if (!openAlerts_.insert(alert).second) {
        if (placed) placed(nullptr);
        return;
    }
    const QString name = QString::fromStdString(camera->getParam(QVLib::ParamName::Name, true));
    const QString text =
        canAddTab ? QString("\"%1\" can open on a new tab. Every tile of this tab shows a camera.").arg(name)
                  : QString(
                        "\"%1\" cannot be shown: every tile of this tab shows a camera and the tab strip "
                        "is full. Close a tab or clear a tile first.")
                        .arg(name);
    const QStringList buttons = canAddTab ? QStringList{kNewTabButton, "Cancel"} : QStringList{"OK"};
    QWidget* window = centralView_ ? centralView_->window() : nullptr;
    QMessageBox* box = Platform::showAlert(
        window, kGridFullTitle, text, buttons,
        [self = QPointer<DocumentTabsController>(this), held = QVLib::AutoContainer(camera), client,
         placed = std::move(placed), canAddTab, alert](int chosen) {
            if (self) self->openAlerts_.erase(alert);
            Viewer::TilePtr tile;
            if (self && canAddTab && chosen == 0 && held.get()) {
                self->addTabAndShow();
                tile = self->display_->addCamera(held.get(), client);
            }
            if (placed) placed(tile);
        });
    // The name comes from a device or a recorder: shown as written.
    if (box) box->setTextFormat(Qt::PlainText);
}

// --- The recorder's settings page ---

QWidget* DocumentTabsController::webView() const {
    return webView_;
}

void DocumentTabsController::loadWebView(const QString& url) {
    webViewUrl_ = url;
    if (!webView_) {
        // No web engine in this build: the page's address stands in for it.
        webView_ = new QLabel(centralView_);
        webView_->setObjectName("webView");
        webView_->setTextFormat(Qt::PlainText);
        webView_->setAlignment(Qt::AlignCenter);
        webView_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        webView_->hide();
        if (auto* column = qobject_cast<QVBoxLayout*>(centralView_->layout())) column->addWidget(webView_, 1);
    }
    webView_->setWordWrap(true);
    webView_->setText(url.isEmpty() ? QString() : QString("The recorder's settings page: %1").arg(url));
}

void DocumentTabsController::toggleSettingsPage(const QString& url) {
    isShowingNgSettings_ = !isShowingNgSettings_;
    if (isShowingNgSettings_) {
        loadWebView(url);
        webView_->show();
        gridView_->hide();
        if (display_) display_->setScreenIndex(display_->screenCount() - 1);
        return;
    }
    const int active = tabsView_->activeCellIndex();
    if (active != 0) {
        loadWebView(QString());
        webView_->hide();
        gridView_->show();
        if (display_) display_->setScreenIndex(active - 1);
    } else {
        loadStartPage();
    }
    updateCameraHint();
}

}  // namespace Ui
