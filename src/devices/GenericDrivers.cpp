#include "devices/GenericDrivers.h"

#include "devices/CameraCapabilities.h"

#include <map>
#include <mutex>
#include <utility>

namespace QVLib {

namespace {

// The example address in the default stream URLs: a documentation address
// (RFC 5737) that routes nowhere, for the user to replace.
constexpr const char* kExampleHost = "192.0.2.10";

// The one request of a generic driver: the camera's whole StreamUri, no body,
// no headers, GET (MethodByBody with an empty body).
Request streamUriRequest(int32_t mode) {
    return Request("{41}", std::string(), nullptr, 0, mode, Request::MethodByBody, 0);
}

Capability stringCapability(const std::string& defaultText) {
    Capability c;
    c.type = Capability::String;
    c.stringDefault = defaultText;
    return c;
}

Capability choices(std::initializer_list<const char*> values, const char* defaultValue) {
    Capability c;
    c.type = Capability::StringEnum;
    for (const char* value : values) c.addValue(value, value);
    c.stringDefault = defaultValue;
    return c;
}

// Name, UserName and Password with empty defaults: the start of every generic stream driver's list.
CapabilityList streamCapabilities(const std::string& defaultStreamUri) {
    CapabilityList list;
    addNameCapability(list);
    addUserNameCapability(list, "");
    addPasswordCapability(list, "");
    list.setCapability(ParamName::StreamUri, stringCapability(defaultStreamUri));
    return list;
}

}  // namespace

// --- RtspIpCamera ---------------------------------------------------------------------

RtspIpCamera::RtspIpCamera() {
    setInfo(InfoDescription, "Any H.264 or JPEG RTSP Video Stream");
    addRequest(arGetJpeg, streamUriRequest(Request::ModeRtp));
}

RtspIpCamera* RtspIpCamera::getInstance() {
    // Never destroyed: Containers may point at it until the very end.
    static RtspIpCamera* const instance = new RtspIpCamera();
    return instance;
}

bool RtspIpCamera::hasRequest(int id) const {
    return id != arBaseUrl && BaseHttpApi::hasRequest(id);
}

const CapabilityList* RtspIpCamera::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l = streamCapabilities(std::string("rtsp://") + kExampleHost + ":554/live");
        addRtspDriverCapability(l);
        l.setCapability(ParamName::TransportProtocol, choices({"UDP", "TCP", "HTTP"}, "TCP"));
        return l;
    }();
    return &list;
}

// --- MjpegIpCamera --------------------------------------------------------------------

MjpegIpCamera::MjpegIpCamera() {
    setInfo(InfoDescription, "Any MJPEG Video Stream");
    addRequest(arGetJpeg, streamUriRequest(Request::ModeStream));
}

MjpegIpCamera* MjpegIpCamera::getInstance() {
    static MjpegIpCamera* const instance = new MjpegIpCamera();
    return instance;
}

const CapabilityList* MjpegIpCamera::getCapabilities() const {
    static const CapabilityList list =
        streamCapabilities(std::string("http://") + kExampleHost + ":80/video.mjpg");
    return &list;
}

// --- JpegIpCamera ---------------------------------------------------------------------

JpegIpCamera::JpegIpCamera() {
    setInfo(InfoDescription, "Any JPEG Image");
    addRequest(arGetJpeg, streamUriRequest(Request::ModeOne));
}

JpegIpCamera* JpegIpCamera::getInstance() {
    static JpegIpCamera* const instance = new JpegIpCamera();
    return instance;
}

const CapabilityList* JpegIpCamera::getCapabilities() const {
    static const CapabilityList list =
        streamCapabilities(std::string("http://") + kExampleHost + ":80/image.jpg");
    return &list;
}

// --- BaseRtspIpCamera -----------------------------------------------------------------

namespace {

// Name, Address, UserName and Password with the given defaults, RtspDriver,
// PortRTSP (554) and TransportProtocol ("UDP"): made once for each pair of
// defaults and never freed. Constructors may run on any thread.
const CapabilityList* rtspModelCapabilities(const std::string& userName, const std::string& password) {
    static std::mutex mutex;
    // Never destroyed, like the lists it holds: a driver may ask at exit.
    static auto* const lists = new std::map<std::pair<std::string, std::string>, const CapabilityList*>;
    std::lock_guard lock(mutex);
    const CapabilityList*& list = (*lists)[{userName, password}];
    if (list) return list;
    auto* made = new CapabilityList();
    addNameCapability(*made);
    addAddressCapability(*made);
    addUserNameCapability(*made, userName);
    addPasswordCapability(*made, password);
    addRtspDriverCapability(*made);
    Capability port;
    port.type = Capability::Int;
    port.intDefault = 554;
    made->setCapability(ParamName::PortRTSP, port);
    made->setCapability(ParamName::TransportProtocol, choices({"UDP"}, "UDP"));
    list = made;
    return list;
}

}  // namespace

BaseRtspIpCamera::BaseRtspIpCamera(RtspModelRow row)
    : row_(std::move(row)), capabilities_(rtspModelCapabilities(row_.defaultUserName, row_.defaultPassword)) {
    addRequest(arGetJpeg, Request("rtsp://{3}:{86}" + row_.rtspPath, std::string(), nullptr, 0,
                                  Request::ModeRtp, Request::MethodByBody, 0));
}

}  // namespace QVLib
