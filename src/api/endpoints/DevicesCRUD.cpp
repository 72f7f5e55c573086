#include "api/endpoints/DevicesCRUD.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <boost/lexical_cast.hpp>
#include <rapidjson/reader.h>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/TextForms.h"
#include "api/endpoints/WholeNumber.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "recorder/Recorder/Interfaces/IRecorderCameras.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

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
        // A name or URL with a line break or an escape sequence would reach
        // request lines, log lines and screens as it is.
        if (hasControlCharacter(text)) return fail(Fault::BadValue);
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

// The parameters of a camera that hold URLs.
constexpr ParamName kUrlParams[] = {ParamName::Address, ParamName::StreamUri};

// Where a URL's authority begins, as parseUrl reads it: after "://" when
// that comes before the first "/", "?" or "#"; npos for a URL without a
// scheme (a path, a host).
std::size_t authorityStart(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd > url.find_first_of("/?#"))
        return std::string_view::npos;
    return schemeEnd + 3;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The URL without its user information (RFC 3986 section 3.2.1): the
// authority up to its last "@", which is what the stream clients take as
// credentials.
std::string withoutUserInfo(const std::string& url) {
    const std::size_t start = authorityStart(url);
    if (start == std::string::npos) return url;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = std::string_view(url).substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return url;
    return url.substr(0, start) + url.substr(start + at + 1);
}

// A copy of `from` and its children as a user without full rights sees it:
// no user information in its URLs.
void copyWithoutUserInfo(const Container& from, Container& to) {
    to.clearParams();
    to.copyParams(&from);
    for (const ParamName id : kUrlParams)
        if (to.hasParam(id, false)) to.setParam(id, withoutUserInfo(to.getParam(id, false)));
    for (const Container* child : from.getChildren()) copyWithoutUserInfo(*child, *to.createChild());
}

// Whether the driver reads its pictures from a file named by the StreamUri.
bool readsFiles(const IHttpApi* driver) {
    QVLib::Request request;
    return driver && driver->getRequest(arGetJpeg, request) && request.mode == QVLib::Request::ModeFile;
}

// The stream clients speak these; a loader given any other scheme would
// fetch the URL as plain HTTP.
constexpr std::string_view kStreamSchemes[] = {"http", "https", "rtsp"};
// The schemes of the templates' "{15}://" (Protocol).
constexpr std::string_view kProtocols[] = {"http", "https"};

bool isOneOf(std::string_view value, std::span<const std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// The key of the first URL setting of `camera` that its driver cannot take,
// or empty. A file-reading driver takes a path, whose folder is checked when
// the file is opened (it opens the StreamUri as a path, so a "file:" URL
// would only fail there); every other driver a URL of a scheme its clients
// speak, or no scheme (plain HTTP).
std::string refusedUrlSetting(const Container& camera, const IHttpApi* driver) {
    if (camera.hasParam(ParamName::StreamUri, false)) {
        const std::string uri = camera.getParam(ParamName::StreamUri, false);
        const std::size_t start = authorityStart(uri);
        const std::string scheme =
            start == std::string::npos ? std::string() : lowerCase(uri.substr(0, start - 3));
        const bool accepted = scheme.empty() || (!readsFiles(driver) && isOneOf(scheme, kStreamSchemes));
        if (!accepted) return getParamKey(ParamName::StreamUri);
    }
    if (camera.hasParam(ParamName::Protocol, false) &&
        !isOneOf(lowerCase(camera.getParam(ParamName::Protocol, false)), kProtocols))
        return getParamKey(ParamName::Protocol);
    return {};
}

}  // namespace

DevicesCRUD::DevicesCRUD(Recorder::CRUD::IRecorderCameras& cameras, const DriverRegistry& drivers)
    : cameras_(cameras), drivers_(drivers) {}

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
    // One list with the recorder API driver, which reads such lists back.
    return VelmoraNvrApi::listedCameraParams();
}

std::string DevicesCRUD::cameraJson(const Container* camera, UserInfo userInfo) {
    std::map<std::string, std::string> extra;
    if (const IHttpApi* api = camera->getApi()) extra[kFriendlyNameMember] = api->getFriendlyName();
    if (userInfo == UserInfo::Shown) return ContainerJson::toJson(camera, true, listedParams(), extra);
    AutoContainer shown = Container::create();
    copyWithoutUserInfo(*camera, *shown);
    return ContainerJson::toJson(shown.get(), true, listedParams(), extra);
}

DevicesCRUD::UserInfo DevicesCRUD::userInfoFor(const Request& request) {
    return request.role == 0 ? UserInfo::Shown : UserInfo::Hidden;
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
                    logInputError(__FILE__, __LINE__, std::string(operation) + ": invalid value",
                                  check.key());
                    responder.sendError(kInvalidValue + check.key());
                    return {};
                case BodyCheck::Fault::TooLong:
                    logInputError(__FILE__, __LINE__, std::string(operation) + ": value too long",
                                  check.key());
                    responder.sendError(kValueTooLong + check.key());
                    return {};
                case BodyCheck::Fault::NotAnObject:
                case BodyCheck::Fault::None:
                    break;
            }
            logInputError(__FILE__, __LINE__, std::string(operation) + ": body is not a JSON object",
                          std::to_string(request.body.size()));
            responder.sendError(kParseFailed);
            return {};
        }
    }
    AutoContainer body = ContainerJson::fromJson(request.body, acceptedParams(), false);
    if (!body) {
        logInputError(__FILE__, __LINE__, std::string(operation) + ": body is not JSON",
                      std::to_string(request.body.size()));
        responder.sendError(kParseFailed);
    }
    return body;
}

