#include "viewer/clients/QVClient.h"

#include <utility>
#include <vector>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Redact.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "viewer/log/Logger.h"
#include "viewer/support/CommonStrings.h"
#include "viewer/support/ContainerDict.h"

namespace Viewer {

namespace {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

constexpr const char* kContext = "QVClient";
constexpr const char* kWrongCredentials =
    "The user name or password you entered for %@ on %@ is incorrect. Make sure you are entering them "
    "correctly, and then try again.";
constexpr const char* kNotResponding =
    "The server is not responding. Make sure that you entered the address and the port correctly and the "
    "server is running, then try again.";
constexpr const char* kNoSsl = "The server does not support the SSL protocol.";
constexpr const char* kUnsupportedDevice = "Unsupported device";
constexpr const char* kConnectionFailed = "The connection failed.";

// Fills each "%@" of the format in turn.
QString fillObjects(const QString& format, std::initializer_list<QString> values) {
    QString out;
    auto value = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The reply body as text: bytes as Latin-1 when they are not UTF-8, so that
// nothing a device sent is dropped from the log.
QString bodyText(const std::vector<uint8_t>& data) {
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.toUtf8() == bytes ? utf8 : QString::fromLatin1(bytes);
}

std::string bodyString(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

}  // namespace

std::shared_ptr<QVClient> QVClient::create(ClientContext context, std::weak_ptr<QVIClientManager> manager,
                                           const std::string& clientId) {
    std::shared_ptr<QVClient> client(new QVClient(std::move(context), std::move(manager)));
    client->eventPoll_.emplace(*client->context_.timers);
    const auto strong = client->manager_.lock();
    client->clientContainer_ = Container::create(strong ? strong->container() : nullptr);
    client->clientContainer_->setParam(ParamName::Id, clientId);
    return client;
}

QVClient::QVClient(ClientContext context, std::weak_ptr<QVIClientManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

QVClient::~QVClient() {
    cancelDelayedCalls();
    if (clientContainer_) clientContainer_->clearChildren(true);
    clientContainer_.reset();
    manager_.reset();
}

QVLib::IHttpApi* QVClient::api() const {
    return clientContainer_ ? clientContainer_->getApi() : nullptr;
}

int QVClient::loadFromDict(const QVariantMap& dict) {
    if (!clientContainer_) return 0;
    QVContainerDict::loadFromDict(dict, clientContainer_.get());
    if (clientContainer_->getParam(ParamName::Protocol, Inherit::Yes).empty()) {
        clientContainer_->setParam(ParamName::Protocol, "http");
    }
    return 0;
}

QVariantMap QVClient::saveToDict() {
    if (!clientContainer_) return {};
    return QVContainerDict::saveToDictionary2(clientContainer_.get(), context_.picturesFolder);
}

void QVClient::deleteContainer() {
    // Replies for a Container that is gone have nothing to fill.
    for (const Bridge::UrlLoaderPtr& loader : std::exchange(inFlight_, {})) {
        loader->clearDelegate();
        loader->cancel();
    }
    cancelDelayedCalls();
    clientContainer_.reset();
    recentEvents_.clear();
    // A live event source would be closed here; none is ever made.
    liveEventClient_.reset();
}

void QVClient::setParamValue(ParamName id, const std::string& value) {
    if (clientContainer_) clientContainer_->setParam(id, value);
}

std::string QVClient::getParamValue(ParamName id) const {
    return clientContainer_ ? clientContainer_->getParam(id, Inherit::Yes) : std::string();
}

QVLib::Container* QVClient::getRecorderById(const std::string& id) const {
    if (!clientContainer_) return nullptr;
    if (clientContainer_->getParamInt(ParamName::Category, Inherit::Yes) == QVLib::RecorderKind) {
        return clientContainer_->getParam(ParamName::Id, Inherit::No) == id ? clientContainer_.get()
                                                                            : nullptr;
    }
    for (Container* child : clientContainer_->getChildren()) {
        if (child->getParam(ParamName::Id, Inherit::No) == id) return child;
    }
    return nullptr;
}

int QVClient::recorderCount() const {
    return clientContainer_ ? clientContainer_->getChildCount() : 0;
}

QVLib::Container* QVClient::getRecorder(int index) const {
    return clientContainer_ ? clientContainer_->getChild(index) : nullptr;
}

QVLib::Container* QVClient::getRecorderByName(const std::string& name) const {
    if (!clientContainer_) return nullptr;
    for (Container* child : clientContainer_->getChildren()) {
        if (child->getParam(ParamName::Name, Inherit::No) == name) return child;
    }
    return nullptr;
}

QString QVClient::reportName() const {
    if (!clientContainer_) return {};
    const QVLib::IHttpApi* device = api();
    return QString("%1 (%2 %3)")
        .arg(q(clientContainer_->getParam(ParamName::Name, Inherit::Yes)),
             q(clientContainer_->getParam(ParamName::ModelName, Inherit::Yes)),
             device ? q(device->getFriendlyName()) : QString());
}

std::string QVClient::description() const {
    if (!clientContainer_) return "Client";
    return QVLib::VelmoraNvrApi::containerToJson(clientContainer_.get(), false);
}

QString QVClient::redacted(const std::string& text) const {
    std::string out = QVLib::Util::redact(text);
    if (clientContainer_)
        out = QVLib::Util::redactSecret(out, clientContainer_->getParam(ParamName::Password, Inherit::Yes));
    return q(out);
}

int QVClient::send(int requestId, int key, Container* source, Container* userData, const std::string& text,
                   int limitBytes) {
    const QVLib::IHttpApi* device = api();
    QVLib::Request request;
    if (!device || !device->getDeviceRequest(requestId, source, request)) return -2;
    if (!context_.loaders) return -3;
    Bridge::UrlLoaderPtr loader =
        context_.loaders->loaderWithRequest(request, shared_from_this(), key, source);
    if (!loader) return -3;
    // The Container the reply belongs to; a failure report names it.
    loader->setUserData2(
        std::make_shared<LoaderData>(LoaderData{QVLib::AutoContainer(userData ? userData : source), text}));
    if (limitBytes > 0) loader->setLimit(limitBytes);
    inFlight_.push_back(loader);
    if (loader->connect() != 0) {
        // Nothing went out and no outcome will follow.
        finished(*loader);
        loader->clearDelegate();
        return -3;
    }
    return 0;
}

const QVClient::LoaderData* QVClient::loaderData(const Bridge::QVIObjCUrlLoader& loader) {
    // Every loader of this client carries a LoaderData (see send()).
    return static_cast<const LoaderData*>(loader.userData2().get());
}

Bridge::UrlLoaderPtr QVClient::finished(Bridge::QVIObjCUrlLoader& loader) {
    Bridge::UrlLoaderPtr held;
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
        if (it->get() == &loader) {
            held = std::move(*it);
            inFlight_.erase(it);
            break;
        }
    }
    return held;
}

void QVClient::createPresetChildren(const QVLib::IHttpApi& device) {
    const std::vector<QVLib::PtzPreset> presets = device.getPresets();
    if (!presets.empty()) {
        for (const auto& [id, name] : presets) {
            Container* preset = clientContainer_->createChild();
            preset->setParam(ParamName::Id, id);
            preset->setParam(ParamName::Name, name);
        }
        return;
    }
    const int count = std::min(device.getPresetCount(), QVLib::kMaxPtzPresets);
    for (int i = 1; i <= count; ++i) {
        Container* preset = clientContainer_->createChild();
        preset->setParam(ParamName::Id, std::to_string(i));
        preset->setParam(ParamName::Name, std::to_string(i));
    }
}

int QVClient::login() {
    if (isLoggedIn_) return 0;
    isLoggedIn_ = true;  // once per client object, whatever happens below

    const auto mgr = manager_.lock();
    if (!mgr || !clientContainer_) return -1;
    if (clientContainer_->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return -2;
    const QVLib::IHttpApi* device = api();
    if (!device) {
        raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(), reportName(),
                   localized(kUnsupportedDevice, kContext), QString(), QString());
        return -1;
    }
    if (device->hasRecordedVideo()) clientContainer_->setParamInt(ParamName::HasRecorded, 1);
    if (const int ptz = device->getPtzCapabilities(); ptz != 0) {
        clientContainer_->setParamInt(ParamName::PtzCapabilities, ptz);
        if (clientContainer_->getChildCount() == 0) createPresetChildren(*device);
    }

    const int category = clientContainer_->getParamInt(ParamName::Category, Inherit::Yes);
    if (category == kRestoredRecorderCategory && clientContainer_->getChildCount() > 0) return 0;
    if (device->hasRequest(QVLib::arInit0)) {
        requestInit(0);
        return 0;
    }
    if (device->hasRequest(kRecorderListRequest)) {
        send(kRecorderListRequest, kRecorderListKey, clientContainer_.get());
        if (device->hasRequest(QVLib::arInit1)) requestInit(1);
        return 0;
    }
    if (category == QVLib::IpCameraKind) {
        mgr->clientChanged(*this);
        return 0;
    }
    if (category == QVLib::RecorderKind) return listCameras();
    return 0;
}

int QVClient::listCameras() {
    if (!api()) return -1;
    if (!api()->hasRequest(kCameraListRequest)) return -2;
    send(kCameraListRequest, kCameraListKey, clientContainer_.get());
    return 0;
}

void QVClient::requestInit(int index) {
    const QVLib::IHttpApi* device = api();
    if (!device || !device->hasRequest(index)) return;
    if (const auto mgr = manager_.lock()) mgr->clientConnecting(*this);
    send(index, kInitKeyBase + index, clientContainer_.get());
}

void QVClient::urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    // The loader owns this client as its delegate until told otherwise.
    const std::shared_ptr<QVClient> self = shared_from_this();
    loader.clearDelegate();
    // Kept until this call ends: the loader is still running it.
    const Bridge::UrlLoaderPtr keep = finished(loader);
    if (!manager_.lock()) return;

    if (clientContainer_ && loader.responseStatusCode() >= 300) {
        const QString comment =
            QString("%1:%2 + %3 + %4")
                .arg(q(clientContainer_->getParam(ParamName::Address, Inherit::Yes)),
                     q(clientContainer_->getParam(ParamName::Port, Inherit::Yes)),
                     redacted(loader.stringRequest()), redacted(bodyText(loader.totalData()).toStdString()));
        Logger::logError(__FILE__, __LINE__, reportName(), comment);
    }

    const int key = loader.key();
    if (key >= kInitKeyBase && key <= kInitKeyLast) {
        requestInitComplete(loader);
        return;
    }
    switch (key) {
        case kRecorderListKey:
            recorderListComplete(loader);
            break;
        case kRecSessionKey:
            recSessionComplete(loader);
            break;
        case kResolutionsKey:
            resolutionsComplete(loader);
            break;
        case kThumbKey:
            thumbImageComplete(loader);
            break;
        case kPtzPresetListKey:
            ptzPresetsComplete(loader);
            break;
        case kLastEventKey:
            parseLastEvent(loader);
            break;
        case kRecentEventsKey:
            parseRecentEvent(loader);
            break;
        default:
            // The camera list of a recorder is asked for only to learn that
            // the recorder answers; PTZ, trigger and push replies are not
            // read.
            break;
    }
}

void QVClient::requestInitComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = manager_.lock();
    if (!mgr) return;
    const int index = loader.key() - kInitKeyBase;

