#include "devices/Mobotix/MobotixIpCameras.h"

#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

constexpr const char* kMobotixBase = "{15}://{3}:{9}";

Request mobotixGet(const std::string& path) {
    return Request(kMobotixBase + path, std::string(), nullptr, 0, Request::ModeOne, Request::MethodGet);
}

}  // namespace

MobotixIpCamera::MobotixIpCamera() {
    setInfo(InfoProductLink, "https://www.mobotix.com");
    addRequest(arGetJpeg, mobotixGet("/cgi-bin/image.jpg?size={5}x{6}&quality={7}&textdisplay=disable"));
    // The camera's own recordings.
    addRequest(arGetJpegRecorded, mobotixGet("/simulated"));
    addRequest(arGetCameraEvents, mobotixGet("/server/events/"));
}

MobotixIpCamera* MobotixIpCamera::getInstance() {
    static MobotixIpCamera* const instance = new MobotixIpCamera();
    return instance;
}

const ResolutionSet* MobotixIpCamera::getResolutions() const {
    static const ResolutionSet set{Resolution(160, 120), Resolution(320, 240), Resolution(640, 480),
                                   Resolution(1280, 960)};
    return &set;
}

std::string MobotixIpCamera::getQualityValue(int level) const {
    if (level <= 0) return "40";
    if (level == 1) return "55";
    return "70";
}

const CapabilityList* MobotixIpCamera::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addIpCameraCapabilities(l);
        l.setCapability(ParamName::Quality,
                        makeTextChoices({{"Good", "40"}, {"Better", "55"}, {"Best", "70"}}, "40"));
        return l;
    }();
    return &list;
}

MobotixIpCameraM24::MobotixIpCameraM24() {
    addRequest(arGetJpeg, mobotixGet("/record/current.jpg"));
}

MobotixIpCameraM24* MobotixIpCameraM24::getInstance() {
    static MobotixIpCameraM24* const instance = new MobotixIpCameraM24();
    return instance;
}

const CapabilityList* MobotixIpCameraM24::getCapabilities() const {
    return ipCameraCapabilityList();
}

}  // namespace QVLib
