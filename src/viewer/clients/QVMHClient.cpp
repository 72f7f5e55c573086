#include "viewer/clients/QVMHClient.h"

#include <QJsonDocument>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <string_view>
#include <utility>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/ConnectionProbe.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "viewer/log/Logger.h"
#include "viewer/support/ContainerDict.h"
#include "viewer/recorder/RecorderModel.h"

namespace Viewer {

using Bridge::OptionalText;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

QString qMh(const std::string& text) {
    return QString::fromStdString(text);
}

// Address2 split into its entries: one a line, empty lines dropped.
std::vector<std::string> addressEntries(const std::string& text) {
    std::vector<std::string> entries;
    std::string piece;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!piece.empty()) entries.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) entries.push_back(std::move(piece));
    return entries;
}

// Loaders and requests hold their delegate with shared ownership until
// their outcome; these hold the client weakly, so an unanswered request
// never keeps a client alive or makes a cycle with it.
class LoaderDelegate final : public Bridge::QVUrlLoaderCallback {
  public:
    explicit LoaderDelegate(std::weak_ptr<QVMHClient> client) : client_(std::move(client)) {}
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) override {
        if (const auto client = client_.lock()) client->urlLoaderComplete(loader);
    }
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                   const Bridge::LoaderError& error) override {
        if (const auto client = client_.lock()) client->urlLoaderDidFailWithError(loader, error);
    }

  private:
    std::weak_ptr<QVMHClient> client_;
};

}  // namespace

// One multi-address attempt, shared by the completions of its requests.
struct QVMHClient::Attempt {
    struct Entry {
        std::string scheme;
        std::string host;
        int port = 0;
        std::uint64_t job = 0;
    };
    std::vector<Entry> sent;
    std::size_t entryCount = 0;
    std::size_t failures = 0;
    int winner = -1;
    EntryScheme scheme = EntryScheme::Https;
    unsigned generation = 0;
};

// The loaders know the recorder of this process by the same mark.
static_assert(std::string_view(QVMHClient::kLocalMark) == Bridge::QVUrlLoaderFactory::kEmbeddedRecorderMark);

std::shared_ptr<QVMHClient> QVMHClient::initWithManager(RecorderClientContext context,
                                                        std::weak_ptr<QVIClientManager> manager, int clientId,
                                                        QVLib::IHttpApi* api) {
    std::shared_ptr<QVMHClient> client(new QVMHClient(std::move(context), std::move(manager)));
    const auto strong = client->manager_.lock();
    QVLib::AutoContainer container = Container::create(strong ? strong->container() : nullptr);
    container->setApi(api);
    container->setParamInt(ParamName::Id, clientId);
    client->server_ = std::make_unique<Bridge::QVMHServer>(container.get(), client->loaderFactory_);
    client->makeRecorderModel();
    return client;
}

QVMHClient::QVMHClient(RecorderClientContext context, std::weak_ptr<QVIClientManager> manager)
    : loaderFactory_(std::move(context.loaders)),
      timers_(std::move(context.timers)),
      picturesFolder_(std::move(context.picturesFolder)),
      log_(std::move(context.log)),
      manager_(std::move(manager)),
      loginCall_(*timers_),
      requestedLoginCall_(*timers_),
      listStoragesCall_(*timers_) {}

QVMHClient::~QVMHClient() {
    loginCall_.cancel();
    requestedLoginCall_.cancel();
    listStoragesCall_.cancel();
    listStoragesJob_.reset();
    closeRequests();
    for (const Bridge::UrlLoaderPtr& loader : loaders_) loader->clearDelegate();
    for (const Bridge::UrlLoaderPtr& loader : std::exchange(loaders_, {})) loader->cancel();
}

Container* QVMHClient::container() const {
    return server_ ? server_->container() : nullptr;
}

void QVMHClient::deleteContainer() {
    model_.reset();
    server_.reset();
    // Nothing is left to retry, poll or sum for.
    loginCall_.cancel();
    requestedLoginCall_.cancel();
    listStoragesCall_.cancel();
    listStoragesJob_.reset();
    closeRequests();
}

