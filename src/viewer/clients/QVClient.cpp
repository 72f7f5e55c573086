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

using DeviceReplies::q;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

constexpr const char* kNotResponding =
    "The server is not responding. Make sure that you entered the address and the port correctly and the "
    "server is running, then try again.";
constexpr const char* kNoSsl = "The server does not support the SSL protocol.";
constexpr const char* kConnectionFailed = "The connection failed.";

}  // namespace

std::shared_ptr<QVClient> QVClient::create(ClientContext context, std::weak_ptr<QVIClientManager> manager,
                                           const std::string& clientId) {
    std::shared_ptr<QVClient> client(new QVClient(std::move(context), std::move(manager)));
    const auto strong = client->manager_.lock();
    client->clientContainer_ = Container::create(strong ? strong->container() : nullptr);
    client->clientContainer_->setParam(ParamName::Id, clientId);
    return client;
}

QVClient::QVClient(ClientContext context, std::weak_ptr<QVIClientManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)), events_(*this, *context_.timers, *this) {}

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
    events_.clear();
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

void QVClient::cancelDelayedCalls() {
    events_.cancelPoll();
    livePtz_.cancelRetries();
}

void QVClient::urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    // The loader owns this client as its delegate until told otherwise.
    const std::shared_ptr<QVClient> self = shared_from_this();
    loader.clearDelegate();
    // Kept until this call ends: the loader is still running it.
    const Bridge::UrlLoaderPtr keep = finished(loader);
    if (!manager_.lock()) return;

    if (clientContainer_ && loader.responseStatusCode() >= 300) {
        const QString comment = QString("%1:%2 + %3 + %4")
                                    .arg(q(clientContainer_->getParam(ParamName::Address, Inherit::Yes)),
                                         q(clientContainer_->getParam(ParamName::Port, Inherit::Yes)),
                                         redacted(loader.stringRequest()),
                                         redacted(DeviceReplies::bodyText(loader.totalData()).toStdString()));
        Logger::logError(__FILE__, __LINE__, reportName(), comment);
    }

    const int key = loader.key();
    if (key >= kInitKeyBase && key <= kInitKeyLast) {
        login_.initComplete(loader);
        return;
    }
    switch (key) {
        case kRecorderListKey:
            recorders_.recorderListComplete(loader);
            break;
        case kRecSessionKey:
            recorders_.recSessionComplete(loader);
            break;
        case kResolutionsKey:
            recorders_.resolutionsComplete(loader);
            break;
        case kThumbKey:
            livePtz_.thumbImageComplete(loader);
            break;
        case kPtzPresetListKey:
            livePtz_.ptzPresetsComplete(loader);
            break;
        case kLastEventKey:
            events_.lastEventComplete(loader);
            break;
        case kRecentEventsKey:
            events_.recentEventsComplete(loader);
            break;
        default:
            // The camera list of a recorder is asked for only to learn that
            // the recorder answers; PTZ, trigger and push replies are not
            // read.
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
        description = status >= 300 ? QString("HTTP %1").arg(status)
                                    : localized(kConnectionFailed, DeviceReplies::kTextContext);
    }
    const int key = loader.key();
    if (key == kThumbKey) {
        // The picture load is over: its place under the stream limit is free
        // again, as after a reply.
        livePtz_.thumbImageFailed();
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
        message = DeviceLogin::wrongCredentialsMessage(reportName(), address);
    } else if (error.domain == Bridge::LoaderError::kUrlDomain &&
               error.code == Bridge::LoaderError::kTimedOut) {
        message = localized(kNotResponding, DeviceReplies::kTextContext);
    } else if (error.domain == Bridge::LoaderError::kUrlDomain &&
               error.code == Bridge::LoaderError::kSecureConnectionFailed) {
        message = localized(kNoSsl, DeviceReplies::kTextContext);
    } else {
        message = QString("%1 %2").arg(description, reportName());
    }
    const QString comment = QString("%1 %2").arg(description, redacted(loader.stringRequest()));
    raiseAlert(context_.log.get(), __FILE__, __LINE__, clientContainer_.get(), title, message, comment, link);

    if (key == kRecorderListKey || key == kInitKeyBase) mgr->clientFailedWithError(*this, description);
}

}  // namespace Viewer
