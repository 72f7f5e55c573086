// The root of the viewer model: the clients (one per connected recorder or
// camera API), the root Container under which every client Container hangs,
// the subscribers that hear what the clients report, the event listeners and
// the reachability monitor. One instance per process, made at start and kept
// until the end; clients hold it weakly through QVIClientManager.
//
// Subscribers and event listeners are called over a snapshot of their list,
// so one may subscribe or unsubscribe while it is being called.
//
// Threads: main thread only (clients, tiles and windows call there). No locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/display/Display.h"
#include "viewer/display/ImageControlCallback.h"
#include "viewer/clients/QVClient.h"
#include "viewer/clients/QVMHClient.h"

namespace QVLib {
class IHttpApi;
class IClock;
class VideoSample;
class DriverRegistry;
}  // namespace QVLib

namespace Viewer {

struct SavedClip;

class QVManager;

// The observers of the viewer model (the document window and others). Every
// message carries the manager first. The required messages are pure; the
// optional ones do nothing unless a subscriber overrides them.
class QVManagerCallback {
  public:
    virtual ~QVManagerCallback() = default;

    // A camera chosen outside the tiles, or none.
    virtual void cameraTouched(QVManager& manager, QVLib::Container* camera) = 0;
    virtual void loadedThumbForCam(QVManager& manager, QVIClient& client, QVLib::Container* camera) = 0;
    virtual void downloadedPtzPresets(QVManager& manager, QVIClient& client, QVLib::Container* camera) = 0;
    virtual void imageControlTouched(QVManager& manager, QVIImageStreamControl* tile, int count) = 0;
    virtual void imageControlEditCamera(QVManager& manager, QVIImageStreamControl* tile) = 0;
    virtual void clientUpdated(QVManager& manager, QVIClient& client) = 0;
    virtual void clientFailed(QVManager& manager, QVIClient& client, const QString& errorMessage) = 0;
    virtual void imageControlSaveImage(QVManager& manager, QVIImageStreamControl* tile,
                                       QVLib::VideoSample* sample) = 0;
    // The picture is on disk at `savedPath` already (a tile's snapshot);
    // without an override it is taken as imageControlSaveImage.
    virtual void imageControlSavedImage(QVManager& manager, QVIImageStreamControl* tile,
                                        QVLib::VideoSample* sample, const std::string& /*savedPath*/) {
        imageControlSaveImage(manager, tile, sample);
    }
    virtual void imageControlReachedEOSWithError(QVManager& manager, QVIImageStreamControl* tile,
                                                 int error) = 0;
    // The full-screen tile's time range.
    virtual void imageControlTimeRef(QVManager& manager, QVIImageStreamControl* tile, double startTimeRef,
                                     double currTimeRef, double endTimeRef) = 0;
    virtual void imageControlSaveMovie(QVManager& manager, QVIImageStreamControl* tile,
                                       const SavedClip& clip) = 0;

    // Optional.
    virtual void playbackCamera(QVManager& /*manager*/, QVLib::Container* /*camera*/, QVIClient& /*client*/,
                                double /*startTime*/, double /*duration*/) {}
    virtual void clientConnecting(QVManager& /*manager*/, QVIClient& /*client*/) {}
    virtual void clientOnlineStateChanged(QVManager& /*manager*/, QVIClient& /*client*/) {}
    virtual void loadedStorageInfo(QVManager& /*manager*/, QVIClient& /*client*/,
                                   QVLib::Container* /*info*/) {}
    virtual void clientAdded(QVManager& /*manager*/, QVIClient& /*client*/) {}
    // A camera was dropped on a tile and bound to it.
    virtual void imageControlOnDroppedCamera(QVManager& /*manager*/, QVIImageStreamControl* /*tile*/,
                                             QVLib::Container* /*camera*/) {}
    virtual void imageControlSaveVideo(QVManager& /*manager*/, QVIImageStreamControl* /*tile*/,
                                       double /*time*/, int /*duration*/) {}
    virtual void imageControlEmailVideo(QVManager& /*manager*/, QVIImageStreamControl* /*tile*/,
                                        double /*time*/, int /*duration*/) {}
};

// Receives every event record a client turns a live event into.
class QVEventRecordListener {
  public:
    virtual ~QVEventRecordListener() = default;
    virtual void onEventRecord(const EventRecordPtr& event, QVIClient* client) = 0;
};

class QVNetReachability;

class QVNetReachabilityDelegate {
  public:
    virtual ~QVNetReachabilityDelegate() = default;
    virtual void netReachability(QVNetReachability& monitor, bool cellular) = 0;
};

// The network-reachability monitor. Linux offers no notion of a metered
// cellular link to a desktop program, so the connection is never cellular
// and the delegate is never called.
class QVNetReachability {
  public:
    explicit QVNetReachability(const std::string& address);
    bool isCurrentReachabilityCellular() const { return false; }
    std::shared_ptr<QVNetReachabilityDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVNetReachabilityDelegate> delegate) { delegate_ = std::move(delegate); }

