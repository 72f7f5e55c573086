#include "viewer/clients/RecorderRecordings.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/JsonParser.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/QVMHRecReader.h"
#include "viewer/log/Logger.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

// Requests of the recorder API.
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

// The template of request `requestId` of the Container's device API.
bool apiRequest(const Container* cont, int requestId, QVLib::Request& out) {
    const QVLib::IHttpApi* api = cont ? cont->getApi() : nullptr;
    return api && api->getDeviceRequest(requestId, cont, out);
}

}  // namespace

RecorderRecordings::RecorderRecordings(RecorderClientHost& host, Services services)
    : host_(host), services_(std::move(services)), listStoragesCall_(*services_.timers) {}

RecorderRecordings::~RecorderRecordings() = default;

int RecorderRecordings::cameraRequest(int cameraId, int requestId, const char* missingLog, Container*& camera,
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

void RecorderRecordings::loaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    switch (loader.key()) {
        case RecorderClientHost::kListSegmentsKey:
            onListSegmentsComplete(loader);
            break;
        case RecorderClientHost::kListEventsKey:
            onListEventsComplete(loader);
            break;
        case RecorderClientHost::kEventPictureKey:
            onGetEventThumbnailComplete(loader);
            break;
        case RecorderClientHost::kRemoveRecordingsKey:
            onRemoveRecordedVideoComplete(loader);
            break;
        default:
            break;
    }
}

void RecorderRecordings::loaderFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error) {
    switch (loader.key()) {
        case RecorderClientHost::kListSegmentsKey:
            if (const auto block = takeBlock<SegmentsBlock>(loader)) (*block)(error, nullptr);
            break;
        case RecorderClientHost::kListEventsKey:
            if (const auto block = takeBlock<EventsBlock>(loader)) (*block)(error, nullptr);
            break;
        case RecorderClientHost::kEventPictureKey:
            if (const auto block = takeBlock<EventSampleBlock>(loader))
                (*block)(error, QVLib::AutoVideoSample());
            break;
        case RecorderClientHost::kRemoveRecordingsKey:
            if (const auto block = takeBlock<RemoveRecordingsBlock>(loader)) (*block)(error, std::nullopt);
            break;
        default:
            break;
    }
}

// ---- Segments ----

int RecorderRecordings::listSegmentsWithBlock(int cameraId, const Bridge::RecordedSpan& span,
                                              SegmentsBlock block) {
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
    const Bridge::UrlLoaderPtr loader =
        host_.createLoader(request, RecorderClientHost::kListSegmentsKey, context.get());
    if (!connectKeeping(loader, block)) {
        if (block) block(std::string("could not create request"), nullptr);
        return -3;
    }
    return 0;
}

void RecorderRecordings::onListSegmentsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<SegmentsBlock>(loader);
    const std::optional<QVariant> json =
        expectedReply(loader, QMetaType::QVariantMap, host_.container(), services_.log.get());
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

