#include "ui/storage/QVCamStorageWindowControl.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/widgets/Sheets.h"
#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/export/sheets/QVMotionSearchViewControl.h"
#include "ui/events/QVEventListControl.h"
#include "ui/storage/QVCamStorageView.h"
#include "ui/storage/StorageSheets.h"
#include "ui/theme/Theme.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/QVTileParts.h"
#include "ui/tiles/media/QVTilePlayback.h"

namespace Ui::Storage {

using QVLib::ParamName;

QVCamStorageWindowControl* QVCamStorageWindowControl::create(const std::shared_ptr<Viewer::QVIClient>& client,
                                                             QVLib::Container* camera,
                                                             QVCamStorageWindowControlDelegate* delegate,
                                                             StorageWindowServices services,
                                                             QWidget* parent) {
    if (!client || !camera || !services.timers || !services.makeTile) return nullptr;
    if (dynamic_cast<Viewer::IQVStreamingClient*>(client.get()) == nullptr) return nullptr;
    return new QVCamStorageWindowControl(client, camera, delegate, std::move(services), parent);
}

QVCamStorageWindowControl::QVCamStorageWindowControl(const std::shared_ptr<Viewer::QVIClient>& client,
                                                     QVLib::Container* camera,
                                                     QVCamStorageWindowControlDelegate* delegate,
                                                     StorageWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      client_(client),
      camera_(camera),
      delegate_(delegate),
      services_(std::move(services)),
      cursorCall_(std::make_unique<Platform::DelayedCall>(*services_.timers)),
      refreshCall_(std::make_unique<Platform::DelayedCall>(*services_.timers)),
      busyCall_(std::make_unique<Platform::DelayedCall>(*services_.timers)) {
    isWorking_ = true;
    // The timeline and the tile.
    storageView_ =
        new QVCamStorageScrollView([this] { return now(); }, services_.timeZone, *services_.timers);
    storageView_->docView()->setSelectedTimeHandler([this](double time) { selectedTime(time); });
    tile_ = services_.makeTile(this);
    tile_->setClient(client_, camera_.get());
    if (QWidget* tools = tile_->toolbar()) tools->hide();
    tile_->setIsScaleFill(false);
    tile_->view()->setIsForceShowTimestamp(true);
    // The regions of a motion search lie over the picture, hidden until the
    // pane asks for them.
    polygonView_ = new Camera::QVRecMotionPolygonView(
        polygons_,
        [this](const Camera::Point& point) {
            polygons_.addPoint(point);
            onPolygonViewUpdated();
        },
        tile_->view());
    attachMotionSearch();

    buildToolbar();

    // Video over the timeline; the event list on the right.
    auto* timelinePane = new QWidget;
    auto* timelineLayout = new QVBoxLayout(timelinePane);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    timelineLayout->setSpacing(0);
    tabView_ = new QVTabsView(timelinePane);
    tabView_->setActiveBackColor(QVMacTheme::currentTheme().searchBackColor());
    QStringList tabs{tr("Day"), tr("Hour")};
    if (motionSearchControl_) tabs << tr("Motion Scan");
    tabView_->setItems(tabs);
    tabView_->setIsLastWidthFixed(false);
    tabView_->setDelegate(this);
    tabView_->setFixedHeight(24);
    timelineLayout->addWidget(tabView_);
    timelineLayout->addWidget(storageView_, 1);
    if (motionSearchControl_) {
        // Shown in the timeline's place under its tab, scrolled when the
        // pane is taller than the timeline's share of the window.
        motionSearchScroll_ = new QScrollArea(timelinePane);
        motionSearchScroll_->setFrameShape(QFrame::NoFrame);
        motionSearchScroll_->setWidgetResizable(true);
        motionSearchScroll_->setWidget(motionSearchControl_);
        motionSearchScroll_->hide();
        timelineLayout->addWidget(motionSearchScroll_, 1);
    }

    splitter_ = new QSplitter(Qt::Vertical);
    splitter_->addWidget(tile_->view());
    splitter_->addWidget(timelinePane);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);

    QVEventListCallbacks callbacks;
    callbacks.onSelected = [this](const Ui::EventPtr& event) { eventSelected(event); };
    callbacks.onPictureNeeded = [this](const Ui::EventPtr& event) { pictureNeeded(event); };
    eventList_ = new QVEventListControl(std::move(callbacks), *services_.timers);

    vSplitter_ = new QSplitter(Qt::Horizontal);
    vSplitter_->addWidget(splitter_);
    vSplitter_->addWidget(eventList_);
    vSplitter_->setStretchFactor(0, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(vSplitter_, 1);
    resize(1000, 700);
    vSplitter_->setSizes({width() - kEventListWidth, kEventListWidth});

    setWindowTitle(
        tr("Video Search - %1").arg(QString::fromStdString(camera_->getParam(ParamName::Name, true))));
    refreshCall_->start(kFirstRefreshDelay, [this] { periodicRefresh(); });
    updateUI();
    storageView_->scrollToTop();
    storageView_->docView()->setCursorTime(currentTime());
    scheduleProgressIndicator();
    cursorTimer();
}

QVCamStorageWindowControl::~QVCamStorageWindowControl() {
    stop();
}

QVCamStorageWindowControl* openCamStorageWindow(const std::shared_ptr<Viewer::QVIClient>& client,
                                                QVLib::Container* camera,
                                                QVCamStorageWindowControlDelegate* delegate,
                                                StorageWindowServices services, double start,
                                                double durationInSeconds) {
    auto* window = QVCamStorageWindowControl::create(client, camera, delegate, std::move(services));
    if (!window) return nullptr;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->playback(start, durationInSeconds);
    return window;
}

void QVCamStorageWindowControl::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto add = [this](const QString& text, const char* name,
                            void (QVCamStorageWindowControl::*slot)()) {
        QAction* a = toolbar_->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
        return a;
    };
    tbPrevEvent_ = add(tr("Previous Event"), "prevEvent", &QVCamStorageWindowControl::onPrevEvent);
    tbSlow_ = add(QString(), "slow", &QVCamStorageWindowControl::onSlow);
    tbPlay_ = add(tr("Play"), "play", &QVCamStorageWindowControl::onPlay);
    tbPause_ = add(tr("Pause"), "pause", &QVCamStorageWindowControl::onPause);
    tbFast_ = add(QString(), "fast", &QVCamStorageWindowControl::onFast);
    tbNextEvent_ = add(tr("Next Event"), "nextEvent", &QVCamStorageWindowControl::onNextEvent);
    toolbar_->addSeparator();
    add(tr("Zoom"), "dzoom", &QVCamStorageWindowControl::onDZoom);
    add(tr("Snapshot"), "snapshot", &QVCamStorageWindowControl::onSnapshot);
    add(tr("Export"), "export", &QVCamStorageWindowControl::onExport);
    tbRemove_ = add(tr("Remove"), "remove", &QVCamStorageWindowControl::onRemove);
    toolbar_->addSeparator();
    add(tr("Refresh"), "refresh", &QVCamStorageWindowControl::onRefresh);
    tbScale_ = add(tr("Day"), "scale", &QVCamStorageWindowControl::onScale);
    busy_ = new QProgressBar(toolbar_);
    busy_->setRange(0, 0);
    busy_->setMaximumWidth(80);
    // A widget on a toolbar shows and hides through its action.
    busyAction_ = toolbar_->addWidget(busy_);
    busyAction_->setObjectName(QStringLiteral("busy"));
    busyAction_->setVisible(isWorking_);  // busy from the start until the first answer or picture
    // Actions: the window's item (its shortcut works), not shown on the toolbar.
    // The window's context menu offers it (a right click on the toolbar, the
    // timeline or the event list).
    actionsItem_ = new QAction(tr("Actions..."), this);
    actionsItem_->setObjectName(QStringLiteral("actions"));
    actionsItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    addAction(actionsItem_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(actionsItem_, &QAction::triggered, this, [this] { onActions(); });
}

QAction* QVCamStorageWindowControl::action(const char* name) const {
    for (QAction* a : toolbar_->actions())
        if (a->objectName() == QLatin1String(name)) return a;
    if (actionsItem_ && actionsItem_->objectName() == QLatin1String(name)) return actionsItem_;
    return nullptr;
}

Viewer::IQVStreamingClient* QVCamStorageWindowControl::streaming() const {
    return dynamic_cast<Viewer::IQVStreamingClient*>(client_.get());
}

int QVCamStorageWindowControl::cameraId() const {
    return camera_ ? camera_->getParamInt(ParamName::Id, true) : 0;
}

double QVCamStorageWindowControl::now() const {
    return QVLib::Time::toCFAbsoluteTime(services_.timers->clock().now().getTicks());
}

double QVCamStorageWindowControl::currentTime() const {
    if (!tile_) return 0;
    if (const QVLib::AutoVideoSample sample = tile_->currentSample()) return sample->getTime();
    return tile_->ownParts() ? tile_->ownParts()->playback().startTimeRef() : 0;
}

// ---- Playback ----

void QVCamStorageWindowControl::playback(double start, double durationInSeconds) {
    playFrom(start, durationInSeconds);
}

void QVCamStorageWindowControl::playFrom(double start, double duration) {
    if (!tile_ || !client_) return;
    play_.isEOS = false;
    play_.isPaused = false;
    updateUI();
    tile_->ownParts()->playback().playback(start, duration, kSpeeds[play_.speedIndex].speed);
    playbackStartTime_ = start;
    playbackDuration_ = duration;
    storageView_->docView()->setCursorTime(currentTime());
    scheduleProgressIndicator();
}

void QVCamStorageWindowControl::onPlay() {
    const bool otherSpeed = play_.speedIndex != kNormalSpeedIndex;
    play_.speedIndex = kNormalSpeedIndex;
    play_.isPaused = false;
    // The recorder cannot change a running stream's speed, so a stream at
    // another speed starts again at normal speed where it is.
    if (play_.isEOS)
        playFrom(storageView_->docView()->cursorTime(), kClickPlaySeconds);
    else if (otherSpeed)
        playFrom(currentTime(), kClickPlaySeconds);
    updateUI();
}

void QVCamStorageWindowControl::onPause() {
    if (tile_) tile_->stop();
    play_.isEOS = true;
    stopProgressIndicator();
    play_.isPaused = true;
    updateUI();
}

void QVCamStorageWindowControl::onFast() {
    if (play_.speedIndex >= kSpeedCount - 1) return;
    play_.isPaused = false;
    ++play_.speedIndex;
    updateUI();
    playFrom(currentTime(), kClickPlaySeconds);
    if (tile_) tile_->view()->setIsDiscardSampleList(false);
}

void QVCamStorageWindowControl::onSlow() {
    if (play_.speedIndex <= 0) return;
    play_.isPaused = false;
    --play_.speedIndex;
    updateUI();
    playFrom(currentTime(), kClickPlaySeconds);
    if (tile_) tile_->view()->setIsDiscardSampleList(play_.speedIndex == 0);
}

void QVCamStorageWindowControl::imageControlReachedEOSWithError(Viewer::QVIImageStreamControl*, int) {
    play_.isEOS = true;
    if (tile_) tile_->stop();
    updateUI();
}

void QVCamStorageWindowControl::selectedTime(double time) {
    if (!tile_ || !client_) return;
    tile_->stop();
    QVCamStorageView* view = storageView_->docView();
    const double r0 = view->selectedRowStartTime();
    const double rd = view->selectedRowDuration();
    if (r0 != lastSelectedRowStartTime_ || rd != lastSelectedRowDuration_) {
        lastSelectedRowStartTime_ = r0;
        lastSelectedRowDuration_ = rd;
        refillEventList();
        eventList_->setSelectedTime(time);
    }
    playFrom(time, kClickPlaySeconds);
}

void QVCamStorageWindowControl::onNextEvent() {
    if (!camera_) return;
    const auto& events = storageView_->docView()->events();
    if (!events) return;
    if (const EventPtr e = nextEvent(*events, cameraId(), currentTime())) {
        tile_->stop();
        playFrom(e->time() - kEventLeadSeconds, kEventPlaySeconds);
    }
}

void QVCamStorageWindowControl::onPrevEvent() {
    if (!camera_) return;
    const auto& events = storageView_->docView()->events();
    if (!events) return;
    if (const EventPtr e = previousEvent(*events, cameraId(), currentTime())) {
        tile_->stop();
        playFrom(e->time() - kEventLeadSeconds, kEventPlaySeconds);
    }
}

void QVCamStorageWindowControl::eventSelected(const EventPtr& event) {
    if (!event) return;
    const PlaybackSpan span = eventListPlayback(event->time(), event->duration());
    playFrom(span.start, span.duration);
}

void QVCamStorageWindowControl::pictureNeeded(const EventPtr& event) {
    Viewer::IQVStreamingClient* client = streaming();
    if (!client || !event) return;
    const int id = event->eventId();
    QPointer<QVCamStorageWindowControl> self(this);
    client->getEventSampleWithBlock(
        id, [self, id](const std::optional<std::string>& error, const QVLib::AutoVideoSample& sample) {
            if (!self || self->isStopped()) return;
            const auto& events = self->storageView_->docView()->events();
            if (!events) return;
            for (const EventPtr& e : *events) {
                if (!e || e->eventId() != id) continue;
                e->setSample(!error && sample ? sample : QVLib::VideoSample::createBuiltinJpeg80x60());
                break;
            }
            self->eventList_->updateEvent(id);
        });
}

void QVCamStorageWindowControl::onSnapshot() {
    if (camera_ && delegate_ && tile_)
        delegate_->camStorageControlSaveSnapshot(*this, tile_->currentSample(), camera_.get());
}

void QVCamStorageWindowControl::onDZoom() {
    if (tile_ && tile_->buttonDPtz()) tile_->buttonDPtz()->click();
}

void QVCamStorageWindowControl::onActions() {
    if (actionsAction_ && client_) actionsAction_(*this);
}

void QVCamStorageWindowControl::onExport() {
    if (exportAction_ && client_) exportAction_(*this);
}

void QVCamStorageWindowControl::onScale() {
    const int hours = storageView_->docView()->hoursInRow() == 1 ? 24 : 1;
    storageView_->setHoursInRow(hours);
    tbScale_->setText(hours == 24 ? tr("Hour") : tr("Day"));
}

void QVCamStorageWindowControl::tabsViewOnTabSelected(QVTabsView&, int index) {
    if (index == kDayTab) storageView_->setHoursInRow(24);
    if (index == kHourTab) storageView_->setHoursInRow(1);
    if (!motionSearchControl_) return;
    if (index == kMotionScanTab) {
        showMotionSearch(true);
        fillMotionSearchEvents();
    } else if (motionSearchScroll_->isVisible() || !storageView_->isVisible()) {
        showMotionSearch(false);
        eventList_->removeAllEvents();
        refillEventList();
    }
}

// ---- Motion search ----

void QVCamStorageWindowControl::attachMotionSearch() {
    // The pane makes its requests through the recorder's server; a client
    // without one (a recorder reached only through its device API) scans
    // nothing.
    Bridge::QVMIServer* server = client_ ? client_->server() : nullptr;
    if (server == nullptr) return;
    motionSearchControl_ =
        new Export::QVMotionSearchViewControl(server, streaming(), camera_.get(), *services_.timers, this);
    motionSearchControl_->setObjectName(QStringLiteral("motionSearch"));
    // Events found without a picture yet are listed too.
    Export::MotionSearch& search = motionSearchControl_->search();
    search.changed = [this, previous = search.changed] {
        if (previous) previous();
        if (tabView_ && tabView_->activeCellIndex() == kMotionScanTab &&
            eventList_->events().size() != motionSearchControl_->search().events().size())
            fillMotionSearchEvents();
    };
}

void QVCamStorageWindowControl::showMotionSearch(bool shown) {
    storageView_->setVisible(!shown);
    motionSearchScroll_->setVisible(shown);
    // The regions are drawn only while their pane is shown: a click on the
    // video under the timeline's tabs draws nothing.
    motionSearchHidePolygons(!shown || motionSearchControl_->search().useWholeScreen());
    if (!shown) return;
    // The video gives up what the pane needs to show whole, as far as it can.
    const QList<int> sizes = splitter_->sizes();
    const int need = motionSearchControl_->sizeHint().height() + tabView_->height();
    if (sizes.size() == 2 && sizes[1] < need) {
        const int total = sizes[0] + sizes[1];
        const int pane = std::min(need, total * 2 / 3);
        splitter_->setSizes({total - pane, pane});
    }
}

void QVCamStorageWindowControl::fillMotionSearchEvents() {
    if (!motionSearchControl_ || !eventList_) return;
    eventList_->removeAllEvents();
    eventList_->setEvents(motionSearchControl_->search().events());
    eventList_->setSelectedTime(storageView_->docView()->cursorTime());
}

void QVCamStorageWindowControl::motionSearchOnImageLoaded(int) {
    if (tabView_->activeCellIndex() == kMotionScanTab) fillMotionSearchEvents();
}

void QVCamStorageWindowControl::motionSearchSetCurrentPolygonIndex(int index) {
    polygons_.setCurrentIndex(index);
    polygonView_->update();
}

void QVCamStorageWindowControl::motionSearchSetPolygons(const Export::Polygons& polygons) {
    polygons_.setPolygons(polygons);
    polygonView_->update();
}

void QVCamStorageWindowControl::motionSearchHidePolygons(bool hidden) {
    placePolygonView();
    polygonView_->setVisible(!hidden);
    if (!hidden) polygonView_->raise();
}

void QVCamStorageWindowControl::onPolygonViewUpdated() {
    if (motionSearchControl_) motionSearchControl_->updatePolygons();
}

void QVCamStorageWindowControl::placePolygonView() {
    // Exactly over the shown picture, so that a click's place in the view
    // is its place in the picture.
    if (!polygonView_ || !tile_) return;
    QWidget* view = tile_->view();
    const QRectF picture = tile_->view()->scaledImageRect();
    const QRect frame =
        picture.isEmpty() ? view->rect() : Camera::flipped(picture, view->height()).toAlignedRect();
    if (polygonView_->geometry() != frame) polygonView_->setGeometry(frame);
}

void QVCamStorageWindowControl::updateUI() {
    const ToolbarState state = toolbarState(play_, storageView_->docView()->events().has_value());
    tbSlow_->setEnabled(state.slowEnabled);
    tbSlow_->setText(state.slowLabel);
    tbFast_->setEnabled(state.fastEnabled);
    tbFast_->setText(state.fastLabel);
    tbPlay_->setEnabled(state.playEnabled);
    tbPause_->setEnabled(state.pauseEnabled);
    tbNextEvent_->setEnabled(state.eventsEnabled);
    tbPrevEvent_->setEnabled(state.eventsEnabled);
}

// ---- Storage ----

void QVCamStorageWindowControl::updateStorage() {
    Viewer::IQVStreamingClient* client = streaming();
    if (!camera_ || !client || isUpdating_) return;
    isUpdating_ = true;
    const StorageRequest request = storageRequest(now());
    startTime_ = request.startTime;
    endTime_ = request.endTime;
    scheduleProgressIndicator();
    QPointer<QVCamStorageWindowControl> self(this);
    const Bridge::RecordedSpan span{Bridge::fromReferenceSeconds(request.startTime),
                                    std::chrono::minutes{request.durationInMinutes}};
    client->listSegmentsWithBlock(
        cameraId(), span,
        [self](const std::optional<std::string>&, const Viewer::SegmentRecord::List* segments) {
            if (self && !self->isStopped()) self->onSegments(segments);
        });
}

void QVCamStorageWindowControl::onSegments(const Viewer::SegmentRecord::List* segments) {
    stopProgressIndicator();
    isUpdating_ = false;
    storageView_->setSegments(segments);
    updateUI();
    if (!segments || segments->empty()) return;
    QPointer<QVCamStorageWindowControl> self(this);
    const auto span = Bridge::RecordedSpan::between(Bridge::fromReferenceSeconds(segments->front()->start()),
                                                    Bridge::fromReferenceSeconds(endTime_));
    streaming()->listEventsWithBlock(
        cameraId(), span, 0,
        [self](const std::optional<std::string>& error, const Viewer::EventRecordList* events) {
            if (!self || self->isStopped() || error || !events) return;
            self->onEvents(*events);
        });
}

void QVCamStorageWindowControl::onEvents(const std::vector<EventPtr>& events) {
    const QString uuid = QString::fromStdString(camera_->getParam(ParamName::UUID, true));
    for (const EventPtr& e : events)
        if (e) e->setDeviceUUID(uuid);
    storageView_->docView()->setEvents(events);
    updateUI();
    if (didPerformInitialSeeking_) return;
    didPerformInitialSeeking_ = true;
    const auto& segments = storageView_->docView()->segments();
    if (!tile_->currentSample() && !segments.empty()) {
        const double at = segments.back()->end() - kInitialSeekBeforeEnd;
        storageView_->docView()->setCursorTime(at);
        selectedTime(at);
    }
    lastSelectedRowStartTime_ = 0;
    storageView_->scrollToTop();
}

void QVCamStorageWindowControl::periodicRefresh() {
    if (!client_) return;
    updateStorage();
    placePolygonView();
    refreshCall_->start(kRefreshPeriod, [this] { periodicRefresh(); });
}

void QVCamStorageWindowControl::refillEventList() {
    if (tabView_->activeCellIndex() == kMotionScanTab) return;
    eventList_->removeAllEvents();
    const auto& events = storageView_->docView()->events();
    if (events)
        eventList_->setEvents(eventsInRow(*events, lastSelectedRowStartTime_, lastSelectedRowDuration_));
}

void QVCamStorageWindowControl::cursorTimer() {
    if (!client_) return;
    QVCamStorageView* view = storageView_->docView();
    const double t = currentTime();
    if (play_.isEOS || t != view->cursorTime()) stopProgressIndicator();
    view->setCursorTime(t);
    const double r0 = view->selectedRowStartTime();
    const double rd = view->selectedRowDuration();
    if (r0 > now() - kEventListSpanSeconds &&
        (r0 != lastSelectedRowStartTime_ || rd != lastSelectedRowDuration_)) {
        lastSelectedRowStartTime_ = r0;
        lastSelectedRowDuration_ = rd;
        refillEventList();
    }
    eventList_->setSelectedTime(t);
    // The picture moves as the window and the video change size.
    if (polygonView_->isVisible()) placePolygonView();
    cursorCall_->start(kCursorPeriod, [this] { cursorTimer(); });
}

// ---- Busy indicator ----

void QVCamStorageWindowControl::scheduleProgressIndicator() {
    busyCall_->start(kBusyDelay, [this] { startProgressIndicator(); });
}

void QVCamStorageWindowControl::startProgressIndicator() {
    if (isWorking_) return;
    isWorking_ = true;
    busyAction_->setVisible(true);
}

void QVCamStorageWindowControl::stopProgressIndicator() {
    busyCall_->cancel();
    if (!isWorking_) return;
    isWorking_ = false;
    busyAction_->setVisible(false);
}

// ---- Removing video ----

void QVCamStorageWindowControl::onRemove() {
    if (!camera_) return;
    const double t = currentTime();
    auto* sheet = new QVRemoveVideoSheet(this);
    sheet->setCameraName(QString::fromStdString(camera_->getParam(ParamName::Name, true)));
    sheet->setStart(t);
    sheet->setEnd(t + 3600);
    QPointer<QVCamStorageWindowControl> self(this);
    QPointer<QVRemoveVideoSheet> held(sheet);
    Platform::openSheet(sheet, [self, held](int code) {
        if (code != QVRemoveVideoSheet::kRemove || !held || !self || !self->camera_) return;
        Viewer::IQVStreamingClient* client = self->streaming();
        if (!client) return;
        client->removeRecordedVideo(
            self->cameraId(), held->start(), held->end(),
            [self](const std::optional<std::string>& error, std::optional<int> removedFiles) {
                if (!self || self->isStopped()) return;
                self->updateStorage();
                if (error)
                    Platform::showAlert(self, tr("Error!"), tr("Could not remove recorded video."),
                                        {tr("Close")}, {});
                else if (removedFiles == 0)
                    // The recorder removes whole movies only.
                    Platform::showAlert(self, tr(kNothingRemovedTitle), tr(kNothingRemovedText),
                                        {tr("Close")}, {});
                else
                    Platform::showAlert(self, tr("Success"), tr("The Recorded Video is removed."),
                                        {tr("Close")}, {});
            });
    });
}

// ---- Closing ----

void QVCamStorageWindowControl::stop() {
    if (busyCall_) stopProgressIndicator();
    // A running scan is deleted on the recorder while the client that
    // reaches it is still held.
    if (motionSearchControl_) {
        motionSearchControl_->close();
        delete motionSearchControl_;
        motionSearchControl_ = nullptr;
    }
    if (cursorCall_) cursorCall_->cancel();
    if (refreshCall_) refreshCall_->cancel();
    if (storageView_) storageView_->docView()->setSelectedTimeHandler({});
    if (tile_) {
        tile_->clearCamera();
        tile_->stop();
    }
    client_.reset();
    camera_.reset();
    isUpdating_ = false;
    if (eventList_) eventList_->removeAllEvents();
}

void QVCamStorageWindowControl::closeEvent(QCloseEvent* event) {
    stop();
    event->accept();
}

}  // namespace Ui::Storage
