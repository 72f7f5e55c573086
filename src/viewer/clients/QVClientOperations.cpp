// The device client after login: a camera's picture, PTZ moves and presets,
// events, and the recorders and sessions of servers that list them. Each
// operation asks the device API for its request and sends nothing when the
// device API lacks it.

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/JsonParser.h"
#include "bridge/wrappers/eventloaders/QVEventLoaders.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/QVClient.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

namespace {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

constexpr const char* kOperationsContext = "QVClient";
constexpr const char* kNoPresets = "No PTZ Presets are available";
constexpr const char* kInvalidLogin = "Invalid username or password";
// The PTZ stop that ends a zoom alone (flags bit 0).
constexpr int kStopZoomFlag = 1;
// Events of this type change no alarm.
constexpr int kNoAlarmEventType = 103;

QString qOps(const std::string& text) {
    return QString::fromStdString(text);
}

QByteArray replyBytes(const Bridge::QVIObjCUrlLoader& loader) {
    const std::vector<uint8_t>& data = loader.totalData();
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// A reply's JSON tree, or none with the reason in `why`.
std::optional<QVariant> parseJson(const Bridge::QVIObjCUrlLoader& loader, QString& why) {
    int error = 0;
    std::optional<QVariant> tree = Bridge::JsonParser::parse(replyBytes(loader), &error);
    if (!tree)
        why = error == Bridge::JsonParser::kNotUtf8 ? "the reply is not UTF-8" : "the reply is not JSON";
    return tree;
}

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList;
}

// A reply as log or alert text, with the passwords and tokens it may carry
// masked (before it is cut, so no secret is cut in half), and cut to an
// excerpt.
QString maskedReply(const Bridge::QVIObjCUrlLoader& loader, const Container* client) {
    std::string out = QVLib::Util::redact(QString::fromUtf8(replyBytes(loader)).toStdString());
    if (client) out = QVLib::Util::redactSecret(out, client->getParam(ParamName::Password, Inherit::Yes));
    return Logger::excerpt(qOps(out));
}

}  // namespace

bool QVClient::limitsStreams() const {
    const QVLib::IHttpApi* device = api();
    return device && device->getMaxOpenStreams() > 0;
}

void QVClient::cancelDelayedCalls() {
    if (eventPoll_) eventPoll_->cancel();
    for (Platform::TimerId id : std::exchange(pictureRetries_, {})) context_.timers->cancel(id);
}

// --- Pictures -------------------------------------------------------------

