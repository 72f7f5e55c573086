// The recorder client: the viewer's client of one recorder of our own
// family (the recorder service of this process or a remote one), reached
// only through the recorder's HTTP API by the numbered requests of
// Bridge::QVMHServer.
//
// Login sends the camera-list request; its answer with a list is the login's
// success, after which the cameras are merged into the client Container, the
// system information and the map list are asked for, and the storages are
// summed 1 s later and then every 60 s. A failed login is tried again 9 s
// later, forever, with at most one attempt under way; for a recorder other
// than the one of this process each further failure in a row doubles the
// wait, up to 5 minutes, and a recorder that asks for longer (429 with
// Retry-After) gets its time. With Address2 (one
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
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/loaders/UrlLoader.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/core/Timers.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/clients/StreamingClient.h"

namespace QVLib {
class IHttpApi;
struct Request;
}  // namespace QVLib

namespace Bridge {
class ConnectionProbe;
class QVUrlLoaderFactory;
class IQVStreamTimeStampParser;
}  // namespace Bridge

namespace Viewer {

class Logger;

// What a recorder client is made with; the composition root makes one.
struct RecorderClientContext {
    std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaders;
    // The delays (retries, storage list); must outlive every client.
    std::shared_ptr<Platform::ITimerService> timers;
    // Where the saved form writes the cameras' pictures (the viewer
    // context's folder); empty: none is written.
    QString picturesFolder = {};
    // Where the client's alerts go (the viewer context's log); none: they
    // are only logged.
    std::shared_ptr<Logger> log = {};
};

class QVMHClient : public QVIClient,
                   public IQVStreamingClient,
                   public Bridge::QVUrlLoaderCallback,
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
    static constexpr std::chrono::milliseconds kMaxLoginRetryDelay{300000};
    // The wait after `failures` (1 or more) failed logins in a row to a
    // recorder other than the one of this process.
    static std::chrono::milliseconds loginRetryDelay(int failures);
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
    // Run-time parameters of a remote recorder's entry: why the last login
    // failed (empty once one succeeds), and the SHA-256 fingerprint (hex) of
    // a certificate the trust store does not vouch for, offered to the user
    // to pin (CertificatePin) until a login succeeds.
    static constexpr QVLib::ParamName kConnectionError = static_cast<QVLib::ParamName>(10031);
    static constexpr QVLib::ParamName kOfferedCertificate = static_cast<QVLib::ParamName>(10032);

    // The client Container is made under the manager's root Container (the
    // manager adds it as a child), with the recorder API and Id `clientId`.
    static std::shared_ptr<QVMHClient> initWithManager(RecorderClientContext context,
                                                       std::weak_ptr<QVIClientManager> manager, int clientId,
                                                       QVLib::IHttpApi* api);
    ~QVMHClient() override;
    QVMHClient(const QVMHClient&) = delete;
    QVMHClient& operator=(const QVMHClient&) = delete;

    // QVPersistentDict: the client Container's dictionary, its cameras and
    // their pictures included; loading sets no defaults of its own.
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
    Recorder::RecorderModel* recorderModel() const override { return model_.get(); }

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

    bool isLogInRequested() const { return isLogInRequested_; }

