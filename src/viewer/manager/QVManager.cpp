#include "viewer/manager/QVManager.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include <QGuiApplication>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/LogLevel.h"
#include "viewer/display/Display.h"
#include "viewer/display/TileActions.h"
#include "bridge/requests/QVMHServer.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "viewer/log/Logger.h"
#include "viewer/support/ContainerDict.h"

namespace Viewer {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

// Parameters from this id on are run-time values: never saved or copied.
constexpr int kFirstTransientParam = 10000;

QVLib::IHttpApi* recorderApi() {
    return QVLib::VelmoraNvrApi::getInstance();
}

// The leading decimal integer of a text (an optional sign, then digits);
// 0 for anything else.
int leadingInt(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    if (!text.empty() && text.front() == '+') ++begin;
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

// Depth-first through children, then named children; the Container itself first.
Container* findInTree(Container* container, const std::function<bool(const Container*)>& match) {
    if (!container) return nullptr;
    if (match(container)) return container;
    for (Container* child : container->getChildren()) {
        if (Container* found = findInTree(child, match)) return found;
    }
    for (const auto& [type, child] : container->getNamedChildren()) {
        if (Container* found = findInTree(child, match)) return found;
    }
    return nullptr;
}

}  // namespace

// --- QVNetReachability ---

QVNetReachability::QVNetReachability(const std::string& /*address*/) {}

// --- Construction ---

std::shared_ptr<QVManager> QVManager::create(ManagerContext context) {
    return std::shared_ptr<QVManager>(new QVManager(std::move(context)));
}

QVManager::QVManager(ManagerContext context)
    : context_(std::move(context)),
      ownDrivers_(context_.drivers ? nullptr : std::make_unique<QVLib::DriverRegistry>()),
      drivers_(context_.drivers ? *context_.drivers : *ownDrivers_),
      container_(Container::create()) {
    container_->clearParams();
    container_->setParam(ParamName::Name, "All");
    container_->setParam(ParamName::IsRoot, "1");
}

QVManager::~QVManager() {
    // Clients may outlive the manager (a request under way holds one): none
    // may keep a Container whose parent link points at the root going now.
    while (!clients_.empty()) removeClient(clients_.back());
}

double QVManager::nowReferenceSeconds() const {
    return context_.clock ? context_.clock->now().getCFAbsoluteTime() : -1;
}

// --- The client list ---

QVManager::ClientPtr QVManager::createClientForApi(QVLib::IHttpApi* api) {
    int id = 0;
    for (const ClientPtr& client : clients_)
        id = std::max(id, leadingInt(client->getParamValue(ParamName::Id)) + 1);

    ClientPtr client;
    if (api && api == recorderApi())
        client = QVMHClient::initWithManager(context_.recorders, weak_from_this(), id, api);
    else
        client = QVClient::create(context_.devices, weak_from_this(), std::to_string(id));
    addClient(client);

    Container* c = client->container();
    if (api && c) {
        c->setApi(api);
        if (const QVLib::CapabilityList* capabilities = api->getCapabilities())
            c->applyCapabilityDefaults(*capabilities);
        c->setParamInt(ParamName::Category, api->getKind());
        if (const QVLib::ResolutionSet* resolutions = api->getResolutions()) {
            for (const QVLib::Resolution& resolution : *resolutions) c->insertResolution(resolution);
        }
    }
    return client;
}

void QVManager::addClient(const ClientPtr& client) {
    if (!client) return;
    clients_.push_back(client);
    if (Container* c = client->container()) container_->addChild(c);
    tellSubscribers([&](QVManagerCallback& s) { s.clientAdded(*this, *client); });
}

void QVManager::removeClient(const ClientPtr& client) {
    // Held here: `client` may be the list's own element.
    const ClientPtr held = client;
    if (!held) return;
    // Its tiles are emptied before its Container goes.
    if (display_) {
        if (const Container* c = held->container()) TileActions::removeClientFromDisplay(*display_, c);
    }
    if (Container* c = held->container()) {
        if (c->getParent() == container_.get()) container_->removeChild(c);
    }
    held->deleteContainer();
    held->setManager({});
    clients_.erase(std::remove(clients_.begin(), clients_.end(), held), clients_.end());
}

QVManager::ClientPtr QVManager::reloadClient(const ClientPtr& client) {
    if (!client || std::find(clients_.begin(), clients_.end(), client) == clients_.end()) return nullptr;
    Container* old = client->container();
    if (!old) return nullptr;
    std::vector<std::pair<ParamName, std::string>> saved;
    for (int i = 0; i < old->getParamCount(); ++i) {
        ParamName id{};
        std::string value;
        if (old->getParamAt(i, id, value) == 0 && static_cast<int>(id) < kFirstTransientParam)
            saved.emplace_back(id, value);
    }
    const QVLib::CapabilityList capabilities = old->getCapabilities();
    const ClientPtr fresh = createClientForApi(old->getApi());
    if (Container* c = fresh->container()) c->setCapabilities(capabilities);
    removeClient(client);
    for (const auto& [id, value] : saved) fresh->setParamValue(id, value);
    fresh->login();
    return fresh;
}

QVManager::ClientPtr QVManager::getClientForCamera(const Container* camera) const {
    if (!camera) return nullptr;
    for (const ClientPtr& client : clients_) {
        const Container* c = client->container();
        if (c && c->containsContainer(camera)) return client;
    }
    return nullptr;
}

QVManager::ClientPtr QVManager::getClientForId(const std::string& id) const {
    for (const ClientPtr& client : clients_) {
        const Container* c = client->container();
        if (c && c->hasParam(ParamName::Id, Inherit::Yes) && c->getParam(ParamName::Id, Inherit::Yes) == id)
            return client;
    }
    return nullptr;
}

QVManager::ClientPtr QVManager::getClientForParam(ParamName id, const std::string& value) const {
    for (const ClientPtr& client : clients_) {
        const Container* c = client->container();
        if (c && c->getParam(id, Inherit::Yes) == value) return client;
    }
    if (id != ParamName::CurrentUUID && id != ParamName::UUID) return nullptr;
    for (const ClientPtr& client : clients_) {
        const auto matches = [&](const Container* c) { return c->getParam(id, Inherit::Yes) == value; };
        if (findInTree(client->container(), matches)) return client;
    }
    return nullptr;
}

void QVManager::requestThumbImage(Container* camera) {
    if (const ClientPtr client = getClientForCamera(camera)) client->requestThumbImage(camera);
}

int QVManager::deviceCountOfCategory(int32_t mask) const {
    int count = 0;
    for (const ClientPtr& client : clients_) {
        const Container* c = client->container();
        if (c && (c->getParamInt(ParamName::Category, Inherit::Yes) & mask) != 0) ++count;
    }
    return count;
}

QVManager::ClientPtr QVManager::clientOfCategory(int32_t mask, int index) const {
    int seen = 0;
    for (const ClientPtr& client : clients_) {
        const Container* c = client->container();
        if (!c || (c->getParamInt(ParamName::Category, Inherit::Yes) & mask) == 0) continue;
        if (seen++ == index) return client;
    }
    return nullptr;
}

bool QVManager::isClientContainer(const Container* container) const {
    return container && std::any_of(clients_.begin(), clients_.end(), [&](const ClientPtr& client) {
               return client->container() == container;
           });
}

void QVManager::loadApi(Container* container) const {
    if (!container) return;
    if (container->hasParam(ParamName::DeviceType, Inherit::No))
        container->setApi(drivers_.findApi(container->getParam(ParamName::DeviceType, Inherit::No)));
    const std::vector<Container*> children = container->getChildren();
    for (Container* child : children) loadApi(child);
    Container* named = nullptr;
    QVLib::ContainerType type{};
    for (int i = 0; container->namedChildByIndex(i, type, named) == 0; ++i) loadApi(named);
}

void QVManager::removeCloudClients(const std::vector<std::string>& keptUuids) {
    std::vector<ClientPtr> collected;
    for (const ClientPtr& client : clients_) {
        const Container* c = client->container();
        const std::string uuid = client->getParamValue(ParamName::UUID);
        if (std::find(keptUuids.begin(), keptUuids.end(), uuid) != keptUuids.end()) continue;
        if (!c || c->getParam(ParamName::L, Inherit::Yes) != QVMHClient::kLocalMark)
            collected.push_back(client);
    }
    for (const ClientPtr& client : collected) {
        const Container* c = client->container();
        if (!c || !c->getParam(kCloudMark, Inherit::No).empty()) removeClient(client);
    }
}

void QVManager::signOutFromCloud() {
    ClientPtr local;
    const std::vector<ClientPtr> snapshot = clients_;
    for (const ClientPtr& client : snapshot) {
        const Container* c = client->container();
        if (c && c->getParam(ParamName::L, Inherit::Yes) == QVMHClient::kLocalMark)
            local = client;
        else if (c && c->hasParam(kCloudMark, Inherit::Yes))
            removeClient(client);
    }
    Bridge::QVMIServer* server = local ? local->server() : nullptr;
    if (!server) return;
    Bridge::RecorderRequest request{Bridge::RecorderOps::RemoveCloudToken};
    request.resourceId = "1";
    // A sign-out while one runs replaces it.
    cloudTokenJob_ = server->job(std::move(request));
    cloudTokenJob_->start([](const Bridge::RecorderReply& reply) {
        if (reply.error)
            QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "cloud token not removed",
                            *reply.error);
    });
}

