// The recorder client's live events poll, which is also its heartbeat: every
// events reply that is a list makes the client online, every failure makes it
// offline (and schedules a login). The poll is a chain of delayed calls that
// the first login starts and that runs as long as the client has a Container:
// request 113 (the latest events) until an event came, then request 114 (the
// events from newEventId_ on).

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "QVLib/Container/IHttpApi.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/wrappers/JsonParser.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/QVMHClient.h"

namespace Viewer {

using Bridge::OptionalText;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

constexpr int kLastEventsRequest = 113;
constexpr int kNewEventsRequest = 114;
// The local recorder's answer to a token it no longer accepts.
constexpr int kUnauthorized = 401;

// The reply as a JSON array; none for anything else.
std::optional<QVariantList> eventList(const Bridge::QVIObjCUrlLoader& loader) {
    const std::vector<uint8_t>& data = loader.totalData();
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    // Read as written: null, "{}" or a bare value is no list (and no sign
    // that the recorder is there).
    const std::optional<QVariant> reply =
        Bridge::JsonParser::parse(bytes, nullptr, Bridge::JsonParser::Root::AsWritten);
    if (!reply || reply->typeId() != QMetaType::QVariantList) return std::nullopt;
    return reply->toList();
}

}  // namespace

void QVMHClient::getLastEvent() {
    if (const Bridge::UrlLoaderPtr loader = sendRequest(kLastEventsRequest, kLastEventKey, container()))
        loader->connect();
}

void QVMHClient::listRecentEventsAndRelease() {
    if (newEventId_ == 0) {
        getLastEvent();
        return;
    }
    Container* c = container();
    if (!c) return;
    // The request's own context: the client's settings with the event id.
    const AutoContainer context = Container::create(c);
    // The recorder numbers events with ints: after the largest id there can
    // be no newer event, and the poll asks for that last one again (it is
    // not delivered twice, see takeEvents).
    context->setParam(ParamName::EventId,
                      std::to_string(std::min<std::int64_t>(newEventId_, std::numeric_limits<int>::max())));
    if (const Bridge::UrlLoaderPtr loader = sendRequest(kNewEventsRequest, kRecentEventsKey, context.get()))
        loader->connect();
}

void QVMHClient::onGetLastEventComplete(Bridge::QVIObjCUrlLoader& loader) {
    if (const std::optional<QVariantList> events = eventList(loader)) {
        fireOnlineState();
        takeEvents(*events, false);
    }
    rearm(recentEventsCall_, kPollAfterLastEvents,
          [](QVMHClient& client) { client.listRecentEventsAndRelease(); });
}

void QVMHClient::onListRecentEventsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const std::optional<QVariantList> events = eventList(loader);
    if (!events) {
        rearm(recentEventsCall_, kPollAfterUnreadableEvents,
              [](QVMHClient& client) { client.listRecentEventsAndRelease(); });
        return;
    }
    fireOnlineState();
    takeEvents(*events, true);
    rearm(recentEventsCall_, kPollAfterNewEvents,
          [](QVMHClient& client) { client.listRecentEventsAndRelease(); });
}

void QVMHClient::takeEvents(const QVariantList& events, bool live) {
    for (const QVariant& element : events) {
        // An element that is no valid event is skipped (the record logs it).
        const auto record = Bridge::QVEventRecord::fromJson(element.toMap());
        if (!record) continue;
        // The poll asks for the events from newEventId_ on; one before it was
        // delivered already.
        if (live && record->eventId() < newEventId_) continue;
        newEventId_ = static_cast<std::int64_t>(record->eventId()) + 1;
        fireEvent(record, live);
        if (!live) continue;
        recentEvents_.push_back(record);
        if (recentEvents_.size() > kRecentEventsLimit) recentEvents_.erase(recentEvents_.begin());
    }
}

void QVMHClient::onGetLastEventFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& /*error*/) {
    onEventsFailed(loader);
}

