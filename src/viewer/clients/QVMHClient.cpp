#include "viewer/clients/QVMHClient.h"

#include <QJsonDocument>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <string_view>
#include <utility>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Redact.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "viewer/log/Logger.h"
#include "viewer/recorder/RecorderModel.h"
#include "viewer/support/ContainerDict.h"

namespace Viewer {

using Bridge::OptionalText;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

QString qMh(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The loaders know the recorder of this process by the same mark.
static_assert(std::string_view(QVMHClient::kLocalMark) == Bridge::QVUrlLoaderFactory::kEmbeddedRecorderMark);

std::shared_ptr<QVMHClient> QVMHClient::initWithManager(RecorderClientContext context,
                                                        std::weak_ptr<QVIClientManager> manager, int clientId,
                                                        QVLib::IHttpApi* api) {
    const std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaders = context.loaders;
    std::shared_ptr<QVMHClient> client(new QVMHClient(std::move(context), std::move(manager)));
    const auto strong = client->manager_.lock();
    QVLib::AutoContainer container = Container::create(strong ? strong->container() : nullptr);
    container->setApi(api);
    container->setParamInt(ParamName::Id, clientId);
    client->server_ = std::make_unique<Bridge::QVMHServer>(container.get(), loaders);
    client->makeRecorderModel();
    return client;
}

QVMHClient::QVMHClient(RecorderClientContext context, std::weak_ptr<QVIClientManager> manager)
    : timers_(context.timers),
      picturesFolder_(std::move(context.picturesFolder)),
      manager_(std::move(manager)),
      loaders_(context.loaders),
      login_(*this, *timers_),
      recordings_(*this, RecorderRecordings::Services{context.loaders, context.timers, context.log}),
      live_(*this, context.log),
      events_(*this, *timers_) {
    for (const int key : {kListSegmentsKey, kListEventsKey, kEventPictureKey, kRemoveRecordingsKey})
        loaders_.route(key, &recordings_);
    for (const int key : {kPtzPresetListKey, kThumbKey}) loaders_.route(key, &live_);
    for (const int key : {kLastEventKey, kRecentEventsKey}) loaders_.route(key, &events_);
}

QVMHClient::~QVMHClient() {
    login_.cancel();
    recordings_.stopStorageList();
    closeRequests();
    loaders_.cancelAll();
}

Container* QVMHClient::container() const {
    return server_ ? server_->container() : nullptr;
}

void QVMHClient::deleteContainer() {
    model_.reset();
    server_.reset();
    // Nothing is left to retry, poll or sum for.
    login_.cancel();
    recordings_.stopStorageList();
    closeRequests();
}

void QVMHClient::closeRequests() {
    // Destroyed jobs are cancelled: none of their completions runs.
    std::vector<OwnedJob> jobs = std::exchange(jobs_, {});
    jobs.clear();
    events_.requestsClosed();
}

std::uint64_t QVMHClient::startJob(Bridge::RecorderRequest request, Bridge::RecorderCompletion completion) {
    if (!server_) return 0;
    // Finished jobs go; one may be the job whose completion runs now, which
    // touches nothing of itself once its completion has begun.
    std::erase_if(jobs_, [](const OwnedJob& owned) { return !owned.job->isRunning(); });
    const std::uint64_t serial = ++lastJobSerial_;
    jobs_.push_back(OwnedJob{serial, server_->job(std::move(request))});
    Bridge::RecorderJob* job = jobs_.back().job.get();
    job->start(std::move(completion));
    return serial;
}

void QVMHClient::cancelJob(std::uint64_t serial) {
    for (OwnedJob& owned : jobs_)
        if (owned.serial == serial) owned.job->cancel();
}

std::size_t QVMHClient::jobCount() const {
    return static_cast<std::size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const OwnedJob& owned) { return owned.job->isRunning(); }));
}

void QVMHClient::setParamValue(ParamName id, const std::string& value) {
    if (Container* c = container()) c->setParam(id, value);
}

std::string QVMHClient::getParamValue(ParamName id) const {
    const Container* c = container();
    return c ? c->getParam(id, Inherit::Yes) : std::string();
}

Container* QVMHClient::getRecorderById(const std::string& /*id*/) const {
    return container();
}

// ---- After a login ----

void QVMHClient::loggedIn(Container* list) {
    Container* c = container();
    if (!c) return;
    // The cameras the merge adds are reported once it is done: a listener
    // may remove this client, and with it the server that merges.
    std::vector<QVLib::AutoContainer> added;
    server_->mergeCameras(list, [&added](Container* camera) { added.emplace_back(camera); });
    camerasMerged(*list);
    c->setParamInt(ParamName::IsSessionObtained, 1);
    if (const auto manager = manager_.lock()) {
        const auto self = shared_from_this();
        for (const QVLib::AutoContainer& camera : added) {
            if (!container()) return;
            manager->cameraTouched(camera.get(), *this);
        }
    }
    if (!container()) return;
    events_.start();
    recordings_.listStoragesAfter(kFirstStorageListDelay);
    requestSystemInfo();
    requestMapList();
}

