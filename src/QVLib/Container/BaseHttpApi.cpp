#include "QVLib/Container/BaseHttpApi.h"

#include <cstring>

namespace QVLib {

const char* const BaseHttpApi::kBaseUrlTemplate = "{15}://{3}:{9}/";

std::string BaseHttpApi::getModelName() const {
    return getFriendlyName();
}

std::string BaseHttpApi::getInfo(int key) const {
    auto it = info_.find(key);
    return it == info_.end() ? std::string() : it->second;
}

int BaseHttpApi::getMaxOpenStreams() const {
    return -1;
}

bool BaseHttpApi::getRequest(int id, Request& out) const {
    auto it = requests_.find(id);
    if (it != requests_.end()) {
        out = it->second;
        return true;
    }
    if (id == arBaseUrl) {
        // The probe that learns a camera's base URL from a redirect: a plain
        // GET of the root, which every HTTP device answers somehow.
        out = Request();
        out.url = kBaseUrlTemplate;
        return true;
    }
    return false;
}

bool BaseHttpApi::hasRequest(int id) const {
    Request scratch;
    return getRequest(id, scratch);
}

bool BaseHttpApi::getDeviceRequest(int id, const Container* /*device*/, Request& out) const {
    return getRequest(id, out);
}

const ResolutionSet* BaseHttpApi::getResolutions() const {
    return nullptr;
}

bool BaseHttpApi::needsSession() const {
    return false;
}

int BaseHttpApi::getDefaultPort() const {
    return 80;
}

std::string BaseHttpApi::getDefaultUserName() const {
    return {};
}

std::string BaseHttpApi::getDefaultPassword() const {
    return {};
}

bool BaseHttpApi::hasRecordedVideo() const {
    return false;
}

bool BaseHttpApi::hasQualityLevels() const {
    return false;
}

std::string BaseHttpApi::getQualityValue(int) const {
    return {};
}

const CapabilityList* BaseHttpApi::getCapabilities() const {
    // Function-local static: built once, safely, whichever thread asks first.
    static const CapabilityList list = [] {
        CapabilityList l;
        Capability text;
        text.type = Capability::String;
        l.setCapability(ParamName::Name, text);
        l.setCapability(ParamName::Address, text);
        Capability port;
        port.type = Capability::Int;
        port.intDefault = 80;
        l.setCapability(ParamName::Port, port);
        Capability protocol;
        protocol.type = Capability::StringEnum;
        protocol.addValue("http", "http");
        protocol.addValue("https", "https");
        protocol.stringDefault = "http";
        l.setCapability(ParamName::Protocol, protocol);
        return l;
    }();
    return &list;
}

int32_t BaseHttpApi::getPtzCapabilities() const {
    return 0;
}

int BaseHttpApi::getPresetCount() const {
    return 0;
}

std::vector<PtzPreset> BaseHttpApi::getPresets() const {
    return {};
}

std::vector<std::string> BaseHttpApi::getBonjourPrefixes() const {
    return {};
}

int BaseHttpApi::getInitRequestParser(int, Network::Parser::IInitRequestParserPtr&) const {
    return -1;
}

Network::Parser::IInitVideoParserPtr BaseHttpApi::getInitVideoParser() const {
    return {};
}

// --- Names of request ids and modes in the JSON camera descriptions ------------------

namespace {

struct NamedId {
    const char* name;
    int32_t id;
};

constexpr NamedId kRequestNames[] = {
    {"getJpeg", arGetJpeg},
    {"getAudio", arGetAudio},
    {"getLiveId", arGetLiveId},
    {"RTSP", arRtsp},
    {"ptzUp", arPtzUp},
    {"ptzDown", arPtzDown},
    {"ptzLeft", arPtzLeft},
    {"ptzRight", arPtzRight},
    {"ptzUpLeft", arPtzUpLeft},
    {"ptzUpRight", arPtzUpRight},
    {"ptzDownLeft", arPtzDownLeft},
    {"ptzDownRight", arPtzDownRight},
    {"ptzZoomIn", arPtzZoomIn},
    {"ptzZoomOut", arPtzZoomOut},
    {"ptzStop", arPtzStop},
    {"ptzZoomStop", arPtzZoomStop},
    {"ptzGotoPreset", arPtzGotoPreset},
};

constexpr NamedId kModeNames[] = {
    {"stream", Request::ModeStream},
    {"one", Request::ModeOne},
    {"rtp", Request::ModeRtp},
    {"tcp", Request::ModeTcp},
};

// "init0".."init9" -> 0..9 and "oinit0".."oinit9" -> 20..29.
int32_t initIdFromName(const std::string& name) {
    auto numbered = [&](const char* prefix, int32_t base) -> int32_t {
        const std::size_t n = std::strlen(prefix);
        if (name.size() != n + 1 || name.compare(0, n, prefix) != 0) return -1;
        const char digit = name[n];
        return digit >= '0' && digit <= '9' ? base + (digit - '0') : -1;
    };
    const int32_t first = numbered("init", arInit0);
    return first >= 0 ? first : numbered("oinit", arOInit0);
}

}  // namespace

int32_t apiRequestIdFromName(const std::string& name) {
    for (const NamedId& entry : kRequestNames) {
        if (name == entry.name) return entry.id;
    }
    return initIdFromName(name);
}

int32_t requestModeFromName(const std::string& name) {
    for (const NamedId& entry : kModeNames) {
        if (name == entry.name) return entry.id;
    }
    return -1;
}

}  // namespace QVLib
