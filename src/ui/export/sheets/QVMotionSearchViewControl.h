// The motion search pane: the span, sensitivity, schedule and regions of a
// scan, its progress and its start/stop button, over a MotionSearch. The
// window that shows it is its delegate (it draws the regions) and lists
// the events found. MotionSearchWindow is such a window on its own, for a
// camera and a span; openMotionSearchWindow() opens one.
//
// Threads: main thread only.
#pragma once

#include <QWidget>

#include <memory>

#include "QVLib/Container/Container.h"
#include "ui/export/MotionSearch.h"

class QButtonGroup;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace Bridge {
class QVMIServer;
}
namespace Platform {
class ITimerService;
}
namespace Viewer {
class IQVStreamingClient;
}

namespace Ui::Export {

class QVMotionSearchViewControl : public QWidget {
    Q_OBJECT

  public:
    // `server`, `client` (schedules; may be null), `timers` and `delegate`
    // are borrowed and outlive the pane.
    QVMotionSearchViewControl(Bridge::QVMIServer* server, Viewer::IQVStreamingClient* client,
                              QVLib::Container* camera, Platform::ITimerService& timers,
                              MotionSearchDelegate* delegate, QWidget* parent = nullptr);
    ~QVMotionSearchViewControl() override;

    MotionSearch& search() { return *search_; }
    // The window's regions changed.
    void updatePolygons() { search_->updatePolygons(); }
    void close() { search_->close(); }
    void setSpan(double startTime, double endTime);

    QPushButton* scanButton() const { return scanButton_; }
    QLabel* titleLabel() const { return title_; }
    QProgressBar* progressBar() const { return progress_; }
    QComboBox* scheduleControl() const { return tzControl_; }

  private:
    void refresh();
    void pushSettings();

    std::unique_ptr<MotionSearch> search_;
    QLabel* title_;
    QDateTimeEdit* startPicker_;
    QDateTimeEdit* endPicker_;
    QComboBox* sensitivity_;
    QLabel* tzLabel_;
    QComboBox* tzControl_;
    QButtonGroup* wholeScreen_;
    QTableWidget* polygons_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QProgressBar* progress_;
    QPushButton* scanButton_;
    bool refreshing_ = false;
};

// A window of its own: the pane beside the list of events found, each with
// its picture; regions are kept as the window's own list.
class MotionSearchWindow : public QWidget, public MotionSearchDelegate {
    Q_OBJECT

  public:
    MotionSearchWindow(Bridge::QVMIServer* server, Viewer::IQVStreamingClient* client,
                       QVLib::Container* camera, Platform::ITimerService& timers, QWidget* parent = nullptr);
    ~MotionSearchWindow() override;

    QVMotionSearchViewControl* pane() const { return pane_; }
    QListWidget* eventList() const { return events_; }

    void motionSearchOnImageLoaded(int eventId) override;
    void motionSearchSetCurrentPolygonIndex(int index) override { currentPolygon_ = index; }
    void motionSearchSetPolygons(const Polygons& polygons) override { polygons_ = polygons; }
    void motionSearchHidePolygons(bool hidden) override { polygonsHidden_ = hidden; }
    Polygons motionSearchGetPolygons() override { return polygons_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void fillEvents();

    QVMotionSearchViewControl* pane_ = nullptr;
    QListWidget* events_ = nullptr;
    Polygons polygons_;
    int currentPolygon_ = -1;
    bool polygonsHidden_ = true;
};

// Opens a motion search window for `camera` over the span from `startTime`
// to `endTime` (seconds since 2001-01-01); it deletes itself when closed,
// stopping its scan.
MotionSearchWindow* openMotionSearchWindow(QWidget* parent, Bridge::QVMIServer* server,
                                           Viewer::IQVStreamingClient* client, QVLib::Container* camera,
                                           double startTime, double endTime, Platform::ITimerService& timers);

}  // namespace Ui::Export
