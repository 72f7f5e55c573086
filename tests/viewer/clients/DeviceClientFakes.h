// A driver and a manager for the device client's tests: the driver's PTZ,
// presets, session, quality levels and stream limit are the test's choice;
// the manager writes down what it hears, one line per call.
#pragma once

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
    void clientConnecting(QVIClient&) override { heard.push_back("connecting"); }
    void clientChanged(QVIClient&) override { heard.push_back("changed"); }
    void clientFailedWithError(QVIClient&, const QString& message) override {
        heard.push_back("failed");
        failures.push_back(message);
    }
    void clientLoadedThumbForCam(QVIClient&, QVLib::Container* camera) override {
        heard.push_back("thumb " + name(camera));
    }
    void clientDownloadedPtzPresets(QVIClient&, QVLib::Container* camera) override {
        heard.push_back("presets " + name(camera));
    }
    void clientRecorderChanged(QVIClient&, QVLib::Container* recorder) override {
        heard.push_back("recorder " + name(recorder));
    }
    void removeRecorderFromDisplay(QVLib::Container* recorder) override {
        heard.push_back("undisplay " + name(recorder));
    }
    void onEventRec(const EventRecordPtr& record, QVIClient&) override {
        heard.push_back("event " + std::to_string(record->eventId()));
    }
    void alarmCamera(QVLib::Container* camera, QVIClient&) override {
        heard.push_back("alarm " + name(camera));
    }
    void disAlarmCamera(QVLib::Container* camera, QVIClient&) override {
        heard.push_back("disalarm " + name(camera));
    }

    static std::string name(QVLib::Container* c) {
        return c ? c->getParam(QVLib::ParamName::Name, false) : "none";
    }

    QVLib::AutoContainer root = QVLib::Container::create();
    std::vector<std::string> heard;
    std::vector<QString> failures;
};

}  // namespace Viewer::Testing
