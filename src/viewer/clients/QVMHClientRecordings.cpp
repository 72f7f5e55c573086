// What the recorder client asks a recorder about its cameras' recordings:
// the recorded stretches of a span and the oldest recording, the events of
// a span with their pictures, deletion of a recorded stretch, the schedules
// as time zones, and one current picture of each camera for the lists.
//
// Each operation that answers through a completion keeps the completion in
// its loader's user data and takes it out before calling it, so it runs at
// most once, whatever the loader reports afterwards.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cmath>
#include <memory>
#include <utility>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/JsonParser.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

// Requests of the recorder API.
constexpr int kLiveVideoRequest = 101;
constexpr int kLiveImageRequest = 102;
constexpr int kRecordedInfoRequest = 108;
constexpr int kOldestRecordingRequest = 109;
constexpr int kRemoveRecordingsRequest = 110;
constexpr int kEventsRequest = 112;
constexpr int kEventPictureRequest = 126;

constexpr const char* kRecordingsContext = "QVMHClient";

// The completion kept in a loader's user data, taken out for its one call.
template <class Block>
std::shared_ptr<Block> takeBlock(Bridge::QVIObjCUrlLoader& loader) {
    auto block = std::static_pointer_cast<Block>(loader.userData2());
    loader.setUserData2(nullptr);
    return block && *block ? block : nullptr;
}

// Keeps the completion in the loader and starts it; false (logged) when
// no loader was made.
template <class Block>
bool connectKeeping(const Bridge::UrlLoaderPtr& loader, Block block) {
    if (!loader) {
        Logger::logError(__FILE__, __LINE__, "could not create request", QString());
        return false;
    }
    loader->setUserData2(std::make_shared<Block>(std::move(block)));
    loader->connect();
    return true;
}

QByteArray recordingReplyBytes(const Bridge::QVIObjCUrlLoader& loader) {
    const std::vector<uint8_t>& data = loader.totalData();
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

QString parserErrorText(int error) {
    switch (error) {
        case Bridge::JsonParser::kNotUtf8:
            return QStringLiteral("the reply is not UTF-8");
        case Bridge::JsonParser::kNotJson:
            return QStringLiteral("the reply is not JSON");
        default:
            return QString();
    }
}

// The reply as JSON of the type expected; otherwise none, and the reply is
// shown to the user with the parser's complaint.
std::optional<QVariant> expectedReply(const Bridge::QVIObjCUrlLoader& loader, QMetaType::Type type,
                                      Container* client, Logger* log) {
    const QByteArray reply = recordingReplyBytes(loader);
    int error = 0;
    std::optional<QVariant> json =
        Bridge::JsonParser::parse(reply, &error, Bridge::JsonParser::Root::AsWritten);
    if (json && json->typeId() == type) return json;
    raiseAlert(log, __FILE__, __LINE__, client, localized("Error", kRecordingsContext),
               QString::fromUtf8(reply), parserErrorText(error), QString());
    return std::nullopt;
}

// Seconds since 2001-01-01 of an RFC 3339 text of a reply.
std::optional<double> replyTime(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const auto time = QVLib::Time::from3339(value.toString().toStdString());
    if (!time) return std::nullopt;
    return time->getCFAbsoluteTime();
}

std::string requestTime(double date) {
    return Bridge::string3339ZFromDate(date).toStdString();
}

}  // namespace

bool QVMHClient::apiRequest(const Container* cont, int requestId, QVLib::Request& out) {
    const QVLib::IHttpApi* api = cont ? cont->getApi() : nullptr;
    return api && api->getDeviceRequest(requestId, cont, out);
}

int QVMHClient::cameraRequest(int cameraId, int requestId, const char* missingLog, Container*& camera,
                              QVLib::Request& request) const {
    camera = cameraWithId(cameraId);
    if (!camera) {
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "unknown camera", cameraId);
        return -1;
    }
    if (!apiRequest(camera, requestId, request)) {
        Logger::logError(__FILE__, __LINE__, missingLog, QString());
        return -2;
    }
    return 0;
}

// ---- Segments ----

int QVMHClient::listSegmentsWithBlock(int cameraId, const Bridge::RecordedSpan& span, SegmentsBlock block) {
    Container* camera = nullptr;
    QVLib::Request request;
    const int found =
        cameraRequest(cameraId, kRecordedInfoRequest, "could not find GetRecordedInfo api", camera, request);
    if (found != 0) {
        if (block) block(std::string(found == -1 ? "unknown camera" : "could not find api"), nullptr);
        return found;
    }
    const AutoContainer context = Container::create(camera);
    Bridge::setSpanParams(*context, span);
    const Bridge::UrlLoaderPtr loader = createLoader(request, kListSegmentsKey, context.get());
    if (!connectKeeping(loader, block)) {
        if (block) block(std::string("could not create request"), nullptr);
        return -3;
    }
    return 0;
}

