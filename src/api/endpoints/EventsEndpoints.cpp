#include "api/endpoints/EventsEndpoints.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Event/EventJson.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/Time.h"
#include "api/HttpRecorderApi.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecEvents.h"

namespace QVLib::HttpServer::CRUD {

namespace {

namespace pt = boost::property_tree;

// Query values and ids are logged only this far.
constexpr std::size_t kMaxLoggedValueChars = 64;

void logIncorrect(const Request& request, const std::string& what, std::string_view value) {
    logInputError(__FILE__, __LINE__, HttpRecorderApi::kIncorrectRequest,
                  what + "=" + Util::redact(value.substr(0, kMaxLoggedValueChars)) + " in " +
                      Util::redact(request.url));
}

// Each query value that a request may carry: absent gives the default,
// present must be a whole number.
class QueryReader {
  public:
    explicit QueryReader(const Request& request) : request_(request) {}

    // `fallback` when absent; nothing (logged) when the value does not
    // convert.
    std::optional<int> integer(const std::string& name, int fallback) const {
        const auto it = request_.query.find(name);
        if (it == request_.query.end()) return fallback;
        const std::optional<int> value = parseWholeNumber(it->second);
        if (!value) logIncorrect(request_, name, it->second);
        return value;
    }

  private:
    const Request& request_;
};

std::optional<int> pathId(const Request& request, const std::string& id) {
    const std::optional<int> value = parseWholeNumber(id);
    if (!value) logIncorrect(request, "id", id);
    return value;
}

// The query switches that shape the event objects: each is on only when its
// value is exactly 1.
struct EventObjectOptions {
    bool overlay = false;
    bool deviceName = false;
    bool eventName = false;
};

std::optional<EventObjectOptions> readOptions(const QueryReader& query) {
    const std::optional<int> overlay = query.integer("overlay", 0);
    if (!overlay) return std::nullopt;
    const std::optional<int> deviceName = query.integer("deviceName", 0);
    if (!deviceName) return std::nullopt;
    const std::optional<int> eventName = query.integer("eventName", 0);
    if (!eventName) return std::nullopt;
    return EventObjectOptions{*overlay == 1, *deviceName == 1, *eventName == 1};
}

// A camera child with Id 0 grants every camera, so the rule asked about
// camera 0 tells whether the user is restricted at all.
bool seesEveryCamera(const Request& request) {
    return canAccessCamera(0, request);
}

// The array the list endpoints reply: each visible event as an indented
// object (with its line break), joined with ",".
std::string eventsToJsonArray(const std::vector<EventRecord>& events, const EventObjectOptions& options,
                              Recorder::CRUD::IRecEvents& names, const Request& request) {
    std::string text = "[";
    std::map<int, std::string> cameraNames;
    bool first = true;
    for (const EventRecord& event : events) {
        if (!canAccessCamera(event.device, request)) continue;
        pt::ptree object = EventJson::toJson(event, options.overlay);
        if (options.deviceName) {
            auto it = cameraNames.find(event.device);
            if (it == cameraNames.end())
                it = cameraNames.emplace(event.device, names.getCameraName(event.device)).first;
            object.put("deviceName", it->second);
        }
        if (options.eventName) object.put("eventName", getEventTypeName(event.type));
        if (!first) text += ",";
        first = false;
        text += writeJsonTree(object);
    }
    text += "]";
    return text;
}

// Keeps at most `limit` events: the first ones, or the last ones when
// `keepNewest` (lists that run oldest first but were asked for the newest).
void limitEvents(std::vector<EventRecord>& events, std::size_t limit, bool keepNewest) {
    if (events.size() <= limit) return;
    if (keepNewest)
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(limit));
    else
        events.resize(limit);
}

void replyIncorrect(const ResponderPtr& responder) {
    responder->sendError(HttpRecorderApi::kIncorrectRequest);
}

}  // namespace

void RecEvents::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::string label = Util::redact(request.url);
    SlowOperationTimer slow(__FILE__, __LINE__, label.c_str());

    const QueryReader query(request);
    const std::optional<int> firstId = pathId(request, id);
    const std::optional<int> count = firstId ? query.integer("count", kDefaultCount) : std::nullopt;
    const std::optional<EventObjectOptions> options = count ? readOptions(query) : std::nullopt;
    if (!options) {
        replyIncorrect(responder);
        return;
    }

    // A negative id counts the newest events; either way one request lists
    // at most kMaxEventsPerRequest of them.
    const int from = std::max(*firstId, -kMaxEventsPerRequest);
    const int bounded = std::clamp(*count, 0, kMaxEventsPerRequest);
    std::vector<EventRecord> events;
    const int rc = events_->getEventsFromId(from, bounded, options->overlay, events);
    if (rc != 0) {
        logError(__FILE__, __LINE__, kEventsNotFound, rc);
        responder->sendError(kEventsNotFound);
        return;
    }
    if (from < 0)
        limitEvents(events, static_cast<std::size_t>(-static_cast<int64_t>(from)), true);
    else
        limitEvents(events, static_cast<std::size_t>(bounded), false);
    responder->sendJson(eventsToJsonArray(events, *options, *events_, request));
}

