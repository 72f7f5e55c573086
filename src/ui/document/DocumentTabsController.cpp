#include "ui/document/DocumentTabsController.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

#include "platform/core/Settings.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/manager/QVManager.h"

namespace Ui {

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
    column->addWidget(tabsView_);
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
    // The tab actions come with the document's menus and launchers.
}

void DocumentTabsController::tabsViewOnTabClosed(QVTabsView& /*strip*/, int /*index*/) {}

void DocumentTabsController::loadDisplay(const QVariantMap& display) {
    display_->loadFromDict(display);
}

int DocumentTabsController::screenIndex() const {
    return display_->screenIndex();
}

void DocumentTabsController::setScreenIndex(int index) {
    display_->setScreenIndex(index);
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
        // The start page comes with the document's launchers.
        loadWebView(QString());
    }
}

}  // namespace Ui
