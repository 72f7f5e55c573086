#include "devices/Panasonic/PanasonicInitRequestParser.h"

#include <string_view>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"
#include "devices/Panasonic/PanasonicIpCameras.h"

namespace QVLib::Devices {

namespace {

// Models of the old-model driver, in the order they are compared.
constexpr std::string_view kOldModels[] = {
    "WV-NP1000", "WV-NP244", "WV-NS202", "WV-NF284", "WV-NW484", "WV-NS202A", "WV-NS954",  "WV-NW964",
    "WV-NF302",  "WV-NP304", "WJ-NT304", "WJ-NT314", "WV-NP502", "WV-NW502",  "WJ-GXE500", "DG-GXE500",
    "WV-SP306",  "WV-SP305", "WV-SP302", "WV-SF336", "WV-SF335", "WV-SF332",  "DG-SP305",  "DG-SP304V",
    "DG-SF335",  "DG-SF334", "WV-SC385", "WV-SP105", "WV-SP102", "DG-SC385",  "DG-SP102",
};

// Old models that pan, tilt and zoom.
constexpr std::string_view kOldPtzModels[] = {
    "WV-NS202A", "WV-NS954", "WV-NW964", "WJ-NT314", "WJ-GXE500", "WV-SC385", "DG-GXE500", "DG-SC385",
};

constexpr int32_t kPtzFourWays = PtzContinuousPanTilt | PtzPresets;                          // 65
constexpr int32_t kPtzFourWaysZoom = PtzContinuousPanTilt | PtzContinuousZoom | PtzPresets;  // 69
constexpr int32_t kPtzEightWaysZoom =
    PtzContinuousPanTilt | PtzContinuousDiagonals | PtzContinuousZoom | PtzPresets;  // 71

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
bool startsWithAny(std::string_view text, const std::string_view (&prefixes)[N]) {
    for (std::string_view p : prefixes)
        if (startsWith(text, p)) return true;
    return false;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The body of a whole reply: from the blank line that ends its header to
// its end. False when there is no blank line.
bool replyBody(const uint8_t* begin, const uint8_t* end, std::string_view& body) {
    if (!begin || !end || end <= begin) return false;
    const char* first = reinterpret_cast<const char*>(begin);
    const char* last = reinterpret_cast<const char*>(end);
    const char* blank = findHeaderEnd(first, last);
    if (!blank) return false;
    body = std::string_view(blank, static_cast<std::size_t>(last - blank));
    return true;
}

// Calls `visit` with each piece of `text` between separators (`separator`
// says which bytes separate); empty pieces are skipped, as they match nothing.
template <typename IsSeparator, typename Visit>
void forEachPiece(std::string_view text, IsSeparator separator, Visit visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !separator(text[i])) continue;
        if (i > start) visit(text.substr(start, i - start));
        start = i + 1;
    }
}

// A value a reply gives: not empty, within `limit`, no control character.
bool acceptable(std::string_view value, std::size_t limit) {
    return !value.empty() && value.size() <= limit && !hasControlCharacter(value);
}

// PtzCapabilities and presets 1 to 9 (Id and Name both the number), in
// place of any presets the camera holds.
void setPtz(Container* camera, int32_t bits) {
    camera->setParamInt(ParamName::PtzCapabilities, bits);
    camera->removeAllChildren();
    for (int i = 1; i <= PanasonicInitRequestParser::kPresetCount; ++i) {
        Container* preset = camera->createChild();
        preset->setParam(ParamName::Name, std::to_string(i));
        preset->setParam(ParamName::Id, std::to_string(i));
    }
}

}  // namespace

void PanasonicInitRequestParser::applyFunctionCode(const std::string& code, const std::string& model,
                                                   Container* camera) {
    const std::string_view c(code);
    const auto codeIs = [&](std::string_view a, std::string_view b = {}) {
        return c.size() >= 2 && (startsWith(c, a) || (!b.empty() && startsWith(c, b)));
    };
    int32_t bits = 0;
    if (startsWith(model, "BB-HCM7") || startsWith(model, "BL-C2") || startsWith(model, "BB-HCM5") ||
        startsWith(model, "BL-C1")) {
        if (codeIs("19", "1b"))
            bits = kPtzFourWays;
        else if (codeIs("1f", "1d"))
            bits = kPtzFourWaysZoom;
    } else if (startsWith(model, "BB-HCM3") || startsWith(model, "BL-C")) {
        if (codeIs("01"))
            bits = kPtzFourWays;
        else if (codeIs("07"))
            bits = kPtzFourWaysZoom;
    } else if (model.find("SC385") != std::string::npos || model.find("SW395") != std::string::npos ||
               model.find("SC384") != std::string::npos || model.find("SW355") != std::string::npos ||
               model.find("SW352") != std::string::npos) {
        if (codeIs("1e")) bits = kPtzFourWaysZoom;
    } else if (!codeIs("00")) {
        bits = kPtzFourWaysZoom;
    }
    if (bits != 0) setPtz(camera, bits);
}

int PanasonicInitRequestParser::parse(int requestId, const uint8_t* begin, const uint8_t* end,
                                      Container* camera, std::string& error) {
    std::string_view body;
    if (!replyBody(begin, end, body)) {
        logError(__FILE__, __LINE__, "missing empty line", requestId);
        return -1;
    }
    if (!camera) return -1;

    std::string model;
    if (camera->getApi() == PanasonicNewIpCamera::getInstance()) {
        // "Key:value" lines.
        forEachPiece(
            body, [](char ch) { return ch == '\r' || ch == '\n'; },
            [&](std::string_view line) {
                std::string_view key, value;
                if (splitPair(line, ':', key, value) != 0) return;
                if (key == "ModelName") {
                    if (acceptable(value, kMaxModelName)) model = std::string(value);
                } else if (key == "Function") {
                    applyFunctionCode(std::string(value), model, camera);
                }
            });
    } else {
        // "KEY:value" tokens between white space.
        forEachPiece(body, isSpace, [&](std::string_view token) {
            std::string_view key, value;
            if (splitPair(token, ':', key, value) != 0) return;
            if (key == "NAME" && acceptable(value, kMaxModelName)) model = std::string(value);
        });
    }

    if (model.empty()) {
        error = kUnknownModel;
        return -2;
    }
    if (startsWithAny(model, kOldModels)) {
        camera->setApi(PanasonicOldIpCamera::getInstance());
        if (startsWithAny(model, kOldPtzModels)) setPtz(camera, kPtzEightWaysZoom);
        return 0;
    }
    camera->setParam(ParamName::ModelName, "Panasonic " + model);
    camera->setParamInt(ParamName::IsCamera, 1);
    return 0;
}

int PanasonicInitVideoRequestParser::parse(const uint8_t* begin, const uint8_t* end,
                                           std::vector<std::pair<ParamName, std::string>>& result) {
    std::string_view body;
    if (!replyBody(begin, end, body)) return -1;
    bool found = false;
    bool taken = false;
    forEachPiece(body, isSpace, [&](std::string_view token) {
        if (found) return;
        std::string_view key, value;
        if (splitPair(token, '=', key, value) != 0 || key != "UID") return;
        // The first UID token decides; one that cannot be a session id gives none.
        found = true;
        if (!acceptable(value, kMaxSessionId)) return;
        result.emplace_back(ParamName::Session, std::string(value));
        taken = true;
    });
    return taken ? 0 : -2;
}

}  // namespace QVLib::Devices