// --- Subscribers ---

template <class Message>
void QVManager::tellSubscribers(Message message) {
    const std::vector<SubscriberPtr> snapshot = subscribers_;
    for (const SubscriberPtr& subscriber : snapshot) message(*subscriber);
}

void QVManager::subscribe(SubscriberPtr subscriber) {
    if (subscriber) subscribers_.push_back(std::move(subscriber));
}

void QVManager::unsubscribe(const QVManagerCallback* subscriber) {
    std::erase_if(subscribers_, [&](const SubscriberPtr& s) { return s.get() == subscriber; });
}

void QVManager::fireClientChanged(QVIClient& client) {
    tellSubscribers([&](QVManagerCallback& s) { s.clientUpdated(*this, client); });
}

// --- Reports from the clients ---

void QVManager::clientConnecting(QVIClient& client) {
    tellSubscribers([&](QVManagerCallback& s) { s.clientConnecting(*this, client); });
}

void QVManager::clientChanged(QVIClient& client) {
    // A camera the client no longer lists (deleted, perhaps by another
    // viewer) leaves its tiles: they would ask for its video for ever.
    if (display_) {
        const auto& tiles = display_->imageControls();
        if (std::any_of(tiles.begin(), tiles.end(), [this](const TilePtr& tile) {
                return tile && tile->camera() && !getClientForCamera(tile->camera());
            }))
            display_->removeDeletedCameras();
    }
    fireClientChanged(client);
}