void QVMHClient::onListSegmentsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<SegmentsBlock>(loader);
    const std::optional<QVariant> json =
        expectedReply(loader, QMetaType::QVariantMap, container(), log_.get());
    if (!json) {
        if (block) (*block)(std::string("Error"), nullptr);
        return;
    }
    SegmentRecord::List segments;
    for (const QVariant& element : json->toMap().value("segments").toList()) {
        const QVariantMap segment = element.toMap();
        const auto start = replyTime(segment.value("start"));
        const auto end = replyTime(segment.value("end"));
        if (start && end) segments.push_back(std::make_shared<SegmentRecord>(*start, *end));
    }
    if (block) (*block)(std::nullopt, &segments);
}

void QVMHClient::onListSegmentsFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) {
    if (const auto block = takeBlock<SegmentsBlock>(loader)) (*block)(error, nullptr);
}

int QVMHClient::getOldestSegmentWithBlock(int cameraId, SegmentsBlock block) {
    Container* camera = nullptr;
    QVLib::Request request;
    const int found = cameraRequest(cameraId, kOldestRecordingRequest, "could not find GetRecordedInfo api",
                                    camera, request);
    if (found != 0) {
        if (block) block(std::string(found == -1 ? "unknown camera" : "could not find api"), nullptr);
        return found;
    }
    const auto loaderBlock = loaderFactory_ ? loaderFactory_->blockWithRequest(request, 0, camera) : nullptr;
    if (!loaderBlock) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "Could not create connection", cameraId);
        if (block) block(std::string("Could not create connection"), nullptr);
        return -2;
    }
    loaderBlock->connect(
        [block = std::move(block)](const Bridge::LoaderError* error, Bridge::QVIObjCUrlLoader* loader) {
            if (!block) return;
            if (error || !loader) {
                block(std::string("error"), nullptr);
                return;
            }
            const std::optional<QVariant> json = Bridge::JsonParser::parse(recordingReplyBytes(*loader));
            const std::optional<double> start = json && json->typeId() == QMetaType::QVariantMap
                                                    ? replyTime(json->toMap().value("start"))
                                                    : std::nullopt;
            if (!start) {
                block(std::string("error"), nullptr);
                return;
            }
            const SegmentRecord::List oldest{std::make_shared<SegmentRecord>(*start, *start)};
            block(std::nullopt, &oldest);
        });
    return 0;
}

// ---- Events ----

int QVMHClient::listEventsWithBlock(int cameraId, double startTime, double endTime, int /*count*/,
                                    EventsBlock block) {
    Container* camera = nullptr;
    QVLib::Request request;
    if (const int found =
            cameraRequest(cameraId, kEventsRequest, "could not find arGetEvents api", camera, request);
        found != 0)
        return found;
    const AutoContainer context = Container::create(camera);
    context->setParam(ParamName::StartTime, requestTime(startTime));
    // The span to the nearest second, halves up.
    context->setParam(ParamName::EndTime, std::to_string(static_cast<long long>(endTime - startTime + 0.5)));
    return connectKeeping(createLoader(request, kListEventsKey, context.get()), std::move(block)) ? 0 : -3;
}

void QVMHClient::onListEventsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<EventsBlock>(loader);
    const std::optional<QVariant> json =
        expectedReply(loader, QMetaType::QVariantList, container(), log_.get());
    if (!json) {
        if (block) (*block)(std::string("Error"), nullptr);
        return;
    }
    EventRecordList events;
    for (const QVariant& element : json->toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        if (auto record = Bridge::QVEventRecord::fromJson(element.toMap()))
            events.push_back(std::move(record));
    }
    if (block) (*block)(std::nullopt, &events);
}

void QVMHClient::onListEventsFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) {
    if (const auto block = takeBlock<EventsBlock>(loader)) (*block)(error, nullptr);
}

int QVMHClient::getEventSampleWithBlock(int eventId, EventSampleBlock block) {
    Container* client = container();
    QVLib::Request request;
    if (!apiRequest(client, kEventPictureRequest, request)) {
        Logger::logError(__FILE__, __LINE__, "could not find arGetEventThumbnail api", QString());
        return -2;
    }
    const AutoContainer context = Container::create(client);
    context->setParamInt(ParamName::Id, eventId);
    return connectKeeping(createLoader(request, kEventPictureKey, context.get()), std::move(block)) ? 0 : -3;
}

