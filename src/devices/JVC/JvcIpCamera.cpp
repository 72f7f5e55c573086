#include "devices/JVC/JvcIpCamera.h"

#include <string>
#include <string_view>
#include <utility>

#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

constexpr const char* kJVCBase = "{15}://{3}:{9}";

Request jvcGet(std::string_view path) {
    std::string url(kJVCBase);
    url.append(path);
    return Request(std::move(url), std::string(), nullptr, 0, Request::ModeOne, Request::MethodGet);
}

}  // namespace

JvcIpCamera::JvcIpCamera() {
    addRequest(arGetJpeg, jvcGet("/api/video?encode=jpeg[?53&framerate={53}?]"));
    // Each move is one relative step of 5.00: nothing to stop. The plus signs
    // are literal characters of the query, as the camera reads them.
    const struct {
        int id;
        const char* query;
    } moves[] = {
        {arPtzUp, "camera.motion.tilt=-5.00"},
        {arPtzDown, "camera.motion.tilt=+5.00"},
        {arPtzLeft, "camera.motion.pan=+5.00"},
        {arPtzRight, "camera.motion.pan=-5.00"},
        {arPtzUpLeft, "camera.motion.tilt=-5.00&camera.motion.pan=+5.00"},
        {arPtzUpRight, "camera.motion.tilt=-5.00&camera.motion.pan=-5.00"},
        {arPtzDownLeft, "camera.motion.tilt=+5.00&camera.motion.pan=+5.00"},
        {arPtzDownRight, "camera.motion.tilt=+5.00&camera.motion.pan=-5.00"},
        {arPtzZoomIn, "camera.motion.zoom=+5.00"},
        {arPtzZoomOut, "camera.motion.zoom=-5.00"},
        {arPtzGotoPreset, "camera.position{1}.status=goto"},
    };
    for (const auto& m : moves) {
        std::string path("/api/param?");
        path.append(m.query);
        addRequest(m.id, jvcGet(path));
    }
}

JvcIpCamera* JvcIpCamera::getInstance() {
    static JvcIpCamera* const instance = new JvcIpCamera();
    return instance;
}

const CapabilityList* JvcIpCamera::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addIpCameraCapabilities(l);
        addEnumCapability(l, ParamName::FramesPerSecond, 1, 10, 5, false);
        return l;
    }();
    return &list;
}

int32_t JvcIpCamera::getPtzCapabilities() const {
    return PtzRelativePanTilt | PtzRelativeDiagonals | PtzRelativeZoom | PtzPresets;
}

}  // namespace QVLib