void QVMHClient::closeRequests() {
    // Destroyed jobs are cancelled: none of their completions runs. What a
    // cancelled camera list would have ended is ended here.
    std::vector<OwnedJob> jobs = std::exchange(jobs_, {});
    jobs.clear();
    rereadingCameras_ = false;
    eventsAwaitingCameras_.clear();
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

// ---- Login ----

int QVMHClient::login() {
    Container* c = container();
    if (!c) return -1;
    if (isLogInRequested_) return 0;
    c->setParamInt(kOnlineState, 0);
    isLogInRequested_ = true;
    ++generation_;
    if ((c->hasParam(kCloudId, Inherit::Yes) || c->hasParam(kCloudRoute, Inherit::Yes)) &&
        c->getParam(ParamName::L, Inherit::Yes) != kLocalMark) {
        loginMultiAddresses(EntryScheme::AsGiven);
        return 0;
    }
    if (c->hasParam(ParamName::Address2, Inherit::Yes)) {
        loginMultiAddresses(EntryScheme::Https);
        return 0;
    }
    loginSingleAddress();
    return 0;
}

int QVMHClient::refresh() {
    // The new attempt replaces any retry that waits, and its failure waits
    // the first delay again.
    loginCall_.cancel();
    requestedLoginCall_.cancel();
    isLogInRequested_ = false;
    failedLogins_ = 0;
    return login();
}

void QVMHClient::requestedLogin() {
    isLogInRequested_ = false;
    login();
}

void QVMHClient::loginSingleAddress() {
    const unsigned generation = generation_;
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    startJob({Bridge::RecorderOps::ListCameras}, [weak, generation](const Bridge::RecorderReply& reply) {
        const auto self = weak.lock();
        // A reply to an attempt that a newer one replaced changes nothing.
        if (!self || generation != self->generation_) return;
        if (reply.list) {
            self->onLoginSucceded(reply.list);
        } else if (self->server_) {
            const std::chrono::milliseconds wait = self->retryFailedLogin(reply);
            self->diagnoseFailedLogin(loginFailureText(reply, wait));
        }
    });
}

void QVMHClient::loginMultiAddresses(EntryScheme scheme) {
    Container* c = container();
    if (!c) return;
    const std::vector<std::string> entries = addressEntries(c->getParam(ParamName::Address2, Inherit::Yes));
    if (entries.empty()) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "no addresses",
                        c->getParamInt(kCloudId, Inherit::Yes));
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->entryCount = entries.size();
    attempt->scheme = scheme;
    attempt->generation = generation_;
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    for (const std::string& text : entries) {
        Attempt::Entry entry;
        std::string path;
        if (QVLib::parseUrl(text, entry.scheme, entry.host, path, entry.port, 80) != 0 || entry.port == 0 ||
            entry.host.empty()) {
            Logger::logError(__FILE__, __LINE__, "no address", qMh(QVLib::Util::redact(text)));
            // An entry that cannot be sent counts as failed at once, so the
            // attempt still ends when every entry that was sent has failed.
            ++attempt->failures;
            continue;
        }
        const std::string protocol = scheme == EntryScheme::Https ? "https" : entry.scheme;
        c->setParam(ParamName::Protocol, protocol);
        c->setParam(ParamName::Address, entry.host);
        c->setParamInt(ParamName::Port, entry.port);
        const int index = static_cast<int>(attempt->sent.size());
        attempt->sent.push_back(std::move(entry));
        // The serial is set once the job is made; a job that fails at its
        // start reports before that and needs none.
        attempt->sent.back().job = startJob(
            {Bridge::RecorderOps::ListCameras}, [weak, attempt, index](const Bridge::RecorderReply& reply) {
                Container* list = reply.list;
                const auto self = weak.lock();
                if (!self || !self->container() || attempt->generation != self->generation_) return;
                if (!list) {
                    ++attempt->failures;
                    if (attempt->winner == -1 && attempt->failures == attempt->entryCount &&
                        attempt->scheme == EntryScheme::Https) {
                        // Every address failed: the whole attempt starts
                        // again after the same delay as a single address.
                        self->retryFailedLogin(reply);
                    }
                    return;
                }
                if (attempt->winner != -1) return;
                attempt->winner = index;
                const Attempt::Entry& won = attempt->sent[static_cast<std::size_t>(index)];
                Container* c = self->container();
                c->setParam(ParamName::Protocol,
                            attempt->scheme == EntryScheme::Https ? "https" : won.scheme);
                c->setParam(ParamName::Address, won.host);
                c->setParamInt(ParamName::Port, won.port);
                // The list lives for this call; the others are cancelled and
                // report nothing.
                const QVLib::AutoContainer held(list);
                for (const Attempt::Entry& other : attempt->sent) {
                    if (other.job != 0) self->cancelJob(other.job);
                }
                self->onLoginSucceded(held.get());
            });
    }
}

std::chrono::milliseconds QVMHClient::loginRetryDelay(int failures) {
    std::chrono::milliseconds delay = kLoginRetryDelay;
    for (int n = 1; n < failures && delay < kMaxLoginRetryDelay; ++n) delay *= 2;
    return std::min(delay, kMaxLoginRetryDelay);
}

