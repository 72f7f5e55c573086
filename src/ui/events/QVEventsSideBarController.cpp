#include "ui/events/QVEventsSideBarController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/theme/Theme.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/log/Logger.h"
#include "viewer/manager/QVManager.h"
#include "QVLib/Util/LogLevel.h"

namespace Ui {

// Held by the manager; forwards to the sidebar while it exists.
class QVEventsSideBarController::Listener final : public Viewer::QVEventRecordListener {
  public:
    explicit Listener(QVEventsSideBarController* sidebar) : sidebar_(sidebar) {}
    void onEventRecord(const Viewer::EventRecordPtr& event, Viewer::QVIClient* client) override {
        if (sidebar_) sidebar_->onEventRecord(event, client);
    }

  private:
    QPointer<QVEventsSideBarController> sidebar_;
};

QVEventsSideBarController::QVEventsSideBarController(QVPlaybackLauncherProtocol* launcher,
                                                     Platform::ITimerService& timers, QWidget* parent)
    : QWidget(parent), delegate_(launcher), listener_(std::make_shared<Listener>(this)) {
    setObjectName(QStringLiteral("QVEventsSideBarController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    titleView_ = new QVGradientView(this);
    titleView_->setObjectName(QStringLiteral("titleView"));
    auto* titleLayout = new QHBoxLayout(titleView_);
    titleLayout->setContentsMargins(6, 3, 6, 3);
    auto* title = new QLabel(tr("Events"), titleView_);
    title->setTextFormat(Qt::PlainText);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, QVMacTheme::currentTheme().gradientButtonTextColor());
    title->setPalette(titlePalette);
    titleLayout->addWidget(title);
    titleLayout->addStretch();
    hideButton_ = new QPushButton(tr("Hide"), titleView_);
    hideButton_->setObjectName(QStringLiteral("hideButton"));
    titleLayout->addWidget(hideButton_);
    layout->addWidget(titleView_);

    searchControl_ = new QLineEdit(this);
    searchControl_->setObjectName(QStringLiteral("searchControl"));
    searchControl_->setPlaceholderText(tr("Search"));
    layout->addWidget(searchControl_);

    QVEventListCallbacks callbacks;
    callbacks.onSelected = [this](const EventPtr& event) {
        eventListOnEventSelected(*eventListControl_, event);
    };
    callbacks.onActivated = [this](const EventPtr& event) {
        eventListOnEventDoubleClick(*eventListControl_, event);
    };
    callbacks.findCamera = [this](const QString& uuid) {
        return eventListFindDeviceByUUID(*eventListControl_, uuid);
    };
    callbacks.onPictureNeeded = [this](const EventPtr& event) {
        eventListSampleForEvent(*eventListControl_, event);
    };
    eventListControl_ = new QVEventListControl(std::move(callbacks), timers, this);
    layout->addWidget(eventListControl_, 1);
    filter_ = new QVEventListFilter(searchControl_, eventListControl_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 4);
    playButton_ = new QPushButton(tr("Play"), this);
    removeButton_ = new QPushButton(tr("Remove"), this);
    removeAllButton_ = new QPushButton(tr("Remove All"), this);
    playButton_->setObjectName(QStringLiteral("playButton"));
    removeButton_->setObjectName(QStringLiteral("removeButton"));
    removeAllButton_->setObjectName(QStringLiteral("removeAllButton"));
    buttons->addWidget(playButton_);
    buttons->addStretch();
    buttons->addWidget(removeButton_);
    buttons->addWidget(removeAllButton_);
    layout->addLayout(buttons);

    connect(playButton_, &QPushButton::clicked, this, [this] { onPlay(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { onRemove(); });
    connect(removeAllButton_, &QPushButton::clicked, this, [this] { onRemoveAll(); });
    connect(hideButton_, &QPushButton::clicked, this, [this] { onHide(); });
    setCanPlay(false);
    setCanRemove(false);
    setCanRemoveAll(false);
}

QVEventsSideBarController::~QVEventsSideBarController() {
    // The list calls back into this sidebar up to its end: it goes while
    // the sidebar is still whole.
    delete eventListControl_;
}

std::shared_ptr<Viewer::QVEventRecordListener> QVEventsSideBarController::eventListener() const {
    return listener_;
}

void QVEventsSideBarController::listEvent(const EventPtr& event) {
    if (!event) return;
    eventListControl_->appendEvent(event);
    setCanRemoveAll(true);
}

void QVEventsSideBarController::onEventRecord(const EventPtr& event, Viewer::QVIClient* /*client*/) {
    listEvent(event);
}

void QVEventsSideBarController::nvrOnEvent(Bridge::QVMIServer* /*source*/, const EventPtr& event) {
    listEvent(event);
}

void QVEventsSideBarController::eventListOnEventSelected(QVEventListControl& /*list*/,
                                                         const EventPtr& event) {
    selectedEvent_ = event;
    setCanPlay(event != nullptr);
    setCanRemove(event != nullptr);
}

void QVEventsSideBarController::eventListOnEventDoubleClick(QVEventListControl& /*list*/,
                                                            const EventPtr& event) {
    playEvent(event);
}

QVLib::Container* QVEventsSideBarController::eventListFindDeviceByUUID(QVEventListControl& /*list*/,
                                                                       const QString& uuid) {
    return delegate_ ? delegate_->deviceFinderFindByUUID(uuid) : nullptr;
}

int QVEventsSideBarController::eventListSampleForEvent(QVEventListControl& /*list*/, const EventPtr& event) {
    if (!event || !delegate_) return -1;
    const QString key = event->deviceUUID() + QStringLiteral("_%1").arg(event->eventId());
    if (!requestedEvents_.insert(key).second) return -1;
    QVLib::Container* camera = delegate_->deviceFinderFindByUUID(event->deviceUUID());
    if (camera == nullptr) return -1;
    const std::shared_ptr<Viewer::QVIClient> client = delegate_->clientForCamera(camera);
    // Only a recorder keeps events and their pictures.
    auto* recorder = dynamic_cast<Viewer::IQVStreamingClient*>(client.get());
    if (recorder == nullptr) return -1;
    const int eventId = event->eventId();
    const int result = recorder->getEventSampleWithBlock(
        eventId, [sidebar = QPointer<QVEventsSideBarController>(this), weak = std::weak_ptr(event), eventId](
                     const std::optional<std::string>& error, const QVLib::AutoVideoSample& sample) {
            const EventPtr record = weak.lock();
            if (!record) return;
            record->setSample(error || !sample ? QVLib::VideoSample::createBuiltinJpeg80x60() : sample);
            if (sidebar) sidebar->eventListControl_->updateEvent(eventId);
        });
    if (result != 0)
        QVLib::logError(QVLib::LogTag::Events, __FILE__, __LINE__, "event picture not requested", result);
    return result;
}

void QVEventsSideBarController::playEvent(const EventPtr& event) {
    if (!event || !delegate_) return;
    const double duration = event->duration();
    const double span = duration > 0 ? duration + kPlaybackTailSeconds : kOpenEventPlaybackSeconds;
    delegate_->playbackLaunchCamera(event->deviceUUID(), QVPlaybackLauncherProtocol::Source::Recorder,
                                    event->time() - kPlaybackLeadSeconds, span);
}

void QVEventsSideBarController::onRemove() {
    if (!selectedEvent_) return;
    eventListControl_->removeSelectedEvent();
    // The table keeps the selected row index, which may now show another
    // event; what is stored follows what is shown.
    eventListOnEventSelected(*eventListControl_, eventListControl_->getSelectedEvent());
    // The rows shown count, so a filter that hides the rest leaves nothing to remove.
    setCanRemoveAll(!eventListControl_->isEmpty());
}

void QVEventsSideBarController::onRemoveAll() {
    eventListControl_->removeAllEvents();
    setCanRemoveAll(false);
}

void QVEventsSideBarController::onPlay() {
    if (const EventPtr event = eventListControl_->getSelectedEvent()) playEvent(event);
}

void QVEventsSideBarController::onHide() {
    if (delegate_) delegate_->closeEventsSidebar();
}

void QVEventsSideBarController::setCanRemove(bool value) {
    canRemove_ = value;
    removeButton_->setEnabled(value);
}

void QVEventsSideBarController::setCanRemoveAll(bool value) {
    canRemoveAll_ = value;
    removeAllButton_->setEnabled(value);
}

void QVEventsSideBarController::setCanPlay(bool value) {
    canPlay_ = value;
    playButton_->setEnabled(value);
}

}  // namespace Ui
