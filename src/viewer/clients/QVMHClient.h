// The recorder client: the viewer's client of one recorder of our own
// family (the recorder service of this process or a remote one), reached
// only through the recorder's HTTP API by the numbered requests of
// Bridge::QVMHServer.
//
// Login (RecorderLogin) sends the camera-list request; its answer with a
// list is the login's success, after which the cameras are merged into the
// client Container, the system information and the map list are asked for,
// the events poll starts (RecorderEventsPoll) and the storages are summed
// 1 s later and then every 60 s (RecorderRecordings). Recorded video and
// what the recorder keeps about it go through RecorderRecordings, live video,
// camera pictures and PTZ through RecorderLivePtz. The client owns those
// parts, the recorder jobs and the loaders under way (RecorderLoaderRegistry),
// and is what they report through (RecorderClientHost).
//
// Lives in the viewer model, not in the bridge: it implements the viewer's
// client interface, which the bridge's layer cannot see.
//
// Threads: main thread only (loaders, request completions and delayed calls
// all arrive there). No locks.
#pragma once

#include <chrono>
#include <cstdint>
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
#include "viewer/clients/RecorderClientHost.h"
#include "viewer/clients/RecorderEventsPoll.h"
#include "viewer/clients/RecorderLivePtz.h"
#include "viewer/clients/RecorderLoaderRegistry.h"
#include "viewer/clients/RecorderLogin.h"
#include "viewer/clients/RecorderRecordings.h"
#include "viewer/clients/StreamingClient.h"

namespace QVLib {
class IHttpApi;
struct Request;
}  // namespace QVLib