bool DevicesCRUD::Source::matches(const Container& container) const {
    const std::vector<Container*>& now = container.getChildren();
    if (params != container.getParamMap().params || children.size() != now.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i)
        if (!children[i].matches(*now[i])) return false;
    return true;
}

void DevicesCRUD::Source::copyFrom(const Container& container) {
    params = container.getParamMap().params;
    const std::vector<Container*>& now = container.getChildren();
    children.resize(now.size());
    for (std::size_t i = 0; i < now.size(); ++i) children[i].copyFrom(*now[i]);
}

DevicesCRUD::CachedCamera& DevicesCRUD::cached(std::size_t index, const Container& camera) {
    CachedCamera& entry = cache_[index];
    std::optional<std::string> friendlyName;
    if (const IHttpApi* api = camera.getApi()) friendlyName = api->getFriendlyName();
    if (entry.friendlyName != friendlyName || !entry.source.matches(camera)) {
        entry.source.copyFrom(camera);
        entry.friendlyName = std::move(friendlyName);
        entry.shown.reset();
        entry.hidden.reset();
    }
    return entry;
}

void DevicesCRUD::list(Request& request, ResponderPtr responder) {
    std::string text = "[";
    if (const Container* cameras = cameras_.getCameras()) {
        const std::vector<Container*>& children = cameras->getChildren();
        cache_.resize(children.size());
        const UserInfo userInfo = userInfoFor(request);
        bool first = true;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const Container* camera = children[i];
            if (camera->getParamInt(ParamName::IsCamera, false) == 0) continue;
            if (!canAccessCamera(camera->getParamInt(ParamName::Id, false), request)) continue;
            CachedCamera& entry = cached(i, *camera);
            std::optional<std::string>& json = userInfo == UserInfo::Shown ? entry.shown : entry.hidden;
            if (!json) json = cameraJson(camera, userInfo);
            if (!first) text += ",";
            first = false;
            text += *json;
        }
    } else {
        cache_.clear();
    }
    text += "]";
    responder->sendJson(text);
}

void DevicesCRUD::create(Request& request, ResponderPtr responder) {
    AutoContainer camera = readBody(request, *responder, "add camera");
    if (!camera) return;
    if (const std::string refused =
            refusedUrlSetting(*camera, drivers_.findApi(camera->getParam(ParamName::DeviceType, false)));
        !refused.empty()) {
        logInputError(__FILE__, __LINE__, "add camera: scheme not taken", refused);
        responder->sendError(kInvalidValue + refused);
        return;
    }
    std::vector<std::pair<std::string, std::string>> details;
    const int result = cameras_.addCamera(camera.get(), details);
    if (result != 0) {
        logError(__FILE__, __LINE__, "add camera failed", result);
        const std::string text = failureText(Change::Add, result);
        if (text.empty())
            responder->sendResult({});
        else
            responder->sendError(text);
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
    responder->sendJson(cameraJson(camera, userInfoFor(request)));
}

void DevicesCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    AutoContainer changes = readBody(request, *responder, "update camera");
    if (!changes) return;
    changes->setParamInt(ParamName::Id, cameraId);
    // A camera keeps its driver: the type never changes through the API.
    changes->removeParam(ParamName::DeviceType);
    const Container* cameras = cameras_.getCameras();
    const Container* stored = cameras ? cameras->findChild(ParamName::Id, cameraId) : nullptr;
    if (const std::string refused = refusedUrlSetting(*changes, stored ? stored->getApi() : nullptr);
        !refused.empty()) {
        logInputError(__FILE__, __LINE__, "update camera: scheme not taken", refused);
        responder->sendError(kInvalidValue + refused);
        return;
    }
    // A URL sent back as it is shown without user information leaves the
    // stored credentials as they are.
    for (const ParamName id : kUrlParams) {
        if (!stored || !changes->hasParam(id, false) || !stored->hasParam(id, false)) continue;
        const std::string current = stored->getParam(id, false);
        if (current != changes->getParam(id, false) &&
            withoutUserInfo(current) == changes->getParam(id, false))
            changes->removeParam(id);
    }
    const int result = cameras_.updateCamera(changes.get());
    if (result != 0) {
        logError(__FILE__, __LINE__, "update camera failed", cameraId);
        responder->sendError(failureText(Change::Update, result));
        return;
    }
    responder->sendSuccess(kUpdated);
}

void DevicesCRUD::remove(Request&, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    const int result = cameras_.removeCamera(cameraId);
    if (result != 0) {
        logError(__FILE__, __LINE__, "remove camera failed", cameraId);
        responder->sendError(failureText(Change::Remove, result));
        return;
    }
    responder->sendSuccess(kRemoved);
}

std::string DevicesCRUD::failureText(Change change, int result) {
    if (result == ::QVLib::Recorder::CRUD::kNotSaved) return kNotSaved;
    switch (change) {
        case Change::Add:
            return {};
        case Change::Update:
            return kUpdateFailed;
        case Change::Remove:
            return kRemoveFailed;
    }
    return kUpdateFailed;
}

}  // namespace QVLib::HttpServer
