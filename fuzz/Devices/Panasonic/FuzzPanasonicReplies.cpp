// Panasonic camera replies: the start-up reply through the start-up parser on
// a camera of either driver, and the live-id reply through the video parser.
// The first byte chooses the camera's starting driver; the rest is the whole
// HTTP reply. A second start-up round runs on whatever driver the first
// chose, and the session id found is expanded into the video URL as the
// input stream does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "common/QuietLog.h"
#include "devices/Panasonic/PanasonicInitRequestParser.h"
#include "devices/Panasonic/PanasonicIpCameras.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const uint8_t* begin = data + 1;
    const uint8_t* end = data + size;

    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(QVLib::ParamName::Address, "10.0.0.7");
    camera->setParamInt(QVLib::ParamName::Port, 80);
    camera->setParam(QVLib::ParamName::Protocol, "http");
    camera->setParam(QVLib::ParamName::Password, "secret");
    if (selector & 1)
        camera->setApi(QVLib::PanasonicOldIpCamera::getInstance());
    else
        camera->setApi(QVLib::PanasonicNewIpCamera::getInstance());
    std::string error;
    QVLib::Devices::PanasonicInitRequestParser parser;
    parser.parse(0, begin, end, camera.get(), error);
    parser.parse(0, begin, end, camera.get(), error);
    if (camera->getChildCount() > QVLib::Devices::PanasonicInitRequestParser::kPresetCount) __builtin_trap();

    QVLib::Devices::PanasonicInitVideoRequestParser video;
    std::vector<std::pair<QVLib::ParamName, std::string>> found;
    if (video.parse(begin, end, found) == 0) {
        for (const auto& [id, value] : found) camera->setParam(id, value);
        QVLib::Request request;
        if (QVLib::PanasonicOldIpCamera::getInstance()->getRequest(QVLib::arGetJpeg, request)) {
            const std::string url =
                QVLib::Container::expandTemplate(camera.get(), request.url, QVLib::TemplateEncoding::Url);
            // A session id never pulls another parameter into the URL: with
            // another password the URL stays the same. (A session id may
            // itself hold any text the password holds.)
            camera->setParam(QVLib::ParamName::Password, "another");
            const std::string again =
                QVLib::Container::expandTemplate(camera.get(), request.url, QVLib::TemplateEncoding::Url);
            if (url != again) __builtin_trap();
        }
    }
    return 0;
}