void QVClient::requestThumbImage(Container* camera) {
    if (!camera || !manager_.lock() || !clientContainer_) return;
    if (clientContainer_->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    if (camera->getParamInt(ParamName::IsThumbRequested, Inherit::Yes) == 1) return;

    const ViewerSettings defaults;
    const ViewerSettings& settings = context_.settings ? *context_.settings : defaults;
    double width = 0;
    double height = 0;
    settings.getThumbnailSize(width, height);
    camera->setParamInt(ParamName::Width, static_cast<int>(width));
    camera->setParamInt(ParamName::Height, static_cast<int>(height));
    camera->chooseNearestResolution();

    const QVLib::IHttpApi* device = api();
    if (!device) return;
    if (device->hasQualityLevels() && camera->getParam(ParamName::Quality, Inherit::No).empty()) {
        camera->setParam(ParamName::Quality, device->getQualityValue(settings.getStreamQuality()));
    }
    QVLib::Request request;
    if (!device->getRequest(QVLib::arGetJpeg, request)) return;
    if (request.mode != QVLib::Request::ModeStream && request.mode != QVLib::Request::ModeOne) return;
    if (device->needsSession() &&
        clientContainer_->getParamInt(ParamName::IsSessionObtained, Inherit::No) == 0)
        return;

    if (const int most = device->getMaxOpenStreams(); most > 0) {
        const int open = clientContainer_->getParamInt(ParamName::OpenedLiveVideoStreamsCount, Inherit::No);
        if (open >= most) return;
        clientContainer_->setParamInt(ParamName::OpenedLiveVideoStreamsCount, open + 1);
    }
    // Never cleared: a camera gets one picture request from its client.
    camera->setParamInt(ParamName::IsThumbRequested, 1);

    const Container* parent = camera->getParent();
    // The leading "1": one retry is left.
    sendThumb(camera, "1 " + (parent ? parent->getParam(ParamName::Id, Inherit::Yes) : std::string()) + " " +
                          camera->getParam(ParamName::Id, Inherit::Yes));
}

void QVClient::sendThumb(Container* camera, const std::string& text) {
    const QVLib::IHttpApi* device = api();
    QVLib::Request request;
    if (!device || !device->getRequest(QVLib::arGetJpeg, request)) return;
    // A stream answers with pictures without end: the first is enough.
    const int limit = request.mode == QVLib::Request::ModeStream ? kStreamPictureLimitBytes : 0;
    send(QVLib::arGetJpeg, kThumbKey, camera, camera, text, limit);
}

void QVClient::thumbImageComplete(Bridge::QVIObjCUrlLoader& loader) {
    if (!manager_.lock() || !clientContainer_) return;
    if (limitsStreams()) {
        clientContainer_->setParamInt(
            ParamName::OpenedLiveVideoStreamsCount,
            clientContainer_->getParamInt(ParamName::OpenedLiveVideoStreamsCount, Inherit::No) - 1);
    }
    const std::vector<uint8_t>& data = loader.totalData();
    if (data.empty()) {
        Logger::logError(__FILE__, __LINE__, "CLIC: zero sample", QString());
        return;
    }
    const LoaderData* held = loaderData(loader);
    if (!held) return;
    QVLib::AutoContainer camera = held->container;

    const QStringList parts = qOps(held->text).split(' ');
    if (parts.size() == 3 && data.size() < kShortPictureBytes) {
        // A short first picture: asked for once more, and then used whatever it is.
        const std::string text = (parts[1] + " " + parts[2]).toStdString();
        if (limitsStreams()) {
            clientContainer_->setParamInt(
                ParamName::OpenedLiveVideoStreamsCount,
                clientContainer_->getParamInt(ParamName::OpenedLiveVideoStreamsCount, Inherit::No) + 1);
        }
        auto id = std::make_shared<Platform::TimerId>(0);
        *id = context_.timers->start(kPictureRetryDelay, [weak = weak_from_this(), camera, text, id] {
            const auto self = weak.lock();
            if (!self) return;
            std::erase(self->pictureRetries_, *id);
            if (self->manager_.lock() && self->clientContainer_) self->sendThumb(camera.get(), text);
        });
        pictureRetries_.push_back(*id);
        return;
    }

    if (!camera || !clientContainer_->containsChild(camera.get())) return;
    if (QVLib::AutoVideoSample picture = QVLib::VideoSample::createJpegFromBuffer(data.data(), data.size())) {
        camera->setSample(picture);
    }
    if (const auto mgr = manager_.lock()) mgr->loadedThumbForCam(*this, camera.get());
}

// --- PTZ ------------------------------------------------------------------

int QVClient::startPTZ(int ptzRequestId, Container* camera, QVIPtzClient* ptzClient) {
    if (!manager_.lock()) return -1;
    if (ptzClient && ptzClient->ptzClientIsAvailable()) {
        ptzClient->ptzClientStart(ptzRequestId, camera);
        return 0;
    }
    return send(ptzRequestId, kPtzStartKey, camera);
}

int QVClient::stopPTZ(Container* camera, int flags, QVIPtzClient* ptzClient) {
    if (!manager_.lock()) return -1;
    if (ptzClient && ptzClient->ptzClientIsAvailable()) {
        ptzClient->ptzClientStop(camera, flags);
        return 0;
    }
    const QVLib::IHttpApi* device = api();
    const int request = (flags & kStopZoomFlag) != 0 && device && device->hasRequest(QVLib::arPtzZoomStop)
                            ? QVLib::arPtzZoomStop
                            : QVLib::arPtzStop;
    return send(request, kPtzStopKey, camera);
}

int QVClient::selectPtzPreset(Container* preset, QVIPtzClient* ptzClient) {
    if (!manager_.lock()) return -1;
    if (ptzClient && ptzClient->ptzClientIsAvailable()) {
        ptzClient->ptzClientSelectPreset(preset);
        return 0;
    }
    // "{1}" is the preset's Id; the camera's settings come from its parent.
    return send(QVLib::arPtzGotoPreset, kPtzPresetKey, preset);
}

int QVClient::downloadPtzPresetsForCamera(Container* camera) {
    if (!manager_.lock() || !camera || camera->getChildCount() > 0) return -1;
    return send(kPtzPresetListRequest, kPtzPresetListKey, camera);
}

void QVClient::ptzPresetsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = manager_.lock();
    const LoaderData* held = loaderData(loader);
    if (!mgr || !clientContainer_ || !held || !held->container) return;
    Container* camera = held->container.get();
    // A server's camera is a child of the client Container; a device
    // client's camera is the client Container itself.
    if (camera != clientContainer_.get() && !clientContainer_->hasChild(camera)) return;

    QString why;
    const std::optional<QVariant> tree = parseJson(loader, why);
    const QVariant presets = tree ? tree->toMap().value("Presets") : QVariant();
    if (!isList(presets)) {
        raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(),
                   qOps(camera->getParam(ParamName::Name, Inherit::Yes)),
                   localized(kNoPresets, kOperationsContext), maskedReply(loader, clientContainer_.get()),
                   QString());
        mgr->downloadedPtzPresets(*this, camera);
        return;
    }
    int made = 0;
    for (const QVariant& element : presets.toList()) {
        const QVariantMap preset = element.toMap();
        if (!preset.contains("id") || !preset.contains("name")) continue;
        if (made == QVLib::kMaxPtzPresets) {
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "PTZ presets cut at",
                              QVLib::kMaxPtzPresets);
            break;
        }
        Container* child = camera->createChild();
        child->setParam(ParamName::Name, preset.value("name").toString().toStdString());
        child->setParamInt(ParamName::Id, preset.value("id").toString().toInt());
        ++made;
    }
    mgr->downloadedPtzPresets(*this, camera);
}

