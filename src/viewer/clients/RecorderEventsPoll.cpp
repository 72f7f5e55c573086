#include "viewer/clients/RecorderEventsPoll.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/wrappers/JsonParser.h"
#include "bridge/wrappers/events/QVEventRecord.h"

namespace Viewer {

using Bridge::OptionalText;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

constexpr int kLastEventsRequest = 113;
constexpr int kNewEventsRequest = 114;
constexpr int kPushRegistrationRequest = 224;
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

RecorderEventsPoll::RecorderEventsPoll(RecorderClientHost& host, Platform::ITimerService& timers)
    : host_(host), recentEventsCall_(timers) {}

void RecorderEventsPoll::start() {
    if (const Bridge::UrlLoaderPtr loader =
            host_.sendRequest(kLastEventsRequest, RecorderClientHost::kLastEventKey, host_.container()))
        loader->connect();
}

void RecorderEventsPoll::requestsClosed() {
    rereadingCameras_ = false;
    eventsAwaitingCameras_.clear();
}

void RecorderEventsPoll::pollAfter(std::chrono::milliseconds delay) {
    host_.rearm(recentEventsCall_, delay, [this] { listRecentEventsAndRelease(); });
}

void RecorderEventsPoll::listRecentEventsAndRelease() {
    if (newEventId_ == 0) {
        start();
        return;
    }
    Container* c = host_.container();
    if (!c) return;
    // The request's own context: the client's settings with the event id.
    const AutoContainer context = Container::create(c);
    // The recorder numbers events with ints: after the largest id there can
    // be no newer event, and the poll asks for that last one again (it is
    // not delivered twice, see takeEvents).
    context->setParam(ParamName::EventId,
                      std::to_string(std::min<std::int64_t>(newEventId_, std::numeric_limits<int>::max())));
    if (const Bridge::UrlLoaderPtr loader =
            host_.sendRequest(kNewEventsRequest, RecorderClientHost::kRecentEventsKey, context.get()))
        loader->connect();
}

void RecorderEventsPoll::loaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    if (loader.key() == RecorderClientHost::kLastEventKey)
        onGetLastEventComplete(loader);
    else if (loader.key() == RecorderClientHost::kRecentEventsKey)
        onListRecentEventsComplete(loader);
}

void RecorderEventsPoll::loaderFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& /*error*/) {
    onEventsFailed(loader);
}

void RecorderEventsPoll::onGetLastEventComplete(Bridge::QVIObjCUrlLoader& loader) {
    if (const std::optional<QVariantList> events = eventList(loader)) {
        host_.fireOnlineState();
        takeEvents(*events, false);
    }
    pollAfter(kPollAfterLastEvents);
}

void RecorderEventsPoll::onListRecentEventsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const std::optional<QVariantList> events = eventList(loader);
    if (!events) {
        pollAfter(kPollAfterUnreadableEvents);
        return;
    }
    host_.fireOnlineState();
    takeEvents(*events, true);
    pollAfter(kPollAfterNewEvents);
}

void RecorderEventsPoll::takeEvents(const QVariantList& events, bool live) {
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

void RecorderEventsPoll::onEventsFailed(Bridge::QVIObjCUrlLoader& loader) {
    Container* c = host_.container();
    if (c && c->getParam(ParamName::L, Inherit::Yes) == RecorderClientHost::kLocalMark &&
        loader.responseStatusCode() == kUnauthorized) {
        // The recorder of this process refused the access token: the
        // manager's subscribers read 401 while they hear of it and have the
        // application connect again with a fresh token. No login here.
        c->setParamInt(RecorderClientHost::kOnlineState, kUnauthorized);
        if (const auto manager = host_.manager()) manager->clientOnlineStateChanged(host_.client());
        if (Container* still = host_.container()) still->setParamInt(RecorderClientHost::kOnlineState, 0);
    } else {
        host_.fireOfflineState();
    }
    pollAfter(kPollAfterFailure);
}

void RecorderEventsPoll::fireEvent(const EventRecordPtr& record, bool isLive) {
    const auto manager = host_.manager();
    Container* c = host_.container();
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
        if (!camera->hasParam(RecorderClientHost::kOnlineState, Inherit::No) ||
            camera->getParamInt(RecorderClientHost::kOnlineState, Inherit::No) != online) {
            camera->setParamInt(RecorderClientHost::kOnlineState, online);
            manager->clientOnlineStateChanged(host_.client());
            if (!host_.container()) return;
        }
    }
    manager->onEventRec(record, &host_.client());
    if (!isLive || type == kUnalarmedEvent) return;
    // An odd type ends an event, an even one starts it.
    if (type % 2 != 0)
        manager->disAlarmCamera(camera, host_.client());
    else
        manager->alarmCamera(camera, host_.client());
}

void RecorderEventsPoll::rereadCameras() {
    if (!host_.server()) return;
    rereadingCameras_ = true;
    host_.startJob({Bridge::RecorderOps::ListCameras},
                   [this, life = host_.lifetime()](const Bridge::RecorderReply& reply) {
                       const OptionalText& text = reply.error;
                       Container* list = reply.list;
                       const auto alive = life.lock();
                       if (!alive) return;
                       rereadingCameras_ = false;
                       std::vector<std::pair<EventRecordPtr, bool>> waiting;
                       waiting.swap(eventsAwaitingCameras_);
                       if (text || !list || !host_.server() || !host_.container()) return;
                       const auto manager = host_.manager();
                       if (!manager) return;
                       QVIClient& client = host_.client();
                       host_.server()->mergeCameras(list, [life, manager, &client](Container* camera) {
                           if (const auto reporter = life.lock()) manager->cameraTouched(camera, client);
                       });
                       host_.camerasMerged(*list);
                       host_.tellChanged();
                       for (const auto& [record, isLive] : waiting) fireEvent(record, isLive);
                   });
}

void RecorderEventsPoll::registeredAPNWithDevice(const std::string& device) {
    Container* c = host_.container();
    if (!c) return;
    apnsDeviceString_ = device;
    if (c->getParamInt(RecorderClientHost::kOnlineState, Inherit::Yes) == 0) return;
    const QVLib::IHttpApi* api = c->getApi();
    if (!api || !api->hasRequest(kPushRegistrationRequest)) return;
    // D lands in the request's path, which the loaders fill without
    // encoding: the token goes in as one percent-encoded segment (a device
    // token is hex, which this leaves as it is).
    c->setParam(ParamName::D, QUrl::toPercentEncoding(QString::fromStdString(device)).toStdString());
    const Bridge::UrlLoaderPtr loader =
        host_.sendRequest(kPushRegistrationRequest, RecorderClientHost::kPushRegistrationKey, c);
    if (!loader) return;
    loader->connect();
    apnsDeviceString_.clear();
}

}  // namespace Viewer
