// The recorder client: the viewer's client of one recorder of our own
// family (the recorder service of this process or a remote one), reached
// only through the recorder's HTTP API by the numbered requests of
// Bridge::QVMHServer.
//
// Login sends the camera-list request; its answer with a list is the login's
// success, after which the cameras are merged into the client Container, the
// system information and the map list are asked for, and the storages are
// summed 1 s later and then every 60 s. A failed login is tried again 9 s
// later, forever, with at most one attempt under way. With Address2 (one
// address a line) every address is tried at once and the first to answer
// with a list wins; the others are cancelled.
//
// Lives in the viewer model, not in the bridge: it implements the viewer's
// client interface, which the bridge's layer cannot see.
//
// Threads: main thread only (loaders, request completions and delayed calls
// all arrive there). No locks.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/loaders/UrlLoader.h"
#include "bridge/requests/RecorderRequests.h"
#include "platform/core/Timers.h"
#include "viewer/clients/ClientInterfaces.h"

namespace QVLib {
class IHttpApi;
struct Request;
}  // namespace QVLib

namespace Bridge {
class QVUrlLoaderFactory;
}

namespace Viewer {

// What a recorder client is made with; the composition root makes one.
struct RecorderClientContext {
    std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaders;
    // The delays (retries, storage list); must outlive every client.
    std::shared_ptr<Platform::ITimerService> timers;
};

class QVMHClient : public QVIClient,
                   public Bridge::QVUrlLoaderCallback,
                   public Bridge::QVMIListRequestDelegate,
                   public std::enable_shared_from_this<QVMHClient> {
  public:
    // What a reply of a loader made by createLoader() is.
    enum Key : int {
        kListSegmentsKey = 1,
        kListEventsKey = 2,
        kEventPictureKey = 3,
        kLastEventKey = 4,
        kRecentEventsKey = 5,
        kPtzKey = 6,
        kPtzPresetKey = 7,
        kPtzPresetListKey = 8,
        kThumbKey = 9,
        kRemoveRecordingsKey = 10,
        kPushRegistrationKey = 11,
    };

    static constexpr std::chrono::milliseconds kLoginRetryDelay{9000};
    static constexpr std::chrono::milliseconds kFirstStorageListDelay{1000};
    static constexpr std::chrono::milliseconds kStorageListPeriod{60000};

    // Run-time parameters without a key. The online state: 0 not online,
    // 1 online, 401 while the local recorder rejects the token.
    static constexpr QVLib::ParamName kOnlineState = static_cast<QVLib::ParamName>(10007);
    // The recorder's cloud id and the cloud route's marker: set by nothing
    // this system runs, so the cloud route is never taken.
    static constexpr QVLib::ParamName kCloudId = static_cast<QVLib::ParamName>(95);
    static constexpr QVLib::ParamName kCloudRoute = static_cast<QVLib::ParamName>(311);
    static constexpr const char* kLocalMark = "local";

    // The client Container is made under the manager's root Container (the
    // manager adds it as a child), with the recorder API and Id `clientId`.
    static std::shared_ptr<QVMHClient> initWithManager(RecorderClientContext context,
                                                       std::weak_ptr<QVIClientManager> manager, int clientId,
                                                       QVLib::IHttpApi* api);
    ~QVMHClient() override;
    QVMHClient(const QVMHClient&) = delete;
    QVMHClient& operator=(const QVMHClient&) = delete;

    // QVPersistentDict: the Container dictionary of the client Container,
    // cameras and their pictures included.
    int loadFromDict(const QVariantMap& dict) override;
    QVariantMap saveToDict() override;

    // QVIClient
    QVLib::Container* container() const override;
    Bridge::QVMIServer* server() const override { return server_.get(); }
    std::shared_ptr<QVIClientManager> manager() const override { return manager_.lock(); }
    void setManager(std::weak_ptr<QVIClientManager> manager) override { manager_ = std::move(manager); }
    void deleteContainer() override;
    void setParamValue(QVLib::ParamName id, const std::string& value) override;
    std::string getParamValue(QVLib::ParamName id) const override;
    QVLib::Container* getRecorderById(const std::string& id) const override;
    // -1 without a Container, else 0 (also when an attempt runs already).
    int login() override;
    int refresh() override;
    void logConfiguration() override;
    void requestThumbImage(QVLib::Container* camera) override;
    int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient) override;
    int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient) override;
    int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient) override;
    int downloadPtzPresetsForCamera(QVLib::Container* camera) override;
    const EventRecordList& recentEvents() const override { return recentEvents_; }

    // The events poll's verdicts: the recorder answered an events request
    // with a list, or an events request failed.
    void fireOnlineState();
    void fireOfflineState();

    // A loader for the template, filled from `cont` (its credentials too),
    // tagged with `key` and kept in the registry until its outcome; the
    // caller sets its user data and connects it. None when none was made.
    Bridge::UrlLoaderPtr createLoader(const QVLib::Request& request, int key, QVLib::Container* cont);
    void deleteLoader(const Bridge::UrlLoaderPtr& loader);
    std::size_t loaderCount() const { return loaders_.size(); }

    // Bridge::QVUrlLoaderCallback: dispatch on the loader's key.
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                   const Bridge::LoaderError& error) override;

    // Bridge::QVMIListRequestDelegate: the storage list.
    void OnListRequestDone(Bridge::QVMIListRequest& request, QVLib::Container* list) override;
    void OnListRequestFailed(Bridge::QVMIListRequest& request, const Bridge::OptionalText& text) override;

    bool isLogInRequested() const { return isLogInRequested_; }

  protected:
    QVMHClient(RecorderClientContext context, std::weak_ptr<QVIClientManager> manager);

    // The reply handlers of the loader keys, and the first request of the
    // events poll; the operations that start those requests fill them in.
    virtual void getLastEvent() {}
    virtual void registeredAPNWithDevice(const std::string& /*device*/) {}
    virtual void onListSegmentsComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onListSegmentsFailed(Bridge::QVIObjCUrlLoader& /*loader*/, const std::string& /*error*/) {}
    virtual void onListEventsComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onListEventsFailed(Bridge::QVIObjCUrlLoader& /*loader*/, const std::string& /*error*/) {}
    virtual void onGetEventThumbnailComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onGetEventThumbnailFailed(Bridge::QVIObjCUrlLoader& /*loader*/,
                                           const std::string& /*error*/) {}
    virtual void onGetLastEventComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onGetLastEventFailed(Bridge::QVIObjCUrlLoader& /*loader*/, const std::string& /*error*/) {}
    virtual void onListRecentEventsComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onListRecentEventsFailed(Bridge::QVIObjCUrlLoader& /*loader*/,
                                          const std::string& /*error*/) {}
    virtual void onRequestPtzPresetsComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onGetThumbnailComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onRemoveRecordedVideoComplete(Bridge::QVIObjCUrlLoader& /*loader*/) {}
    virtual void onRemoveRecordedVideoFailed(Bridge::QVIObjCUrlLoader& /*loader*/,
                                             const std::string& /*error*/) {}

  private:
    // Whether an entry's scheme is kept (the cloud route) or replaced by
    // "https" (the recorder's other addresses).
    enum class EntryScheme { Https, AsGiven };
    struct Attempt;

    void requestedLogin();
    void loginSingleAddress();
    void loginMultiAddresses(EntryScheme scheme);
    void onLoginSucceded(QVLib::Container* list);
    void requestSystemInfo();
    void requestMapList();
    void delayedListStorages();
    // Re-arms an operation: the pending call of the same operation goes.
    void rearm(Platform::DelayedCall& call, std::chrono::milliseconds delay, void (*operation)(QVMHClient&));
    void tellChanged();
    // The requests under way are kept (weakly) so that they end with the
    // client: a request's loader holds the request until its outcome.
    std::shared_ptr<Bridge::QVMHListRequest> track(std::shared_ptr<Bridge::QVMHListRequest> request);
    std::shared_ptr<Bridge::QVMHGetRequest> track(std::shared_ptr<Bridge::QVMHGetRequest> request);
    void closeRequests();

    std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaderFactory_;
    std::shared_ptr<Platform::ITimerService> timers_;
    std::weak_ptr<QVIClientManager> manager_;
    std::unique_ptr<Bridge::QVMIServer> server_;
    std::vector<Bridge::UrlLoaderPtr> loaders_;
    // The delegate of every loader of the registry (holds the client weakly).
    Bridge::UrlLoaderCallbackPtr loaderDelegate_;
    // Counts login attempts: completions of an attempt that a newer one
    // replaced are ignored, so attempts never pile up.
    unsigned generation_ = 0;
    EventRecordList recentEvents_;
    bool isLogInRequested_ = false;
    std::string apnsDeviceString_;
    std::shared_ptr<Bridge::QVMHListRequest> listStoragesRequest_;
    std::vector<std::weak_ptr<Bridge::QVMHListRequest>> listRequests_;
    std::vector<std::weak_ptr<Bridge::QVMHGetRequest>> getRequests_;
    Platform::DelayedCall loginCall_;
    Platform::DelayedCall requestedLoginCall_;
    Platform::DelayedCall listStoragesCall_;
};

}  // namespace Viewer
