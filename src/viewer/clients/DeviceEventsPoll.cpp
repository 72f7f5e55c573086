#include "viewer/clients/DeviceEventsPoll.h"

#include <string>

#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/eventloaders/QVEventLoaders.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/QVClient.h"
#include "viewer/log/Logger.h"

namespace Viewer {

namespace {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

// Events of this type change no alarm.
constexpr int kNoAlarmEventType = 103;

}  // namespace

void DeviceEventsPoll::clear() {
    recentEvents_.clear();
    // A live event source would be closed here; none is ever made.
    liveEventClient_.reset();
}

void DeviceEventsPoll::listenForEvents() {
    Container* client = host_.container();
    if (!client || !host_.api()) return;
    if (!isLoadingRecentEvents_) {
        liveEventClient_.reset();
        liveEventClient_ = Bridge::QVLiveEventsFactory::createLiveEventClient(client, &delegate_);
        if (liveEventClient_) {
            // The live source delivers the events; no poll runs beside it.
            isLoadingRecentEvents_ = true;
            return;
        }
    }
    host_.send(QVClient::kLastEventRequest, QVClient::kLastEventKey, client);
}

void DeviceEventsPoll::scheduleRecentEvents() {
    // The client goes when its manager lets it go: a pending poll does not
    // keep it, and its destruction cancels the poll.
    eventPoll_.start(QVClient::kEventPollDelay, [weak = host_.lifetime(), this] {
        if (const auto alive = weak.lock()) requestRecentEvents();
    });
}

bool DeviceEventsPoll::processEventsReply(Bridge::QVIObjCUrlLoader& loader, EmptyEvents empty,
                                          const char* failure) {
    QString why;
    const std::optional<QVariant> tree = DeviceReplies::parseJson(loader, why);
    if (!tree || !DeviceReplies::isList(*tree) ||
        (empty == EmptyEvents::Refused && tree->toList().isEmpty())) {
        Logger::logError(__FILE__, __LINE__, failure, why.isEmpty() ? QString("not a list of events") : why);
        return false;
    }
    for (const QVariant& element : tree->toList()) {
        if (auto record = Bridge::QVEventRecord::fromJson(element.toMap())) processEvent(record);
    }
    scheduleRecentEvents();
    return true;
}

void DeviceEventsPoll::lastEventComplete(Bridge::QVIObjCUrlLoader& loader) {
    processEventsReply(loader, EmptyEvents::Refused, "could not parse the last event");
}

void DeviceEventsPoll::requestRecentEvents() {
    Container* client = host_.container();
    if (isLoadingRecentEvents_ || !client) return;
    if (client->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    isLoadingRecentEvents_ = true;
    // Nothing went out: no reply will clear the flag, so a later poll may run.
    if (host_.send(QVClient::kRecentEventsRequest, QVClient::kRecentEventsKey, client) != 0)
        isLoadingRecentEvents_ = false;
}

void DeviceEventsPoll::recentEventsComplete(Bridge::QVIObjCUrlLoader& loader) {
    isLoadingRecentEvents_ = false;
    // Another shape ends the poll.
    processEventsReply(loader, EmptyEvents::Accepted, "could not parse recent events");
}

void DeviceEventsPoll::processEvent(const EventRecordPtr& event) {
    Container* client = host_.container();
    if (!client || !event) return;
    // Held: the manager may let the client and its cameras go while it hears the event.
    QVLib::AutoContainer camera;
    if (event->deviceId() != -1) {
        camera = client->findChild(ParamName::Id, std::to_string(event->deviceId()));
        if (!camera) {
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "event for unknown camera",
                              event->deviceId());
            return;
        }
        event->setDeviceUUID(QString::fromStdString(camera->getParam(ParamName::UUID, Inherit::Yes)));
    }
    recentEvents_.push_back(event);
    if (recentEvents_.size() > static_cast<std::size_t>(QVClient::kMaxRecentEvents))
        recentEvents_.erase(recentEvents_.begin());
    client->setParamInt(ParamName::EventId, event->eventId() + 1);

    const auto mgr = host_.manager();
    if (!mgr) return;
    mgr->onEventRec(event, &host_.client());
    if (event->type() == kNoAlarmEventType) return;
    // An odd type is a condition that ended or was restored.
    if (event->type() % 2 != 0) {
        mgr->disAlarmCamera(camera.get(), host_.client());
    } else {
        mgr->alarmCamera(camera.get(), host_.client());
    }
}

}  // namespace Viewer
