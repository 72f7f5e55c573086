#include "api/endpoints/DevicesCRUD.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/lexical_cast.hpp>
#include <rapidjson/reader.h>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/CRUD/IRecorderCameras.h"

namespace QVLib::HttpServer {

namespace {

// Ids in the path are whole numbers: an optional sign, then digits. Anything
// else throws, and the front answers "incorrect request".

struct Range {
    long long min;
    long long max;
};

// The taken parameters that the recorder reads as whole numbers, with the
// values they may hold. The others (names, addresses, and settings whose
// values each driver defines) are texts.
const std::map<ParamName, Range>& wholeNumberParams() {
    static const std::map<ParamName, Range> params = [] {
        constexpr Range kPort{0, 65535};
        constexpr Range kInt{INT_MIN, INT_MAX};
        return std::map<ParamName, Range>{
            {ParamName::Port, kPort},
            {ParamName::PortRTSP, kPort},
            {ParamName::NeedAudio, kInt},
            {ParamName::Schedule, kInt},
            {ParamName::Duration, kInt},
            {ParamName::IsRecordingOnAnalyticsEvent, kInt},
            {ParamName::IsRecordingOnSchedule, kInt},
            {ParamName::ContinuousRecordingFramerateMilliseconds, kInt},
            {ParamName::EventRecordingFramerateMilliseconds, kInt},
            {ParamName::ScheduleInEvent, kInt},
            {ParamName::ScheduleMailOnMotion, kInt},
            {ParamName::FtpUpload, kInt},
            {ParamName::ScheduleNotifyiPhoneOnMotion, kInt},
            {ParamName::FishEye, kInt},
            {ParamName::iPhoneNotificationCooldown, kInt},
            {ParamName::EmailCooldown, kInt},
            {ParamName::RtspDriver, kInt},
            {ParamName::ServerMotionDetection, kInt},
            {ParamName::ServerMotionDetectionThreshold, kInt},
            {ParamName::BackgroundSubstractor, kInt},
            {ParamName::ServerFaceDetection, kInt},
        };
    }();
    return params;
}

bool isWholeNumberIn(std::string_view text, Range range) {
    const std::optional<int> value = parseWholeNumber(text);
    return value && *value >= range.min && *value <= range.max;
}

// Walks a request body with RapidJSON's reader (stopping beyond
// kMaxJsonDepth, so nesting costs little stack) and judges the members that
// the endpoint takes, with the meaning the Container reader gives them: an
// empty value counts as absent, true and false as 1 and 0. Members the endpoint does not take may hold
// anything.
class BodyCheck : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BodyCheck> {
  public:
    enum class Fault { None, NotAnObject, BadValue, TooLong };

    explicit BodyCheck(const std::vector<ParamName>& accepted) : accepted_(accepted) {}

    Fault fault() const { return fault_; }
    const std::string& key() const { return key_; }

    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (depth_ != 1) return true;
        const ParamName id = getParamByKey(std::string_view(text, length));
        checking_ =
            id != ParamName::Unknown && std::find(accepted_.begin(), accepted_.end(), id) != accepted_.end();
        if (checking_) {
            id_ = id;
            key_.assign(text, length);
        }
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return scalar(std::string_view(text, length));
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return scalar(std::string_view(text, length));
    }
    bool Bool(bool value) { return scalar(value ? "1" : "0"); }
    // The Container reader would store the text "null".
    bool Null() { return taken() ? fail(Fault::BadValue) : top(); }

  private:
    bool taken() const { return depth_ == 1 && checking_; }
    bool fail(Fault fault) {
        fault_ = fault;
        return false;
    }
    // A value that is the whole body.
    bool top() { return depth_ == 0 ? fail(Fault::NotAnObject) : true; }

    bool open(bool isObject) {
        if (depth_ == 0 && !isObject) return fail(Fault::NotAnObject);
        if (taken()) return fail(Fault::BadValue);
        // Deeper than the Container reader goes: refused as unreadable.
        if (depth_ == kMaxJsonDepth) return false;
        ++depth_;
        checking_ = false;
        return true;
    }
    bool close() {
        --depth_;
        checking_ = false;
        return true;
    }
    bool scalar(std::string_view text) {
        if (!taken()) return top();
        checking_ = false;
        if (text.empty()) return true;
        if (text.size() > DevicesCRUD::kMaxValueBytes) return fail(Fault::TooLong);
        const auto& numbers = wholeNumberParams();
        if (const auto it = numbers.find(id_); it != numbers.end() && !isWholeNumberIn(text, it->second))
            return fail(Fault::BadValue);
        return true;
    }

    const std::vector<ParamName>& accepted_;
    int depth_ = 0;
    bool checking_ = false;
    ParamName id_ = ParamName::Unknown;
    std::string key_;
    Fault fault_ = Fault::None;
};

}  // namespace

DevicesCRUD::DevicesCRUD(Recorder::CRUD::IRecorderCameras& cameras) : cameras_(cameras) {}