void QVManager::clientFailedWithError(QVIClient& client, const QString& message) {
    tellSubscribers([&](QVManagerCallback& s) { s.clientFailed(*this, client, message); });
}

void QVManager::clientOnlineStateChanged(QVIClient& client) {
    tellSubscribers([&](QVManagerCallback& s) { s.clientOnlineStateChanged(*this, client); });
}

void QVManager::loadedStorageInfo(QVIClient& client, Container* info) {
    tellSubscribers([&](QVManagerCallback& s) { s.loadedStorageInfo(*this, client, info); });
}

void QVManager::loadedThumbForCam(QVIClient& client, Container* camera) {
    tellSubscribers([&](QVManagerCallback& s) { s.loadedThumbForCam(*this, client, camera); });
}

void QVManager::downloadedPtzPresets(QVIClient& client, Container* camera) {
    tellSubscribers([&](QVManagerCallback& s) { s.downloadedPtzPresets(*this, client, camera); });
}

void QVManager::playbackCamera(Container* camera, QVIClient& client, double startTime, double duration) {
    tellSubscribers(
        [&](QVManagerCallback& s) { s.playbackCamera(*this, camera, client, startTime, duration); });
}

void QVManager::cameraTouched(Container* camera, QVIClient& client) {
    // A tile waiting for a camera takes it; the subscribers then hear of none.
    if (selectedImageControlIndex_ >= 0 && display_) {
        const TilePtr tile = display_->getImageControl(selectedImageControlIndex_);
        selectedImageControlIndex_ = -1;
        const auto held = std::find_if(clients_.begin(), clients_.end(),
                                       [&](const ClientPtr& c) { return c.get() == &client; });
        if (tile && held != clients_.end()) {
            tile->setClient(*held, camera);
            tile->start();
            camera = nullptr;
        }
    }
    tellSubscribers([&](QVManagerCallback& s) { s.cameraTouched(*this, camera); });
}

