// Runs the export actions: once a minute it looks for an action whose next
// UTC day is complete and not yet exported, downloads that day from the
// camera's recorder with the video exporter and writes it as a daily file,
// into the monthly volumes, or both. It loads the actions from the user
// defaults ("ExportActions") at start and saves them after every change.
//
// It is no thread of its own: the ticks, the recorder requests and every
// decision run on the main thread through the timer service; only the file
// steps (reading the newest volume, writing the day) run on one worker
// thread, whose results come back to the main thread in order.
//
// A day counts as exported only once all its files are complete on disk;
// until then the stored action still names the day before, so a failure or
// a kill in the middle repeats the day at the next run. An action that
// cannot run (camera or recorder gone, recorder offline, a failed download
// or write) says so in its history and waits kRetryDelay before its next
// try; the other actions keep their turns.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Util/Time.h"
#include "platform/core/Timers.h"
#include "viewer/exportactions/ExportAction.h"
#include "viewer/exportactions/ExportDayFiles.h"

namespace Platform {
class Settings;
}

namespace QVLib {
class Container;
}

namespace Viewer {

class BackgroundWork;
class IExportActionModel;
class IQVStreamingClient;
class QVExportActionManager;
class QVVideoExporter;
struct SavedClip;

class QVExportActionThread final : public std::enable_shared_from_this<QVExportActionThread> {
  public:
    static constexpr std::chrono::milliseconds kTickDelay{60'000};
    static constexpr std::chrono::milliseconds kRetryDelay{15 * 60'000};
    static constexpr int kDaySeconds = 86400;

    // History texts.
    static constexpr const char* kNoVideoText = "No video is available for download";
    static constexpr const char* kDownloadFailedText = "Failed to download video";
    static constexpr const char* kCameraMissingText = "Failed: the camera is not found";
    static constexpr const char* kNoRecorderText = "Failed: the camera's recorder is not connected";
    static constexpr const char* kOfflineText = "Failed: the camera's recorder is offline";
    static constexpr const char* kNoRecordingText = "Failed: no recording of the camera was found";

    // `settings` holds the user defaults; both outlive the object. Call
    // start() to arm the first tick.
    QVExportActionThread(std::shared_ptr<Platform::ITimerService> timers, Platform::Settings& settings);
    ~QVExportActionThread();
    QVExportActionThread(const QVExportActionThread&) = delete;
    QVExportActionThread& operator=(const QVExportActionThread&) = delete;

    void start();
    // The owner of the downloads' writing threads, which quitting waits for
    // (the viewer context's); none: the scheduler's own, for its file steps too.
    void setBackgroundWork(std::shared_ptr<BackgroundWork> background) {
        background_ = std::move(background);
    }
    // Final: nothing is armed or run afterwards; a running download is
    // dropped (its day is not marked).
    void stop();
    bool isStopped() const { return stopped_; }

    // Keeps the model and loads the stored actions, handing each to the
    // manager, which puts it in both lists.
    void loadWithManager(IExportActionModel* model, QVExportActionManager& manager);
    bool save();
    // Appends to the schedule and saves (not while loading).
    void addAction(const ExportActionPtr& action);
    // Removes from the schedule and saves.
    void removeAction(const ExportActionPtr& action);
    // Appends to the current action's history and saves.
    void addHistory(const std::string& text);

    const std::vector<ExportActionPtr>& actions() const { return actions_; }
    const ExportActionPtr& currentAction() const { return current_; }
    bool isTickArmed() const { return tick_.pending(); }
    // The file steps have not reported back yet.
    bool isWriting() const { return writing_; }

  private:
    void scheduleNextTick();
    void onTick();
    void callAction();
    void clearCurrentAction();
    void failCurrent(const std::string& text);
    void findOldestVideo(QVLib::Container* camera, const std::shared_ptr<IQVStreamingClient>& client);
    void beginDownload(uint64_t lastSampleTicks);
    void exporterCompleted(const QVVideoExporter* exporter, const SavedClip& movie);
    void exporterFailed(const QVVideoExporter* exporter, const QString& message);
    void dayWritten(const ExportActionPtr& action, int day, const ExportDayResult& result);
    bool inSchedule(const ExportActionPtr& action) const;
    bool isWaiting(const ExportActionPtr& action) const;
    void post(std::function<void(QVExportActionThread&)> call);

    std::shared_ptr<Platform::ITimerService> timers_;
    Platform::Settings& settings_;
    IExportActionModel* model_ = nullptr;
    std::vector<ExportActionPtr> actions_;
    std::shared_ptr<QVVideoExporter> exporter_;
    std::shared_ptr<BackgroundWork> background_;
    ExportActionPtr current_;
    bool stopped_ = false;
    bool loading_ = false;
    bool writing_ = false;
    // The run's day: its start, its number and whether the download
    // resumed behind what the newest volume held.
    QVLib::Time dayStart_;
    int day_ = 0;
    bool resumed_ = false;
    // Actions that failed wait until then (monotonic clock).
    std::map<const QVExportAction*, std::chrono::steady_clock::time_point> retryAt_;
    Platform::DelayedCall tick_;
};

}  // namespace Viewer
