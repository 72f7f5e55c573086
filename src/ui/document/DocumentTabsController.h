// The main window's tabs and screens: the central view (the tab strip over
// the grid of tiles), the display whose screens the tabs select, the grid
// the display lays its tiles out in, and the recorder's settings page that
// stands in for the grid while it shows.
//
// Threads: main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "ui/document/QVDocumentSettings.h"
#include "ui/tabs/QVTabsView.h"
#include "viewer/display/Display.h"

class QLabel;
class QWidget;

namespace Platform {
class Settings;
}

namespace Viewer {
class QVManager;
}

namespace Ui {

class DocumentTabsController : public QObject,
                               public Viewer::QVBaseGridDelegate,
                               public QVTabsViewDelegate,
                               public DocumentTabs,
                               public DocumentScreens {
  public:
    static constexpr int kTabStripHeight = 28;

    // Builds the central view; the display comes with start(). The viewer's
    // preferences (the defaults when null) outlive the controller.
    DocumentTabsController(std::shared_ptr<Viewer::QVManager> manager,
                           Viewer::QVDisplay::TileFactory makeTile, int leastWidth,
                           const Viewer::ViewerSettings* viewerSettings = nullptr);
    ~DocumentTabsController() override;

    // Makes the display, hands it to the manager, restores the tab strip and
    // the screens from the user defaults (none: the defaults) and lays out.
    void start(Platform::Settings* settings);
    // The window closed: grid resizes no longer lay the tiles out.
    void stopWatchingGrid();

    // The central view: the window's splitter takes it.
    QWidget* centralView() const { return centralView_; }
    QVTabsView* tabsView() const { return tabsView_; }
    QWidget* gridView() const { return gridView_; }
    std::shared_ptr<Viewer::QVDisplay> display() const { return display_; }

    // --- The recorder's settings page ---
    // Whether it shows, and the address it shows.
    bool isShowingNgSettings() const { return isShowingNgSettings_; }
    const QString& webViewUrl() const { return webViewUrl_; }
    QWidget* webView() const;
    // Shows the page at the address in place of the grid, or, when it
    // shows, the grid of the active tab again.
    void toggleSettingsPage(const QString& url);
    // The address the page shows (empty: none).
    void loadWebView(const QString& url);

    // QVBaseGridDelegate
    bool isLandscape() override;
    void appendImageControl(const Viewer::TilePtr& tile) override;
    Viewer::GridRect clientArea() override;

    // QVTabsViewDelegate: the tab actions come with the document's menus.
    void tabsViewOnTabSelected(QVTabsView& strip, int index) override;
    void tabsViewOnTabClosed(QVTabsView& strip, int index) override;

    // DocumentTabs
    Viewer::QVPersistentDict& dict() override { return *tabsView_; }
    int itemCount() const override { return static_cast<int>(tabsView_->items().size()); }
    void setActiveCell(int index) override { tabsView_->setActiveCellIndex(index); }
    // DocumentScreens
    void loadDisplay(const QVariantMap& display) override;
    int screenIndex() const override;
    void setScreenIndex(int index) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<Viewer::QVManager> manager_;
    Viewer::QVDisplay::TileFactory makeTile_;
    const Viewer::ViewerSettings* viewerSettings_;
    std::shared_ptr<Viewer::QVDisplay> display_;
    // Children of the window once the splitter takes the central view.
    QPointer<QWidget> centralView_;
    QPointer<QVTabsView> tabsView_;
    QPointer<QWidget> gridView_;
    QPointer<QLabel> webView_;
    bool isShowingNgSettings_ = false;
    QString webViewUrl_;
};

}  // namespace Ui