void QVMHClient::onGetEventThumbnailComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<EventSampleBlock>(loader);
    if (!block) return;
    const std::vector<uint8_t>& data = loader.totalData();
    const QVLib::AutoVideoSample picture = QVLib::VideoSample::createJpegFromBuffer(data.data(), data.size());
    if (picture) {
        (*block)(std::nullopt, picture);
    } else {
        (*block)(std::string("error"), QVLib::AutoVideoSample());
    }
}

void QVMHClient::onGetEventThumbnailFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) {
    if (const auto block = takeBlock<EventSampleBlock>(loader)) (*block)(error, QVLib::AutoVideoSample());
}

// ---- Deleting recordings ----

int QVMHClient::removeRecordedVideo(int cameraId, double startTime, double endTime,
                                    RemoveRecordingsBlock block) {
    Container* client = container();
    QVLib::Request request;
    if (!apiRequest(client, kRemoveRecordingsRequest, request)) {
        Logger::logError(__FILE__, __LINE__, "could not find arRemoveRecordedVideo api", QString());
        if (block) block(std::string("Error"), std::nullopt);
        return -2;
    }
    const AutoContainer context = Container::create(client);
    context->setParamInt(ParamName::Id, cameraId);
    context->setParam(ParamName::StartTime, requestTime(startTime));
    context->setParam(ParamName::EndTime, requestTime(endTime));
    if (!connectKeeping(createLoader(request, kRemoveRecordingsKey, context.get()), block)) {
        if (block) block(std::string("Error"), std::nullopt);
        return -3;
    }
    return 0;
}

void QVMHClient::onRemoveRecordedVideoComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<RemoveRecordingsBlock>(loader);
    const std::optional<QVariant> json =
        expectedReply(loader, QMetaType::QVariantMap, container(), log_.get());
    if (!json) {
        if (block) (*block)(std::string("Error"), std::nullopt);
        return;
    }
    const QVariantMap reply = json->toMap();
    const bool deleted = Bridge::ReplyFields::readBool(reply.value("success").toString().toStdString());
    if (!deleted) {
        if (block) (*block)(std::string("Error"), std::nullopt);
        return;
    }
    // The count of movie files removed, when the recorder tells it (as a
    // decimal string or a number).
    std::optional<int> removedFiles;
    bool isNumber = false;
    const int count = reply.value("removed").toInt(&isNumber);
    if (isNumber && count >= 0) removedFiles = count;
    if (block) (*block)(std::nullopt, removedFiles);
}

void QVMHClient::onRemoveRecordedVideoFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) {
    if (const auto block = takeBlock<RemoveRecordingsBlock>(loader)) (*block)(error, std::nullopt);
}

// ---- Time zones ----

int QVMHClient::listTimezones(Bridge::RecorderCompletion completion) {
    if (!server_) return -1;
    startJob({Bridge::RecorderOps::ListSchedules}, std::move(completion));
    return 0;
}

// ---- Camera pictures ----

void QVMHClient::requestThumbImage(Container* camera) {
    Container* client = container();
    if (!camera || !client) return;
    if (client->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    if (camera->getParamInt(ParamName::IsThumbRequested, Inherit::Yes) != 0) return;
    const QVLib::IHttpApi* api = client->getApi();
    if (!api) return;
    QVLib::Request request;
    const auto oneResponse = [&](int id) {
        return api->getDeviceRequest(id, client, request) && request.mode == QVLib::Request::ModeOne;
    };
    if (!oneResponse(kLiveImageRequest) && !oneResponse(kLiveVideoRequest)) return;
    // Asked once per camera Container: nothing clears the mark.
    camera->setParamInt(ParamName::IsThumbRequested, 1);
    const Bridge::UrlLoaderPtr loader = createLoader(request, kThumbKey, camera);
    if (!loader) return;
    loader->setUserData2(std::make_shared<AutoContainer>(camera));
    loader->connect();
}

void QVMHClient::onGetThumbnailComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto camera = std::static_pointer_cast<AutoContainer>(loader.userData2());
    loader.setUserData2(nullptr);
    const std::vector<uint8_t>& data = loader.totalData();
    if (data.empty()) {
        Logger::logError(__FILE__, __LINE__, "CLIC: zero sample", QString());
        return;
    }
    Container* client = container();
    if (!camera || !*camera || !client || !client->containsContainer(camera->get())) return;
    if (const QVLib::AutoVideoSample picture =
            QVLib::VideoSample::createJpegFromBuffer(data.data(), data.size()))
        (*camera)->setSample(picture);
    if (const auto manager = manager_.lock()) manager->loadedThumbForCam(*this, camera->get());
}

}  // namespace Viewer
