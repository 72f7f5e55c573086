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

#include <functional>
#include <memory>
#include <set>
#include <utility>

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
class QVIClient;
}  // namespace Viewer

namespace QVLib {
class Container;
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

    // --- Putting a camera on the grid ---
    static constexpr const char* kGridFullTitle = "There is no free tile on this tab";
    static constexpr const char* kNewTabButton = "New Tab";
    // Puts the camera on the tab shown (the start page shows the first tab
    // first), on the first free tile as the grid's rule places it. With no
    // free tile, the grid would put the camera first and push its last
    // camera out of sight, so the user chooses instead: the camera opens on
    // a new tab, or nothing changes. `placed` gets the tile, or null when
    // nothing was placed; after a choice it comes later.
    using PlacedCallback = std::function<void(const Viewer::TilePtr& tile)>;
    void placeCamera(QVLib::Container* camera, const std::shared_ptr<Viewer::QVIClient>& client,
                     PlacedCallback placed);
    // Adds a tab with the next free name and shows it.
    void addTabAndShow();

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

    // QVTabsViewDelegate. Cell 0 is the start page, cells 1 to n the
    // display's screens 0 to n-1, the last cell ("+") asks for a new tab's
    // name and adds it (Cancel goes to the start page). The index is not
    // used: the strip's active cell is shown.
    void tabsViewOnTabSelected(QVTabsView& strip, int index) override;
    // Removes the closed tab and its screen; the selection moves with it.
    void tabsViewOnTabClosed(QVTabsView& strip, int index) override;
    // The add-tab sheet while it is open, else null.
    QVAddTabSheet* addTabSheet() const { return addTabSheet_; }
    // The start page's text: how to add a camera while there is none, else
    // how to show the cameras.
    static QString startPageText(bool hasCameras);
    // Whether any client of the manager lists a camera.
    bool hasCameras() const;
    // Follows the cameras: the hint above the grid shows while there is
    // none, and a start page on show is rewritten.
    void updateCameraHint();
    // The hint above the grid that says how to add a first camera.
    QLabel* noCamerasHint() const;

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
    // Shows the strip's cell: the start page for 0, else the cell's screen.
    void showCell(int cell);
    void loadStartPage();
    void openAddTabSheet();

    // The questions on screen about a camera that found no free tile: by
    // the client it came from and what is asked.
    enum class AlertKind { NewTab, StripFull };
    using OpenAlert = std::pair<const Viewer::QVIClient*, AlertKind>;
    std::set<OpenAlert> openAlerts_;

    std::shared_ptr<Viewer::QVManager> manager_;
    Viewer::QVDisplay::TileFactory makeTile_;
    const Viewer::ViewerSettings* viewerSettings_;
    std::shared_ptr<Viewer::QVDisplay> display_;
    // Children of the window once the splitter takes the central view.
    QPointer<QWidget> centralView_;
    QPointer<QVTabsView> tabsView_;
    QPointer<QWidget> gridView_;
    QPointer<QLabel> webView_;
    QPointer<QLabel> noCamerasHint_;
    QPointer<QVAddTabSheet> addTabSheet_;
    bool isShowingNgSettings_ = false;
    QString webViewUrl_;
};

}  // namespace Ui