void EventThumbnail::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<int> eventId = pathId(request, id);
    // "overlay" changes nothing here, but a value that is not a number is
    // still a bad request.
    if (!eventId || !QueryReader(request).integer("overlay", 0)) {
        replyIncorrect(responder);
        return;
    }

    // A user restricted to some cameras gets only the pictures of events of
    // those cameras; any other event looks as if it had no picture.
    if (!seesEveryCamera(request)) {
        std::vector<EventRecord> found;
        const int rc = events_->getEventsFromId(*eventId, 1, false, found);
        if (rc != 0 || found.empty() || found.front().id != *eventId ||
            !canAccessCamera(found.front().device, request)) {
            logInputError(__FILE__, __LINE__, "event picture not allowed",
                          std::to_string(*eventId) + " for user " + std::to_string(request.userId));
            responder->sendNoImage();
            return;
        }
    }

    AutoVideoSample picture;
    const int rc = events_->getEventImage(*eventId, picture);
    if (rc != 0 || !picture) {
        responder->sendNoImage();
        return;
    }
    responder->sendImage(picture.get(), std::string());
}

void DeviceEvents::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<int> cameraId = pathId(request, id);
    if (!cameraId) {
        replyIncorrect(responder);
        return;
    }
    const auto startText = request.query.find("starttime");
    if (startText == request.query.end()) {
        logInputError(__FILE__, __LINE__, HttpRecorderApi::kMissingArgument, "starttime");
        responder->sendError(std::string(HttpRecorderApi::kMissingArgument) + "starttime");
        return;
    }
    const QueryReader query(request);
    const std::optional<EventObjectOptions> options = readOptions(query);
    const std::optional<int> duration =
        options ? query.integer("duration", kDefaultDurationSeconds) : std::nullopt;
    const std::optional<int> count = duration ? query.integer("count", kDefaultCount) : std::nullopt;
    if (!count) {
        replyIncorrect(responder);
        return;
    }
    const std::optional<Time> start = Time::from3339(startText->second);
    if (!start) {
        logIncorrect(request, "starttime", startText->second);
        replyIncorrect(responder);
        return;
    }
    if (*duration < 0) {
        logIncorrect(request, "duration", std::to_string(*duration));
        replyIncorrect(responder);
        return;
    }

    // The events of a camera the user may not see would all be left out.
    if (!canAccessCamera(*cameraId, request)) {
        responder->sendJson("[]");
        return;
    }

    const uint64_t span = static_cast<uint64_t>(*duration) * Time::kTicksPerSecond;
    const uint64_t startTicks = start->getTicks();
    const uint64_t endTicks = startTicks > std::numeric_limits<uint64_t>::max() - span
                                  ? std::numeric_limits<uint64_t>::max()
                                  : startTicks + span;
    // Count 0 lists all of them, which is still kMaxEventsPerRequest at most.
    const int bounded = std::clamp(*count, -kMaxEventsPerRequest, kMaxEventsPerRequest);
    std::vector<EventRecord> events;
    const int rc =
        events_->getCameraEvents(*cameraId, *start, Time(endTicks), bounded, options->overlay, events);
    if (rc != 0) {
        logError(__FILE__, __LINE__, kEventsNotFound, rc);
        responder->sendError(kEventsNotFound);
        return;
    }
    const std::size_t limit =
        bounded == 0 ? kMaxEventsPerRequest : static_cast<std::size_t>(bounded < 0 ? -bounded : bounded);
    limitEvents(events, limit, bounded < 0);
    responder->sendJson(eventsToJsonArray(events, *options, *events_, request));
}

void DeviceEvents::update(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<int> cameraId = pathId(request, id);
    const std::optional<int> type =
        cameraId ? QueryReader(request).integer("type", kDefaultType) : std::nullopt;
    if (!type) {
        replyIncorrect(responder);
        return;
    }
    const int rc = events_->raiseCameraEvent(*cameraId, *type);
    if (rc != 0) {
        logError(__FILE__, __LINE__, kEventNotCreated, "camera " + std::to_string(*cameraId));
        responder->sendError(kEventNotCreated);
        return;
    }
    responder->sendSuccess(kEventCreated);
}

}  // namespace QVLib::HttpServer::CRUD
