#include "devices/Velmora/VelmoraNvrApi.h"

#include <exception>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"
#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

// Every HTTP request goes to the recorder's own routes.
constexpr const char* kApiBase = "{15}://{3}:{9}/qvnvr/";
// The optional picture size of the live and recorded requests.
#define QV_SIZE_QUERY "[?5&w={5}?][?6&h={6}?]"

constexpr int GET = Request::MethodGet;
constexpr int POST = Request::MethodPost;
constexpr int PUT = Request::MethodPut;
constexpr int DELETE = Request::MethodDelete;

struct Template {
    int id;
    int method;
    int mode;
    // After kApiBase.
    const char* path;
    const char* body;
};

// The request table: the viewer's numbered requests and the routes of the
// recorder's REST API that serve them.
constexpr Template kTemplates[] = {
    {arInit0, GET, Request::ModeOne, "system/system", ""},
    {arInit1, GET, Request::ModeOne, "devices", ""},
    {arGetJpeg, GET, Request::ModeStream, "video/live/video/{p1}?uuid={1}" QV_SIZE_QUERY "&audio=1", ""},
    {arGetLiveJpeg, GET, Request::ModeOne, "video/live/image/{1}?a=a" QV_SIZE_QUERY, ""},
    {arGetJpegRecorded, GET, Request::ModeStream,
     "video/rec/video/{1}?start={23}&duration={24}" QV_SIZE_QUERY
     "[?85&speed={85}?][?120&tl={120}?][?126&tz={126}?]&h264=1&audio=1",
     ""},
    {108, GET, Request::ModeOne, "video/rec/info/{1}?start={23}&duration={24}[?103&count={103}?]", ""},
    {109, GET, Request::ModeOne, "video/rec/info/{1}?oldest=1", ""},
    {arRemoveRecordedVideo, DELETE, Request::ModeOne, "video/rec/video/{1}?start={23}&end={24}", ""},
    {111, GET, Request::ModeOne, "space/used/all?start={23}", ""},
    {arGetEvents, GET, Request::ModeOne,
     "deviceevents/{1}?starttime={23}&duration={24}&count=200000&overlay=1", ""},
    {113, GET, Request::ModeOne, "events/-20?overlay=1", ""},
    {114, GET, Request::ModeOne, "events/{69}?count=100&overlay=1", ""},
    {arGetEventThumbnail, GET, Request::ModeOne, "eventthumbnail/{1}", ""},
    {arListCameraTypes, GET, Request::ModeOne, "cameratypes/types?v=2", ""},
    {arGetCameraType, GET, Request::ModeOne, "cameratypes/types/{1}", ""},
    {arGetCameraInstanceType, GET, Request::ModeOne, "cameratypes/cameras/{1}", ""},
    {133, POST, Request::ModeOne, "devices", "{84}"},
    {134, GET, Request::ModeOne, "devices", ""},
    {135, DELETE, Request::ModeOne, "devices/{1}", ""},
    {136, PUT, Request::ModeOne, "devices/{1}", ""},
    {137, GET, Request::ModeOne, "storage", ""},
    {138, PUT, Request::ModeOne, "storage/{1}", ""},
    {139, POST, Request::ModeOne, "schedule", "{84}"},
    {140, GET, Request::ModeOne, "schedule", ""},
    {141, DELETE, Request::ModeOne, "schedule/{1}", ""},
    {142, PUT, Request::ModeOne, "schedule/{1}", ""},
    {143, POST, Request::ModeOne, "map/info", "{84}"},
    {144, GET, Request::ModeOne, "map/info", ""},
    {145, DELETE, Request::ModeOne, "map/info/{1}", ""},
    {146, PUT, Request::ModeOne, "map/info/{1}", ""},
    {147, GET, Request::ModeOne, "map/image/{1}", ""},
    {148, PUT, Request::ModeOne, "map/image/{1}", ""},
    {149, POST, Request::ModeOne, "users", "{84}"},
    {150, GET, Request::ModeOne, "users", ""},
    {151, DELETE, Request::ModeOne, "users/{1}", ""},
    {152, PUT, Request::ModeOne, "users/{1}", ""},
    {157, GET, Request::ModeOne, "system/system", ""},
    {158, PUT, Request::ModeOne, "system/system", ""},
    {159, PUT, Request::ModeOne, "system/cloud", ""},
    {160, PUT, Request::ModeOne, "system/import", ""},
    {161, GET, Request::ModeOne, "system/error", ""},
    {162, GET, Request::ModeOne, "status/camera/{1}", ""},
    {163, POST, Request::ModeOne, "mail/test", ""},
    {164, GET, Request::ModeOne, "mail/account/1", ""},
    {165, PUT, Request::ModeOne, "mail/account/1", ""},
    {166, GET, Request::ModeOne, "ftp/account/1", ""},
    {167, PUT, Request::ModeOne, "ftp/account/1", ""},
    {168, GET, Request::ModeOne, "ftp/history/1", ""},
    {169, GET, Request::ModeOne, "autodetect/cameras/", ""},
    {170, GET, Request::ModeOne, "analytics/motion/{1}", ""},
    {171, PUT, Request::ModeOne, "analytics/motion/{1}", ""},
    {172, DELETE, Request::ModeOne, "analytics/motion/{1}", ""},
    {173, POST, Request::ModeOne, "cloud/pairdevice", ""},
    {174, GET, Request::ModeOne, "cloud/token/1", ""},
    {175, POST, Request::ModeOne, "cloud/token/1", ""},
    {176, DELETE, Request::ModeOne, "cloud/token/1", ""},
    {177, GET, Request::ModeOne, "cloud/cameraplan/{1}", ""},
    {178, POST, Request::ModeOne, "cloud/cameraplan/{1}", ""},
    {179, GET, Request::ModeOne, "cloud/history/1", ""},
    {180, PUT, Request::ModeOne, "video/live/video/{1}", ""},
    // Moves change the camera: the recorder takes them by POST only.
    {arPtzGotoPreset, POST, Request::ModeOne, "presets/{p1}?goto={1}", ""},
    {223, GET, Request::ModeOne, "presets/{1}", ""},
    {224, PUT, Request::ModeOne, "push/apns/{104}", ""},
    {226, POST, Request::ModeOne, "cameratypes/detect", ""},
    {227, GET, Request::ModeOne, "cameratypes/detect/{1}", ""},
    {228, GET, Request::ModeOne, "cameratypes/detect/{p1}?image={1}", ""},
    {229, DELETE, Request::ModeOne, "cameratypes/detect/{1}", ""},
    {230, POST, Request::ModeOne, "analytics/search", ""},
    {231, GET, Request::ModeOne, "analytics/search/{p1}?event={1}&count=100", ""},
    {232, GET, Request::ModeOne, "analytics/search/{p1}?image={1}", ""},
    {233, DELETE, Request::ModeOne, "analytics/search/{1}", ""},
};

