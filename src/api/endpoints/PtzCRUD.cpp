#include "api/endpoints/PtzCRUD.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Redact.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecorderPTZ.h"

namespace QVLib::HttpServer::CRUD {

namespace {

// The command names in code order: the eight directions row by row, zoom in
// and out, zoom stop and stop as continuous moves, then the directions and
// the zooms again as relative moves.
constexpr std::array<std::string_view, 22> kCommandNames = {
    "continuousUpLeft",   "continuousUp",    "continuousUpRight",   "continuousLeft",   "continuousRight",
    "continuousDownLeft", "continuousDown",  "continuousDownRight", "continuousZoomIn", "continuousZoomOut",
    "continuousZoomStop", "continuousStop",  "relativeUpLeft",      "relativeUp",       "relativeUpRight",
    "relativeLeft",       "relativeRight",   "relativeDownLeft",    "relativeDown",     "relativeDownRight",
    "relativeZoomIn",     "relativeZoomOut",
};

}  // namespace

std::optional<int> PTZCRUD::commandCode(std::string_view name) {
    for (std::size_t i = 0; i < kCommandNames.size(); ++i)
        if (kCommandNames[i] == name) return static_cast<int>(i) + 1;
    return std::nullopt;
}

void PTZCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    wholeNumberId(id);
    logInputError(__FILE__, __LINE__, "PTZ command by GET refused", Util::redact(request.url));
    responder->sendError(kUsePost);
}

void PTZCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    const auto cmd = request.query.find("cmd");
    if (cmd == request.query.end()) {
        responder->sendError(kMissingCmd);
        return;
    }
    const std::optional<int> code = commandCode(cmd->second);
    if (!code) {
        logInputError(__FILE__, __LINE__, "unexpected PTZ command name", cmd->second);
        responder->sendError(kMisspelledCmd);
        return;
    }
    // A camera the user may not see answers as one that does not exist.
    if (!canAccessCamera(cameraId, request) || ptz_->ptzMove(cameraId, *code) != 0) {
        responder->sendError(kFailed);
        return;
    }
    responder->sendSuccess(kQueued);
}

void PTZPresets::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    if (request.query.count("goto") != 0) {
        logInputError(__FILE__, __LINE__, "preset move by GET refused", Util::redact(request.url));
        responder->sendError(kUsePost);
        return;
    }
    AutoContainer camera =
        canAccessCamera(cameraId, request) ? ptz_->getPtzCamera(cameraId) : AutoContainer();
    if (!camera) {
        responder->sendError(kNotAvailable);
        return;
    }
    static const std::vector<ParamName> kPresetParams = {ParamName::Name, ParamName::Id};
    std::string text = "[";
    bool first = true;
    for (const Container* preset : camera->getChildren()) {
        if (!first) text += ",";
        first = false;
        text += ContainerJson::toJson(preset, false, kPresetParams, {});
    }
    text += "]";
    responder->sendJson(text);
}

void PTZPresets::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    const auto value = request.query.find("goto");
    if (value == request.query.end()) {
        responder->sendError(kMissingGoto);
        return;
    }
    // A preset id is a whole number and nothing else.
    const std::optional<int> presetId = parseWholeNumber(value->second);
    if (!presetId) throw std::runtime_error("preset id is not a whole number");
    if (!canAccessCamera(cameraId, request) || ptz_->gotoPreset(cameraId, *presetId) != 0) {
        responder->sendError(kFailed);
        return;
    }
    responder->sendSuccess(kQueued);
}

}  // namespace QVLib::HttpServer::CRUD