  private:
    std::weak_ptr<QVNetReachabilityDelegate> delegate_;
};

// Marks the client of the cloud account; nothing in this system makes one.
class IQVCloudAccountClient {
  public:
    virtual ~IQVCloudAccountClient() = default;
};

// What the manager makes its clients with.
struct ManagerContext {
    RecorderClientContext recorders;
    ClientContext devices;
    // The wall clock of the cellular start time (the viewer context's); none
    // is kept when null.
    std::shared_ptr<QVLib::IClock> clock;
    // Whether Shift or Control is held now, which makes a dropped camera a
    // copy; the application's keyboard state when empty.
    std::function<bool()> isCopyModifierHeld;
    // The viewer's drivers, by which restored clients find theirs; they
    // outlive the manager. None when null: no restored client finds one.
    const QVLib::DriverRegistry* drivers = nullptr;
};

class QVManager final : public QVIClientManager,
                        public QVDisplayClients,
                        public QVPersistentDict,
                        public QVNetReachabilityDelegate,
                        public IQVImageControlCallback,
                        public std::enable_shared_from_this<QVManager> {
  public:
    using ClientPtr = std::shared_ptr<QVIClient>;
    using SubscriberPtr = std::shared_ptr<QVManagerCallback>;
    using ListenerPtr = std::shared_ptr<QVEventRecordListener>;

    // Keys of the saved form.
    static constexpr const char* kClientsKey = "clients";
    static constexpr const char* kDisplayKey = "display";
    static constexpr const char* kParamsKey = "params";
    // Category of a restored client that had none.
    static constexpr int kRestoredCategory = 4;
    // Marks a client that came from the cloud account (no key of its own).
    static constexpr QVLib::ParamName kCloudMark = static_cast<QVLib::ParamName>(95);

    static std::shared_ptr<QVManager> create(ManagerContext context);
    ~QVManager() override;
    QVManager(const QVManager&) = delete;
    QVManager& operator=(const QVManager&) = delete;

    // QVIClientManager: the root Container (borrowed).
    QVLib::Container* container() override { return container_.get(); }
    const std::vector<ClientPtr>& clients() const { return clients_; }

    // The display is set by the document window; the manager only keeps it.
    std::shared_ptr<QVDisplay> display() const { return display_; }
    void setDisplay(std::shared_ptr<QVDisplay> display) { display_ = std::move(display); }
    std::shared_ptr<IQVCloudAccountClient> cloudAccountClient() const { return cloudAccountClient_; }
    void setCloudAccountClient(std::shared_ptr<IQVCloudAccountClient> client) {
        cloudAccountClient_ = std::move(client);
    }
    // The tile that takes the next camera chosen outside the grid; -1 for none.
    int selectedImageControlIndex() const { return selectedImageControlIndex_; }
    void setSelectedImageControlIndex(int index) { selectedImageControlIndex_ = index; }
    double cellularStartTime() const { return cellularStartTime_; }
    const std::shared_ptr<QVNetReachability>& netReachability() const { return netReachability_; }

    // --- The client list ---
    // Makes, numbers (largest Id + 1, 0 for the first), adds and configures
    // a client: a recorder client for the recorder API, a device client
    // otherwise (and for a null API, with nothing but its Id set). Not
    // logged in.
    ClientPtr createClientForApi(QVLib::IHttpApi* api);
    // The drivers clients are made with (the camera models a user picks from).
    const QVLib::DriverRegistry& drivers() const { return drivers_; }
    void addClient(const ClientPtr& client);
    void removeClient(const ClientPtr& client);
    // A fresh client of the same device API with the old one's saved
    // parameters, logged in; the old one is removed. Null for a client that
    // is not in the list.
    ClientPtr reloadClient(const ClientPtr& client);
    ClientPtr getClientForCamera(const QVLib::Container* camera) const;
    ClientPtr getClientForId(const std::string& id) const;
    // The first client whose Container's parameter (inherited) equals the
    // value; for UUID and CurrentUUID also the first whose tree holds such a
    // Container. Null when none.
    ClientPtr getClientForParam(QVLib::ParamName id, const std::string& value) const;
    // The same lookups for the display's tiles.
    ClientPtr getClientForCamera(QVLib::Container* camera) override {
        return std::as_const(*this).getClientForCamera(static_cast<const QVLib::Container*>(camera));
    }
    ClientPtr getClientForId(const std::string& id) override {
        return std::as_const(*this).getClientForId(id);
    }
    ClientPtr getClientForParam(QVLib::ParamName id, const std::string& value) override {
        return std::as_const(*this).getClientForParam(id, value);
    }
    void requestThumbImage(QVLib::Container* camera);
    int deviceCountOfCategory(int32_t mask) const;
    ClientPtr clientOfCategory(int32_t mask, int index) const;
    bool isClientContainer(const QVLib::Container* container) const;
    // Gives the Container and its descendants the device APIs their own
    // DeviceType names.
    void loadApi(QVLib::Container* container) const;

    // Cloud account: nothing in this system signs in, so these are not called.
    void removeCloudClients(const std::vector<std::string>& keptUuids);
    void signOutFromCloud();

    // --- Subscribers ---
    void subscribe(SubscriberPtr subscriber);
    void unsubscribe(const QVManagerCallback* subscriber);
    void fireClientChanged(QVIClient& client);
    std::size_t subscriberCount() const { return subscribers_.size(); }

    // --- Reports from the clients (QVIClientManager) ---
    void clientConnecting(QVIClient& client) override;
    void clientChanged(QVIClient& client) override;
    void clientFailedWithError(QVIClient& client, const QString& message) override;
    void clientOnlineStateChanged(QVIClient& client) override;
    void loadedStorageInfo(QVIClient& client, QVLib::Container* info) override;
    void loadedThumbForCam(QVIClient& client, QVLib::Container* camera) override;
    void downloadedPtzPresets(QVIClient& client, QVLib::Container* camera) override;
    void playbackCamera(QVLib::Container* camera, QVIClient& client, double startTime, double duration);
    // A camera chosen outside the grid (a map click, or a camera a recorder
    // client newly merged) goes to the waiting tile, if one waits, and then
    // to every subscriber: none when the tile took it.
    void cameraTouched(QVLib::Container* camera, QVIClient& client) override;
    void onEventRec(const EventRecordPtr& event, QVIClient* client) override;

    // --- Tiles (IQVImageControlCallback) ---
    // Tiles are the display's; a tile that is not in the display reaches the
    // subscribers but changes no tile.
    void imageControlTouched(QVIImageStreamControl* tile, int count, GridPoint point) override;
    // Reaches the subscribers only from the full-screen tile.
    void imageControlTimeRef(QVIImageStreamControl* tile, double startTimeRef, double currTimeRef,
                             double endTimeRef) override;
    // Makes the reachability monitor on the first image of any tile.
    void imageControlFirstImageForCamera(QVIImageStreamControl* tile, QVLib::Container* camera) override;
    void imageControlDragged(QVIImageStreamControl* tile, GridPoint point, float dx, float dy) override;
    void imageControlDraggingEnded(QVIImageStreamControl* tile, bool ended) override;
    void imageControlEditCamera(QVIImageStreamControl* tile) override;
    // Moves the camera to the tile (copies it with Shift or Control held);
    // nothing for a camera no client holds.
    void imageControlOnDroppedCamera(QVIImageStreamControl* tile, const std::string& currentUuid) override;
    bool imageControlIsFullscreen(QVIImageStreamControl* tile) override;
    void imageControlMakeFullScreen(QVIImageStreamControl* tile, bool fullScreen) override;
    void imageControlSaveImage(QVIImageStreamControl* tile, QVLib::VideoSample* sample) override;
    void imageControlSavedImage(QVIImageStreamControl* tile, QVLib::VideoSample* sample,
                                const std::string& savedPath) override;
    void imageControlSaveMovie(QVIImageStreamControl* tile, const SavedClip& clip) override;
    // PTZ goes to the camera's client, without a PTZ delegate; nothing when
    // no client holds the camera.
    void imageControlStartPTZ(QVIImageStreamControl* tile, int command, QVLib::Container* camera) override;
    void imageControlStopPTZ(QVIImageStreamControl* tile, QVLib::Container* camera, int flags) override;
    void imageControlSelectPtzPreset(QVIImageStreamControl* tile, QVLib::Container* preset,
                                     QVLib::Container* camera) override;
    void imageControlReachedEOSWithError(QVIImageStreamControl* tile, int error) override;
    // Mutes every other tile, so only one plays sound.
    void imageControlStartedAudio(QVIImageStreamControl* tile) override;

    // --- Further tile operations ---
    void delayedTouch(QVIImageStreamControl* tile);
    // The tile, or none, becomes the display's full-screen tile.
    void makeControlFullScreen(QVIImageStreamControl* tile);
    void imageControlSaveVideo(QVIImageStreamControl* tile, double time, int duration);
    void imageControlEmailVideo(QVIImageStreamControl* tile, double time, int duration);
    // Swaps two tiles by index and their home rectangles.
    void swapControl(std::uint64_t first, std::uint64_t second);
    // Restarts the tiles of the recorder's direct cameras.
    void clientRecorderChanged(QVIClient& client, QVLib::Container* recorder) override;
    // Empties the tiles of the recorder and everything below it.
    void removeRecorderFromDisplay(QVLib::Container* recorder) override;
    // Marks one live tile of the camera (the full-screen one first) and
    // returns it; none when no live tile shows the camera.
    TilePtr alarmCameraTile(QVLib::Container* camera, QVIClient& client);
    void alarmCamera(QVLib::Container* camera, QVIClient& client) override;
    // Clears the mark on every tile of the camera.
    void disAlarmCamera(QVLib::Container* camera, QVIClient& client) override;

    // --- Event listeners ---
    void addEventListener(ListenerPtr listener);
    void removeEventListener(const QVEventRecordListener* listener);

    // QVNetReachabilityDelegate
    void netReachability(QVNetReachability& monitor, bool cellular) override;

    // QVPersistentDict: only recorder clients are restored. 0.
    int loadFromDict(const QVariantMap& dict) override;
    QVariantMap saveToDict() override;

  private:
    explicit QVManager(ManagerContext context);
    // Calls `message` on a snapshot of the subscribers.
    template <class Message>
    void tellSubscribers(Message message);
    double nowReferenceSeconds() const;
    // The display's own handle of a tile; null without a display or when the
    // tile is not one of its tiles.
    TilePtr displayTile(const QVIImageStreamControl* tile) const;
    bool isCopyModifierHeld() const;

    ManagerContext context_;
    // The driver registry when the context names none (empty).
    std::unique_ptr<QVLib::DriverRegistry> ownDrivers_;
    const QVLib::DriverRegistry& drivers_;
    std::vector<ClientPtr> clients_;
    std::vector<SubscriberPtr> subscribers_;
    std::vector<ListenerPtr> eventListeners_;
    std::shared_ptr<QVDisplay> display_;
    int selectedImageControlIndex_ = -1;
    QVLib::AutoContainer container_;
    std::shared_ptr<QVNetReachability> netReachability_;
    double cellularStartTime_ = -1;
    std::shared_ptr<IQVCloudAccountClient> cloudAccountClient_;
    // The sign-out's removal of the local recorder's cloud token.
    std::unique_ptr<Bridge::RecorderJob> cloudTokenJob_;
};

}  // namespace Viewer
