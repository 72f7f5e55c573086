// A driver and a manager for the device client's tests: the driver's PTZ,
// presets, session, quality levels and stream limit are the test's choice;
// the manager writes down what it hears, one line per call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/ClientInterfaces.h"

namespace Viewer::Testing {

class TestApi final : public QVLib::Testing::FakeApi {
  public:
    using FakeApi::FakeApi;
    int32_t getPtzCapabilities() const override { return ptzBits; }
    int getPresetCount() const override { return presetCount; }
    std::vector<QVLib::PtzPreset> getPresets() const override { return presets; }
    bool hasRecordedVideo() const override { return recorded; }
    int getMaxOpenStreams() const override { return maxStreams; }
    bool needsSession() const override { return session; }
    bool hasQualityLevels() const override { return qualityLevels; }
    std::string getQualityValue(int level) const override {
        return qualityLevels ? "q" + std::to_string(level) : std::string();
    }

    int32_t ptzBits = 0;
    int presetCount = 0;
    std::vector<QVLib::PtzPreset> presets;
    bool recorded = false;
    int maxStreams = -1;
    bool session = false;
    bool qualityLevels = false;
};

class Manager final : public QVIClientManager {
  public:
    QVLib::Container* container() override { return root.get(); }
    void clientConnecting(QVIClient&) override { note("connecting"); }
    void clientChanged(QVIClient&) override { note("changed"); }
    void clientFailedWithError(QVIClient&, const QString& message) override {
        note("failed");
        failures.push_back(message);
    }
    void loadedThumbForCam(QVIClient&, QVLib::Container* camera) override { note("thumb " + name(camera)); }
    void downloadedPtzPresets(QVIClient&, QVLib::Container* camera) override {
        note("presets " + name(camera));
    }
    void clientRecorderChanged(QVIClient&, QVLib::Container* recorder) override {
        note("recorder " + name(recorder));
    }
    void removeRecorderFromDisplay(QVLib::Container* recorder) override {
        note("undisplay " + name(recorder));
    }
    void onEventRec(const EventRecordPtr& record, QVIClient*) override {
        note("event " + std::to_string(record->eventId()));
    }
    void alarmCamera(QVLib::Container* camera, QVIClient&) override { note("alarm " + name(camera)); }
    void disAlarmCamera(QVLib::Container* camera, QVIClient&) override { note("disalarm " + name(camera)); }

    // Writes down a call, then runs `onHeard` with it (a manager that acts on what it hears).
    void note(const std::string& line) {
        heard.push_back(line);
        if (onHeard) onHeard(line);
    }
    static std::string name(QVLib::Container* c) {
        return c ? c->getParam(QVLib::ParamName::Name, false) : "none";
    }

    QVLib::AutoContainer root = QVLib::Container::create();
    std::vector<std::string> heard;
    std::vector<QString> failures;
    std::function<void(const std::string&)> onHeard;
};

}  // namespace Viewer::Testing
