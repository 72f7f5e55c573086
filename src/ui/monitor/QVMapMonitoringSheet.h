// The map monitoring window: one recorder map with its camera points, a
// camera's points flashing while the recorder reports motion for it, and a
// click on a point showing that camera through the viewer manager. An
// ordinary window, not a sheet; it does not edit the map.
//
// Threads: main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "QVLib/Container/Container.h"
#include "ui/maps/MapView.h"

namespace Bridge {
class QVMIServer;
class RecorderJob;
}  // namespace Bridge

namespace Platform {
class ITimerService;
}

namespace Viewer {
class QVManager;
class QVIClient;
}  // namespace Viewer

namespace Ui::Monitor {

class QVMapMonitoringSheet final : public QWidget, public Maps::QVMapViewDelegate {
    Q_OBJECT
  public:
    static constexpr int kMotionDetected = 3000;
    static constexpr int kMotionRestored = 3001;

    // The recorder's server (its Container has a device API), the map (a
    // child of the server's maps) and the manager; the window listens to the
    // manager's events from now until it closes. Asks the recorder for the
    // map's picture when the map has none. The timer service outlives the
    // window. The window deletes itself when closed.
    QVMapMonitoringSheet(std::shared_ptr<Bridge::QVMIServer> server, QVLib::Container* map,
                         std::shared_ptr<Viewer::QVManager> manager, Platform::ITimerService& timers,
                         QWidget* parent = nullptr);
    ~QVMapMonitoringSheet() override;

    Maps::QVMapView* mapView() const { return mapView_; }
    bool isListening() const { return listener_ != nullptr; }
    bool isLoadingPicture() const { return pictureRequest_ != nullptr; }

    // QVMapViewDelegate
    void mapViewOnCameraClicked(Maps::QVMapView* view, QVLib::Container* point) override;
    void mapViewOnCameraDropped(Maps::QVMapView*, const QString&, QPointF) override {}

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class Listener;
    void onEventRecord(int type, const QString& deviceUuid);
    void requestPicture();
    void stopListening();

    std::shared_ptr<Bridge::QVMIServer> server_;
    QVLib::AutoContainer map_;
    std::shared_ptr<Viewer::QVManager> manager_;
    QVLib::Container* root_ = nullptr;
    Maps::QVMapView* mapView_ = nullptr;
    std::shared_ptr<Listener> listener_;
    std::unique_ptr<Bridge::RecorderJob> pictureRequest_;
};

// Opens the window for the map of a recorder client and brings it to the
// front; null when the client has no recorder server.
QVMapMonitoringSheet* openMapMonitoringWindow(const std::shared_ptr<Viewer::QVIClient>& client,
                                              QVLib::Container* map,
                                              std::shared_ptr<Viewer::QVManager> manager,
                                              Platform::ITimerService& timers);

}  // namespace Ui::Monitor
