// Until the viewer and the recorder service exist, the application is a small
// self-check: it exercises the core library and says what it did.
#include <cstdio>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogSink.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "devices/BuiltinDrivers.h"
#include "media/QuickTime/MovieFileRegistration.h"

namespace {

void say(const std::string& what) {
    std::printf("qvapp: %s\n", what.c_str());
}

}  // namespace

int main() {
    using QVLib::ContainerType;
    using QVLib::ParamName;

    // The one clock of the process, handed to whatever needs the time.
    const std::shared_ptr<QVLib::IClock> clock = QVLib::makeSystemClock();
    say("core self-check, version " QV_VERSION);
    QVLib::QuickTime::registerMovieFileFormat();
    QVLib::Devices::registerBuiltinDrivers();
    const int cameraDrivers = QVLib::DeviceApiFactory::countApisOfKind(1);
    std::string names;
    for (int i = 0; i < cameraDrivers; ++i)
        names += std::string(i ? ", " : "") + QVLib::DeviceApiFactory::getApiOfKind(1, i)->getTypeName();
    say("camera drivers: " + names);

    // A recorder configuration: a root with a Cameras list and one camera that
    // inherits its credentials from the root.
    auto root = QVLib::Container::create();
    root->setParam(ParamName::UserName, "admin");
    QVLib::Container* cameras = root->getNamedChild(ContainerType(5));
    QVLib::Container* camera = cameras->createChild();
    camera->setParamInt(ParamName::Id, cameras->generateChildId(ParamName::Id));
    camera->setParam(ParamName::Name, "Front door");
    camera->setParam(ParamName::Address, " http://192.168.0.20:8080/index.html ");
    camera->normalizeAddress();
    say("camera '" + camera->getParam(ParamName::Name, true) + "' in list '" +
        cameras->getParam(ParamName::Name, false) + "', id " + camera->getParam(ParamName::Id, false) +
        ", address " + camera->getParam(ParamName::Address, false) + ", user (inherited) " +
        camera->getParam(ParamName::UserName, true));

    std::string scheme, host, path;
    int port = 0;
    const std::string url = "rtsp://10.0.0.9:8554/live?ch=1";
    if (QVLib::parseUrl(url, scheme, host, path, port, 554) == 0)
        say("parsed " + url + ": scheme " + scheme + ", host " + host + ", port " + std::to_string(port) +
            ", path " + path);

    say("now is " + clock->now().to3339Z());

    QVLib::logError(__FILE__, __LINE__, "READY", "self-check");
    for (const auto& line : QVLib::recentLogLines()) say("log: " + line);
    say("done");
    return 0;
}
