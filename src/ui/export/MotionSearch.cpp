#include "ui/export/MotionSearch.h"

#include <algorithm>
#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/StreamingClient.h"

namespace Ui::Export {

namespace {

// Sends a request whose reply nobody waits for; the job lives until the
// recorder has answered (the job hands its completion over before calling
// it, so letting go there is safe).
void sendAndForget(Bridge::QVMIServer* server, Bridge::RecorderRequest request) {
    if (!server) return;
    std::shared_ptr<Bridge::RecorderJob> job = server->job(std::move(request));
    if (!job) return;
    job->start([job](const Bridge::RecorderReply&) {});
}

}  // namespace

MotionSearch::MotionSearch(Bridge::QVMIServer* server, Viewer::IQVStreamingClient* timezones,
                           QVLib::Container* camera, Platform::ITimerService& timers,
                           MotionSearchDelegate* delegate)
    : server_(server), timezones_(timezones), camera_(camera), delegate_(delegate), poll_(timers) {
    endDate_ = timers.clock().now().getCFAbsoluteTime();
    startDate_ = endDate_ - kDefaultSpanSeconds;
    loadTimezones();
}

MotionSearch::~MotionSearch() {
    changed = nullptr;
    close();
    token_->alive = false;
}

void MotionSearch::loadTimezones() {
    schedules_.reset();
    scheduleIndex_ = 0;
    notify();
    if (!timezones_) return;
    std::weak_ptr<Token> token = token_;
    const int generation = ++timezoneRequest_;
    timezones_->listTimezones([this, token, generation](const Bridge::RecorderReply& reply) {
        const auto alive = token.lock();
        if (!alive || !alive->alive || generation != timezoneRequest_) return;
        if (!reply.ok() || !reply.list) return;
        std::vector<Schedule> list;
        for (QVLib::Container* child : reply.list->getChildren())
            list.push_back({child->getParamInt(QVLib::ParamName::Id, true),
                            QString::fromStdString(child->getParam(QVLib::ParamName::Name, true))});
        schedules_ = std::move(list);
        scheduleIndex_ = 0;
        notify();
    });
}

MotionSearchQuery MotionSearch::query() const {
    MotionSearchQuery query;
    query.cameraId = camera_ ? camera_->getParam(QVLib::ParamName::Id, true) : std::string();
    query.startTime = startDate_;
    query.endTime = endDate_;
    query.sensitivityIndex = sensitivityIndex_;
    if (schedules_ && scheduleIndex_ >= 0 && scheduleIndex_ < static_cast<int>(schedules_->size()))
        query.scheduleId = (*schedules_)[static_cast<std::size_t>(scheduleIndex_)].id;
    query.useWholeScreen = useWholeScreen_;
    // Only regions that enclose an area: a region just added, or one of one
    // or two clicks, limits the search to nothing.
    if (!useWholeScreen_ && delegate_)
        for (Polygon& polygon : delegate_->motionSearchGetPolygons())
            if (polygon.size() >= kMinRegionPoints) query.polygons.push_back(std::move(polygon));
    return query;
}

void MotionSearch::onScan() {
    if (isScanning_)
        stopScan();
    else
        startScan();
}

void MotionSearch::startScan() {
    if (!server_) return;
    isScanning_ = true;
    startButtonName_ = QString::fromLatin1(kButtonStop);
    events_.clear();
    lastEventIndex_ = 0;
    searchProgress_ = 0;
    const int generation = ++generation_;
    notify();

    addJob_ = server_->job({Bridge::RecorderOps::AddMotionSearch, motionSearchBody(query())});
    std::weak_ptr<Token> token = token_;
    addJob_->start([this, token, generation](const Bridge::RecorderReply& reply) {
        const auto alive = token.lock();
        if (!alive || !alive->alive) return;
        // The job is done; it goes once this call returns.
        std::unique_ptr<Bridge::RecorderJob> done = std::move(addJob_);
        if (generation != generation_ || !isScanning_) {
            // Stopped while the recorder was starting the search: it would
            // run on unseen, so it goes now that its id is known.
            if (reply.ok() && reply.id != 0) {
                Bridge::RecorderRequest remove{Bridge::RecorderOps::DeleteMotionSearch};
                remove.resourceId = std::to_string(reply.id);
                sendAndForget(server_, std::move(remove));
            }
            return;
        }
        if (!reply.ok()) {
            titleMessage_ = QString::fromLatin1(kTitleFailed);
            notify();
            return;
        }
        searchId_ = reply.id;
        scheduleCheckProgress();
    });
}

void MotionSearch::scheduleCheckProgress() {
    if (!isScanning_) return;
    poll_.start(kPollDelay, [this] { onCheckProgress(); });
}

void MotionSearch::onCheckProgress() {
    if (!isScanning_ || !server_ || pollJob_) return;
    searchContext_ = QVLib::Container::create(server_->container());
    searchContext_->setParamInt(QVLib::ParamName::Id, searchId_);
    pollContext_ = QVLib::Container::create(searchContext_.get());
    pollContext_->setParamInt(QVLib::ParamName::Id, lastEventIndex_);
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetMotionSearch};
    request.context = pollContext_.get();
    pollJob_ = server_->job(std::move(request));
    const int generation = generation_;
    pollJob_->start([this, generation](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(pollJob_);
        // An error or a reply that does not read ends the polling; the user
        // stops the scan with the button.
        if (generation != generation_ || !isScanning_ || !reply.ok() || !reply.value) return;
        const std::optional<MotionSearchPoll> poll = readMotionSearchPoll(*reply.value);
        if (!poll) return;
        searchProgress_ = poll->progress;
        parseEvents(poll->events);
        if (poll->completed) {
            titleMessage_ = QString::fromLatin1(kTitleComplete);
            notify();
            return;
        }
        titleMessage_ = scanningTitle(poll->currentTime);
        notify();
        scheduleCheckProgress();
    });
}

