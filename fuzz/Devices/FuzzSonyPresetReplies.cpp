// Sony cameras' replies to the preset inquiry, each read by the preset
// parser twice on one camera (the second read appends to what the first
// stored), then every preset request expanded for the children it made.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "devices/Sony/SonyIpCameras.h"
#include "devices/Sony/SonyPtzInitRequestParser.h"

#include "../Bitstream/QuietLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setApi(QVLib::SonyPTZIpCamera::getInstance());
    camera->setParam(QVLib::ParamName::Address, "10.0.0.7");
    camera->setParamInt(QVLib::ParamName::Port, 80);
    camera->setParam(QVLib::ParamName::Protocol, "http");
    std::string error;
    QVLib::Devices::SonyPtzInitRequestParser parser;
    for (int round = 0; round < 2; ++round)
        parser.parse(QVLib::arOInit0, data, data + size, camera.get(), error);
    if (camera->getChildCount() > 2 * QVLib::kMaxPtzPresets) __builtin_trap();

    QVLib::Request request;
    if (!camera->getApi()->getDeviceRequest(QVLib::arPtzGotoPreset, camera.get(), request)) __builtin_trap();
    for (int i = 0; i < camera->getChildCount(); ++i) {
        QVLib::Container* preset = camera->getChild(i);
        const std::string url =
            QVLib::Container::expandTemplate(preset, request.url, QVLib::TemplateEncoding::Url);
        // The preset's Id is the only value the request carries.
        if (url.find('{') != std::string::npos || url.find("[?") != std::string::npos) __builtin_trap();
    }
    return 0;
}
