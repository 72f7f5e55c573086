#include "viewer/exportactions/QVExportActionThread.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <stop_token>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/Settings.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/export/QVVideoExporter.h"
#include "viewer/exportactions/ExportActionModel.h"
#include "viewer/context/work/BackgroundWork.h"
#include "viewer/exportactions/QVExportActionManager.h"

namespace Viewer {

namespace {

Bridge::RecorderTime dayStart(int day) {
    return Bridge::fromReferenceSeconds(QVLib::Time::fromDayNumber(day).getCFAbsoluteTime());
}

int dayOfSeconds(double referenceSeconds) {
    return QVLib::Time::fromCFAbsoluteTime(referenceSeconds).toDayNumber();
}

int dayOf(Bridge::RecorderTime time) {
    return dayOfSeconds(Bridge::toReferenceSeconds(time));
}

std::string localText(double referenceSeconds) {
    return localTimeText(referenceSeconds);
}

std::string localText(Bridge::RecorderTime time) {
    return localTimeText(Bridge::toReferenceSeconds(time));
}

}  // namespace

QVExportActionThread::QVExportActionThread(std::shared_ptr<Platform::ITimerService> timers,
                                           Platform::Settings& settings)
    : timers_(std::move(timers)),
      settings_(settings),
      background_(std::make_shared<BackgroundWork>()),
      tick_(*timers_) {}

QVExportActionThread::~QVExportActionThread() {
    stopped_ = true;
    tick_.cancel();
    if (exporter_) exporter_->close();
    // A file step still running holds nothing of the scheduler: it finishes
    // its file, which quitting waits for, and its report is dropped.
}

void QVExportActionThread::start() {
    if (!stopped_ && !current_) scheduleNextTick();
}

void QVExportActionThread::stop() {
    stopped_ = true;
    tick_.cancel();
    if (exporter_) exporter_->close();
    exporter_.reset();
}

void QVExportActionThread::post(std::function<void(QVExportActionThread&)> call) {
    Platform::postGuarded(weak_from_this(), std::move(call));
}

void QVExportActionThread::loadWithManager(IExportActionModel* model, QVExportActionManager& manager) {
    model_ = model;
    loading_ = true;
    for (auto& action : loadExportActions(settings_)) manager.addAction(action);
    loading_ = false;
}

bool QVExportActionThread::save() {
    if (saveExportActions(settings_, actions_)) return true;
    QVLib::logError(__FILE__, __LINE__, "export: actions not saved", settings_.fileName().toStdString());
    return false;
}

void QVExportActionThread::addAction(const ExportActionPtr& action) {
    QVLib::SlowOperationTimer timer(__FILE__, __LINE__, action->filename.c_str());
    actions_.push_back(action);
    // An edited action gets its next try at once.
    retryAt_.erase(action.get());
    if (!loading_) save();
}

void QVExportActionThread::removeAction(const ExportActionPtr& action) {
    std::erase(actions_, action);
    retryAt_.erase(action.get());
    save();
}

void QVExportActionThread::addHistory(const std::string& text) {
    if (!current_) return;
    current_->addHistory(timers_->clock(), text);
    save();
}

bool QVExportActionThread::inSchedule(const ExportActionPtr& action) const {
    return std::find(actions_.begin(), actions_.end(), action) != actions_.end();
}

bool QVExportActionThread::isWaiting(const ExportActionPtr& action) const {
    auto it = retryAt_.find(action.get());
    return it != retryAt_.end() && timers_->clock().monotonicNow() < it->second;
}

void QVExportActionThread::scheduleNextTick() {
    if (stopped_) return;
    std::weak_ptr<QVExportActionThread> weak = weak_from_this();
    tick_.start(kTickDelay, [weak] {
        if (auto self = weak.lock()) self->onTick();
    });
}

void QVExportActionThread::onTick() {
    if (stopped_ || current_) return;
    QVLib::SlowOperationTimer timer(__FILE__, __LINE__, "export tick");
    const int yesterday = timers_->clock().now().toDayNumber() - 1;
    for (auto it = actions_.begin(); it != actions_.end(); ++it) {
        const ExportActionPtr action = *it;
        if (action->lastExportedDay >= yesterday || isWaiting(action)) continue;
        current_ = action;
        actions_.erase(it);
        actions_.push_back(action);
        callAction();
        return;
    }
    scheduleNextTick();
}

void QVExportActionThread::clearCurrentAction() {
    current_.reset();
    exporter_.reset();
    writing_ = false;
    scheduleNextTick();
}

void QVExportActionThread::failCurrent(const std::string& text) {
    // One line for a state that lasts, not one a retry.
    const auto& history = current_->history();
    if (history.empty() || history.back().message != text) addHistory(text);
    retryAt_[current_.get()] = timers_->clock().monotonicNow() + kRetryDelay;
    clearCurrentAction();
}

void QVExportActionThread::callAction() {
    if (stopped_ || !current_) return;
    QVLib::SlowOperationTimer timer(__FILE__, __LINE__, "export action");
    current_->downloadProgress = 0;
    QVLib::Container* camera = model_ ? model_->findCamera(current_->cameraUuid) : nullptr;
    if (!camera) return failCurrent(kCameraMissingText);
    std::shared_ptr<IQVStreamingClient> client = model_->clientForCamera(camera);
    if (!client) return failCurrent(kNoRecorderText);
    if (!model_->isOnline(camera)) return failCurrent(kOfflineText);
    if (!inSchedule(current_)) return clearCurrentAction();
    if (current_->lastExportedDay == 0) return findOldestVideo(camera, client);

    day_ = current_->lastExportedDay + 1;
    dayStart_ = QVLib::Time::fromDayNumber(day_);
    const std::string base = current_->filename;
    // The newest volume is read whole: off the GUI thread.
    if (!background_->start("Reading the newest volume of " + base, BackgroundWork::AtQuit::kLeave,
                            "qv-export-read", [weak = weak_from_this(), base](std::stop_token) {
                                const uint64_t ticks = lastDownloadedSampleTicks(base);
                                Platform::postGuarded(weak, [ticks](QVExportActionThread& self) {
                                    if (!self.stopped_) self.beginDownload(ticks);
                                });
                            }))
        failCurrent(kDownloadFailedText);
}

void QVExportActionThread::findOldestVideo(QVLib::Container* camera,
                                           const std::shared_ptr<IQVStreamingClient>& client) {
    const int cameraId = camera->getParamInt(QVLib::ParamName::Id, QVLib::Inherit::Yes);
    std::weak_ptr<QVExportActionThread> weak = weak_from_this();
    ExportActionPtr action = current_;
    const int sent = client->getOldestSegmentWithBlock(
        cameraId,
        [weak, action](const std::optional<std::string>& error, const SegmentRecord::List* segments) {
            auto self = weak.lock();
            if (!self || self->stopped_ || self->current_ != action) return;
            if (!self->inSchedule(action)) return self->clearCurrentAction();
            if (!error && segments && !segments->empty() && segments->front()) {
                action->lastExportedDay = dayOfSeconds(segments->front()->start()) - 1;
                return self->callAction();
            }
            QVLib::logError(__FILE__, __LINE__, "export", error.value_or("no recording"));
            self->failCurrent(kNoRecordingText);
        });
    if (sent != 0) {
        QVLib::logError(__FILE__, __LINE__, "export: oldest recording not asked", sent);
        failCurrent(kNoRecorderText);
    }
}

void QVExportActionThread::beginDownload(uint64_t lastSampleTicks) {
    if (!current_) return;
    Bridge::RecordedSpan span{dayStart(day_), std::chrono::seconds{kDaySeconds}};
    resumed_ = false;
    if (lastSampleTicks != 0) {
        const Bridge::RecorderTime last =
            Bridge::fromReferenceSeconds(QVLib::Time::toCFAbsoluteTime(lastSampleTicks));
        if (last > span.start) {
            // The newest volume already holds part of the day (a run cut
            // short after writing it): go on behind its last sample, to the
            // end of that sample's day.
            const Bridge::RecorderTime start = last + current_->timelapse;
            day_ = dayOf(start);
            dayStart_ = QVLib::Time::fromDayNumber(day_);
            current_->lastExportedDay = day_ - 1;
            span = Bridge::RecordedSpan::between(start, dayStart(day_ + 1));
            resumed_ = true;
        }
    }
    const int today = timers_->clock().now().toDayNumber();
    if (dayOf(span.start) >= today) return clearCurrentAction();

    QVLib::Container* camera = model_ ? model_->findCamera(current_->cameraUuid) : nullptr;
    std::shared_ptr<IQVStreamingClient> client = camera ? model_->clientForCamera(camera) : nullptr;
    if (!camera) return failCurrent(kCameraMissingText);
    if (!client) return failCurrent(kNoRecorderText);

    addHistory("Started download from " + localText(span.start) + " to " + localText(span.end()));

    const QString folder = QFileInfo(QString::fromStdString(current_->filename)).absolutePath();
    QDir().mkpath(folder);
    QVVideoExporter::Request request;
    request.cameraId = camera->getParamInt(QVLib::ParamName::Id, QVLib::Inherit::Yes);
    request.span = span;
    request.timelapse = current_->timelapse;
    request.framerate = current_->framerate;
    request.timezoneId = current_->tzId;
    QVVideoExporter::Destination destination;
    destination.folder = folder.toStdString();
    destination.background = background_;
    std::weak_ptr<QVExportActionThread> weak = weak_from_this();
    // The exporter reports on the main thread; `raw` only identifies it.
    auto holder = std::make_shared<const QVVideoExporter*>(nullptr);
    QVVideoExporter::Events events;
    ExportActionPtr action = current_;
    events.progressUpdated = [weak, holder, action](double fraction) {
        auto self = weak.lock();
        if (self && !self->stopped_ && self->exporter_.get() == *holder) action->downloadProgress = fraction;
    };
    events.completed = [weak, holder](const SavedClip& movie) {
        if (auto self = weak.lock()) self->exporterCompleted(*holder, movie);
    };
    events.failed = [weak, holder](const QString& message) {
        if (auto self = weak.lock()) self->exporterFailed(*holder, message);
    };
    exporter_ = QVVideoExporter::start(client, request, destination, std::move(events));
    if (!exporter_) return failCurrent(kDownloadFailedText);
    *holder = exporter_.get();
}

void QVExportActionThread::exporterFailed(const QVVideoExporter* exporter, const QString& message) {
    if (stopped_ || !current_ || exporter != exporter_.get()) return;
    if (message == QString::fromUtf8(QVVideoExporter::kNoVideoMessage)) {
        // A day without recordings is done.
        current_->lastExportedDay = day_;
        current_->downloadProgress = 0;
        QVLib::logError(__FILE__, __LINE__, "export: no video",
                        current_->filename + " " + dayStart_.toDayString());
        addHistory(kNoVideoText);
        return clearCurrentAction();
    }
    QVLib::logError(__FILE__, __LINE__, "export", message.toStdString());
    failCurrent(kDownloadFailedText);
}

void QVExportActionThread::exporterCompleted(const QVVideoExporter* exporter, const SavedClip& movie) {
    if (stopped_ || !current_ || exporter != exporter_.get()) {
        std::remove(movie.path.c_str());
        return;
    }
    if (!inSchedule(current_) || !model_ || !model_->findCamera(current_->cameraUuid)) {
        // Removed while it ran: nothing is written for it.
        std::remove(movie.path.c_str());
        return clearCurrentAction();
    }
    current_->downloadProgress = 0;
    addHistory("Downloaded video from " + localText(movie.info.firstSampleTime) + " to " +
               localText(movie.info.lastSampleTime));
    ExportDayJob job;
    job.movie = movie.path;
    job.base = current_->filename;
    job.forcedFps = current_->timelapse.count() != 0 ? current_->framerate : 0;
    job.isDaily = current_->isDaily;
    job.isMonthly = current_->isMonthly;
    job.dayStart = dayStart_;
    job.resumed = resumed_;
    writing_ = true;
    ExportActionPtr action = current_;
    const int day = day_;
    auto write = [weak = weak_from_this(), job, action, day](std::stop_token) {
        ExportDayResult result = writeExportDay(job);
        Platform::postGuarded(weak, [action, day, result = std::move(result)](QVExportActionThread& self) {
            self.dayWritten(action, day, result);
        });
    };
    // Quitting waits for the day's files (within its bound).
    if (!background_->start("Writing the day files of " + job.base, BackgroundWork::AtQuit::kAwait,
                            "qv-export-day", std::move(write))) {
        std::remove(job.movie.c_str());
        ExportDayResult failed;
        failed.history.push_back("Failed to save video to " + job.base);
        dayWritten(action, day, failed);
    }
}

void QVExportActionThread::dayWritten(const ExportActionPtr& action, int day, const ExportDayResult& result) {
    if (stopped_ || current_ != action) return;
    for (const auto& line : result.history) action->addHistory(timers_->clock(), line);
    if (result.complete) {
        // Only now, with every file of the day on disk, is the day stored as
        // exported.
        action->lastExportedDay = day;
        save();
        return clearCurrentAction();
    }
    save();
    retryAt_[action.get()] = timers_->clock().monotonicNow() + kRetryDelay;
    clearCurrentAction();
}

}  // namespace Viewer
