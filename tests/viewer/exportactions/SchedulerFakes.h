// A recorder client whose oldest-recording answers and recorded playbacks
// the test scripts, and a viewer model of one camera, for the export action
// scheduler's tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/exportactions/ExportActionModel.h"

namespace ExportActionTesting {

class ScriptedClient final : public Viewer::IQVStreamingClient {
  public:
    struct Playback {
        int cameraId = 0;
        std::weak_ptr<Viewer::QVDONvrLiveVideoDelegate> receiver;
        double startTime = 0;
        double duration = 0;
        int timelapse = 0;
        Bridge::RecordedSpan span;
    };
    std::vector<Playback> playbacks;
    std::vector<Viewer::SegmentsBlock> oldestRequests;

    std::shared_ptr<Viewer::QVDONvrLiveVideoDelegate> receiver() const {
        return playbacks.empty() ? nullptr : playbacks.back().receiver.lock();
    }
    // Answers the newest oldest-recording request with one record.
    void answerOldest(double start) {
        Viewer::SegmentRecord::List list{std::make_shared<Viewer::SegmentRecord>(start, start + 60)};
        auto block = oldestRequests.back();
        block(std::nullopt, &list);
    }

    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int startPlaybackVideo(int cameraId, const Viewer::NvrVideoDelegatePtr& receiver,
                           const Bridge::RecordedSpan& span, double, std::chrono::seconds timelapse,
                           int) override {
        playbacks.push_back({cameraId, receiver, Bridge::toReferenceSeconds(span.start),
                             std::chrono::duration<double>(span.length).count(),
                             static_cast<int>(timelapse.count()), span});
        return 0;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }
    int setPlaybackSpeed(float, int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int getOldestSegmentWithBlock(int, Viewer::SegmentsBlock block) override {
        oldestRequests.push_back(std::move(block));
        return 0;
    }
    int listSegmentsWithBlock(int, const Bridge::RecordedSpan&, Viewer::SegmentsBlock) override { return -2; }
    int listEventsWithBlock(int, const Bridge::RecordedSpan&, int, Viewer::EventsBlock) override {
        return -2;
    }
    int getEventSampleWithBlock(int, Viewer::EventSampleBlock) override { return -2; }
    int removeRecordedVideo(int, double, double, Viewer::RemoveRecordingsBlock) override { return -2; }
    int listTimezones(Bridge::RecorderCompletion) override { return -1; }
};

class FakeModel final : public Viewer::IExportActionModel {
  public:
    FakeModel() {
        root = QVLib::Container::create();
        addCamera("cam-uuid", 3, "Front door");
    }
    QVLib::Container* addCamera(const std::string& uuid, int id, const std::string& name) {
        QVLib::Container* camera = root->createChild();
        camera->setParam(QVLib::ParamName::UUID, uuid);
        camera->setParamInt(QVLib::ParamName::Id, id);
        camera->setParam(QVLib::ParamName::Name, name);
        return camera;
    }
    QVLib::Container* findCamera(const std::string& uuid) override {
        if (uuid.empty()) return nullptr;
        return root->findDescendant(QVLib::ParamName::UUID, uuid);
    }
    std::shared_ptr<Viewer::IQVStreamingClient> clientForCamera(QVLib::Container*) override {
        return hasClient ? client : nullptr;
    }
    bool isOnline(QVLib::Container*) override { return online; }

    QVLib::AutoContainer root;
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    bool hasClient = true;
    bool online = true;
};

}  // namespace ExportActionTesting