// --- Events ---------------------------------------------------------------

void QVClient::listenForEvents() {
    if (!clientContainer_ || !api()) return;
    if (!isLoadingRecentEvents_) {
        liveEventClient_.reset();
        liveEventClient_ = Bridge::QVLiveEventsFactory::createLiveEventClient(
            clientContainer_.get(), static_cast<QVILiveEventClientDelegate*>(this));
        if (liveEventClient_) {
            // The live source delivers the events; no poll runs beside it.
            isLoadingRecentEvents_ = true;
            return;
        }
    }
    send(kLastEventRequest, kLastEventKey, clientContainer_.get());
}

void QVClient::scheduleRecentEvents() {
    // The client goes when its manager lets it go: a pending poll does not
    // keep it, and its destruction cancels the poll.
    eventPoll_->start(kEventPollDelay, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->requestRecentEvents();
    });
}

bool QVClient::processEventsReply(Bridge::QVIObjCUrlLoader& loader, EmptyEvents empty, const char* failure) {
    QString why;
    const std::optional<QVariant> tree = parseJson(loader, why);
    if (!tree || !isList(*tree) || (empty == EmptyEvents::Refused && tree->toList().isEmpty())) {
        Logger::logError(__FILE__, __LINE__, failure, why.isEmpty() ? QString("not a list of events") : why);
        return false;
    }
    for (const QVariant& element : tree->toList()) {
        if (auto record = Bridge::QVEventRecord::fromJson(element.toMap())) processEvent(record);
    }
    scheduleRecentEvents();
    return true;
}

