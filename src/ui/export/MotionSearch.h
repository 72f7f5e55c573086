// A scan of one camera's recordings for motion, without widgets. The
// recorder does the scanning: this starts its search (request 230), polls
// its progress 1 s after each good reply (request 231, the events after the
// last one received, at most 100 at a time), fetches each found event's
// picture (request 232) and deletes the search when the user stops
// (request 233). The polygons the search is limited to belong to the
// delegate, which draws them over the video.
//
// Threads: main thread only; the replies and the poll timer arrive there.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "QVLib/Container/Container.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/core/Timers.h"
#include "ui/export/MotionSearchRules.h"
#include "viewer/clients/ClientInterfaces.h"

namespace Bridge {
class QVMIServer;
}
namespace Viewer {
class IQVStreamingClient;
}

namespace Ui::Export {

// What the pane asks of the window that shows it.
class MotionSearchDelegate {
  public:
    virtual ~MotionSearchDelegate() = default;
    virtual void motionSearchOnImageLoaded(int eventId) = 0;
    virtual void motionSearchSetCurrentPolygonIndex(int index) = 0;  // -1: none
    virtual void motionSearchSetPolygons(const Polygons& polygons) = 0;
    virtual void motionSearchHidePolygons(bool hidden) = 0;
    virtual Polygons motionSearchGetPolygons() = 0;
};

class MotionSearch {
  public:
    static constexpr std::chrono::milliseconds kPollDelay{1000};

    struct Schedule {
        int id = 0;
        QString name;
    };

    // `server` makes the requests and `timezones` lists the recorder's
    // schedules (none: no schedule choice); both borrowed, outliving this.
    // `camera` is kept. `delegate` is borrowed and outlives this, or null.
    MotionSearch(Bridge::QVMIServer* server, Viewer::IQVStreamingClient* timezones, QVLib::Container* camera,
                 Platform::ITimerService& timers, MotionSearchDelegate* delegate);
    // Stops a running scan (close()).
    ~MotionSearch();
    MotionSearch(const MotionSearch&) = delete;
    MotionSearch& operator=(const MotionSearch&) = delete;

    // Anything observable changed.
    std::function<void()> changed;

    // Asks for the schedule list again; the choice is hidden until it comes.
    void loadTimezones();
    // Start when idle, stop when scanning.
    void onScan();
    void startScan();
    void stopScan();
    void close() { stopScan(); }

    // Polygons.
    void onAdd();
    void onRemove();
    void updatePolygons();
    void setSelectedRows(std::vector<int> rows);
    void setUseWholeScreen(bool whole);
    int polygonCount() const;

    void setStartDate(double seconds) { startDate_ = seconds; }
    void setEndDate(double seconds) { endDate_ = seconds; }
    void setSensitivityIndex(int index) { sensitivityIndex_ = index; }
    void setScheduleIndex(int index) { scheduleIndex_ = index; }

    double startDate() const { return startDate_; }
    double endDate() const { return endDate_; }
    int sensitivityIndex() const { return sensitivityIndex_; }
    bool isScanning() const { return isScanning_; }
    bool useWholeScreen() const { return useWholeScreen_; }
    bool canAddPolygon() const { return canAddPolygon_; }
    bool canRemovePolygon() const { return canRemovePolygon_; }
    int searchProgress() const { return searchProgress_; }
    const QString& titleMessage() const { return titleMessage_; }
    const QString& startButtonName() const { return startButtonName_; }
    const Viewer::EventRecordList& events() const { return events_; }
    int searchId() const { return searchId_; }
    int lastEventIndex() const { return lastEventIndex_; }
    // None until the recorder's list has arrived.
    const std::optional<std::vector<Schedule>>& schedules() const { return schedules_; }
    int scheduleIndex() const { return scheduleIndex_; }
    // The body startScan sends.
    MotionSearchQuery query() const;

  private:
    struct Token {
        bool alive = true;
    };

    void scheduleCheckProgress();
    void onCheckProgress();
    void parseEvents(const QVariantList& events);
    void downloadEventImage(int eventId);
    void notify() {
        if (changed) changed();
    }

    Bridge::QVMIServer* server_;
    Viewer::IQVStreamingClient* timezones_;
    QVLib::AutoContainer camera_;
    MotionSearchDelegate* delegate_;
    Platform::DelayedCall poll_;
    // Replies check this before touching the scan; requests in flight keep it.
    std::shared_ptr<Token> token_ = std::make_shared<Token>();

    Viewer::EventRecordList events_;
    int searchId_ = 0;
    int lastEventIndex_ = 0;
    std::optional<std::vector<Schedule>> schedules_;
    int scheduleIndex_ = 0;
    std::vector<int> selectedRows_;
    bool useWholeScreen_ = true;
    bool canAddPolygon_ = true;
    bool canRemovePolygon_ = false;
    double startDate_ = 0;
    double endDate_ = 0;
    bool isScanning_ = false;
    int sensitivityIndex_ = kDefaultSensitivityIndex;
    int searchProgress_ = 0;
    QString titleMessage_ = QString::fromLatin1(kTitleIdle);
    QString startButtonName_ = QString::fromLatin1(kButtonStart);
    // The scan's requests; a new scan or a stop lets them go.
    std::unique_ptr<Bridge::RecorderJob> addJob_;
    std::unique_ptr<Bridge::RecorderJob> pollJob_;
    QVLib::AutoContainer searchContext_;
    QVLib::AutoContainer pollContext_;
    // Event pictures in flight, by serial.
    std::map<int, std::unique_ptr<Bridge::RecorderJob>> imageJobs_;
    int imageSerial_ = 0;
    int timezoneRequest_ = 0;
    // One generation per scan: replies of an earlier scan are dropped.
    int generation_ = 0;
};

}  // namespace Ui::Export
