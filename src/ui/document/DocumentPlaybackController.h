// The main window's side of the events sidebar: it launches an event's
// recording in a tile of the grid, finds cameras and their clients for the
// sidebar, and shows the logger's alerts as events.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include <memory>

#include "ui/events/QVEventsSideBarController.h"

namespace QVLib {
class Container;
}

namespace Viewer {
class QVManager;
class QVIClient;
}  // namespace Viewer

namespace Ui {

class DocumentHost;
class DocumentTabsController;

class DocumentPlaybackController : public QVPlaybackLauncherProtocol {
  public:
    // The event type of an alert in the events sidebar.
    static constexpr int kAlertEventType = 105;

    DocumentPlaybackController(DocumentHost& host, std::shared_ptr<Viewer::QVManager> manager,
                               DocumentTabsController& tabs);

    // Plays the camera's recording at speed 1 in its own tile on the tab
    // shown, else in a free tile (or, with none, on a new tab if the user
    // wants); no other camera leaves the grid for it.
    void playbackLaunchCamera(const QString& cameraUuid, Source source, double startTime,
                              double durationInSeconds) override;
    // A direct child of the manager's root with that UUID, else the first
    // child of a direct child with it; null when none.
    QVLib::Container* deviceFinderFindByUUID(const QString& uuid) override;
    std::shared_ptr<Viewer::QVIClient> clientForCamera(QVLib::Container* camera) override;
    void closeEventsSidebar() override;

    // The logger's alert as an event of type 105 in the events sidebar,
    // which shows.
    bool loggerAlert(QVLib::Container* container, const QString& title, const QString& message);

  private:
    DocumentHost& host_;
    std::shared_ptr<Viewer::QVManager> manager_;
    DocumentTabsController& tabs_;
};

}  // namespace Ui