void QVClient::parseLastEvent(Bridge::QVIObjCUrlLoader& loader) {
    processEventsReply(loader, EmptyEvents::Refused, "could not parse the last event");
}

void QVClient::requestRecentEvents() {
    if (isLoadingRecentEvents_ || !clientContainer_) return;
    if (clientContainer_->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    isLoadingRecentEvents_ = true;
    // Nothing went out: no reply will clear the flag, so a later poll may run.
    if (send(kRecentEventsRequest, kRecentEventsKey, clientContainer_.get()) != 0)
        isLoadingRecentEvents_ = false;
}

void QVClient::parseRecentEvent(Bridge::QVIObjCUrlLoader& loader) {
    isLoadingRecentEvents_ = false;
    // Another shape ends the poll.
    processEventsReply(loader, EmptyEvents::Accepted, "could not parse recent events");
}

int QVClient::onLiveEvent(const EventRecordPtr& event) {
    processEvent(event);
    return 0;
}

void QVClient::processEvent(const EventRecordPtr& event) {
    if (!clientContainer_ || !event) return;
    // Held: the manager may let the client and its cameras go while it hears the event.
    QVLib::AutoContainer camera;
    if (event->deviceId() != -1) {
        camera = clientContainer_->findChild(ParamName::Id, std::to_string(event->deviceId()));
        if (!camera) {
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "event for unknown camera",
                              event->deviceId());
            return;
        }
        event->setDeviceUUID(qOps(camera->getParam(ParamName::UUID, Inherit::Yes)));
    }
    recentEvents_.push_back(event);
    if (recentEvents_.size() > static_cast<std::size_t>(kMaxRecentEvents))
        recentEvents_.erase(recentEvents_.begin());
    clientContainer_->setParamInt(ParamName::EventId, event->eventId() + 1);

    const auto mgr = manager_.lock();
    if (!mgr) return;
    mgr->onEventRec(event, this);
    if (event->type() == kNoAlarmEventType) return;
    // An odd type is a condition that ended or was restored.
    if (event->type() % 2 != 0) {
        mgr->disAlarmCamera(camera.get(), *this);
    } else {
        mgr->alarmCamera(camera.get(), *this);
    }
}

// --- Servers of recorders -------------------------------------------------

void QVClient::recorderListComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = manager_.lock();
    if (!mgr || !clientContainer_) return;
    QString why;
    const std::optional<QVariant> tree = parseJson(loader, why);
    const QVariant list = tree ? tree->toMap().value("list") : QVariant();
    if (!isList(list)) {
        const QString reply = maskedReply(loader, clientContainer_.get());
        Logger::logError(__FILE__, __LINE__,
                         qOps(clientContainer_->getParam(ParamName::Address, Inherit::Yes)), reply);
        raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(),
                   qOps(clientContainer_->getParam(ParamName::Name, Inherit::Yes)), QString(), reply,
                   QString());
        mgr->clientFailedWithError(*this, QString());
        return;
    }
    for (const QVariant& element : list.toList()) {
        const QVariantMap entry = element.toMap();
        Container* recorder = clientContainer_->createChild();
        recorder->setParam(ParamName::Name, entry.value("name").toString().toStdString());
        const int id = entry.value("id").toString().toInt();
        recorder->setParamInt(ParamName::Id, id);
        recorder->setParamInt(ParamName::Session, id);
        recorder->setParamInt(ParamName::IsLoginRequired, entry.value("login").toString() == "true" ? 1 : 0);
        recorder->setParamInt(ParamName::NeedCredentials, 1);
    }
    clientContainer_->sortChildren();
    mgr->clientChanged(*this);
    // The manager may have let the client go meanwhile.
    for (int i = 0; clientContainer_ && i < clientContainer_->getChildCount(); ++i) {
        Container* recorder = clientContainer_->getChild(i);
        if (recorder->getParamInt(ParamName::IsLoginRequired, Inherit::No) != 1)
            downloadCamerasForRecorder(recorder);
    }
}