#undef QV_SIZE_QUERY

// The continuous PTZ commands of 200 to 211; 212 to 221 repeat the first ten.
constexpr const char* kPtzCommands[] = {
    "continuousUp",     "continuousDown",    "continuousLeft",     "continuousRight",
    "continuousUpLeft", "continuousUpRight", "continuousDownLeft", "continuousDownRight",
    "continuousZoomIn", "continuousZoomOut", "continuousStop",     "continuousZoomStop",
};
constexpr int kPtzCopies = 10;
constexpr int kFirstPtzCopy = 212;

Request httpRequest(int method, int mode, const std::string& path, const std::string& body) {
    return Request(kApiBase + path, body, nullptr, 0, mode, method);
}

}  // namespace

VelmoraNvrApi::VelmoraNvrApi() {
    for (const Template& t : kTemplates) addRequest(t.id, httpRequest(t.method, t.mode, t.path, t.body));
    // The recorder's RTSP server listens on the port after its HTTP port.
    addRequest(arRtsp, Request("rtsp://{3}:{9+1}/qvnvr/live/{1}", std::string(), nullptr, 0, Request::ModeRtp,
                               Request::MethodGet));
    // PTZ commands move the camera: the recorder takes them by POST only.
    int id = arPtzUp;
    for (const char* command : kPtzCommands)
        addRequest(id++, httpRequest(POST, Request::ModeOne, std::string("ptz/{1}?cmd=") + command, ""));
    for (int i = 0; i < kPtzCopies; ++i)
        addRequest(kFirstPtzCopy + i,
                   httpRequest(POST, Request::ModeOne, std::string("ptz/{1}?cmd=") + kPtzCommands[i], ""));
}

VelmoraNvrApi* VelmoraNvrApi::getInstance() {
    static VelmoraNvrApi* const instance = new VelmoraNvrApi();
    return instance;
}

const CapabilityList* VelmoraNvrApi::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addNameCapability(l);
        addAddressCapability(l);
        addPortCapability(l);
        addProtocolCapability(l, "https");
        addUserNameCapability(l, "");
        addPasswordCapability(l, "");
        return l;
    }();
    return &list;
}

const std::vector<ParamName>& VelmoraNvrApi::listedCameraParams() {
    static const std::vector<ParamName> params = {
        ParamName::Id,
        ParamName::Name,
        ParamName::Address,
        ParamName::Quality,
        ParamName::Port,
        ParamName::UserName,
        ParamName::Protocol,
        ParamName::DeviceType,
        ParamName::InputChannel,
        ParamName::Profile,
        ParamName::TransportProtocol,
        ParamName::StreamUri,
        ParamName::UUID,
        ParamName::NeedAudio,
        ParamName::FramesPerSecond,
        ParamName::Schedule,
        ParamName::Duration,
        ParamName::IsRecordingOnAnalyticsEvent,
        ParamName::IsRecordingOnSchedule,
        ParamName::ContinuousRecordingFramerateMilliseconds,
        ParamName::EventRecordingFramerateMilliseconds,
        ParamName::PortRTSP,
        ParamName::VideoCodec,
        ParamName::ScheduleInEvent,
        ParamName::ScheduleMailOnMotion,
        ParamName::FtpUpload,
        ParamName::ScheduleNotifyiPhoneOnMotion,
        ParamName::FishEye,
        ParamName::iPhoneNotificationCooldown,
        ParamName::EmailCooldown,
        ParamName::RtspDriver,
        ParamName::PtzCapabilities,
        ParamName::ServerMotionDetection,
        ParamName::ServerMotionDetectionThreshold,
        ParamName::BackgroundSubstractor,
        ParamName::ServerFaceDetection,
    };
    return params;
}

int VelmoraNvrApi::parseDevices(const std::string& json, Container* parent, std::string& error) {
    try {
        boost::property_tree::ptree root;
        parseJsonBounded(json, root);
        for (const auto& member : root) {
            AutoContainer camera =
                ContainerJson::fromPropertyTree(member.second, listedCameraParams(), false);
            if (camera && parent) parent->addChild(camera.get());
        }
    } catch (const std::exception& e) {
        // The list holds the cameras' user names and stream addresses: masked.
        logError(__FILE__, __LINE__, e, jsonForLog(json));
        error = kUnexpectedList;
        return -1;
    }
    return 0;
}

std::string VelmoraNvrApi::containerToJson(const Container* container, bool withChildren) {
    if (!container) return std::string();
    return ContainerJson::toJson(container, withChildren);
}

}  // namespace QVLib
