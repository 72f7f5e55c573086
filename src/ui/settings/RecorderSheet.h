// The recorder settings sheet: one window with a page toolbar (cameras,
// schedules, e-mail, FTP, maps) whose pages are the settings panes, each
// talking to the recorder by itself. The sheet swaps the panes' views in
// and out of its content area and shows exactly one at a time.
//
// Opened for a camera to edit or remove, the sheet asks the cameras pane to
// do so 1.0 s after it came up (removal wins over editing); closing it
// earlier drops that request.
//
// The maintenance page resets all settings after a confirmation:
// it ends the sheet and emits resetAllRequested(); what a reset deletes is
// up to whoever listens.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QDialog>
#include <QUrl>
#include <QWidget>

#include "bridge/requests/QVMHServer.h"
#include "platform/core/Timers.h"
#include "ui/settings/AccountPanes.h"
#include "ui/settings/CamerasPane.h"
#include "ui/settings/MapsPane.h"

class QStackedLayout;
class QTabBar;
class QPushButton;

namespace Viewer {
class QVIClient;
}

namespace Viewer {
class Logger;
}

namespace Ui::Settings {

class QVRecSchedulesListControl;

// The reset page: a button that asks first.
class QVRecMaintenanceControl2 final : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kQuestion = "Are you sure you want to reset all settings?";
    static constexpr const char* kWarning = "All recorded video will be deleted, all cameras removed.";

    // `parentSheet` is the sheet the pane sits in; it is ended on a reset.
    explicit QVRecMaintenanceControl2(QDialog* parentSheet, QWidget* parent = nullptr);

    void onReset();
    QPushButton* resetButton() const { return resetButton_; }

  signals:
    // The user confirmed the reset; the sheet ends right after.
    void resetAll();

  private:
    QDialog* parentSheet_;
    QPushButton* resetButton_;
};

class QVRecorderSheet final : public QDialog {
    Q_OBJECT

  public:
    // The sheet's pages. The maintenance page has no toolbar segment.
    enum class Page { Cameras, Schedules, Email, Ftp, Maintenance, Maps };
    static constexpr std::chrono::milliseconds kPostInitDelay{1000};

    struct Options {
        bool addCameraOnLaunch = false;
        int editCameraId = 0;
        int removeCameraId = 0;
        // Opens the map edit sheet for the maps page (the map edit sheet
        // when none is given).
        MapEditor editMap;
        // The page shown first.
        Page firstPage = Page::Cameras;
        // The application's web site, whose articles the help buttons open.
        QUrl appSite;
    };

    // Builds the panes and shows the cameras page. `server` is the client's
    // recorder; throws std::logic_error("null in QVRecorderSheet") when it
    // has no Container with a device API.
    QVRecorderSheet(Viewer::QVIClient* client, std::shared_ptr<Bridge::QVMIServer> server,
                    std::shared_ptr<Viewer::Logger> log, Platform::ITimerService& timers, CameraSheets sheets,
                    Options options, QWidget* parent = nullptr);
    ~QVRecorderSheet() override;

    // Shows a page; a value outside Page is a programming error
    // (std::logic_error "invalid page").
    void setPage(Page page);
    Page page() const { return page_; }
    // The pane on show.
    QWidget* currentPane() const;
    // Cancels a pending camera action and ends the sheet with 0.
    void onClose();

    // The page of each toolbar segment, left to right.
    static const std::vector<Page>& segmentPages();

    QTabBar* toolbar() const { return toolbar_; }
    QPushButton* closeButton() const { return closeButton_; }
    QVRecCamerasListControl* camerasPane() const { return cameras_; }
    QVRecSchedulesListControl* schedulesPane() const { return schedules_; }
    QVEmailAccountControl* emailPane() const { return email_; }
    QVFtpAccountControl* ftpPane() const { return ftp_; }
    QVRecMapsListControl* mapsPane() const { return maps_; }
    QVRecMaintenanceControl2* maintenancePane() const { return maintenance_; }
    const std::shared_ptr<Bridge::QVMIServer>& server() const { return server_; }
    bool isPostInitPending() const { return postInit_.pending(); }

  signals:
    // Relayed from the maintenance page.
    void resetAllRequested();

  private:
    void postInit();
    QWidget* paneFor(Page page) const;

    std::shared_ptr<Bridge::QVMIServer> server_;
    Options options_;
    QTabBar* toolbar_;
    QStackedLayout* pages_;
    QPushButton* closeButton_;
    QVRecCamerasListControl* cameras_ = nullptr;
    QVRecSchedulesListControl* schedules_ = nullptr;
    QVEmailAccountControl* email_ = nullptr;
    QVFtpAccountControl* ftp_ = nullptr;
    QVRecMapsListControl* maps_ = nullptr;
    QVRecMaintenanceControl2* maintenance_ = nullptr;
    Page page_ = Page::Cameras;
    Platform::DelayedCall postInit_;
};

}  // namespace Ui::Settings