namespace Bridge {
class QVUrlLoaderFactory;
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
                   private RecorderClientHost,
                   public std::enable_shared_from_this<QVMHClient> {
  public:
    // What a reply of a loader made by createLoader() is, and the run-time
    // parameters the client shares with its parts.
    using enum RecorderClientHost::Key;
    using RecorderClientHost::kLocalMark;
    using RecorderClientHost::kOnlineState;
    static constexpr auto kLoginRetryDelay = RecorderLogin::kLoginRetryDelay;
    static constexpr auto kMaxLoginRetryDelay = RecorderLogin::kMaxLoginRetryDelay;
    static std::chrono::milliseconds loginRetryDelay(int failures) {
        return RecorderLogin::loginRetryDelay(failures);
    }
    static constexpr auto kFirstStorageListDelay = RecorderRecordings::kFirstStorageListDelay;
    static constexpr auto kStorageListPeriod = RecorderRecordings::kStorageListPeriod;
    static constexpr auto kConnectionError = RecorderLogin::kConnectionError;
    static constexpr auto kOfferedCertificate = RecorderLogin::kOfferedCertificate;
    static constexpr auto kPollAfterLastEvents = RecorderEventsPoll::kPollAfterLastEvents;
    static constexpr auto kPollAfterNewEvents = RecorderEventsPoll::kPollAfterNewEvents;
    static constexpr auto kPollAfterUnreadableEvents = RecorderEventsPoll::kPollAfterUnreadableEvents;
    static constexpr auto kPollAfterFailure = RecorderEventsPoll::kPollAfterFailure;
    static constexpr const char* kNoPresetsText = RecorderLivePtz::kNoPresetsText;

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
    int login() override { return login_.login(); }
    int refresh() override { return login_.refresh(); }
    void logConfiguration() override;
    void requestThumbImage(QVLib::Container* camera) override { live_.requestThumbImage(camera); }
    int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient) override {
        return live_.startPTZ(ptzRequestId, camera, ptzClient);
    }
    int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient) override {
        return live_.stopPTZ(camera, flags, ptzClient);
    }
    int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient) override {
        return live_.selectPtzPreset(preset, ptzClient);
    }
    int downloadPtzPresetsForCamera(QVLib::Container* camera) override {
        return live_.downloadPtzPresetsForCamera(camera);
    }
    const EventRecordList& recentEvents() const override { return events_.recentEvents(); }
    Recorder::RecorderModel* recorderModel() const override { return model_.get(); }

    // The events poll's verdicts: the recorder answered an events request
    // with a list, or an events request failed.
    void fireOnlineState() override;
    void fireOfflineState() override;

    // A loader for the template, filled from `cont` (its credentials too),
    // tagged with `key` and kept in the registry until its outcome; the
    // caller sets its user data and connects it. None when none was made.
    Bridge::UrlLoaderPtr createLoader(const QVLib::Request& request, int key,
                                      QVLib::Container* cont) override;
    void deleteLoader(const Bridge::UrlLoaderPtr& loader) { loaders_.deleteLoader(loader); }
    std::size_t loaderCount() const { return loaders_.count(); }

    // Bridge::QVUrlLoaderCallback: the outcome goes to the part of its key.
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                   const Bridge::LoaderError& error) override;

    bool isLogInRequested() const { return login_.isLogInRequested(); }

    // ---- Recorded video, recordings, events and pictures ----
    // Live video and the speed of a running playback are not served: -1.
    int startLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver) override {
        return live_.startLiveVideo(cameraId, receiver);
    }
    int stopLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver) override {
        return live_.stopLiveVideo(cameraId, receiver);
    }
    int startPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver,
                           const Bridge::RecordedSpan& span, double speed, std::chrono::seconds timelapse,
                           int timezoneId) override {
        return recordings_.startPlaybackVideo(cameraId, receiver, span, speed, timelapse, timezoneId);
    }
    int stopPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver) override {
        return recordings_.stopPlaybackVideo(cameraId, receiver);
    }
    int setPlaybackSpeed(float speed, int cameraId, const NvrVideoDelegatePtr& receiver) override {
        return recordings_.setPlaybackSpeed(speed, cameraId, receiver);
    }
    int holdPlaybackVideo(int cameraId, const NvrVideoDelegatePtr& receiver, bool held) override {
        return recordings_.holdPlaybackVideo(cameraId, receiver, held);
    }
    int getOldestSegmentWithBlock(int cameraId, SegmentsBlock block) override {
        return recordings_.getOldestSegmentWithBlock(cameraId, std::move(block));
    }
    int listSegmentsWithBlock(int cameraId, const Bridge::RecordedSpan& span, SegmentsBlock block) override {
        return recordings_.listSegmentsWithBlock(cameraId, span, std::move(block));
    }
    int listEventsWithBlock(int cameraId, const Bridge::RecordedSpan& span, int count,
                            EventsBlock block) override {
        return recordings_.listEventsWithBlock(cameraId, span, count, std::move(block));
    }
    int getEventSampleWithBlock(int eventId, EventSampleBlock block) override {
        return recordings_.getEventSampleWithBlock(eventId, std::move(block));
    }
    int removeRecordedVideo(int cameraId, double startTime, double endTime,
                            RemoveRecordingsBlock block) override {
        return recordings_.removeRecordedVideo(cameraId, startTime, endTime, std::move(block));
    }
    int listTimezones(Bridge::RecorderCompletion completion) override {
        return recordings_.listTimezones(std::move(completion));
    }
    // The recorder jobs under way.
    std::size_t jobCount() const;
    std::size_t playbackCount() const { return recordings_.playbackCount(); }
    // The time-stamp reader of the pictures of recorded streams (the
    // composition root's); none by default.
    using TimeParserFactory = RecorderRecordings::TimeParserFactory;
    void setTimeParserFactory(TimeParserFactory factory) {
        recordings_.setTimeParserFactory(std::move(factory));
    }

    // ---- Push registration and the live events poll ----
    // Keeps a push device token and sends it (request 224) once the client
    // is online; at once when it is.
    void registeredAPNWithDevice(const std::string& device) { events_.registeredAPNWithDevice(device); }
    const std::string& pendingPushDevice() const { return events_.pendingPushDevice(); }
    // The id after the newest event delivered; 0 until an event came.
    std::int64_t newEventId() const { return events_.newEventId(); }

  protected:
    QVMHClient(RecorderClientContext context, std::weak_ptr<QVIClientManager> manager);

  private:
    // RecorderClientHost
    QVIClient& client() override { return *this; }
    std::weak_ptr<void> lifetime() override { return weak_from_this(); }
    std::uint64_t startJob(Bridge::RecorderRequest request, Bridge::RecorderCompletion completion) override;
    void cancelJob(std::uint64_t serial) override;
    void loggedIn(QVLib::Container* list) override;
    void camerasMerged(const QVLib::Container& list) override;
    void tellChanged() override;

    // Makes the recorder model over the server, its camera store merging
    // the lists it asks for into the client's cameras.
    void makeRecorderModel();
    void requestSystemInfo();
    void requestMapList();
    // Cancels the jobs under way: none of their completions runs.
    void closeRequests();

    std::shared_ptr<Platform::ITimerService> timers_;
    QString picturesFolder_;
    std::weak_ptr<QVIClientManager> manager_;
    std::unique_ptr<Bridge::QVMIServer> server_;
    // Over server_, without owning it: goes first (declared after it, and
    // reset before it).
    std::unique_ptr<Recorder::RecorderModel> model_;
    struct OwnedJob {
        std::uint64_t serial;
        std::unique_ptr<Bridge::RecorderJob> job;
    };
    std::vector<OwnedJob> jobs_;
    std::uint64_t lastJobSerial_ = 0;
    // The parts, which borrow the client and the timers: they go before both.
    RecorderLoaderRegistry loaders_;
    RecorderLogin login_;
    RecorderRecordings recordings_;
    RecorderLivePtz live_;
    RecorderEventsPoll events_;
};

}  // namespace Viewer