void QVManager::onEventRec(const EventRecordPtr& event, QVIClient* client) {
    const std::vector<ListenerPtr> snapshot = eventListeners_;
    for (const ListenerPtr& listener : snapshot) listener->onEventRecord(event, client);
}

// --- Tiles ---

TilePtr QVManager::displayTile(const QVIImageStreamControl* tile) const {
    if (!display_ || !tile) return nullptr;
    for (const TilePtr& shown : display_->imageControls())
        if (shown.get() == tile) return shown;
    return nullptr;
}

bool QVManager::isCopyModifierHeld() const {
    if (context_.isCopyModifierHeld) return context_.isCopyModifierHeld();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return (QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
}

void QVManager::imageControlTouched(QVIImageStreamControl* tile, int /*count*/, GridPoint /*point*/) {
    delayedTouch(tile);
}

void QVManager::imageControlTimeRef(QVIImageStreamControl* tile, double startTimeRef, double currTimeRef,
                                    double endTimeRef) {
    if (!display_ || !tile || display_->fullScreenControl().get() != tile) return;
    tellSubscribers([&](QVManagerCallback& s) {
        s.imageControlTimeRef(*this, tile, startTimeRef, currTimeRef, endTimeRef);
    });
}

void QVManager::imageControlFirstImageForCamera(QVIImageStreamControl* /*tile*/, Container* camera) {
    if (netReachability_) return;
    netReachability_ = std::make_shared<QVNetReachability>(
        camera ? camera->getParam(ParamName::Address, Inherit::Yes) : std::string());
    netReachability_->setDelegate(weak_from_this());
    if (netReachability_->isCurrentReachabilityCellular()) cellularStartTime_ = nowReferenceSeconds();
}

void QVManager::imageControlDragged(QVIImageStreamControl* tile, GridPoint point, float dx, float dy) {
    if (const TilePtr shown = displayTile(tile)) TileActions::dragTile(*display_, shown, point, dx, dy);
}

void QVManager::imageControlDraggingEnded(QVIImageStreamControl* /*tile*/, bool /*ended*/) {
    if (display_) TileActions::draggingEnded(*display_);
}

void QVManager::imageControlEditCamera(QVIImageStreamControl* tile) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlEditCamera(*this, tile); });
}

void QVManager::imageControlOnDroppedCamera(QVIImageStreamControl* tile, const std::string& currentUuid) {
    const TilePtr shown = displayTile(tile);
    if (!shown) return;
    const TileActions::DropMode mode =
        isCopyModifierHeld() ? TileActions::DropMode::Copy : TileActions::DropMode::Move;
    Container* camera = TileActions::dropCamera(*display_, *this, container_.get(), shown, currentUuid, mode);
    if (!camera) return;
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlOnDroppedCamera(*this, tile, camera); });
}