const std::vector<ParamName>& DevicesCRUD::acceptedParams() {
    static const std::vector<ParamName> params = {
        ParamName::Name,
        ParamName::Address,
        ParamName::Quality,
        ParamName::Port,
        ParamName::UserName,
        ParamName::Password,
        ParamName::Protocol,
        ParamName::DeviceType,
        ParamName::InputChannel,
        ParamName::Profile,
        ParamName::TransportProtocol,
        ParamName::StreamUri,
        ParamName::NeedAudio,
        ParamName::FramesPerSecond,
        ParamName::Schedule,
        ParamName::Duration,
        ParamName::IsRecordingOnAnalyticsEvent,
        ParamName::IsRecordingOnSchedule,
        ParamName::ContinuousRecordingFramerateMilliseconds,
        ParamName::EventRecordingFramerateMilliseconds,
        ParamName::PortRTSP,
        ParamName::ScheduleInEvent,
        ParamName::ScheduleMailOnMotion,
        ParamName::FtpUpload,
        ParamName::ScheduleNotifyiPhoneOnMotion,
        ParamName::FishEye,
        ParamName::iPhoneNotificationCooldown,
        ParamName::EmailCooldown,
        ParamName::RtspDriver,
        ParamName::ServerMotionDetection,
        ParamName::ServerMotionDetectionThreshold,
        ParamName::BackgroundSubstractor,
        ParamName::ServerFaceDetection,
    };
    return params;
}

const std::vector<ParamName>& DevicesCRUD::listedParams() {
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

std::string DevicesCRUD::cameraJson(const Container* camera) {
    std::map<std::string, std::string> extra;
    if (const IHttpApi* api = camera->getApi()) extra[kFriendlyNameMember] = api->getFriendlyName();
    return ContainerJson::toJson(camera, true, listedParams(), extra);
}

AutoContainer DevicesCRUD::readBody(const Request& request, Responder& responder, const char* operation) {
    BodyCheck check(acceptedParams());
    if (request.body.size() <= kMaxJsonBytes) {
        // Parsed in place with numbers kept as text, as the Container reader
        // parses: RapidJSON's reader then keeps no stack of its own, whose
        // first push offsets a null pointer. The check ends the descent at
        // kMaxJsonDepth, so the recursion stays shallow; a NUL byte ends the
        // text here as it did, and the Container reader decides on the rest.
        std::string buffer(request.body);
        rapidjson::InsituStringStream stream(buffer.data());
        rapidjson::Reader reader;
        constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
        if (reader.Parse<kFlags>(stream, check).IsError()) {
            switch (check.fault()) {
                case BodyCheck::Fault::BadValue:
                    logError(__FILE__, __LINE__, std::string(operation) + ": invalid value", check.key());
                    responder.sendError(kInvalidValue + check.key());
                    return {};
                case BodyCheck::Fault::TooLong:
                    logError(__FILE__, __LINE__, std::string(operation) + ": value too long", check.key());
                    responder.sendError(kValueTooLong + check.key());
                    return {};
                case BodyCheck::Fault::NotAnObject:
                case BodyCheck::Fault::None:
                    break;
            }
            logError(__FILE__, __LINE__, std::string(operation) + ": body is not a JSON object",
                     static_cast<int>(request.body.size()));
            responder.sendError(kParseFailed);
            return {};
        }
    }
    AutoContainer body = ContainerJson::fromJson(request.body, acceptedParams(), false);
    if (!body) {
        logError(__FILE__, __LINE__, std::string(operation) + ": body is not JSON",
                 static_cast<int>(request.body.size()));
        responder.sendError(kParseFailed);
    }
    return body;
}

void DevicesCRUD::list(Request& request, ResponderPtr responder) {
    std::string text = "[";
    if (const Container* cameras = cameras_.getCameras()) {
        bool first = true;
        for (const Container* camera : cameras->getChildren()) {
            if (camera->getParamInt(ParamName::IsCamera, false) == 0) continue;
            if (!canAccessCamera(camera->getParamInt(ParamName::Id, false), request)) continue;
            if (!first) text += ",";
            first = false;
            text += cameraJson(camera);
        }
    }
    text += "]";
    responder->sendJson(text);
}

void DevicesCRUD::create(Request& request, ResponderPtr responder) {
    AutoContainer camera = readBody(request, *responder, "add camera");
    if (!camera) return;
    std::vector<std::pair<std::string, std::string>> details;
    const int result = cameras_.addCamera(camera.get(), details);
    if (result != 0) {
        logError(__FILE__, __LINE__, "add camera failed", result);
        responder->sendResult({});
        return;
    }
    responder->sendSuccess(kAdded, {{"id", camera->getParam(ParamName::Id, false)}});
}

void DevicesCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    // A camera the user may not see is refused before it is looked for, so
    // the answer tells nothing about which cameras exist.
    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kNotVisible);
        return;
    }
    const Container* cameras = cameras_.getCameras();
    const Container* camera = cameras ? cameras->findChild(ParamName::Id, cameraId) : nullptr;
    if (!camera) {
        responder->sendError(kUnknownCamera);
        return;
    }
    responder->sendJson(cameraJson(camera));
}

void DevicesCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    AutoContainer changes = readBody(request, *responder, "update camera");
    if (!changes) return;
    changes->setParamInt(ParamName::Id, cameraId);
    // A camera keeps its driver: the type never changes through the API.
    changes->removeParam(ParamName::DeviceType);
    const int result = cameras_.updateCamera(changes.get());
    if (result != 0) {
        logError(__FILE__, __LINE__, "update camera failed", cameraId);
        responder->sendError(kUpdateFailed);
        return;
    }
    responder->sendSuccess(kUpdated);
}

void DevicesCRUD::remove(Request&, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    const int result = cameras_.removeCamera(cameraId);
    if (result != 0) {
        logError(__FILE__, __LINE__, "remove camera failed", cameraId);
        responder->sendError(kRemoveFailed);
        return;
    }
    responder->sendSuccess(kRemoved);
}

}  // namespace QVLib::HttpServer