    if (clientContainer_ && loader.responseStatusCode() == 401) {
        const QString address =
            QString("%1:%2").arg(q(clientContainer_->getParam(ParamName::Address, Inherit::Yes)),
                                 q(clientContainer_->getParam(ParamName::Port, Inherit::Yes)));
        const QString message = fillObjects(localized(kWrongCredentials, kContext), {reportName(), address});
        raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(),
                   q(clientContainer_->getParam(ParamName::Name, Inherit::Yes)), message,
                   redacted(bodyString(loader.totalData())), QString());
        mgr->clientFailedWithError(*this, message);
        return;
    }

    InitReplyReader reader;
    if (clientContainer_ && context_.initReaderForApi) reader = context_.initReaderForApi(api());
    if (!reader) {
        mgr->clientChanged(*this);
        return;
    }

    clientContainer_->setParamInt(ParamName::IsSessionObtained, 1);
    std::string error;
    const int result = reader(index, loader, clientContainer_.get(), error);
    switch (result) {
        case 0:
            listenForEvents();
            mgr->clientChanged(*this);
            break;
        case 1:
            requestInit(index);
            break;
        case 2:
            requestInit(index + 1);
            break;
        default:
            raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(),
                       q(clientContainer_->getParam(ParamName::Name, Inherit::Yes)), q(error),
                       redacted(bodyText(loader.totalData()).toStdString()), QString());
            mgr->clientFailedWithError(*this, q(error));
            break;
    }
}