bool QVManager::imageControlIsFullscreen(QVIImageStreamControl* tile) {
    return display_ && tile && display_->fullScreenControl().get() == tile;
}

void QVManager::imageControlMakeFullScreen(QVIImageStreamControl* tile, bool fullScreen) {
    makeControlFullScreen(fullScreen ? tile : nullptr);
}

void QVManager::makeControlFullScreen(QVIImageStreamControl* tile) {
    if (!display_) return;
    // Only a tile of the display can fill it.
    const TilePtr shown = displayTile(tile);
    if (tile && !shown) return;
    TileActions::makeFullScreen(*display_, shown);
}

void QVManager::imageControlSaveImage(QVIImageStreamControl* tile, QVLib::VideoSample* sample) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlSaveImage(*this, tile, sample); });
}

void QVManager::imageControlSavedImage(QVIImageStreamControl* tile, QVLib::VideoSample* sample,
                                       const std::string& savedPath) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlSavedImage(*this, tile, sample, savedPath); });
}

void QVManager::imageControlSaveMovie(QVIImageStreamControl* tile, const SavedClip& clip) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlSaveMovie(*this, tile, clip); });
}

void QVManager::imageControlStartPTZ(QVIImageStreamControl* /*tile*/, int command, Container* camera) {
    if (const ClientPtr client = getClientForCamera(camera)) client->startPTZ(command, camera, nullptr);
}

void QVManager::imageControlStopPTZ(QVIImageStreamControl* /*tile*/, Container* camera, int flags) {
    if (const ClientPtr client = getClientForCamera(camera)) client->stopPTZ(camera, flags, nullptr);
}

void QVManager::imageControlSelectPtzPreset(QVIImageStreamControl* /*tile*/, Container* preset,
                                            Container* camera) {
    if (const ClientPtr client = getClientForCamera(camera)) client->selectPtzPreset(preset, nullptr);
}

void QVManager::imageControlReachedEOSWithError(QVIImageStreamControl* tile, int error) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlReachedEOSWithError(*this, tile, error); });
}

void QVManager::imageControlStartedAudio(QVIImageStreamControl* tile) {
    if (!display_) return;
    for (const TilePtr& other : display_->imageControls())
        if (other.get() != tile) other->mute();
}

void QVManager::delayedTouch(QVIImageStreamControl* tile) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlTouched(*this, tile, 1); });
}

void QVManager::imageControlSaveVideo(QVIImageStreamControl* tile, double time, int duration) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlSaveVideo(*this, tile, time, duration); });
}

void QVManager::imageControlEmailVideo(QVIImageStreamControl* tile, double time, int duration) {
    tellSubscribers([&](QVManagerCallback& s) { s.imageControlEmailVideo(*this, tile, time, duration); });
}

void QVManager::swapControl(std::uint64_t first, std::uint64_t second) {
    if (display_) TileActions::swapTiles(*display_, first, second);
}

void QVManager::clientRecorderChanged(QVIClient& /*client*/, Container* recorder) {
    if (display_) TileActions::recorderChanged(*display_, recorder);
}

void QVManager::removeRecorderFromDisplay(Container* recorder) {
    if (display_) TileActions::removeRecorderFromDisplay(*display_, recorder);
}

TilePtr QVManager::alarmCameraTile(Container* camera, QVIClient& /*client*/) {
    return display_ ? TileActions::alarmCamera(*display_, camera) : nullptr;
}

void QVManager::alarmCamera(Container* camera, QVIClient& client) {
    alarmCameraTile(camera, client);
}

void QVManager::disAlarmCamera(Container* camera, QVIClient& /*client*/) {
    if (display_) TileActions::disAlarmCamera(*display_, camera);
}

// --- Event listeners ---

