#include "devices/CNB/CNBIpCamera.h"

#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

constexpr const char* kCNBBase = "{15}://{3}:{9}";
// The vendor's factory login, as its manuals give it.
constexpr const char* kFactoryUserName = "root";
constexpr const char* kFactoryPassword = "admin";

Request cnbGet(const std::string& path, int32_t mode = Request::ModeOne) {
    return Request(kCNBBase + path, std::string(), nullptr, 0, mode, Request::MethodGet);
}

}  // namespace

CNBIpCamera::CNBIpCamera() {
    setInfo(InfoProductLink, "https://www.cnbtec.com/products");
    addRequest(arGetJpeg, cnbGet("/jpg/image.jpg"));
    addRequest(arInit0, cnbGet("/cgi-bin/Param.cgi?action=list"));
    addRequest(arInit1, cnbGet("/cgi-bin/Param.cgi?action=update&event.enableflag=1"));
    addRequest(arMotionEvents, cnbGet("/cnb-cgi/event.cgi", Request::ModeTcp));
    // Moves run at pan and tilt speed 4 until the stop command (255); there
    // is no zoom stop.
    const struct {
        int id;
        const char* query;
    } moves[] = {
        {arPtzUp, "cmd=65&ps=4&ts=4"},
        {arPtzDown, "cmd=67&ps=4&ts=4"},
        {arPtzLeft, "cmd=69&ps=4&ts=4"},
        {arPtzRight, "cmd=71&ps=4&ts=4"},
        {arPtzUpLeft, "cmd=73&ps=4&ts=4"},
        {arPtzUpRight, "cmd=75&ps=4&ts=4"},
        {arPtzDownLeft, "cmd=77&ps=4&ts=4"},
        {arPtzDownRight, "cmd=79&ps=4&ts=4"},
        {arPtzZoomIn, "cmd=55&ps=4&ts=4"},
        {arPtzZoomOut, "cmd=53&ps=4&ts=4"},
        {arPtzStop, "cmd=255"},
        {arPtzGotoPreset, "cmd=102&pr={1}"},
    };
    for (const auto& m : moves) addRequest(m.id, cnbGet(std::string("/cnb-cgi/ptzCtl?") + m.query));
}

CNBIpCamera* CNBIpCamera::getInstance() {
    static CNBIpCamera* const instance = new CNBIpCamera();
    return instance;
}

std::string CNBIpCamera::getDefaultUserName() const {
    return kFactoryUserName;
}

std::string CNBIpCamera::getDefaultPassword() const {
    return kFactoryPassword;
}

const CapabilityList* CNBIpCamera::getCapabilities() const {
    return ipCameraCapabilityList();
}

}  // namespace QVLib
