// The recorded-video window of one camera: its recordings of the last 366
// days on a day or hour timeline with its events, playback in a tile from a
// clicked moment at five speeds, the events of the cursor's row in a list,
// next and previous event, snapshots, digital zoom and the removal of a
// span of video. With a recorder that serves requests (a client with a
// server), a "Motion Scan" tab shows the motion search pane in place of the
// timeline: the window draws its regions over the video and lists the
// events it finds.
//
// It reaches the recorder only through the client's streaming operations.
// One storage request is outstanding at a time; the storage is refreshed
// every 15 s while the window is open; closing it stops playback, the
// timers and every later reply.
//
// Open one with openCamStorageWindow(). Threads: main thread only.
#pragma once

#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "platform/core/Timers.h"
#include "ui/camera/MotionAreas.h"
#include "ui/export/MotionSearch.h"
#include "ui/storage/StorageRules.h"
#include "ui/tabs/QVTabsView.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/display/ImageControlCallback.h"

class QAction;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QToolBar;

namespace Ui {
class QVImageStreamControl;
class QVEventListControl;
namespace Camera {
class QVRecMotionPolygonView;
}
namespace Export {
class QVMotionSearchViewControl;
}
}  // namespace Ui

namespace Ui::Storage {

class QVCamStorageScrollView;
class QVCamStorageWindowControl;

// What the window tells the document.
class QVCamStorageWindowControlDelegate {
  public:
    virtual ~QVCamStorageWindowControlDelegate() = default;
    // The user asked for a picture of what is shown.
    virtual void camStorageControlSaveSnapshot(QVCamStorageWindowControl& window,
                                               const QVLib::AutoVideoSample& sample,
                                               QVLib::Container* camera) = 0;
};

struct StorageWindowServices {
    // Required: every delay of the window (cursor, refresh, busy indicator)
    // and its clock.
    std::shared_ptr<Platform::ITimerService> timers;
    // Required: a tile reporting to `owner` (the program's tiles).
    std::function<std::shared_ptr<QVImageStreamControl>(Viewer::IQVImageControlCallback* owner)> makeTile;
    // The zone the timeline draws in.
    QTimeZone timeZone = QTimeZone::systemTimeZone();
};

class QVCamStorageWindowControl final : public QWidget,
                                        public Viewer::IQVImageControlCallback,
                                        public QVTabsViewDelegate,
                                        public Export::MotionSearchDelegate {
  public:
    // The tabs: the timeline by day or by hour, and the motion search pane.
    static constexpr int kDayTab = 0;
    static constexpr int kHourTab = 1;
    static constexpr int kMotionScanTab = 2;
    static constexpr std::chrono::milliseconds kCursorPeriod{100};
    static constexpr std::chrono::milliseconds kFirstRefreshDelay{1000};
    static constexpr std::chrono::milliseconds kRefreshPeriod{15000};
    static constexpr std::chrono::milliseconds kBusyDelay{1000};
    static constexpr int kEventListWidth = 240;
    // The side bar's search: two minutes up to now.
    static constexpr double kSearchPlaySeconds = 120;
    // The alert after a removal that took no movie: the recorder removes
    // whole one-minute movies only.
    static constexpr const char* kNothingRemovedTitle = "Nothing Removed";
    static constexpr const char* kNothingRemovedText =
        "Nothing was removed. Recorded video is removed in whole one-minute movies, and no whole movie "
        "lies between From and To.";

    // Null when the client streams no recordings or the camera is missing.
    static QVCamStorageWindowControl* create(const std::shared_ptr<Viewer::QVIClient>& client,
                                             QVLib::Container* camera,
                                             QVCamStorageWindowControlDelegate* delegate,
                                             StorageWindowServices services, QWidget* parent = nullptr);
    ~QVCamStorageWindowControl() override;

    // Recorded playback from `start` for `duration` seconds at the chosen speed.
    void playback(double start, double durationInSeconds);
    // Ends playback, timers and requests; later replies change nothing.
    void stop();
    bool isStopped() const { return client_ == nullptr; }

    // The export sheet's hook: called by the Export action with the window
    // (its playback span, client and camera).
    void setExportAction(std::function<void(QVCamStorageWindowControl&)> action) {
        exportAction_ = std::move(action);
    }
    // The export actions' hook: called by the Actions item with the window
    // (its client and camera). The item is the window's, not the toolbar's.
    void setActionsAction(std::function<void(QVCamStorageWindowControl&)> action) {
        actionsAction_ = std::move(action);
    }
    std::shared_ptr<Viewer::QVIClient> client() const { return client_; }
    QVLib::Container* camera() const { return camera_.get(); }
    double playbackStartTime() const { return playbackStartTime_; }
    double playbackDuration() const { return playbackDuration_; }

    // Toolbar actions.
    void onPlay();
    void onPause();
    void onFast();
    void onSlow();
    void onDZoom();
    void onSnapshot();
    void onExport();
    void onActions();
    void onRefresh() { updateStorage(); }
    void onScale();
    void onNextEvent();
    void onPrevEvent();
    void onRemove();

    // The timeline's click.
    void selectedTime(double time);

    // What tests look at.
    const PlayState& playState() const { return play_; }
    bool isWorking() const { return isWorking_; }
    bool isUpdating() const { return isUpdating_; }
    QVCamStorageScrollView* storageView() const { return storageView_; }
    QVEventListControl* eventList() const { return eventList_; }
    QVTabsView* tabView() const { return tabView_; }
    QVImageStreamControl* tile() const { return tile_.get(); }
    QToolBar* toolbar() const { return toolbar_; }
    // The Export, Remove and toolbar items by object name, and "actions",
    // the window's own item, offered by its context menu.
    QAction* action(const char* name) const;
    // The motion search pane and the regions drawn over the video; null
    // without a recorder that serves requests.
    Export::QVMotionSearchViewControl* motionSearchControl() const { return motionSearchControl_; }
    Camera::QVRecMotionPolygonView* polygonView() const { return polygonView_; }
    // The time of the shown picture, or the playback start without one.
    double currentTime() const;

    // Viewer::IQVImageControlCallback.
    bool imageControlIsFullscreen(Viewer::QVIImageStreamControl*) override { return true; }
    void imageControlReachedEOSWithError(Viewer::QVIImageStreamControl* tile, int error) override;
    // QVTabsViewDelegate.
    void tabsViewOnTabSelected(QVTabsView& strip, int index) override;
    void tabsViewOnTabClosed(QVTabsView&, int) override {}
    // Export::MotionSearchDelegate: the regions are the overlay's.
    void motionSearchOnImageLoaded(int eventId) override;
    void motionSearchSetCurrentPolygonIndex(int index) override;
    void motionSearchSetPolygons(const Export::Polygons& polygons) override;
    void motionSearchHidePolygons(bool hidden) override;
    Export::Polygons motionSearchGetPolygons() override { return polygons_.polygons(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QVCamStorageWindowControl(const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* camera,
                              QVCamStorageWindowControlDelegate* delegate, StorageWindowServices services,
                              QWidget* parent);
    Viewer::IQVStreamingClient* streaming() const;
    int cameraId() const;
    double now() const;
    void buildToolbar();
    void updateUI();
    void updateStorage();
    void periodicRefresh();
    void cursorTimer();
    void onSegments(const Viewer::SegmentRecord::List* segments);
    void onEvents(const std::vector<EventPtr>& events);
    void refillEventList();
    void playFrom(double start, double duration);
    void startProgressIndicator();
    void stopProgressIndicator();
    void scheduleProgressIndicator();
    void eventSelected(const EventPtr& event);
    void pictureNeeded(const EventPtr& event);
    void attachMotionSearch();
    void showMotionSearch(bool shown);
    void fillMotionSearchEvents();
    void onPolygonViewUpdated();
    void placePolygonView();

    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer camera_;
    QVCamStorageWindowControlDelegate* delegate_;
    StorageWindowServices services_;
    std::function<void(QVCamStorageWindowControl&)> exportAction_;
    std::function<void(QVCamStorageWindowControl&)> actionsAction_;
    QAction* actionsItem_ = nullptr;

    double startTime_ = 0;
    double endTime_ = 0;
    double playbackStartTime_ = 0;
    double playbackDuration_ = 0;
    PlayState play_;
    bool isUpdating_ = false;
    bool isWorking_ = false;
    bool didPerformInitialSeeking_ = false;
    double lastSelectedRowStartTime_ = 0;
    double lastSelectedRowDuration_ = 0;
    std::vector<EventPtr> shownEvents_;

    std::shared_ptr<QVImageStreamControl> tile_;
    QVCamStorageScrollView* storageView_ = nullptr;
    QVEventListControl* eventList_ = nullptr;
    QVTabsView* tabView_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QSplitter* vSplitter_ = nullptr;
    Export::QVMotionSearchViewControl* motionSearchControl_ = nullptr;
    QScrollArea* motionSearchScroll_ = nullptr;
    Camera::MotionPolygons polygons_;
    Camera::QVRecMotionPolygonView* polygonView_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QAction* busyAction_ = nullptr;
    QAction* tbPlay_ = nullptr;
    QAction* tbPause_ = nullptr;
    QAction* tbSlow_ = nullptr;
    QAction* tbFast_ = nullptr;
    QAction* tbPrevEvent_ = nullptr;
    QAction* tbNextEvent_ = nullptr;
    QAction* tbScale_ = nullptr;
    QAction* tbRemove_ = nullptr;

    std::unique_ptr<Platform::DelayedCall> cursorCall_;
    std::unique_ptr<Platform::DelayedCall> refreshCall_;
    std::unique_ptr<Platform::DelayedCall> busyCall_;
};

// Opens the window for the camera, shows it and plays from `start` for
// `durationInSeconds` (the side bar's search: two minutes before now for
// two minutes); it deletes itself when closed. Null when it cannot be made.
QVCamStorageWindowControl* openCamStorageWindow(const std::shared_ptr<Viewer::QVIClient>& client,
                                                QVLib::Container* camera,
                                                QVCamStorageWindowControlDelegate* delegate,
                                                StorageWindowServices services, double start,
                                                double durationInSeconds);

}  // namespace Ui::Storage