void MotionSearch::parseEvents(const QVariantList& events) {
    for (const QVariant& element : events) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        std::shared_ptr<Bridge::QVEventRecord> record = Bridge::QVEventRecord::fromJson(element.toMap());
        if (!record) continue;
        record->setSample(QVLib::VideoSample::createBuiltinJpeg80x60());
        events_.push_back(record);
        downloadEventImage(record->eventId());
        lastEventIndex_ = record->eventId();
    }
}

void MotionSearch::downloadEventImage(int eventId) {
    QVLib::AutoContainer search = QVLib::Container::create(server_->container());
    search->setParamInt(QVLib::ParamName::Id, searchId_);
    QVLib::AutoContainer context = QVLib::Container::create(search.get());
    context->setParamInt(QVLib::ParamName::Id, eventId);
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetMotionSearchImage};
    request.context = context.get();
    const int serial = ++imageSerial_;
    std::unique_ptr<Bridge::RecorderJob>& slot = imageJobs_[serial];
    slot = server_->job(std::move(request));
    const int generation = generation_;
    slot->start([this, serial, generation, eventId](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done;
        if (const auto found = imageJobs_.find(serial); found != imageJobs_.end()) {
            done = std::move(found->second);
            imageJobs_.erase(found);
        }
        // A picture of an earlier scan would land on this scan's event of
        // the same number.
        if (generation != generation_ || !reply.bytes || reply.bytes->empty()) return;
        QVLib::AutoVideoSample picture =
            QVLib::VideoSample::createJpegFromBuffer(reply.bytes->data(), reply.bytes->size());
        if (!picture) return;
        const auto event = std::find_if(events_.begin(), events_.end(),
                                        [eventId](const auto& e) { return e && e->eventId() == eventId; });
        if (event == events_.end()) return;
        (*event)->setSample(picture);
        if (delegate_) delegate_->motionSearchOnImageLoaded(eventId);
        notify();
    });
}

void MotionSearch::stopScan() {
    isScanning_ = false;
    startButtonName_ = QString::fromLatin1(kButtonStart);
    poll_.cancel();
    pollJob_.reset();
    if (searchId_ != 0) {
        Bridge::RecorderRequest remove{Bridge::RecorderOps::DeleteMotionSearch};
        remove.resourceId = std::to_string(searchId_);
        sendAndForget(server_, std::move(remove));
        searchId_ = 0;
    }
    notify();
}

int MotionSearch::polygonCount() const {
    return delegate_ ? static_cast<int>(delegate_->motionSearchGetPolygons().size()) : 0;
}

void MotionSearch::onAdd() {
    if (!delegate_) return;
    Polygons polygons = delegate_->motionSearchGetPolygons();
    polygons.emplace_back();
    delegate_->motionSearchSetPolygons(polygons);
    delegate_->motionSearchSetCurrentPolygonIndex(static_cast<int>(polygons.size()) - 1);
    canAddPolygon_ = false;
    notify();
}

void MotionSearch::updatePolygons() {
    if (!delegate_) return;
    const Polygons polygons = delegate_->motionSearchGetPolygons();
    // With no polygon at all a first one can be added.
    canAddPolygon_ = polygons.empty() || polygons.back().size() >= kMinRegionPoints;
    notify();
}

void MotionSearch::onRemove() {
    if (!delegate_ || selectedRows_.empty()) return;
    Polygons polygons = delegate_->motionSearchGetPolygons();
    const int row = selectedRows_.front();
    if (row >= 0 && row < static_cast<int>(polygons.size())) polygons.erase(polygons.begin() + row);
    delegate_->motionSearchSetPolygons(polygons);
    canAddPolygon_ = true;
    setSelectedRows({});
}

void MotionSearch::setSelectedRows(std::vector<int> rows) {
    selectedRows_ = std::move(rows);
    canRemovePolygon_ = !selectedRows_.empty();
    if (delegate_)
        delegate_->motionSearchSetCurrentPolygonIndex(selectedRows_.empty() ? -1 : selectedRows_.front());
    notify();
}

void MotionSearch::setUseWholeScreen(bool whole) {
    useWholeScreen_ = whole;
    if (delegate_) delegate_->motionSearchHidePolygons(whole);
    if (!whole) titleMessage_ = QString::fromLatin1(kTitleDrawRegions);
    notify();
}

}  // namespace Ui::Export