    // ---- Recorded video, recordings, events and pictures ----
    // Live video and the speed of a running playback are not served: -1.
    int startLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver) override;
    int stopLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver) override;
    int startPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver, double startTime,
                           double durationInSeconds, double speed, int timelapseInSeconds,
                           int timezoneId) override;
    int stopPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver) override;
    int setPlaybackSpeed(float speed, int cameraId, const NvrVideoDelegatePtr& receiver) override;
    int holdPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver, bool held) override;
    int getOldestSegmentWithBlock(int cameraId, SegmentsBlock block) override;
    int listSegmentsWithBlock(int cameraId, double startTime, int durationInMinutes,
                              SegmentsBlock block) override;
    int listEventsWithBlock(int cameraId, double startTime, double endTime, int count,
                            EventsBlock block) override;
    int getEventSampleWithBlock(int eventId, EventSampleBlock block) override;
    int removeRecordedVideo(int cameraId, double startTime, double endTime,
                            RemoveRecordingsBlock block) override;
    int listTimezones(Bridge::RecorderCompletion completion) override;
    // The recorder jobs under way.
    std::size_t jobCount() const;
    std::size_t playbackCount() const { return recReaders_.size(); }
    // The time-stamp reader of the pictures of recorded streams (the
    // composition root's); none by default.
    using TimeParserFactory =
        std::function<std::unique_ptr<Bridge::IQVStreamTimeStampParser>(const QVLib::IHttpApi*)>;
    void setTimeParserFactory(TimeParserFactory factory) { timeParserFactory_ = std::move(factory); }

  private:
    // The camera whose Id (inherited) is the id, among the client
    // Container's direct children; null when none is.
    QVLib::Container* cameraWithId(int cameraId) const;
    // The template of request `requestId` of the Container's device API.
    static bool apiRequest(const QVLib::Container* cont, int requestId, QVLib::Request& out);
    // The camera of the id and the template of its request `requestId`: 0;
    // -1 unknown camera, -2 request missing (`missingLog` logged).
    int cameraRequest(int cameraId, int requestId, const char* missingLog, QVLib::Container*& camera,
                      QVLib::Request& request) const;
    std::vector<std::shared_ptr<class QVMHRecReader>> recReaders_;
    TimeParserFactory timeParserFactory_;

  protected:
    QVMHClient(RecorderClientContext context, std::weak_ptr<QVIClientManager> manager);

    // The reply handlers of the loader keys, and the first request of the
    // events poll; the operations that start those requests fill them in.
    virtual void getLastEvent();
    virtual void onListSegmentsComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onListSegmentsFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error);
    virtual void onListEventsComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onListEventsFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error);
    virtual void onGetEventThumbnailComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onGetEventThumbnailFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error);
    virtual void onGetLastEventComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onGetLastEventFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error);
    virtual void onListRecentEventsComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onListRecentEventsFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error);
    virtual void onRequestPtzPresetsComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onGetThumbnailComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onRemoveRecordedVideoComplete(Bridge::QVIObjCUrlLoader& loader);
    virtual void onRemoveRecordedVideoFailed(Bridge::QVIObjCUrlLoader& loader, const std::string& error);

  private:
    // Whether an entry's scheme is kept (the cloud route) or replaced by
    // "https" (the recorder's other addresses).
    enum class EntryScheme { Https, AsGiven };
    struct Attempt;

    void requestedLogin();
    void loginSingleAddress();
    // A failed login of a remote recorder: probes its address for the
    // reason (wrong port or scheme, certificate) and shows it on the entry.
    void diagnoseFailedLogin(const std::string& replyError);
    // Counts the failed login and arms the next attempt; gives its wait.
    std::chrono::milliseconds retryFailedLogin(const Bridge::RecorderReply& reply);
    // What the entry says of a failed login that is tried again after `wait`.
    static std::string loginFailureText(const Bridge::RecorderReply& reply, std::chrono::milliseconds wait);
    static constexpr int kMaxCountedFailures = 64;
    // HTTP 429 (RFC 6585 section 4): the recorder holds logins back.
    static constexpr int kTooManyRequests = 429;
    void showConnectionState(const std::string& error, const std::string& offeredCertificate);
    void loginMultiAddresses(EntryScheme scheme);
    void onLoginSucceded(QVLib::Container* list);
    // Makes the recorder model over the server, its camera store merging
    // the lists it asks for into the client's cameras (QVMHClientModel.cpp).
    void makeRecorderModel();
    // A camera list the client merged: the camera store takes it too.
    void camerasMerged(const QVLib::Container& list);
    void requestSystemInfo();
    void requestMapList();
    void delayedListStorages();
    // Re-arms an operation: the pending call of the same operation goes.
    void rearm(Platform::DelayedCall& call, std::chrono::milliseconds delay, void (*operation)(QVMHClient&));
    void tellChanged();
    // Starts a recorder job that the client owns until it ends (finished
    // jobs go at the next start) and cancels with closeRequests(). Its
    // serial names it to cancelJob(); 0 when there is no server.
    std::uint64_t startJob(Bridge::RecorderRequest request, Bridge::RecorderCompletion completion);
    void cancelJob(std::uint64_t serial);
    void closeRequests();
    // The storage list's outcome.
    void storagesListed(const Bridge::RecorderReply& reply);

    std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaderFactory_;
    std::shared_ptr<Platform::ITimerService> timers_;
    QString picturesFolder_;
    std::shared_ptr<Logger> log_;
    std::weak_ptr<QVIClientManager> manager_;
    std::unique_ptr<Bridge::QVMIServer> server_;
    // Over server_, without owning it: goes first (declared after it, and
    // reset before it).
    std::unique_ptr<Recorder::RecorderModel> model_;
    std::vector<Bridge::UrlLoaderPtr> loaders_;
    // The delegate of every loader of the registry (holds the client weakly).
    Bridge::UrlLoaderCallbackPtr loaderDelegate_;
    // Counts login attempts: completions of an attempt that a newer one
    // replaced are ignored, so attempts never pile up.
    unsigned generation_ = 0;
    EventRecordList recentEvents_;
    bool isLogInRequested_ = false;
    // Failed logins since the last success.
    int failedLogins_ = 0;
    std::string apnsDeviceString_;
    std::unique_ptr<Bridge::RecorderJob> listStoragesJob_;
    std::shared_ptr<Bridge::ConnectionProbe> probe_;
    struct OwnedJob {
        std::uint64_t serial;
        std::unique_ptr<Bridge::RecorderJob> job;
    };
    std::vector<OwnedJob> jobs_;
    std::uint64_t lastJobSerial_ = 0;
    Platform::DelayedCall loginCall_;
    Platform::DelayedCall requestedLoginCall_;
    Platform::DelayedCall listStoragesCall_;

    // ---- PTZ, presets, push registration and the live events poll ----
    // (QVMHClientPtz.cpp, QVMHClientEvents.cpp)
  public:
    // The delays of the events poll: after an answer or a failure of the
    // last-events request, after a list of new events, after an answer to
    // the new-events request that is not a list, after a failure.
    static constexpr std::chrono::milliseconds kPollAfterLastEvents{20000};
    static constexpr std::chrono::milliseconds kPollAfterNewEvents{5000};
    static constexpr std::chrono::milliseconds kPollAfterUnreadableEvents{21000};
    static constexpr std::chrono::milliseconds kPollAfterFailure{20000};
    static constexpr std::size_t kRecentEventsLimit = 100;
    // The recorder's camera list changed: added, updated, removed (4000-4999).
    static constexpr int kFirstCameraListEvent = 4000;
    static constexpr int kLastCameraListEvent = 4999;
    // The recorder lost a camera's stream, and has it again: the camera's
    // own online state (kOnlineState on the camera) follows them.
    static constexpr int kCameraDisconnectedEvent = 100;
    static constexpr int kCameraConnectedEvent = 101;
    // An event type that never marks a camera's tiles.
    static constexpr int kUnalarmedEvent = 103;
    static constexpr const char* kNoPresetsText = "No PTZ Presets are available";

    // Keeps a push device token and sends it (request 224) once the client
    // is online; at once when it is.
    void registeredAPNWithDevice(const std::string& device);
    const std::string& pendingPushDevice() const { return apnsDeviceString_; }
    // The id after the newest event delivered; 0 until an event came. Wider
    // than the recorder's ids, so the id after the largest one does not wrap.
    std::int64_t newEventId() const { return newEventId_; }

  private:
    void listRecentEventsAndRelease();
    // An events reply that is a list: each valid event, in order.
    void takeEvents(const QVariantList& events, bool live);
    void onEventsFailed(Bridge::QVIObjCUrlLoader& loader);
    void fireEvent(const EventRecordPtr& record, bool isLive);
    void rereadCameras();
    // A registered loader for request `requestId` of the device API, filled
    // from `cont` and tagged `key`, for the caller to connect; null when the
    // template is missing or no loader was made.
    Bridge::UrlLoaderPtr sendRequest(int requestId, int key, QVLib::Container* cont);

    std::int64_t newEventId_ = 0;
    Platform::DelayedCall recentEventsCall_{*timers_};
    // While the camera list is re-read, events of cameras the client does
    // not hold yet wait for it (a camera's first events come with the event
    // that added it); delivered once the list is merged, dropped without it.
    bool rereadingCameras_ = false;
    std::vector<std::pair<EventRecordPtr, bool>> eventsAwaitingCameras_;
};

}  // namespace Viewer
