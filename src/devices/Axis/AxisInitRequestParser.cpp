#include "devices/Axis/AxisInitRequestParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/TextForms.h"
#include "QVLib/Util/StringUtils.h"
#include "devices/Axis/AxisIpCameras.h"

namespace QVLib::Devices {

namespace {

constexpr const char* kNoJpeg = "Could not get JPEG image from the camera";
constexpr const char* kUnexpectedInputs = "Unexpected number of inputs";
// How much of a refused value goes into the log line.
constexpr std::size_t kMaxLoggedValue = 32;
// A JPEG picture is no shorter than this.
constexpr std::size_t kMinJpegReply = 100;
// PtzCapabilities for "Continuous8|ContinuousZoom|Presets".
constexpr int32_t kAxisPtzBits =
    PtzContinuousPanTilt | PtzContinuousDiagonals | PtzContinuousZoom | PtzPresets;

enum AxisAudioCodec { AudioG711 = 0, AudioG726At32k = 1, AudioG726At24k = 2 };

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Resolution names that the older firmware lists instead of sizes.
bool namedResolution(const std::string& name, int& width, int& height) {
    static const struct {
        const char* name;
        int width;
        int height;
    } kNames[] = {
        {"D1", 720, 480}, {"4CIF", 704, 480}, {"CIF", 352, 240}, {"QCIF", 176, 120}, {"16CIF", 1408, 1152},
    };
    for (const auto& n : kNames) {
        if (name == n.name) {
            width = n.width;
            height = n.height;
            return true;
        }
    }
    return false;
}

// The value of "root.Properties.Image.Resolution": sizes ("640x480") and
// names, separated by ",". True when it yielded nothing.
bool readResolutionList(const std::string& value, Container* camera) {
    camera->clearResolutions();
    bool added = false;
    bool sizeSeen = false;
    int count = 0;
    for (const std::string& item : split(value, ",")) {
        if (count == AxisInitRequestParser::kMaxResolutions) {
            logError(__FILE__, __LINE__, "resolutions beyond the limit refused",
                     camera->getParam(ParamName::Address, true));
            break;
        }
        const std::size_t x = item.find('x');
        if (x != std::string::npos) {
            const int width = toInt(item.substr(0, x));
            const int height = toInt(item.substr(x + 1));
            if (width <= 0 || height <= 0) continue;
            camera->addResolution(width, height);
            added = true;
            ++count;
            if (!sizeSeen && !camera->hasParam(ParamName::Width, false)) {
                camera->setParamInt(ParamName::Width, width);
                camera->setParamInt(ParamName::Height, height);
            }
            sizeSeen = true;
            continue;
        }
        int width = 0;
        int height = 0;
        if (namedResolution(item, width, height)) {
            camera->insertResolution(Resolution(width, height, item));
            added = true;
            ++count;
        }
    }
    return !added;
}

// "root.PTZ.PresetPos.P<n>.Label=<name>" (older firmware) and
// "root.PTZ.Preset.P0.Position.P<n>.Name=<name>": one child per preset, in
// line order, with Id n and the name.
void readPtzAndPresets(const std::vector<std::string>& lines, Container* camera) {
    camera->setParamInt(ParamName::PtzCapabilities, kAxisPtzBits);
    camera->removeAllChildren();
    static const struct {
        std::string_view prefix;
        std::string_view suffix;
    } kForms[] = {
        {"root.PTZ.PresetPos.P", ".Label"},
        {"root.PTZ.Preset.P0.Position.P", ".Name"},
    };
    for (const std::string& line : lines) {
        std::string key, value;
        if (splitPair(line, "=", key, value) != 0) continue;
        for (const auto& form : kForms) {
            if (!startsWith(key, form.prefix)) continue;
            const std::string rest = key.substr(form.prefix.size());
            // Other keys of a preset (its position data) carry no name.
            const std::size_t end = rest.find(form.suffix);
            if (end == std::string::npos) break;
            const int number = toInt(rest.substr(0, end));
            if (number == 0) break;
            if (camera->getChildCount() >= kMaxPtzPresets) {
                logError(__FILE__, __LINE__, "presets beyond the limit refused",
                         camera->getParam(ParamName::Address, true));
                return;
            }
            // A name is shown and stored as it is: none with a control character.
            if (hasControlCharacter(value)) break;
            Container* preset = camera->createChild();
            preset->setParamInt(ParamName::Id, number);
            preset->setParam(ParamName::Name, value);
            break;
        }
    }
}

// Adds a Bool capability with default 0 to a copy of the camera's own list,
// installs the copy and sets the parameter to 0 when nobody up the chain has it.
void offerBool(Container* camera, ParamName id) {
    CapabilityList own = camera->getCapabilities();
    Capability c;
    c.type = Capability::Bool;
    c.intDefault = 0;
    own.setCapability(id, c);
    camera->setCapabilities(own);
    if (!camera->hasParam(id, true)) camera->setParamInt(id, 0);
}

int parseJpeg(const std::string& reply, std::string& error) {
    if (reply.size() < kMinJpegReply) {
        error = kNoJpeg;
        return -1;
    }
    static const uint8_t kSoi[] = {0xFF, 0xD8, 0xFF};
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    if (findBytes(data, static_cast<int>(std::min<std::size_t>(reply.size(), INT32_MAX)), kSoi, 3) ==
        nullptr) {
        error = kNoJpeg;
        return -2;
    }
    return 0;
}

int parseList(const std::string& reply, Container* camera, std::string& error) {
    // VAPIX 1 answers its init request with a picture, on one input or four.
    IHttpApi* const api = camera->getApi();
    if (api == AxisVapix1IpCamera::getInstance() || api == AxisVapix1IpCamera4Channels::getInstance())
        return parseJpeg(reply, error);

    if (reply.empty()) {
        error = kUnexpectedInputs;
        return -1;
    }
    const std::vector<std::string> lines = split(reply, "\n");

    int inputs = -1;
    bool resolutionLine = false;
    bool resolutionsEmpty = false;
    bool motion = false;
    bool audioEnabled = false;
    bool ptzFound = false;
    std::string bitRate;
    std::string encoding;
    bool encodingGiven = false;
    for (const std::string& line : lines) {
        std::string key, value;
        if (splitPair(line, "=", key, value) != 0) continue;
        if (key == "root.ImageSource.NbrOfSources") {
            inputs = toInt(value);
            if (inputs > AxisInitRequestParser::kMaxInputs) {
                logError(
                    __FILE__, __LINE__, "input count beyond the limit refused",
                    camera->getParam(ParamName::Address, true) + ": " + value.substr(0, kMaxLoggedValue));
                error = kUnexpectedInputs;
                return AxisInitRequestParser::kRefusedInputCount;
            }
            if (inputs != 0) camera->setParamInt(ParamName::CapsNumberOfInputs, inputs);
        } else if (key == "root.Properties.Image.Resolution") {
            resolutionLine = true;
            resolutionsEmpty = readResolutionList(value, camera);
        } else if (key == "root.Brand.ProdShortName") {
            if (!hasControlCharacter(value)) camera->setParam(ParamName::ModelName, value);
        } else if (startsWith(key, "root.Motion.M0.")) {
            motion = true;
        } else if (startsWith(key, "root.Audio.A0.Enabled")) {
            audioEnabled = value == "1" || value == "yes" || value == "true";
        } else if (startsWith(key, "root.AudioSource.A0.BitRate")) {
            bitRate = value;
        } else if (startsWith(key, "root.AudioSource.A0.AudioEncoding")) {
            encoding = value;
            encodingGiven = true;
        } else if (!ptzFound) {
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (startsWith(lower, "root.ptz.")) {
                ptzFound = true;
                readPtzAndPresets(lines, camera);
            }
        }
    }

    if (inputs < 0) {
        error = kUnexpectedInputs;
        return -1;
    }
    if (resolutionLine && resolutionsEmpty) {
        camera->clearResolutions();
        camera->addResolution(320, 240);
    }
    if (inputs > 1) {
        IHttpApi* const current = camera->getApi();
        IHttpApi* fourInputs = nullptr;
        if (current == AxisVapix3IpCamera::getInstance() ||
            current == AxisVapix3IpCamera4Channels::getInstance()) {
            fourInputs = AxisVapix3IpCamera4Channels::getInstance();
        } else if (current == AxisVapix2IpCamera::getInstance() ||
                   current == AxisVapix2IpCamera4Channels::getInstance()) {
            fourInputs = AxisVapix2IpCamera4Channels::getInstance();
        } else {
            logError(__FILE__, __LINE__, camera->getParam(ParamName::Address, true),
                     current ? current->getTypeName() : std::string());
            return -1;
        }
        camera->setApi(fourInputs);
        CapabilityList own = camera->getCapabilities();
        addAxisInputChannelCapability(own, inputs);
        camera->setCapabilities(own);
    }
    if (motion) offerBool(camera, ParamName::NeedMonitorCameraMD);

    int codec = -1;
    if (audioEnabled && encodingGiven) {
        if (encoding == "g711")
            codec = AudioG711;
        else if (encoding == "g726" && bitRate == "32000")
            codec = AudioG726At32k;
        else if (encoding == "g726" && bitRate == "24000")
            codec = AudioG726At24k;
    }
    if (codec >= 0) {
        offerBool(camera, ParamName::NeedAudio);
        camera->setParamInt(ParamName::AudioCodec, codec);
    } else {
        camera->setParamInt(ParamName::NeedAudio, 0);
    }

    if (IHttpApi* driver = camera->getApi()) camera->applyCapabilityDefaults(*driver->getCapabilities());
    return 0;
}

}  // namespace

int AxisInitRequestParser::parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
                                 std::string& error) {
    if (camera == nullptr) return -1;
    const std::string reply = begin && end > begin ? std::string(reinterpret_cast<const char*>(begin),
                                                                 reinterpret_cast<const char*>(end))
                                                   : std::string();
    const int result = parseList(reply, camera, error);
    if (requestId != arInit0 || result != -1) {
        if (result != 0) return result;
        camera->setParamInt(ParamName::IsCamera, 1);
        return Network::Parser::InitComplete;
    }
    // Not a parameter list: the camera speaks an older generation.
    IHttpApi* const api = camera->getApi();
    if (api == AxisVapix3IpCamera::getInstance()) {
        camera->setApi(AxisVapix2IpCamera::getInstance());
        error.clear();
        return Network::Parser::InitRestart;
    }
    if (api == AxisVapix2IpCamera::getInstance()) {
        camera->setApi(AxisVapix1IpCamera::getInstance());
        error.clear();
        return Network::Parser::InitRestart;
    }
    return -1;
}

}  // namespace QVLib::Devices
