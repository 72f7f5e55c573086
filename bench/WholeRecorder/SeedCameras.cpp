// Adds RTSP cameras, recording always, to the configuration of a recorder
// that is not running:
//   qv_whole_recorder_seed [--rtsp-driver=N] <storage folder> <motion 0|1> <rtsp url>...
// N is the cameras' RtspDriver (the recorder's default client when left out).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "devices/GenericDrivers.h"
#include "recorder/Recorder/Config/ConfigurationStore.h"
#include "recorder/Recorder/Factory/RecorderFactory.h"

int main(int argc, char** argv) {
    const std::string driverOption = "--rtsp-driver=";
    int rtspDriver = -1;
    if (argc > 1 && std::string(argv[1]).rfind(driverOption, 0) == 0) {
        rtspDriver = std::atoi(argv[1] + driverOption.size());
        ++argv;
        --argc;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--rtsp-driver=N] <storage folder> <motion 0|1> <rtsp url>...\n",
                     argv[0]);
        return 2;
    }
    using namespace QVLib;
    const std::string storage = argv[1];
    const int motion = std::atoi(argv[2]) != 0 ? 1 : 0;
    RtspIpCamera* driver = RtspIpCamera::getInstance();
    DriverRegistry drivers;
    drivers.registerApi(driver->getTypeName(), driver);
    Recorder::ConfigurationStore store(storage + "/qvnvr.config", storage, {}, {}, &drivers);
    store.load();
    Container* root = store.root();
    for (int i = 3; i < argc; ++i) {
        AutoContainer description = Container::create();
        description->setParam(ParamName::DeviceType, driver->getTypeName());
        description->setParam(ParamName::Name, "Bench " + std::to_string(i - 2));
        description->setParam(ParamName::StreamUri, argv[i]);
        description->setParamInt(ParamName::Schedule, Recorder::RecorderFactory::kAlwaysOnScheduleId);
        description->setParamInt(ParamName::ServerMotionDetection, motion);
        if (rtspDriver >= 0) description->setParamInt(ParamName::RtspDriver, rtspDriver);
        if (Recorder::RecorderFactory::createCamera(
                drivers, root->getNamedChild(ContainerType::Cameras), description.get(),
                root->getNamedChild(ContainerType::Schedules)) == nullptr) {
            std::fprintf(stderr, "cannot add %s\n", argv[i]);
            return 1;
        }
    }
    if (store.save() != Recorder::ConfigurationStore::kSaved) {
        std::fprintf(stderr, "cannot save the configuration in %s\n", storage.c_str());
        return 1;
    }
    return 0;
}