int RecorderRecordings::getOldestSegmentWithBlock(int cameraId, SegmentsBlock block) {
    Container* camera = nullptr;
    QVLib::Request request;
    const int found = cameraRequest(cameraId, kOldestRecordingRequest, "could not find GetRecordedInfo api",
                                    camera, request);
    if (found != 0) {
        if (block) block(std::string(found == -1 ? "unknown camera" : "could not find api"), nullptr);
        return found;
    }
    const auto loaderBlock =
        services_.loaders ? services_.loaders->blockWithRequest(request, 0, camera) : nullptr;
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

int RecorderRecordings::listEventsWithBlock(int cameraId, const Bridge::RecordedSpan& span, int /*count*/,
                                            EventsBlock block) {
    Container* camera = nullptr;
    QVLib::Request request;
    if (const int found =
            cameraRequest(cameraId, kEventsRequest, "could not find arGetEvents api", camera, request);
        found != 0)
        return found;
    const AutoContainer context = Container::create(camera);
    Bridge::setSpanParams(*context, span);
    return connectKeeping(host_.createLoader(request, RecorderClientHost::kListEventsKey, context.get()),
                          std::move(block))
               ? 0
               : -3;
}

void RecorderRecordings::onListEventsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<EventsBlock>(loader);
    const std::optional<QVariant> json =
        expectedReply(loader, QMetaType::QVariantList, host_.container(), services_.log.get());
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

int RecorderRecordings::getEventSampleWithBlock(int eventId, EventSampleBlock block) {
    Container* client = host_.container();
    QVLib::Request request;
    if (!apiRequest(client, kEventPictureRequest, request)) {
        Logger::logError(__FILE__, __LINE__, "could not find arGetEventThumbnail api", QString());
        return -2;
    }
    const AutoContainer context = Container::create(client);
    context->setParamInt(ParamName::Id, eventId);
    return connectKeeping(host_.createLoader(request, RecorderClientHost::kEventPictureKey, context.get()),
                          std::move(block))
               ? 0
               : -3;
}

void RecorderRecordings::onGetEventThumbnailComplete(Bridge::QVIObjCUrlLoader& loader) {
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

// ---- Deleting recordings ----

int RecorderRecordings::removeRecordedVideo(int cameraId, double startTime, double endTime,
                                            RemoveRecordingsBlock block) {
    Container* client = host_.container();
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
    if (!connectKeeping(host_.createLoader(request, RecorderClientHost::kRemoveRecordingsKey, context.get()),
                        block)) {
        if (block) block(std::string("Error"), std::nullopt);
        return -3;
    }
    return 0;
}

void RecorderRecordings::onRemoveRecordedVideoComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto block = takeBlock<RemoveRecordingsBlock>(loader);
    const std::optional<QVariant> json =
        expectedReply(loader, QMetaType::QVariantMap, host_.container(), services_.log.get());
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

// ---- Time zones ----

int RecorderRecordings::listTimezones(Bridge::RecorderCompletion completion) {
    if (!host_.server()) return -1;
    host_.startJob({Bridge::RecorderOps::ListSchedules}, std::move(completion));
    return 0;
}

// ---- Playback ----

Container* RecorderRecordings::cameraWithId(int cameraId) const {
    const Container* c = host_.container();
    if (!c) return nullptr;
    const std::string id = std::to_string(cameraId);
    for (Container* child : c->getChildren())
        if (child->getParam(ParamName::Id, Inherit::Yes) == id) return child;
    return nullptr;
}

int RecorderRecordings::setPlaybackSpeed(float /*speed*/, int /*cameraId*/,
                                         const NvrVideoDelegatePtr& /*receiver*/) {
    return -1;
}

int RecorderRecordings::startPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver,
                                           const Bridge::RecordedSpan& span, double speed,
                                           std::chrono::seconds timelapse, int timezoneId) {
    Container* camera = cameraWithId(cameraId);
    if (!camera) {
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "unknown camera", cameraId);
        return -1;
    }
    const Bridge::VideoSourceContext context{services_.loaders, services_.timers, timeParserFactory_};
    auto source = Bridge::QVUniversalVideoSource::recStreamWithCamera(context, QVLib::AutoContainer(camera),
                                                                      span, speed, timelapse, timezoneId);
    auto reader = QVMHRecReader::initWithStream(std::move(source), receiver);
    if (!reader) return -1;
    recReaders_.push_back(reader);
    reader->start();
    return 0;
}

namespace {

template <class Readers>
auto readerOf(Readers& readers, const NvrVideoDelegatePtr& receiver) {
    return std::find_if(readers.begin(), readers.end(), [&](const auto& reader) {
        const NvrVideoDelegatePtr held = reader->delegate();
        return held && held == receiver;
    });
}

}  // namespace

int RecorderRecordings::holdPlaybackVideo(int /*cameraId*/, const NvrVideoDelegatePtr& receiver, bool held) {
    const auto found = readerOf(recReaders_, receiver);
    return found == recReaders_.end() ? -1 : (*found)->setReadingPaused(held);
}

int RecorderRecordings::stopPlaybackVideo(int /*cameraId*/, const NvrVideoDelegatePtr& receiver) {
    const auto found = readerOf(recReaders_, receiver);
    if (found == recReaders_.end()) return -1;
    const std::shared_ptr<QVMHRecReader> reader = *found;
    recReaders_.erase(found);
    reader->stop();
    return 0;
}

// ---- Storage list ----

void RecorderRecordings::listStoragesAfter(std::chrono::milliseconds delay) {
    host_.rearm(listStoragesCall_, delay, [this] { delayedListStorages(); });
}

void RecorderRecordings::stopStorageList() {
    listStoragesCall_.cancel();
    listStoragesJob_.reset();
}

void RecorderRecordings::delayedListStorages() {
    Bridge::QVMIServer* server = host_.server();
    if ((listStoragesJob_ && listStoragesJob_->isRunning()) || !server) return;
    listStoragesJob_ = server->job({Bridge::RecorderOps::ListStorages});
    listStoragesJob_->start([this, life = host_.lifetime()](const Bridge::RecorderReply& reply) {
        if (const auto alive = life.lock()) storagesListed(reply);
    });
}

void RecorderRecordings::storagesListed(const Bridge::RecorderReply& reply) {
    if (!reply.list) {
        if (host_.container()) listStoragesAfter(kStorageListPeriod);
        return;
    }
    Container* list = reply.list;
    const auto alive = host_.lifetime().lock();
    const auto manager = host_.manager();
    Container* c = host_.container();
    if (!manager || !c) return;
    double available = 0;
    double capacity = 0;
    if (list) {
        for (const Container* storage : list->getChildren()) {
            if (storage->getParamInt(ParamName::IsRecording, Inherit::Yes) == 0) continue;
            available += storage->getParamDouble(ParamName::Available, Inherit::No);
            capacity += storage->getParamDouble(ParamName::Capacity, Inherit::No);
        }
    }
    c->setParamDouble(ParamName::Available, available);
    c->setParamDouble(ParamName::Capacity, capacity);
    manager->loadedStorageInfo(host_.client(), c);
    if (host_.container()) listStoragesAfter(kStorageListPeriod);
}

}  // namespace Viewer
