#include "api/endpoints/StorageCRUD.h"

#include <cstdint>
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "api/HttpRecorderApi.h"
#include "api/endpoints/BodyRules.h"
#include "recorder/Recorder/Interfaces/IRecSpaceUsed.h"
#include "recorder/Recorder/Interfaces/IStorage.h"

namespace QVLib::HttpServer::CRUD {

// IsRecording is shown where it is set (the locations recording uses): the
// viewer sums the space of those and ticks their boxes from it.
const std::vector<ParamName> Storage::kShownParams = {ParamName::Id,        ParamName::Name,
                                                      ParamName::Address,   ParamName::Capacity,
                                                      ParamName::Available, ParamName::IsRecording};
const std::vector<ParamName> Storage::kTakenParams = {ParamName::IsRecording};

namespace {

void replaceBackslashes(Container* location, ParamName id) {
    if (!location->hasParam(id, false)) return;
    std::string text = location->getParam(id, false);
    for (char& c : text)
        if (c == '\\') c = '_';
    location->setParam(id, text);
}

// The body (checked to be a JSON object) has a member of that name.
bool hasMember(const std::string& body, const char* key) {
    try {
        boost::property_tree::ptree tree;
        parseJsonBounded(body, tree);
        return tree.find(key) != tree.not_found();
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
}

}  // namespace

Storage::Storage(Recorder::CRUD::IStorage* storage) : storage_(storage) {}

void Storage::list(Request&, ResponderPtr responder) {
    // The disks are measured off the service thread: the answer may come
    // after this returns.
    storage_->listStorages([responder = std::move(responder)](AutoContainer locations) {
        // A list made for this call: changing it changes nothing stored.
        if (locations) {
            for (Container* location : locations->getChildren()) {
                replaceBackslashes(location, ParamName::Name);
                replaceBackslashes(location, ParamName::Address);
            }
        }
        responder->sendJson(ContainerJson::toJsonArray(locations.get(), false, kShownParams, {}));
    });
}

void Storage::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int pathId = boost::lexical_cast<int>(id);
    if (const auto refusal = BodyRules::checkBody(request.body, {{"IsRecording", BodyRules::Kind::Flag}})) {
        logInputError(__FILE__, __LINE__, "storage: request refused", *refusal);
        responder->sendError(*refusal);
        return;
    }
    AutoContainer body = ContainerJson::fromJson(request.body, kTakenParams, false);
    if (!body) {
        logInputError(__FILE__, __LINE__, "storage: request refused", kNotJson);
        responder->sendError(kNotJson);
        return;
    }
    // A body that does not say which way is refused: taking it for "off"
    // would stop recording on a location nobody asked to stop.
    if (!hasMember(request.body, "IsRecording")) {
        const std::string refusal = std::string(HttpRecorderApi::kMissingArgument) + "IsRecording";
        logInputError(__FILE__, __LINE__, "storage: request refused", refusal);
        responder->sendError(refusal);
        return;
    }
    const bool enabled = body->getParamInt(ParamName::IsRecording, false) != 0;
    const std::error_code error = storage_->setStorageEnabled(pathId, enabled);
    if (error) {
        responder->sendError(failureText(error));
        return;
    }
    responder->sendSuccess(kUpdated);
}

std::string Storage::failureText(const std::error_code& error) {
    if (error == std::errc::operation_not_permitted) return kNotPermitted;
    logError(__FILE__, __LINE__, "storage: update failed", error.message());
    return kUpdateFailed;
}

SpaceUsed::SpaceUsed(Recorder::CRUD::IRecSpaceUsed* spaceUsed, std::shared_ptr<IClock> clock)
    : spaceUsed_(spaceUsed), clock_(QVLib::requireClock(std::move(clock), "SpaceUsed")) {}

void SpaceUsed::read(Request& request, ResponderPtr responder, const std::string& id) {
    if (id != "all") {
        responder->sendError(kUnexpectedResource);
        return;
    }
    // A missing "start" throws to the front, which names it.
    const std::string start = request.getQueryValue<std::string>("start");
    if (start.empty()) {
        responder->sendError(kMissingStart);
        return;
    }
    Time since;
    if (start.front() == '-') {
        // Seconds before now; a malformed number throws to the front.
        const int64_t seconds = boost::lexical_cast<int64_t>(start);
        const uint64_t now = clock_->now().getTicks();
        // |seconds|, also for the smallest int64_t.
        const uint64_t back = seconds == 0 ? 0 : static_cast<uint64_t>(-(seconds + 1)) + 1;
        since = back > now / Time::kTicksPerSecond ? Time() : Time(now - back * Time::kTicksPerSecond);
    } else {
        const std::optional<Time> time = Time::from3339(start);
        if (!time) {
            logInputError(__FILE__, __LINE__, "space used: unreadable start", start);
            responder->sendError(HttpRecorderApi::kIncorrectRequest);
            return;
        }
        since = *time;
    }

    std::vector<Recorder::CRUD::SpaceUsedEntry> entries;
    const int result = spaceUsed_->getSpaceUsed(since, entries);
    // A start after now: nothing has been recorded since.
    if (result == Recorder::CRUD::IRecSpaceUsed::kBadInterval)
        entries.clear();
    else if (result != 0) {
        logError(__FILE__, __LINE__, kReadFailed, result);
        responder->sendError(kReadFailed);
        return;
    }

    std::string text = "[";
    bool first = true;
    for (const Recorder::CRUD::SpaceUsedEntry& entry : entries) {
        if (!canAccessCamera(entry.cameraId, request)) continue;
        boost::property_tree::ptree item;
        item.put("id", entry.cameraId);
        item.put("start", entry.firstStart.to3339Z());
        item.put("oldest", entry.oldestStart.to3339Z());
        item.put("images", entry.images);
        item.put("duration", entry.durationSeconds);
        item.put("bytes", entry.bytes);
        item.put("total", entry.totalBytes);
        const double duration = entry.durationSeconds;
        item.put("bitrate", duration != 0 ? static_cast<double>(entry.bytes) / duration * 8 : 0.0);
        item.put("framerate", duration != 0 ? static_cast<double>(entry.images) / duration : 0.0);
        std::ostringstream out;
        boost::property_tree::write_json(out, item, true);
        if (!first) text += ",";
        first = false;
        text += out.str();
    }
    text += "]";
    responder->sendJson(text);
}

}  // namespace QVLib::HttpServer::CRUD
