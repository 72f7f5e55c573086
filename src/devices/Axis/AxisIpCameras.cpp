#include "devices/Axis/AxisIpCameras.h"

#include <functional>
#include <memory>

#include "devices/Axis/AxisInitRequestParser.h"
#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

constexpr const char* kAxisBase = "{15}://{3}:{9}";

Request axisGet(const std::string& path, int32_t mode, int32_t parseErrorReplies = 0,
                const Request::HeaderTemplate* headers = nullptr, int headerCount = 0) {
    return Request(kAxisBase + path, std::string(), headers, headerCount, mode, Request::MethodGet,
                   parseErrorReplies);
}

// The PTZ requests that VAPIX 3 and 2 share: continuous moves (pan, tilt
// from -100 to 100, positive right and up), zoom, stops and server presets.
void addPtzRequests(const std::function<void(int, const Request&)>& add) {
    const struct {
        int id;
        const char* query;
    } moves[] = {
        {arPtzUp, "continuouspantiltmove=0,10"},          {arPtzDown, "continuouspantiltmove=0,-10"},
        {arPtzLeft, "continuouspantiltmove=-10,0"},       {arPtzRight, "continuouspantiltmove=10,0"},
        {arPtzUpLeft, "continuouspantiltmove=-10,10"},    {arPtzUpRight, "continuouspantiltmove=10,10"},
        {arPtzDownLeft, "continuouspantiltmove=-10,-10"}, {arPtzDownRight, "continuouspantiltmove=10,-10"},
        {arPtzZoomIn, "continuouszoommove=20"},           {arPtzZoomOut, "continuouszoommove=-20"},
        {arPtzStop, "continuouspantiltmove=0,0"},         {arPtzZoomStop, "continuouszoommove=0"},
        {arPtzGotoPreset, "gotoserverpresetno={1}"},
    };
    for (const auto& m : moves)
        add(m.id, axisGet(std::string("/axis-cgi/com/ptz.cgi?") + m.query, Request::ModeOne));
}

ResolutionSet axisResolutions() {
    return ResolutionSet{Resolution(160, 120), Resolution(320, 240), Resolution(640, 480)};
}

std::string qualityValue(int level) {
    if (level <= 0) return "60";
    if (level == 1) return "45";
    return "30";
}

// Quality (7): the VAPIX compression figure.
void addAxisQualityCapability(CapabilityList& list) {
    list.setCapability(ParamName::Quality,
                       makeTextChoices({{"Good", "60"}, {"Better", "45"}, {"Best", "30"}}, "60"));
}

// FramesPerSecond (53): "0" to "30", default "5".
void addAxisFramesPerSecondCapability(CapabilityList& list) {
    Capability c;
    c.type = Capability::StringEnum;
    for (int fps = 0; fps <= 30; ++fps) c.addValue(std::to_string(fps), fps);
    c.stringDefault = "5";
    list.setCapability(ParamName::FramesPerSecond, c);
}

CapabilityList vapix3Capabilities() {
    CapabilityList list;
    addIpCameraCapabilities(list);
    addAxisQualityCapability(list);
    addAxisFramesPerSecondCapability(list);
    return list;
}

// VAPIX 2 and 1 share their lists.
CapabilityList olderCapabilities() {
    CapabilityList list;
    addIpCameraCapabilities(list);
    addAxisQualityCapability(list);
    return list;
}

const CapabilityList& olderFourInputCapabilities() {
    static const CapabilityList list = [] {
        CapabilityList l = olderCapabilities();
        addAxisInputChannelCapability(l, 4);
        return l;
    }();
    return list;
}

const CapabilityList& olderOneInputCapabilities() {
    static const CapabilityList list = olderCapabilities();
    return list;
}

int newParser(Network::Parser::IInitRequestParserPtr& out) {
    out = std::make_shared<Devices::AxisInitRequestParser>();
    return 0;
}

}  // namespace

void addAxisInputChannelCapability(CapabilityList& list, int inputs) {
    Capability c;
    c.type = Capability::StringEnum;
    for (int i = 0; i < inputs; ++i) c.addValue(std::to_string(i + 1), i);
    c.stringDefault = "0";
    list.setCapability(ParamName::InputChannel, c);
}

// --- VAPIX 3 ---------------------------------------------------------------------------

AxisVapix3IpCamera::AxisVapix3IpCamera() {
    setInfo(InfoProductLink, "https://www.axis.com/products/network-cameras");
    addRequest(arInit0, axisGet("/axis-cgi/param.cgi?action=list", Request::ModeOne, 1));
    addRequest(arGetJpeg, axisGet("/axis-cgi/mjpg/video.cgi?resolution={28}&compression={7}[?53&fps={53}?]"
                                  "[?34&camera={34+1}?]",
                                  Request::ModeStream));
    addRequest(arGetAudio, axisGet("/axis-cgi/audio/receive.cgi?httptype=singlepart", Request::ModeStream));
    addRequest(
        arGetResolutions,
        axisGet("/axis-cgi/param.cgi?action=list&group=root.Properties.Image.Resolution", Request::ModeOne));
    addPtzRequests([this](int id, const Request& r) { addRequest(id, r); });
    addRequest(arMotionEvents, axisGet("/axis-cgi/motion/motiondata.cgi", Request::ModeStream));
}

