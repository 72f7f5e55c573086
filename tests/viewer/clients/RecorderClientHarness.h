// A recorder client on loaders the test answers and delays on a manual
// clock, with a manager that writes down every report it hears.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Clock.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"

namespace RecorderClientTesting {

using Bridge::Testing::FakeLoader;
using Bridge::Testing::FakeLoaderFactory;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMHClient;

// Every report as a line: "online 1", "event 3000 live", "alarm 7",
// "presets Gate", "touched 3", "changed" ... (a camera by its Id, "-" for none).
class RecordingManager final : public Viewer::QVIClientManager {
  public:
    Container* container() override { return root.get(); }
    void clientConnecting(Viewer::QVIClient&) override {}
    void clientChanged(Viewer::QVIClient&) override { heard.push_back("changed"); }
    void clientFailedWithError(Viewer::QVIClient&, const QString&) override {}
    void clientOnlineStateChanged(Viewer::QVIClient& client) override {
        heard.push_back("online " + client.getParamValue(QVMHClient::kOnlineState));
    }
    void downloadedPtzPresets(Viewer::QVIClient&, Container* camera) override {
        heard.push_back("presets " + (camera ? camera->getParam(ParamName::Name, false) : std::string("-")));
    }
    void onEventRec(const Viewer::EventRecordPtr& record, Viewer::QVIClient*) override {
        events.push_back(record);
        heard.push_back("event " + std::to_string(record->type()));
    }
    void alarmCamera(Container* camera, Viewer::QVIClient&) override {
        heard.push_back("alarm " + idOf(camera));
    }
    void disAlarmCamera(Container* camera, Viewer::QVIClient&) override {
        heard.push_back("disalarm " + idOf(camera));
    }
    void cameraTouched(Container* camera, Viewer::QVIClient&) override {
        heard.push_back("touched " + idOf(camera));
    }

    static std::string idOf(const Container* camera) {
        return camera ? camera->getParam(ParamName::Id, false) : std::string("-");
    }

    AutoContainer root = Container::create();
    std::vector<std::string> heard;
    std::vector<Viewer::EventRecordPtr> events;
};

inline std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The fixture, with the manager of the test's choice (it keeps `heard`).
template <class ManagerType>
class HarnessOf : public ::testing::Test {
  protected:
    std::shared_ptr<QVMHClient> makeClient() {
        Viewer::RecorderClientContext context;
        context.loaders = loaders;
        context.timers = timers;
        context.picturesFolder = picturesFolder;
        context.log = viewerLog;
        auto client = QVMHClient::initWithManager(context, manager, 7, QVLib::VelmoraNvrApi::getInstance());
        client->setParamValue(ParamName::Protocol, "http");
        client->setParamValue(ParamName::Address, "10.0.0.9");
        client->setParamValue(ParamName::Port, "47127");
        client->setParamValue(ParamName::UserName, "admin");
        client->setParamValue(ParamName::Password, "secret");
        return client;
    }

    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    // The loaders sent to `path` (the URL's end) that still wait for a reply.
    std::vector<std::shared_ptr<FakeLoader>> waiting(const std::string& path) const {
        std::vector<std::shared_ptr<FakeLoader>> out;
        for (const auto& loader : loaders->made)
            if (loader->hasDelegate() && endsWith(loader->stringRequest(), path)) out.push_back(loader);
        return out;
    }
    int sentTo(const std::string& path) const {
        int n = 0;
        for (const auto& loader : loaders->made) n += endsWith(loader->stringRequest(), path);
        return n;
    }
    // The one loader waiting on `path`.
    std::shared_ptr<FakeLoader> only(const std::string& path) const {
        const auto pending = waiting(path);
        EXPECT_EQ(pending.size(), 1u) << path;
        return pending.empty() ? nullptr : pending[0];
    }
    void answer(const std::string& path, const std::string& json) {
        if (const auto loader = only(path)) {
            loader->setAllResponseHeaderFields({{"Content-Type", "application/json"}});
            loader->completeWith(bytes(json));
        }
    }
    void fail(const std::string& path, int status = 0) {
        if (const auto loader = only(path)) {
            loader->status = status;
            loader->fail();
        }
    }
    // A login answered with `cameras`, its system information and map list;
    // the first events request is left waiting.
    void logIn(QVMHClient& client, const std::string& cameras) {
        client.login();
        answer("/qvnvr/devices", cameras);
        answer("/qvnvr/system/system", R"({"role": "1"})");
        answer("/qvnvr/map/info", "[]");
        manager->heard.clear();
    }

    // Log lines as "message + comment" that hold `text`.
    int countLogged(const std::string& text) const {
        int n = 0;
        for (const QVLib::Testing::LoggedCall& c : log.calls())
            n += (c.message + " + " + c.comment).find(text) != std::string::npos;
        return n;
    }

    static constexpr const char* kLastEvents = "/qvnvr/events/-20?overlay=1";

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<ManagerType> manager = std::make_shared<ManagerType>();
    // Where a client made from now on saves its cameras' pictures; none when empty.
    QString picturesFolder;
    // Where a client's alerts go (a test sets the delegate it watches).
    std::shared_ptr<Viewer::Logger> viewerLog = Viewer::Logger::create();
};

using Harness = HarnessOf<RecordingManager>;

}  // namespace RecorderClientTesting