void QVMHClient::onListRecentEventsFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& /*error*/) {
    onEventsFailed(loader);
}

void QVMHClient::onEventsFailed(Bridge::QVIObjCUrlLoader& loader) {
    Container* c = container();
    if (c && c->getParam(ParamName::L, Inherit::Yes) == kLocalMark &&
        loader.responseStatusCode() == kUnauthorized) {
        // The recorder of this process refused the access token: the
        // manager's subscribers read 401 while they hear of it and have the
        // application connect again with a fresh token. No login here.
        c->setParamInt(kOnlineState, kUnauthorized);
        if (const auto manager = manager_.lock()) manager->clientOnlineStateChanged(*this);
        if (Container* still = container()) still->setParamInt(kOnlineState, 0);
    } else {
        fireOfflineState();
    }
    rearm(recentEventsCall_, kPollAfterFailure,
          [](QVMHClient& client) { client.listRecentEventsAndRelease(); });
}

void QVMHClient::fireEvent(const EventRecordPtr& record, bool isLive) {
    const auto manager = manager_.lock();
    Container* c = container();
    if (!manager || !c) return;
    const int type = record->type();
    if (type >= kFirstCameraListEvent && type <= kLastCameraListEvent) {
        rereadCameras();
        return;
    }
    Container* camera = nullptr;
    if (record->deviceId() != -1) {
        const std::string id = std::to_string(record->deviceId());
        for (Container* child : c->getChildren()) {
            if (child->getParam(ParamName::Id, Inherit::Yes) == id) {
                camera = child;
                break;
            }
        }
        // An event of a camera this client does not hold goes nowhere,
        // unless the camera list being re-read may bring the camera.
        if (!camera) {
            if (rereadingCameras_) eventsAwaitingCameras_.emplace_back(record, isLive);
            return;
        }
        record->setDeviceUUID(QString::fromStdString(camera->getParam(ParamName::UUID, Inherit::Yes)));
    }
    // The camera stays while the manager's listeners hear of the event.
    const AutoContainer held(camera);
    if (camera && (type == kCameraDisconnectedEvent || type == kCameraConnectedEvent)) {
        // The camera's own online state, under its recorder's: the sidebar
        // shows a camera the recorder lost as offline, as its tiles do.
        const int online = type == kCameraConnectedEvent ? 1 : 0;
        if (!camera->hasParam(kOnlineState, Inherit::No) ||
            camera->getParamInt(kOnlineState, Inherit::No) != online) {
            camera->setParamInt(kOnlineState, online);
            manager->clientOnlineStateChanged(*this);
            if (!container()) return;
        }
    }
    manager->onEventRec(record, this);
    if (!isLive || type == kUnalarmedEvent) return;
    // An odd type ends an event, an even one starts it.
    if (type % 2 != 0)
        manager->disAlarmCamera(camera, *this);
    else
        manager->alarmCamera(camera, *this);
}

void QVMHClient::rereadCameras() {
    if (!server_) return;
    rereadingCameras_ = true;
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    startJob({Bridge::RecorderOps::ListCameras}, [weak](const Bridge::RecorderReply& reply) {
        const OptionalText& text = reply.error;
        Container* list = reply.list;
        const auto self = weak.lock();
        if (!self) return;
        self->rereadingCameras_ = false;
        std::vector<std::pair<EventRecordPtr, bool>> waiting;
        waiting.swap(self->eventsAwaitingCameras_);
        if (text || !list || !self->server_ || !self->container()) return;
        const auto manager = self->manager_.lock();
        if (!manager) return;
        std::weak_ptr<QVMHClient> reporter = self;
        self->server_->mergeCameras(list, [reporter, manager](Container* camera) {
            if (const auto client = reporter.lock()) manager->cameraTouched(camera, *client);
        });
        self->camerasMerged(*list);
        self->tellChanged();
        for (const auto& [record, isLive] : waiting) self->fireEvent(record, isLive);
    });
}

}  // namespace Viewer