AxisVapix3IpCamera* AxisVapix3IpCamera::getInstance() {
    static AxisVapix3IpCamera* const instance = new AxisVapix3IpCamera();
    return instance;
}

const ResolutionSet* AxisVapix3IpCamera::getResolutions() const {
    static const ResolutionSet set = axisResolutions();
    return &set;
}

std::string AxisVapix3IpCamera::getQualityValue(int level) const {
    return qualityValue(level);
}

const CapabilityList* AxisVapix3IpCamera::getCapabilities() const {
    static const CapabilityList list = vapix3Capabilities();
    return &list;
}

int AxisVapix3IpCamera::getInitRequestParser(int /*requestId*/,
                                             Network::Parser::IInitRequestParserPtr& out) const {
    return newParser(out);
}

AxisVapix3IpCamera4Channels* AxisVapix3IpCamera4Channels::getInstance() {
    static AxisVapix3IpCamera4Channels* const instance = new AxisVapix3IpCamera4Channels();
    return instance;
}

const CapabilityList* AxisVapix3IpCamera4Channels::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l = vapix3Capabilities();
        addAxisInputChannelCapability(l, 4);
        return l;
    }();
    return &list;
}

// --- VAPIX 2 ---------------------------------------------------------------------------

AxisVapix2IpCamera::AxisVapix2IpCamera() {
    addRequest(arInit0, axisGet("/axis-cgi/view/param.cgi?action=list", Request::ModeOne, 0));
    const Request::HeaderTemplate referer{"Referer", kAxisBase};
    addRequest(arGetJpeg,
               axisGet("/axis-cgi/jpg/image.cgi?resolution={28}&compression={7}[?34&camera={34+1}?]",
                       Request::ModeOne, 0, &referer, 1));
    addRequest(arGetAudio, axisGet("/axis-cgi/audio/receive.cgi?httptype=singlepart", Request::ModeStream));
    addPtzRequests([this](int id, const Request& r) { addRequest(id, r); });
}

AxisVapix2IpCamera* AxisVapix2IpCamera::getInstance() {
    static AxisVapix2IpCamera* const instance = new AxisVapix2IpCamera();
    return instance;
}

const ResolutionSet* AxisVapix2IpCamera::getResolutions() const {
    static const ResolutionSet set = axisResolutions();
    return &set;
}

std::string AxisVapix2IpCamera::getQualityValue(int level) const {
    return qualityValue(level);
}

const CapabilityList* AxisVapix2IpCamera::getCapabilities() const {
    return &olderOneInputCapabilities();
}

int AxisVapix2IpCamera::getInitRequestParser(int /*requestId*/,
                                             Network::Parser::IInitRequestParserPtr& out) const {
    return newParser(out);
}

AxisVapix2IpCamera4Channels* AxisVapix2IpCamera4Channels::getInstance() {
    static AxisVapix2IpCamera4Channels* const instance = new AxisVapix2IpCamera4Channels();
    return instance;
}

const CapabilityList* AxisVapix2IpCamera4Channels::getCapabilities() const {
    return &olderFourInputCapabilities();
}

// --- VAPIX 1 ---------------------------------------------------------------------------

AxisVapix1IpCamera::AxisVapix1IpCamera() {
    // The init request is the picture itself: the parser checks that a JPEG came back.
    const std::string picture = "/axis-cgi/jpg/image.cgi[?34?camera={34+1}?]";
    addRequest(arInit0, axisGet(picture, Request::ModeOne));
    addRequest(arGetJpeg, axisGet(picture, Request::ModeOne));
}

AxisVapix1IpCamera* AxisVapix1IpCamera::getInstance() {
    static AxisVapix1IpCamera* const instance = new AxisVapix1IpCamera();
    return instance;
}

const ResolutionSet* AxisVapix1IpCamera::getResolutions() const {
    static const ResolutionSet set = axisResolutions();
    return &set;
}

const CapabilityList* AxisVapix1IpCamera::getCapabilities() const {
    return &olderOneInputCapabilities();
}

int AxisVapix1IpCamera::getInitRequestParser(int /*requestId*/,
                                             Network::Parser::IInitRequestParserPtr& out) const {
    return newParser(out);
}

AxisVapix1IpCamera4Channels* AxisVapix1IpCamera4Channels::getInstance() {
    static AxisVapix1IpCamera4Channels* const instance = new AxisVapix1IpCamera4Channels();
    return instance;
}

const CapabilityList* AxisVapix1IpCamera4Channels::getCapabilities() const {
    return &olderFourInputCapabilities();
}

}  // namespace QVLib
