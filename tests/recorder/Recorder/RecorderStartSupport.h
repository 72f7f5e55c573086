// What tests need to start a real Recorder: a fake camera driver, cameras
// made with it, schedules that always record and the options of a recorder
// that touches nothing outside its folders.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Recorder.h"

namespace QVLib::Testing {

// The drivers of the recorders these tests start (quietRecorderOptions).
inline DriverRegistry& testDrivers() {
    static DriverRegistry registry;
    return registry;
}

// The fake driver registered in testDrivers() under `typeName`: one per name
// for the whole test program.
inline FakeApi& registeredFakeApi(const std::string& typeName) {
    static std::map<std::string, std::unique_ptr<FakeApi>> apis;
    std::unique_ptr<FakeApi>& api = apis[typeName];
    if (!api) {
        api = std::make_unique<FakeApi>(IpCameraKind, typeName);
        testDrivers().registerApi(typeName, api.get());
    }
    return *api;
}

// The description of a camera named `name` of the driver `typeName` at
// 127.0.0.1:9, where nothing listens: a graph's camera client only fails to
// connect.
inline AutoContainer fakeCameraDescription(const std::string& typeName, const std::string& name) {
    AutoContainer description = Container::create();
    description->setParam(ParamName::Address, "127.0.0.1");
    description->setParamInt(ParamName::Port, 9);
    description->setParam(ParamName::DeviceType, typeName);
    description->setParam(ParamName::Name, name);
    return description;
}

// Recorder parts whose cameras are copies of their description, with a new
// id and the driver `api`, and whose schedules record all week in both
// modes. The graph is left to the test.
inline Recorder::RecorderComponents fakeCameraComponents(FakeApi& api) {
    Recorder::RecorderComponents components;
    components.createCamera = [&api](Container* cameras, Container* description, Container*) -> Container* {
        Container* camera = cameras->createChild();
        camera->copyParams(description);
        camera->setParamInt(ParamName::Id, cameras->generateChildId(ParamName::Id));
        camera->setApi(&api);
        return camera;
    };
    components.createScheduledOutputStream =
        [](Container*, Container*, std::shared_ptr<Network::OutputStreams::IOutputStream> movies) {
            return Network::OutputStreams::ScheduledOutputStream::create(
                1, 1, ScheduleTester::create(std::string(168, '1')),
                ScheduleTester::create(std::string(168, '1')), movies);
        };
    return components;
}

// Options of a recorder named `computerName` that finds its drivers in
// testDrivers(), starts no transcoder queue, sees no network interface and
// runs only the clean-up pass of its start while a test lasts.
inline Recorder::Recorder::Options quietRecorderOptions(DBBackupThread* backups,
                                                        const std::string& computerName) {
    Recorder::Recorder::Options options;
    options.clock = QVLib::makeSystemClock();
    options.drivers = &testDrivers();
    options.backupThread = backups;
    options.startTranscoderQueue = false;
    options.computerName = computerName;
    options.configuration.listInterfaces = [] { return std::vector<Recorder::NetworkInterface>{}; };
    options.folders.cleanupFirstDelay = std::chrono::hours(1);
    return options;
}

}  // namespace QVLib::Testing