std::chrono::milliseconds QVMHClient::retryFailedLogin(const Bridge::RecorderReply& reply) {
    const Container* c = container();
    std::chrono::milliseconds wait = kLoginRetryDelay;
    // The recorder of this process is asked again at the same pace: its
    // port is this process's, and a restart of it must be noticed soon.
    if (c && c->getParam(ParamName::L, Inherit::Yes) != kLocalMark) {
        failedLogins_ = std::min(failedLogins_ + 1, kMaxCountedFailures);
        wait = loginRetryDelay(failedLogins_);
    }
    if (reply.retryAfter && *reply.retryAfter > wait) wait = *reply.retryAfter;
    rearm(requestedLoginCall_, wait, [](QVMHClient& client) { client.requestedLogin(); });
    return wait;
}

std::string QVMHClient::loginFailureText(const Bridge::RecorderReply& reply, std::chrono::milliseconds wait) {
    if (reply.status == kTooManyRequests) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        return "too many attempts, retrying in " + std::to_string(seconds) + " s";
    }
    return reply.error.value_or(std::string());
}

void QVMHClient::diagnoseFailedLogin(const std::string& replyError) {
    Container* c = container();
    // The recorder of this process reports its own refusals (401 above).
    if (!c || c->getParam(ParamName::L, Inherit::Yes) == kLocalMark) return;
    const std::string scheme = c->getParam(ParamName::Protocol, Inherit::Yes);
    const std::string host = c->getParam(ParamName::Address, Inherit::Yes);
    const int port = c->getParamInt(ParamName::Port, Inherit::Yes);
    const std::string pin = c->getParam(ParamName::CertificatePin, Inherit::No);
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    probe_ = Bridge::ConnectionProbe::start(
        scheme, host, port, pin, [weak, host, port, replyError](const Bridge::ProbeVerdict& verdict) {
            const auto self = weak.lock();
            if (!self || !self->container()) return;
            std::string error = Bridge::ConnectionProbe::describe(verdict, host, port);
            if (verdict.kind == Bridge::ProbeVerdict::Kind::Reachable && !replyError.empty())
                error = "Cannot log in to " + host + ":" + std::to_string(port) + ": " + replyError;
            self->showConnectionState(error, verdict.kind == Bridge::ProbeVerdict::Kind::UntrustedCertificate
                                                 ? verdict.fingerprint
                                                 : "");
        });
}

void QVMHClient::showConnectionState(const std::string& error, const std::string& offeredCertificate) {
    Container* c = container();
    if (!c) return;
    if (c->getParam(kConnectionError, Inherit::No) == error &&
        c->getParam(kOfferedCertificate, Inherit::No) == offeredCertificate)
        return;
    c->setParam(kConnectionError, error);
    c->setParam(kOfferedCertificate, offeredCertificate);
    // Said once per change, not at every retry.
    if (!error.empty())
        Logger::logError(__FILE__, __LINE__, qMh(error), qMh(c->getParam(ParamName::Name, Inherit::No)));
    // The manager may drop the client while it hears of it.
    const auto self = shared_from_this();
    if (const auto manager = manager_.lock()) manager->clientOnlineStateChanged(*this);
}

void QVMHClient::onLoginSucceded(Container* list) {
    Container* c = container();
    if (!c) return;
    failedLogins_ = 0;
    if (probe_) probe_->cancel();
    showConnectionState({}, {});
    if (!container()) return;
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
    getLastEvent();
    rearm(listStoragesCall_, kFirstStorageListDelay,
          [](QVMHClient& client) { client.delayedListStorages(); });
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
        self->server_->mergeMapInfo(reply.list);
        self->tellChanged();
    });
}

void QVMHClient::tellChanged() {
    // The manager may drop the client while it hears of it.
    const auto self = shared_from_this();
    if (const auto manager = manager_.lock()) manager->clientChanged(*this);
}

// ---- Storage list ----

void QVMHClient::delayedListStorages() {
    if ((listStoragesJob_ && listStoragesJob_->isRunning()) || !server_) return;
    listStoragesJob_ = server_->job({Bridge::RecorderOps::ListStorages});
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    listStoragesJob_->start([weak](const Bridge::RecorderReply& reply) {
        if (const auto self = weak.lock()) self->storagesListed(reply);
    });
}

void QVMHClient::storagesListed(const Bridge::RecorderReply& reply) {
    if (!reply.list) {
        if (container()) {
            rearm(listStoragesCall_, kStorageListPeriod,
                  [](QVMHClient& client) { client.delayedListStorages(); });
        }
        return;
    }
    Container* list = reply.list;
    const auto self = shared_from_this();
    const auto manager = manager_.lock();
    Container* c = container();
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
    manager->loadedStorageInfo(*this, c);
    if (container()) {
        rearm(listStoragesCall_, kStorageListPeriod,
              [](QVMHClient& client) { client.delayedListStorages(); });
    }
}

