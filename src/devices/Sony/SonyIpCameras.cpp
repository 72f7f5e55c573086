#include "devices/Sony/SonyIpCameras.h"

#include <memory>

#include "devices/CameraCapabilities.h"
#include "devices/Sony/SonyPtzInitRequestParser.h"

namespace QVLib {

namespace {

constexpr const char* kSonyBase = "{15}://{3}:{9}";

Request sonyGet(const std::string& path, int32_t mode) {
    return Request(kSonyBase + path, std::string(), nullptr, 0, mode, Request::MethodGet);
}

}  // namespace

SonyIpCamera::SonyIpCamera() {
    setInfo(InfoProductLink, "https://pro.sony/ue_US/products/ptz-network-cameras");
    // One long multipart motion-JPEG response.
    addRequest(arGetJpeg, sonyGet("/image", Request::ModeStream));
}

SonyIpCamera* SonyIpCamera::getInstance() {
    static SonyIpCamera* const instance = new SonyIpCamera();
    return instance;
}

const CapabilityList* SonyIpCamera::getCapabilities() const {
    return ipCameraCapabilityList();
}

SonyPTZIpCamera::SonyPTZIpCamera() {
    // The preset inquiry opens the second start-up set.
    addRequest(arOInit0, sonyGet("/command/inquiry.cgi?inq=presetposition", Request::ModeOne));
    // "relative=" takes a direction in the digit layout of a numeric keypad
    // (08 up, 02 down, 04 left, 06 right, 07/09/01/03 the diagonals; 11 zoom
    // in, 10 zoom out) and a step size (03 for pan and tilt, 04 for zoom).
    // Each move is one step: there is nothing to stop.
    const struct {
        int id;
        const char* code;
    } moves[] = {
        {arPtzUp, "0803"},     {arPtzDown, "0203"},    {arPtzLeft, "0403"},     {arPtzRight, "0603"},
        {arPtzUpLeft, "0703"}, {arPtzUpRight, "0903"}, {arPtzDownLeft, "0103"}, {arPtzDownRight, "0303"},
        {arPtzZoomIn, "1104"}, {arPtzZoomOut, "1004"},
    };
    for (const auto& m : moves)
        addRequest(m.id, sonyGet(std::string("/command/ptzf.cgi?relative=") + m.code, Request::ModeOne));
    addRequest(arPtzGotoPreset, sonyGet("/command/presetposition.cgi?PresetCall={1}", Request::ModeOne));
}

SonyPTZIpCamera* SonyPTZIpCamera::getInstance() {
    static SonyPTZIpCamera* const instance = new SonyPTZIpCamera();
    return instance;
}

int SonyPTZIpCamera::getInitRequestParser(int /*requestId*/,
                                          Network::Parser::IInitRequestParserPtr& out) const {
    out = std::make_shared<Devices::SonyPtzInitRequestParser>();
    return 0;
}

}  // namespace QVLib