void QVClient::downloadCamerasForRecorder(Container* recorder) {
    if (!manager_.lock() || !recorder || recorder->getChildCount() > 0) return;
    if (recorder->getParamInt(ParamName::IsLoginRequired, Inherit::Yes) == 1 &&
        recorder->getParamInt(ParamName::IsSessionObtained, Inherit::Yes) != 1) {
        requestSessionIdForRecorder(recorder);
        return;
    }
    const QVLib::IHttpApi* device = api();
    if (!device || !device->hasRequest(kRecorderCamerasRequest)) return;
    send(kRecorderCamerasRequest, kCameraListKey, recorder, recorder,
         recorder->getParam(ParamName::Id, Inherit::Yes));
    if (device->hasRequest(QVLib::arInit2))
        send(QVLib::arInit2, kInitKeyBase + static_cast<int>(QVLib::arInit2), recorder);
}

void QVClient::requestSessionIdForRecorder(Container* recorder) {
    if (!recorder) return;
    if (recorder->getParam(ParamName::UserName, Inherit::Yes).empty() &&
        recorder->getParam(ParamName::Password, Inherit::Yes).empty())
        return;
    send(kRecorderSessionRequest, kRecSessionKey, recorder, recorder,
         recorder->getParam(ParamName::Id, Inherit::Yes));
}

void QVClient::recSessionComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = manager_.lock();
    const LoaderData* held = loaderData(loader);
    if (!mgr || !held) return;
    Container* recorder = getRecorderById(held->text);
    if (!recorder) return;
    const std::vector<uint8_t>& data = loader.totalData();
    if (data.size() < kMinSessionChars || data.size() > kMaxSessionChars) {
        raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(),
                   qOps(recorder->getParam(ParamName::Name, Inherit::Yes)),
                   localized(kInvalidLogin, kOperationsContext), maskedReply(loader, clientContainer_.get()),
                   QString());
        return;
    }
    recorder->setParam(ParamName::Session, std::string(data.begin(), data.end()));
    recorder->setParamInt(ParamName::IsSessionObtained, 1);
    if (recorder->getChildCount() == 0) downloadCamerasForRecorder(recorder);
    mgr->clientRecorderChanged(*this, recorder);
}

void QVClient::editRecorder(Container* recorder) {
    const auto mgr = manager_.lock();
    if (!recorder) return;
    if (mgr) mgr->removeRecorderFromDisplay(recorder);
    recorder->clearChildren(true);
    recorder->setParamInt(ParamName::IsSessionObtained, 0);
    downloadCamerasForRecorder(recorder);
}

void QVClient::updateSession() {
    if (!clientContainer_ || clientContainer_->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    requestInit(kUpdateSessionInit);
}

int QVClient::setTrigger(Container* trigger, int on) {
    if (!trigger) return -1;
    trigger->setParamInt(ParamName::State, on);
    return send(on ? kTriggerOnRequest : kTriggerOffRequest, kTriggerKey, trigger) == 0 ? 0 : -1;
}

void QVClient::registeredAPNWithDevice(const std::string& token) {
    if (!clientContainer_) return;
    clientContainer_->setParam(ParamName::D, token);
    send(kPushRegistrationRequest, kPushRegistrationKey, clientContainer_.get());
}

void QVClient::resolutionsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const LoaderData* held = loaderData(loader);
    if (!held || !held->container) return;
    const QString text = QString::fromUtf8(replyBytes(loader));
    const qsizetype equals = text.indexOf('=');
    if (equals < 0) {
        Logger::logError(__FILE__, __LINE__, "cannot find name value pairs",
                         maskedReply(loader, clientContainer_.get()));
        return;
    }
    // name=640x480,320x240
    for (const QString& pair : text.mid(equals + 1).split(',')) {
        const QStringList size = pair.trimmed().split('x');
        if (size.size() != 2) continue;
        const int width = size[0].toInt();
        const int height = size[1].toInt();
        if (width > 0 && height > 0) held->container->addResolution(width, height);
    }
}

}  // namespace Viewer