void QVClient::urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader, const Bridge::LoaderError& error) {
    const std::shared_ptr<QVClient> self = shared_from_this();
    loader.clearDelegate();
    // Kept until this call ends: the loader is still running it.
    const Bridge::UrlLoaderPtr keep = finished(loader);
    const auto mgr = manager_.lock();
    if (!mgr) return;

    Container* target = clientContainer_.get();
    if (const LoaderData* data = loaderData(loader); data && data->container) target = data->container.get();
    // The loader stream reports its failures without a text; the user still
    // gets one, and the manager a non-empty failure.
    QString description = q(error.description);
    const int status = loader.responseStatusCode();
    if (description.isEmpty()) {
        description = status >= 300 ? QString("HTTP %1").arg(status) : localized(kConnectionFailed, kContext);
    }
    const int key = loader.key();
    if (key == kThumbKey) {
        // The picture load is over: its place under the stream limit is free
        // again, as after a reply.
        if (clientContainer_ && limitsStreams()) {
            clientContainer_->setParamInt(
                ParamName::OpenedLiveVideoStreamsCount,
                clientContainer_->getParamInt(ParamName::OpenedLiveVideoStreamsCount, Inherit::No) - 1);
        }
        Logger::logError(__FILE__, __LINE__, reportName(), description);
        return;
    }

    QString address;
    QString title;
    QString link;
    if (target) {
        address = QString("%1://%2:%3")
                      .arg(q(target->getParam(ParamName::Protocol, Inherit::Yes)),
                           q(target->getParam(ParamName::Address, Inherit::Yes)))
                      .arg(target->getParamInt(ParamName::Port, Inherit::Yes));
        title = QString("%1 on %2").arg(q(target->getParam(ParamName::Name, Inherit::Yes)), address);
        if (const QVLib::IHttpApi* device = target->getApi()) link = q(device->getInfo(QVLib::InfoHelpLink));
    }
    QString message;
    // A loader that ends on 401 had its credentials refused, as one whose
    // challenge was cancelled.
    if (loader.isAuthenticationChallengeCancelled() || status == 401) {
        message = fillObjects(localized(kWrongCredentials, kContext), {reportName(), address});
    } else if (error.domain == Bridge::LoaderError::kUrlDomain &&
               error.code == Bridge::LoaderError::kTimedOut) {
        message = localized(kNotResponding, kContext);
    } else if (error.domain == Bridge::LoaderError::kUrlDomain &&
               error.code == Bridge::LoaderError::kSecureConnectionFailed) {
        message = localized(kNoSsl, kContext);
    } else {
        message = QString("%1 %2").arg(description, reportName());
    }
    const QString comment = QString("%1 %2").arg(description, redacted(loader.stringRequest()));
    raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(), title, message, comment, link);

    if (key == kRecorderListKey || key == kInitKeyBase) mgr->clientFailedWithError(*this, description);
}

}  // namespace Viewer
