#include "devices/Panasonic/PanasonicIpCameras.h"

#include <memory>

#include "devices/CameraCapabilities.h"
#include "devices/Panasonic/PanasonicInitRequestParser.h"

namespace QVLib {

namespace {

constexpr const char* kPanasonicBase = "{15}://{3}:{9}";

Request panasonicGet(const std::string& path, int32_t mode) {
    return Request(kPanasonicBase + path, std::string(), nullptr, 0, mode, Request::MethodGet);
}

ResolutionSet panasonicResolutions() {
    return ResolutionSet{Resolution(320, 240, "320"), Resolution(640, 480, "640")};
}

const CapabilityList& panasonicCapabilities() {
    static const CapabilityList list = [] {
        CapabilityList l;
        addIpCameraCapabilities(l);
        Capability quality;
        quality.type = Capability::StringEnum;
        quality.addValue("Good", "Motion");
        quality.addValue("Better", "Standard");
        quality.addValue("Best", "Clarity");
        quality.stringDefault = "Motion";
        l.setCapability(ParamName::Quality, quality);
        addEnumCapability(l, ParamName::FramesPerSecond, 1, 30, 5, false);
        return l;
    }();
    return list;
}

int newInitParser(Network::Parser::IInitRequestParserPtr& out) {
    out = std::make_shared<Devices::PanasonicInitRequestParser>();
    return 0;
}

}  // namespace

// --- New models ------------------------------------------------------------------------

PanasonicNewIpCamera::PanasonicNewIpCamera() {
    setInfo(InfoProductLink, "https://i-pro.com/global/en/surveillance/products");
    addRequest(arInit0, panasonicGet("/Get?Func=Model&Kind=1", Request::ModeOne));
    addRequest(arGetJpeg, panasonicGet("/nphMotionJpeg?Resolution={28}&Quality={7}&Framerate={53}",
                                       Request::ModeStream));
    addRequest(arGetAudio, panasonicGet("/nphAudio?Mode=Mixed", Request::ModeStream));
    // One step of the camera per command: no diagonals and no stops.
    const struct {
        int id;
        const char* path;
    } moves[] = {
        {arPtzUp, "/Set?Func=Tilt&Kind=0&DegMode=8"},
        {arPtzDown, "/Set?Func=Tilt&Kind=0&DegMode=2"},
        {arPtzLeft, "/Set?Func=Pan&Kind=0&DegMode=4"},
        {arPtzRight, "/Set?Func=Pan&Kind=0&DegMode=6"},
        {arPtzZoomIn, "/Set?Func=Zoom&Kind=0&ZoomMode=4"},
        {arPtzZoomOut, "/Set?Func=Zoom&Kind=0&ZoomMode=6"},
        {arPtzGotoPreset, "/nphControlCamera?Direction=Preset&PresetOperation=Move&Data={1}"},
    };
    for (const auto& m : moves) addRequest(m.id, panasonicGet(m.path, Request::ModeOne));
}

PanasonicNewIpCamera* PanasonicNewIpCamera::getInstance() {
    static PanasonicNewIpCamera* const instance = new PanasonicNewIpCamera();
    return instance;
}

const ResolutionSet* PanasonicNewIpCamera::getResolutions() const {
    static const ResolutionSet set = panasonicResolutions();
    return &set;
}

std::string PanasonicNewIpCamera::getQualityValue(int level) const {
    if (level <= 0) return "Motion";
    if (level == 1) return "Standard";
    return "Clarity";
}

const CapabilityList* PanasonicNewIpCamera::getCapabilities() const {
    return &panasonicCapabilities();
}

int PanasonicNewIpCamera::getInitRequestParser(int /*requestId*/,
                                               Network::Parser::IInitRequestParserPtr& out) const {
    return newInitParser(out);
}

// --- Old models ------------------------------------------------------------------------

PanasonicOldIpCamera::PanasonicOldIpCamera() {
    addRequest(arInit0, panasonicGet("/cgi-bin/getinfo?FILE=1", Request::ModeOne));
    addRequest(arGetLiveId, panasonicGet("/cgi-bin/getuid?FILE=2&vcodec=jpeg", Request::ModeOne));
    // The frame rate is fixed at 5 whatever FramesPerSecond holds.
    addRequest(arGetJpeg, panasonicGet("/cgi-bin/jpeg?connect=start&framerate=5&resolution={28}&UID={8}",
                                       Request::ModeStream));
    // Pan and tilt at a fixed speed of 80; negative is left and up.
    const struct {
        int id;
        const char* query;
    } moves[] = {
        {arPtzUp, "directctrl?rpan=0&rtilt=-80"},
        {arPtzDown, "directctrl?rpan=0&rtilt=80"},
        {arPtzLeft, "directctrl?rpan=-80&rtilt=0"},
        {arPtzRight, "directctrl?rpan=80&rtilt=0"},
        {arPtzUpLeft, "directctrl?rpan=-80&rtilt=-80"},
        {arPtzUpRight, "directctrl?rpan=80&rtilt=-80"},
        {arPtzDownLeft, "directctrl?rpan=-80&rtilt=80"},
        {arPtzDownRight, "directctrl?rpan=80&rtilt=80"},
        {arPtzZoomIn, "directctrl?rzoom=1"},
        {arPtzZoomOut, "directctrl?rzoom=-1"},
        {arPtzStop, "directctrl?rpan=0&rtilt=0"},
        {arPtzZoomStop, "directctrl?rzoom=0"},
        {arPtzGotoPreset, "camctrl?preset={1}"},
    };
    for (const auto& m : moves)
        addRequest(m.id, panasonicGet(std::string("/cgi-bin/") + m.query, Request::ModeOne));
}

PanasonicOldIpCamera* PanasonicOldIpCamera::getInstance() {
    static PanasonicOldIpCamera* const instance = new PanasonicOldIpCamera();
    return instance;
}

const ResolutionSet* PanasonicOldIpCamera::getResolutions() const {
    static const ResolutionSet set = panasonicResolutions();
    return &set;
}

const CapabilityList* PanasonicOldIpCamera::getCapabilities() const {
    return &panasonicCapabilities();
}

int PanasonicOldIpCamera::getInitRequestParser(int /*requestId*/,
                                               Network::Parser::IInitRequestParserPtr& out) const {
    return newInitParser(out);
}

Network::Parser::IInitVideoParserPtr PanasonicOldIpCamera::getInitVideoParser() const {
    return std::make_shared<Devices::PanasonicInitVideoRequestParser>();
}

}  // namespace QVLib
