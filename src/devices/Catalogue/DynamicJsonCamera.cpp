#include "devices/Catalogue/DynamicJsonCamera.h"

#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/CapabilityJson.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Network/Parser/Rules.h"
#include "devices/CameraCapabilities.h"
#include "devices/Catalogue/DynamicJsonInitRequestParser.h"

namespace QVLib::Devices {

namespace pt = boost::property_tree;

namespace {

// Every "url" is a path below the camera's base URL.
constexpr const char* kJsonBaseUrl = "{15}://{3}:{9}";
constexpr const char* kRtspScheme = "rtsp://";

pt::ptree parse(const std::string& description) {
    pt::ptree tree;
    parseJsonBounded(description, tree);
    return tree;
}

}  // namespace

DynamicJsonCamera::DynamicJsonCamera(const std::string& description,
                                     const std::vector<const DynamicJsonCamera*>& bases) {
    addIpCameraCapabilities(capabilities_);
    for (const DynamicJsonCamera* base : bases) inheritFrom(*base);
    readDescription(parse(description));
    for (const auto& [id, request] : requests_) BaseHttpApi::addRequest(id, request);
}

std::vector<std::string> DynamicJsonCamera::baseClassNames(const std::string& description) {
    return baseClassNames(parse(description));
}

std::vector<std::string> DynamicJsonCamera::baseClassNames(const pt::ptree& description) {
    std::vector<std::string> names;
    for (const auto& [key, value] : description)
        if (key == "baseClass") names.push_back(value.get_value<std::string>());
    return names;
}

int32_t DynamicJsonCamera::enumOfRequest(const std::string& name) {
    return apiRequestIdFromName(name);
}

int32_t DynamicJsonCamera::modeOfRequest(const pt::ptree& request) {
    const int32_t mode = requestModeFromName(request.get<std::string>("mode", "one"));
    return mode < 0 ? Request::ModeOne : mode;
}

int DynamicJsonCamera::getInitRequestParser(int requestId,
                                            Network::Parser::IInitRequestParserPtr& out) const {
    const auto found = parsers_.find(requestId);
    if (found == parsers_.end()) return -1;
    out = found->second;
    return 0;
}

void DynamicJsonCamera::inheritFrom(const DynamicJsonCamera& base) {
    if (!base.defaultUserName_.empty()) {
        defaultUserName_ = base.defaultUserName_;
        addUserNameCapability(capabilities_, defaultUserName_);
    }
    if (!base.defaultPassword_.empty()) {
        defaultPassword_ = base.defaultPassword_;
        addPasswordCapability(capabilities_, defaultPassword_);
    }
    if (!base.model_.empty()) model_ = base.model_;
    if (base.ptzCapabilities_ != 0) ptzCapabilities_ = base.ptzCapabilities_;
    if (base.presetCount_ != 0) presetCount_ = base.presetCount_;
    bonjourPrefixes_.insert(bonjourPrefixes_.end(), base.bonjourPrefixes_.begin(),
                            base.bonjourPrefixes_.end());
    presets_.insert(presets_.end(), base.presets_.begin(), base.presets_.end());
    requests_.insert(base.requests_.begin(), base.requests_.end());
    parsers_.insert(base.parsers_.begin(), base.parsers_.end());
    resolutions_.insert(base.resolutions_.begin(), base.resolutions_.end());
    capabilities_.addAll(base.capabilities_);
}

void DynamicJsonCamera::readDescription(const pt::ptree& description) {
    if (const auto user = description.get_optional<std::string>("defaultUserName")) {
        defaultUserName_ = *user;
        addUserNameCapability(capabilities_, defaultUserName_);
    }
    if (const auto password = description.get_optional<std::string>("defaultPassword")) {
        defaultPassword_ = *password;
        addPasswordCapability(capabilities_, defaultPassword_);
    }
    typeName_ = description.get<std::string>("name");
    friendlyName_ = description.get<std::string>("friendlyName", "");
    if (const auto model = description.get_optional<std::string>("model")) model_ = *model;
    // A value that is not an integer ("true") counts as absent.
    const auto hidden = description.get_optional<int>("hidden");
    hidden_ = hidden && *hidden != 0;

    if (const auto requests = description.get_child_optional("requests"))
        for (const auto& element : *requests) addRequest(element.second);
    // Read after the requests, so a description's own PortRTSP wins over the
    // one an RTSP request adds.
    if (const auto capabilities = description.get_child_optional("capabilities"))
        for (const auto& element : *capabilities) readCapabilityJson(element.second, capabilities_);
    if (const auto resolutions = description.get_child_optional("resolutions"))
        for (const auto& element : *resolutions) readResolution(element.second);
    if (const auto ptz = description.get_child_optional("ptz")) readPtz(*ptz);
    if (const auto prefixes = description.get_child_optional("bonjourPrefixes"))
        for (const auto& element : *prefixes)
            bonjourPrefixes_.push_back(element.second.get_value<std::string>());
}

void DynamicJsonCamera::addRequest(const pt::ptree& request) {
    const int32_t id = enumOfRequest(request.get<std::string>("name"));
    if (id < 0) throw UnknownDescriptionItem("unknown request name");

    std::string url;
    if (const auto absolute = request.get_optional<std::string>("absurl")) {
        url = *absolute;
        if (url.rfind(kRtspScheme, 0) == 0) {
            addRtspDriverCapability(capabilities_);
            Capability port;
            port.type = Capability::Int;
            port.intDefault = 554;
            capabilities_.setCapability(ParamName::PortRTSP, port);
        }
    } else {
        url = kJsonBaseUrl + request.get<std::string>("url");
    }
    const std::string body = request.get<std::string>("body", "");

    Request built(std::move(url), body, nullptr, 0, modeOfRequest(request), Request::MethodByBody, 0);
    if (const auto headers = request.get_child_optional("headers"))
        for (const auto& element : *headers)
            built.headers.emplace_back(element.second.get<std::string>("name"),
                                       element.second.get<std::string>("value"));
    requests_[id] = std::move(built);

    if (const auto response = request.get_child_optional("response"))
        parsers_[id] = DynamicJsonInitRequestParser::fromJson(*response);
}

void DynamicJsonCamera::readResolution(const pt::ptree& resolution) {
    const int32_t width = resolution.get<int32_t>("w");
    const int32_t height = resolution.get<int32_t>("h");
    const auto command = resolution.get_optional<std::string>("cmd");
    resolutions_.insert(command ? Resolution(width, height, *command) : Resolution(width, height));
}

void DynamicJsonCamera::readPtz(const pt::ptree& ptz) {
    if (const auto caps = ptz.get_optional<std::string>("caps"))
        ptzCapabilities_ = Network::Parser::SetPtzRule::parseCapabilities(*caps);
    if (const auto presets = ptz.get_child_optional("presetsEnum")) {
        for (const auto& element : *presets) {
            const std::string id = element.second.get<std::string>("id");
            presets_.emplace_back(id, element.second.get<std::string>("name", id));
        }
    } else if (const auto count = ptz.get_child_optional("presets")) {
        const int value = count->get_value<int>();  // throws when not an integer
        // Every preset becomes a child of each camera of the type.
        if (value < 0 || value > kMaxPtzPresets) throw std::invalid_argument("preset count out of range");
        presetCount_ = value;
    }
}

}  // namespace QVLib::Devices
