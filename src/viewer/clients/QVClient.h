// The device client: the viewer's client of a camera or picture source
// reached directly through its driver (every device API but the recorder
// API, whose servers get the recorder client). Its client Container is the
// camera itself; a camera with PTZ presets gets one child per preset.
//
// Every request goes out through a loader tagged with a key (see Key); the
// completion dispatches on the key to the part that serves it (login, pictures
// and PTZ, events, recorders), each reaching the client through
// DeviceClientHost. A client logs in once: a new connection needs a new
// client object.
//
// Threads: main thread only (the loaders call back there). No locks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "QVLib/Container/Container.h"
#include "bridge/loaders/UrlLoader.h"
#include "platform/core/Timers.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/clients/DeviceClientHost.h"
#include "viewer/clients/DeviceEventsPoll.h"
#include "viewer/clients/DeviceLivePtz.h"
#include "viewer/clients/DeviceLogin.h"
#include "viewer/clients/DeviceRecorders.h"

namespace QVLib {
class IHttpApi;
}

namespace Bridge {
class QVUrlLoaderFactory;
}

namespace Viewer {

// Reads the reply of init request `index` into the client Container:
// 0 done, 1 send the same request again, 2 send the next one, anything else
// a failure whose text is in `error`.
using InitReplyReader = std::function<int(int index, const Bridge::QVIObjCUrlLoader& loader,
                                          QVLib::Container* client, std::string& error)>;

class ViewerSettings;
class Logger;

// What a device client is made with; the composition root makes one.
struct ClientContext {
    std::shared_ptr<const Bridge::QVUrlLoaderFactory> loaders;
    // The init reply reader of a device API; an empty function (or none at
    // all) when the device API has none.
    std::function<InitReplyReader(const QVLib::IHttpApi* api)> initReaderForApi;
    // The delays (picture retry, event poll) on the program's clock;
    // required, and outliving every client.
    std::shared_ptr<Platform::ITimerService> timers;
    // Where the saved form writes the cameras' pictures (the viewer
    // context's folder); empty: none is written.
    QString picturesFolder = {};
    // The viewer's preferences (its context's), outliving every client; the
    // defaults when null.
    const ViewerSettings* settings = nullptr;
    // Where the client's alerts go (the viewer context's log); none: they
    // are only logged.
    std::shared_ptr<Logger> log = {};
};

class QVClient final : public QVIClient,
                       public Bridge::QVUrlLoaderCallback,
                       public QVILiveEventClientDelegate,
                       private DeviceClientHost,
                       public std::enable_shared_from_this<QVClient> {
  public:
    // What a reply under a key is.
    enum Key : int {
        kRecorderListKey = 0,
        kCameraListKey = 1,
        kRecSessionKey = 2,
        kResolutionsKey = 3,
        kThumbKey = 4,
        kPtzStartKey = 5,
        kPtzStopKey = 6,
        kPtzPresetKey = 7,
        kPtzPresetListKey = 8,
        kTriggerKey = 9,
        kLastEventKey = 10,
        kRecentEventsKey = 11,
        kPushRegistrationKey = 12,
        kInitKeyBase = 100,  // init request n goes out under 100 + n
        kInitKeyLast = 111,
    };
    static constexpr int kRecorderListRequest = 100;
    static constexpr int kCameraListRequest = 134;
    static constexpr int kRecorderCamerasRequest = 105;
    static constexpr int kRecorderSessionRequest = 106;
    static constexpr int kLastEventRequest = 113;
    static constexpr int kRecentEventsRequest = 114;
    static constexpr int kTriggerOnRequest = 119;
    static constexpr int kTriggerOffRequest = 120;
    static constexpr int kPtzPresetListRequest = 223;
    static constexpr int kPushRegistrationRequest = 224;
    // The init request that renews a session.
    static constexpr int kUpdateSessionInit = 10;
    static constexpr int kMaxRecentEvents = 100;
    // A first picture reply shorter than this is asked for once more after
    // kPictureRetryDelay: a camera's first picture is often a stub.
    static constexpr std::size_t kShortPictureBytes = 1001;
    static constexpr std::chrono::milliseconds kPictureRetryDelay{1000};
    // A picture taken from a multipart stream is cut at this size.
    static constexpr int kStreamPictureLimitBytes = 262144;
    // The next events poll follows each parsed events reply after this.
    static constexpr std::chrono::milliseconds kEventPollDelay{3000};
    // Recorder sessions are texts of this many characters.
    static constexpr std::size_t kMinSessionChars = 3;
    static constexpr std::size_t kMaxSessionChars = 20;
    // Category of a recorder client restored from the saved clients.
    static constexpr int kRestoredRecorderCategory = 4;

    // The client Container is made under the manager's root Container (not
    // yet its child: the manager adds it) with Id `clientId`.
    static std::shared_ptr<QVClient> create(ClientContext context, std::weak_ptr<QVIClientManager> manager,
                                            const std::string& clientId);
    ~QVClient() override;
    QVClient(const QVClient&) = delete;
    QVClient& operator=(const QVClient&) = delete;

    // QVPersistentDict
    int loadFromDict(const QVariantMap& dict) override;
    QVariantMap saveToDict() override;

    // QVIClient
    QVLib::Container* container() const override { return clientContainer_.get(); }
    Bridge::QVMIServer* server() const override { return nullptr; }
    std::shared_ptr<QVIClientManager> manager() const override { return manager_.lock(); }
    void setManager(std::weak_ptr<QVIClientManager> manager) override { manager_ = std::move(manager); }
    void deleteContainer() override;
    void setParamValue(QVLib::ParamName id, const std::string& value) override;
    std::string getParamValue(QVLib::ParamName id) const override;
    QVLib::Container* getRecorderById(const std::string& id) const override;
    // 0 once done or under way; -1 no manager, no Container or no device
    // API; -2 offline; for a recorder, the camera-list result.
    int login() override { return login_.login(); }
    int refresh() override { return 0; }
    void logConfiguration() override {}
    void requestThumbImage(QVLib::Container* camera) override { livePtz_.requestThumbImage(camera); }
    int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient) override {
        return livePtz_.startPTZ(ptzRequestId, camera, ptzClient);
    }
    int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient) override {
        return livePtz_.stopPTZ(camera, flags, ptzClient);
    }
    int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient) override {
        return livePtz_.selectPtzPreset(preset, ptzClient);
    }
    int downloadPtzPresetsForCamera(QVLib::Container* camera) override {
        return livePtz_.downloadPtzPresetsForCamera(camera);
    }
    const EventRecordList& recentEvents() const override { return events_.recentEvents(); }

    // QVILiveEventClientDelegate: hands the record to processEvent(); 0.
    int onLiveEvent(const EventRecordPtr& event) override {
        events_.processEvent(event);
        return 0;
    }

    // Events: the device's last events (request 113), then a poll of the
    // events after EventId (request 114) every kEventPollDelay.
    void listenForEvents() override { events_.listenForEvents(); }
    void requestRecentEvents() { events_.requestRecentEvents(); }
    // Files one event: recent list, EventId, the manager's record and alarm.
    void processEvent(const EventRecordPtr& event) { events_.processEvent(event); }
    bool isLoadingRecentEvents() const { return events_.isLoadingRecentEvents(); }

    // Servers that list recorders, and their recorders.
    void downloadCamerasForRecorder(QVLib::Container* recorder) {
        recorders_.downloadCamerasForRecorder(recorder);
    }
    void requestSessionIdForRecorder(QVLib::Container* recorder) {
        recorders_.requestSessionIdForRecorder(recorder);
    }
    void editRecorder(QVLib::Container* recorder) { recorders_.editRecorder(recorder); }
    void updateSession() { recorders_.updateSession(); }
    // 0 sent; -1 the device API lacks the request.
    int setTrigger(QVLib::Container* trigger, int on) { return recorders_.setTrigger(trigger, on); }
    void reloadTriggers() {}
    void registeredAPNWithDevice(const std::string& token) { recorders_.registeredAPNWithDevice(token); }

    // Bridge::QVUrlLoaderCallback
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                   const Bridge::LoaderError& error) override;

    // Sends init request n under key 100 + n when the device API has it.
    void requestInit(int index) override { login_.requestInit(index); }
    // "Name (ModelName brand | model)"; null without a client Container.
    QString reportName() const override;
    // The client Container's parameters as JSON; "Client" without one.
    std::string description() const;
    int recorderCount() const;
    QVLib::Container* getRecorder(int index) const;
    QVLib::Container* getRecorderByName(const std::string& name) const;
    bool isLoggedIn() const { return login_.isLoggedIn(); }

  private:
    QVClient(ClientContext context, std::weak_ptr<QVIClientManager> manager);

    // DeviceClientHost
    QVLib::IHttpApi* api() const override;
    QVIClient& client() override { return *this; }
    const ClientContext& context() const override { return context_; }
    std::weak_ptr<void> lifetime() override { return weak_from_this(); }
    int send(int requestId, int key, QVLib::Container* source, QVLib::Container* userData = nullptr,
             const std::string& text = {}, int limitBytes = 0) override;
    QString redacted(const std::string& text) const override;

    void cancelDelayedCalls();
    // Forgets a loader whose outcome arrived; returns the reference held.
    Bridge::UrlLoaderPtr finished(Bridge::QVIObjCUrlLoader& loader);

    ClientContext context_;
    std::weak_ptr<QVIClientManager> manager_;
    QVLib::AutoContainer clientContainer_;
    // The loaders under way: the client keeps them running, and each keeps
    // the client (its delegate) until its outcome arrives.
    std::vector<Bridge::UrlLoaderPtr> inFlight_;
    DeviceLogin login_{*this};
    DeviceLivePtz livePtz_{*this};
    DeviceEventsPoll events_;
    DeviceRecorders recorders_{*this};
};

}  // namespace Viewer
