// Camera replies to the drivers' start-up requests: the ONVIF SOAP replies
// and the Axis parameter lists and pictures, each through its parser. The
// first byte chooses the parser, the request id and the camera's starting
// driver; the rest is the whole HTTP reply. Every reply is parsed with each of
// the five ONVIF request ids in turn, on one camera, so later ids see what
// earlier ones stored.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "devices/Axis/AxisInitRequestParser.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/ONVIF/OnvifInitRequestParser.h"
#include "devices/ONVIF/OnvifIpCamera.h"

namespace {

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

QVLib::IHttpApi* axisDriver(uint8_t selector) {
    switch (selector % 6) {
        case 0:
            return QVLib::AxisVapix3IpCamera::getInstance();
        case 1:
            return QVLib::AxisVapix2IpCamera::getInstance();
        case 2:
            return QVLib::AxisVapix1IpCamera::getInstance();
        case 3:
            return QVLib::AxisVapix3IpCamera4Channels::getInstance();
        case 4:
            return QVLib::AxisVapix2IpCamera4Channels::getInstance();
        default:
            return QVLib::AxisVapix1IpCamera4Channels::getInstance();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        QVLib::setLogSink(std::make_shared<NullSink>());
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const uint8_t* begin = data + 1;
    const uint8_t* end = data + size;

    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(QVLib::ParamName::Address, "10.0.0.7");
    camera->setParamInt(QVLib::ParamName::Port, 80);
    camera->setParam(QVLib::ParamName::Protocol, "http");
    std::string error;
    if (selector & 0x80) {
        camera->setApi(axisDriver(selector & 0x7F));
        QVLib::Devices::AxisInitRequestParser parser;
        parser.parse((selector >> 3) & 1, begin, end, camera.get(), error);
        // A second round on whatever driver the first one chose.
        parser.parse(0, begin, end, camera.get(), error);
    } else {
        camera->setApi(QVLib::OnvifIpCamera::getInstance());
        if (selector & 1) camera->setParam(QVLib::OnvifIpCamera::kSecurityParam, "plain");
        QVLib::Devices::OnvifInitRequestParser parser;
        for (int id = 0; id <= 5; ++id) parser.parse(id, begin, end, camera.get(), error);
    }
    return 0;
}