void QVMHClient::requestSystemInfo() {
    if (!server_) return;
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    startJob({Bridge::RecorderOps::GetSystemInfo}, [weak](const Bridge::RecorderReply& reply) {
        const OptionalText& text = reply.error;
        const QVariant* value = reply.value;
        const auto self = weak.lock();
        if (!self || !self->container()) return;
        int role = 0;
        if (!text && value && value->typeId() == QMetaType::QVariantMap) {
            role = Bridge::ReplyFields::readInt(value->toMap().value("role").toString().toStdString());
        }
        self->container()->setParamInt(ParamName::Role, role);
        if (!text) self->tellChanged();
    });
}

void QVMHClient::requestMapList() {
    if (!server_) return;
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    startJob({Bridge::RecorderOps::ListMapInfo}, [weak](const Bridge::RecorderReply& reply) {
        const auto self = weak.lock();
        if (!self || !self->server_ || !reply.list) return;
        // The settings' Maps page shows the login's list at once.
        if (self->model_) self->model_->maps().takeListed(*reply.list);
        self->server_->mergeMapInfo(reply.list);
        self->tellChanged();
    });
}

void QVMHClient::tellChanged() {
    // The manager may drop the client while it hears of it.
    const auto self = shared_from_this();
    if (const auto manager = manager_.lock()) manager->clientChanged(*this);
}

// ---- The recorder model ----

void QVMHClient::makeRecorderModel() {
    if (!server_) return;
    // The model lives inside the client and goes before the server: it
    // borrows the server.
    model_ = std::make_unique<Recorder::RecorderModel>(
        std::shared_ptr<Bridge::QVMIServer>(std::shared_ptr<void>(), server_.get()));
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    model_->cameras().setListReceiver([weak](QVLib::Container& list) {
        const auto self = weak.lock();
        if (!self || !self->server_) return;
        // The cameras the merge adds are reported once it is done, as after
        // a login: a listener may remove this client.
        std::vector<QVLib::AutoContainer> added;
        self->server_->mergeCameras(&list,
                                    [&added](QVLib::Container* camera) { added.emplace_back(camera); });
        const auto manager = self->manager_.lock();
        if (!manager) return;
        for (const QVLib::AutoContainer& camera : added) {
            if (!self->container()) return;
            manager->cameraTouched(camera.get(), *self);
        }
    });
    // The maps the settings list or change become the client's own, which
    // the Maps menu and the map windows read; the store outlives the
    // settings window, so a change saved as it closes still arrives.
    model_->maps().setListReceiver([weak](QVLib::Container& list) {
        const auto self = weak.lock();
        if (self && self->server_) self->server_->mergeMapInfo(&list);
    });
}

void QVMHClient::camerasMerged(const QVLib::Container& list) {
    if (model_) model_->cameras().takeListed(list);
}

// ---- Online state ----

void QVMHClient::fireOnlineState() {
    const auto self = shared_from_this();
    Container* c = container();
    if (!c || c->getParamInt(kOnlineState, Inherit::Yes) != 0) return;
    c->setParamInt(kOnlineState, 1);
    if (const std::string device = events_.pendingPushDevice(); !device.empty())
        events_.registeredAPNWithDevice(device);
    if (const auto manager = manager_.lock()) manager->clientOnlineStateChanged(*this);
}

void QVMHClient::fireOfflineState() {
    const auto self = shared_from_this();
    Container* c = container();
    if (!c || c->getParamInt(kOnlineState, Inherit::Yes) == 0) return;
    c->setParamInt(kOnlineState, 0);
    if (const auto manager = manager_.lock()) manager->clientOnlineStateChanged(*this);
    if (!container()) return;
    login_.retryAfterOffline();
}

// ---- Loaders ----

Bridge::UrlLoaderPtr QVMHClient::createLoader(const QVLib::Request& request, int key, Container* cont) {
    return loaders_.createLoader(request, key, cont, weak_from_this());
}

void QVMHClient::urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto self = shared_from_this();
    loaders_.complete(loader);
}

void QVMHClient::urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                           const Bridge::LoaderError& error) {
    const auto self = shared_from_this();
    loaders_.fail(loader, error);
}

// ---- Saved form and error log ----

int QVMHClient::loadFromDict(const QVariantMap& dict) {
    if (Container* c = container()) QVContainerDict::loadFromDict(dict, c);
    return 0;
}

QVariantMap QVMHClient::saveToDict() {
    Container* c = container();
    if (!c) return {};
    QVariantMap dict = QVContainerDict::saveToDictionary2(c, picturesFolder_);
    // The certificate the user trusted is kept with the entry (the run-time
    // parameters are not saved otherwise); loadFromDict reads it back.
    const std::string pin = c->getParam(ParamName::CertificatePin, Inherit::No);
    if (!pin.empty())
        dict.insert(QString::number(static_cast<int>(ParamName::CertificatePin)),
                    QString::fromStdString(pin));
    return dict;
}

void QVMHClient::logConfiguration() {
    if (!server_) return;
    const std::string address = getParamValue(ParamName::Address);
    startJob({Bridge::RecorderOps::GetSystemLog}, [address](const Bridge::RecorderReply& reply) {
        const OptionalText& text = reply.error;
        const QVariant* value = reply.value;
        if (text || !value) {
            Logger::logError(__FILE__, __LINE__, qMh(text.value_or("")), qMh(address));
            return;
        }
        const QByteArray json = QJsonDocument::fromVariant(*value).toJson(QJsonDocument::Compact);
        Logger::logError(__FILE__, __LINE__, qMh(address), qMh(QVLib::Util::redact(json.toStdString())));
    });
}

}  // namespace Viewer