void QVManager::addEventListener(ListenerPtr listener) {
    if (listener) eventListeners_.push_back(std::move(listener));
}

void QVManager::removeEventListener(const QVEventRecordListener* listener) {
    std::erase_if(eventListeners_, [&](const ListenerPtr& l) { return l.get() == listener; });
}

// --- Reachability ---

void QVManager::netReachability(QVNetReachability& /*monitor*/, bool cellular) {
    QVLib::logInfo(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                   std::string("man: cell: ") + (cellular ? "+" : "-"), "");
    if (cellular) {
        if (cellularStartTime_ < 0) cellularStartTime_ = nowReferenceSeconds();
        return;
    }
    cellularStartTime_ = -1;
}

// --- Persistence ---

int QVManager::loadFromDict(const QVariantMap& dict) {
    // Detached as well: a Container left under the root would stay findable
    // without a client to reach it.
    while (!clients_.empty()) removeClient(clients_.back());

    const std::string recorderType = recorderApi()->getTypeName();
    for (const QVariant& element : dict.value(kClientsKey).toList()) {
        const QVariantMap entry = element.toMap();
        const QString key = QString::number(static_cast<int>(ParamName::DeviceType));
        if (!entry.contains(key) || entry.value(key).toString().toStdString() != recorderType) continue;

        const ClientPtr client = createClientForApi(recorderApi());
        client->loadFromDict(entry);
        Container* c = client->container();
        if (!c) continue;
        // The defaults just given to the new client must not stand in for
        // what the entry lacks: an entry without a Port or Category gets the
        // restored client's own below (an "https" recorder port 443, not 80).
        for (const ParamName id : {ParamName::Port, ParamName::Category}) {
            if (entry.value(QString::number(static_cast<int>(id))).toString().isEmpty()) c->removeParam(id);
        }
        const std::string type = c->getParam(ParamName::DeviceType, Inherit::Yes);
        QVLib::IHttpApi* api = drivers_.findApi(type);
        if (!api) {
            QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "missing camera type", type);
            removeClient(client);
            continue;
        }
        c->setApi(api);
        if (c->getParamInt(ParamName::Category, Inherit::Yes) == 0)
            c->setParamInt(ParamName::Category, kRestoredCategory);
        if (c->getParam(ParamName::Port, Inherit::Yes).empty())
            c->setParam(ParamName::Port,
                        client->getParamValue(ParamName::Protocol) == "https" ? "443" : "80");
        const std::vector<Container*> children = c->getChildren();
        for (Container* child : children) loadApi(child);
        Container* named = nullptr;
        QVLib::ContainerType namedType{};
        for (int i = 0; c->namedChildByIndex(i, namedType, named) == 0; ++i) loadApi(named);
    }
    // With no display yet, as at start, "display" waits for the display.
    if (display_ && dict.contains(kDisplayKey)) display_->loadFromDict(dict.value(kDisplayKey).toMap());
    if (dict.contains(kParamsKey))
        QVContainerDict::loadFromDict(dict.value(kParamsKey).toMap(), container_.get());
    return 0;
}

QVariantMap QVManager::saveToDict() {
    const QString passwordKey = QString::number(static_cast<int>(ParamName::Password));
    QVariantList clients;
    for (const ClientPtr& client : clients_) {
        QVariantMap saved = client->saveToDict();
        // The embedded recorder's password is its access token, read from
        // the recorder's own file at each start: never kept here.
        if (client->getParamValue(ParamName::L) == QVMHClient::kLocalMark) saved.remove(passwordKey);
        clients.append(saved);
    }
    QVariantMap dict{{kClientsKey, clients}};
    if (display_) dict.insert(kDisplayKey, display_->saveToDict());
    const QVariantMap params = QVContainerDict::saveToDictionary3(container_.get(), std::nullopt, true);
    if (!params.isEmpty()) dict.insert(kParamsKey, params);
    return dict;
}

}  // namespace Viewer