// ---- Online state ----

void QVMHClient::fireOnlineState() {
    const auto self = shared_from_this();
    Container* c = container();
    if (!c || c->getParamInt(kOnlineState, Inherit::Yes) != 0) return;
    c->setParamInt(kOnlineState, 1);
    if (!apnsDeviceString_.empty()) registeredAPNWithDevice(apnsDeviceString_);
    if (const auto manager = manager_.lock()) manager->clientOnlineStateChanged(*this);
}

void QVMHClient::fireOfflineState() {
    const auto self = shared_from_this();
    Container* c = container();
    if (!c || c->getParamInt(kOnlineState, Inherit::Yes) == 0) return;
    c->setParamInt(kOnlineState, 0);
    if (const auto manager = manager_.lock()) manager->clientOnlineStateChanged(*this);
    if (!container()) return;
    loginCall_.cancel();
    isLogInRequested_ = false;
    rearm(loginCall_, kLoginRetryDelay, [](QVMHClient& client) { client.login(); });
}

void QVMHClient::rearm(Platform::DelayedCall& call, std::chrono::milliseconds delay,
                       void (*operation)(QVMHClient&)) {
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    call.start(delay, [weak, operation] {
        if (const auto self = weak.lock()) operation(*self);
    });
}

// ---- Loader registry ----

Bridge::UrlLoaderPtr QVMHClient::createLoader(const QVLib::Request& request, int key, Container* cont) {
    if (!loaderFactory_) return nullptr;
    if (!loaderDelegate_) loaderDelegate_ = std::make_shared<LoaderDelegate>(weak_from_this());
    Bridge::UrlLoaderPtr loader = loaderFactory_->loaderWithRequest(request, loaderDelegate_, key, cont);
    if (loader) loaders_.push_back(loader);
    return loader;
}

void QVMHClient::deleteLoader(const Bridge::UrlLoaderPtr& loader) {
    if (!loader) return;
    const Bridge::UrlLoaderPtr keep = loader;
    keep->clearDelegate();
    keep->cancel();
    loaders_.erase(std::remove(loaders_.begin(), loaders_.end(), keep), loaders_.end());
}

void QVMHClient::urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto self = shared_from_this();
    const auto found = std::find_if(loaders_.begin(), loaders_.end(),
                                    [&](const Bridge::UrlLoaderPtr& l) { return l.get() == &loader; });
    const Bridge::UrlLoaderPtr keep = found == loaders_.end() ? nullptr : *found;
    switch (loader.key()) {
        case kListSegmentsKey:
            onListSegmentsComplete(loader);
            break;
        case kListEventsKey:
            onListEventsComplete(loader);
            break;
        case kEventPictureKey:
            onGetEventThumbnailComplete(loader);
            break;
        case kLastEventKey:
            onGetLastEventComplete(loader);
            break;
        case kRecentEventsKey:
            onListRecentEventsComplete(loader);
            break;
        case kPtzPresetListKey:
            onRequestPtzPresetsComplete(loader);
            break;
        case kThumbKey:
            onGetThumbnailComplete(loader);
            break;
        case kRemoveRecordingsKey:
            onRemoveRecordedVideoComplete(loader);
            break;
        default:
            break;
    }
    deleteLoader(keep);
}

void QVMHClient::urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                           const Bridge::LoaderError& error) {
    const auto self = shared_from_this();
    const auto found = std::find_if(loaders_.begin(), loaders_.end(),
                                    [&](const Bridge::UrlLoaderPtr& l) { return l.get() == &loader; });
    const Bridge::UrlLoaderPtr keep = found == loaders_.end() ? nullptr : *found;
    const std::string& text = error.description;
    switch (loader.key()) {
        case kListSegmentsKey:
            onListSegmentsFailed(loader, text);
            break;
        case kListEventsKey:
            onListEventsFailed(loader, text);
            break;
        case kEventPictureKey:
            onGetEventThumbnailFailed(loader, text);
            break;
        case kLastEventKey:
            onGetLastEventFailed(loader, text);
            break;
        case kRecentEventsKey:
            onListRecentEventsFailed(loader, text);
            break;
        case kRemoveRecordingsKey:
            onRemoveRecordedVideoFailed(loader, text);
            break;
        default:
            break;
    }
    deleteLoader(keep);
}

// ---- Error log ----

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
