#include "api/endpoints/MotionEndpoints.h"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Event/EventJson.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/MotionSearch/MotionSearch.h"
#include "recorder/Recorder/Interfaces/IMotionSearch.h"
#include "recorder/Recorder/Interfaces/IRecorderMotionPolygons.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"

namespace QVLib::HttpServer {

namespace {

// A query value of decimal digits only (no sign: a wrapped negative number
// would pass a plain conversion to unsigned); the fallback when absent.
std::size_t unsignedQuery(const Request& request, const std::string& name, std::size_t fallback) {
    const auto it = request.query.find(name);
    if (it == request.query.end()) return fallback;
    const std::string& text = it->second;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc() ||
        end != text.data() + text.size())
        throw std::runtime_error("not an unsigned number: " + name);
    return value;
}

Time requiredTime(const boost::property_tree::ptree& body, const char* key) {
    const std::optional<Time> time = Time::from3339(body.get<std::string>(key));
    if (!time) throw std::runtime_error(std::string("not an RFC 3339 time: ") + key);
    return *time;
}

std::shared_ptr<Analytics::MotionSearch> makeSearch(Catalogue& catalogue,
                                                    const MotionSearchCRUD::SearchRequest& r) {
    return std::make_shared<Analytics::MotionSearch>(catalogue, r.cameraId, r.start, r.end, r.scheduleId,
                                                     r.areas, r.sensitivity, r.schedule);
}

}  // namespace

namespace CRUD {

void MotionPolygons::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    const std::string text = canAccessCamera(cameraId, request) ? polygons_->getMotionPolygons(cameraId) : "";
    responder->sendJson(text.empty() ? std::string("{}") : text);
}

void MotionPolygons::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kUpdateFailed);
        return;
    }
    if (const int result = polygons_->setMotionPolygons(cameraId, request.body); result != 0) {
        responder->sendError(failureText(false, result));
        return;
    }
    responder->sendSuccess(kUpdated);
}

void MotionPolygons::remove(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = wholeNumberId(id);
    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kRemoveFailed);
        return;
    }
    if (const int result = polygons_->removeMotionPolygons(cameraId); result != 0) {
        responder->sendError(failureText(true, result));
        return;
    }
    responder->sendSuccess(kRemoved);
}

const char* MotionPolygons::failureText(bool removal, int result) {
    if (result == ::QVLib::Recorder::CRUD::kNotSaved) return kNotSaved;
    if (!removal && result == ::QVLib::Recorder::CRUD::IRecorderMotionPolygons::kBadPolygons)
        return kNotPolygonForm;
    return removal ? kRemoveFailed : kUpdateFailed;
}

}  // namespace CRUD

MotionSearchCRUD::MotionSearchCRUD(Catalogue& catalogue, Recorder::CRUD::IMotionSearch* motionSearch,
                                   JobFactory factory)
    : motionSearch_(motionSearch),
      factory_(factory ? std::move(factory) : JobFactory([&catalogue](const SearchRequest& r) {
          return makeSearch(catalogue, r);
      })) {}

MotionSearchCRUD::~MotionSearchCRUD() = default;

int MotionSearchCRUD::jobIdOf(const std::string& id) {
    // Leading digits only; what follows them is ignored.
    int value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    return error == std::errc() && value > 0 ? value : 0;
}

MotionSearchCRUD::Job* MotionSearchCRUD::findJob(const Request& request, const std::string& id) {
    const auto it = jobs_.find(jobIdOf(id));
    if (it == jobs_.end() || !canAccessCamera(it->second.cameraId, request)) return nullptr;
    return &it->second;
}

void MotionSearchCRUD::create(Request& request, ResponderPtr responder) {
    // Anything that does not read throws; the front answers "incorrect
    // request".
    boost::property_tree::ptree body;
    parseJsonBounded(request.body, body);
    SearchRequest search;
    search.cameraId = body.get<int>("camera");
    search.start = requiredTime(body, "start");
    search.end = requiredTime(body, "end");
    // A schedule that is not a whole number counts as none given.
    search.scheduleId = body.get_optional<int>("schedule").value_or(kDefaultSchedule);
    search.sensitivity = body.get<int>("sensitivity");
    Analytics::Overlays overlays;
    overlays.fromJson(request.body);
    for (const Analytics::Overlay& overlay : overlays.getItems())
        search.areas.insert(search.areas.end(), overlay.polygons.begin(), overlay.polygons.end());

    if (!canAccessCamera(search.cameraId, request)) {
        responder->sendError(kStartFailed);
        return;
    }
    // Every slot taken: the oldest job is stopped to make room, so the new
    // search is never refused for want of one.
    while (jobs_.size() >= kMaxJobs) jobs_.erase(jobs_.begin());

    // Without such a schedule the job searches every hour.
    if (const std::shared_ptr<ScheduleTester> tester = motionSearch_->getScheduleTester(search.scheduleId))
        search.schedule = [tester](Time t) { return tester->isIn(t); };
    std::shared_ptr<Analytics::MotionSearch> job;
    try {
        job = factory_(search);
    } catch (const std::exception& error) {
        logError(__FILE__, __LINE__, error, "motion search");
    }
    if (!job) {
        responder->sendError(kStartFailed);
        return;
    }
    const int jobId = ++lastJobId_;
    jobs_[jobId] = Job{search.cameraId, std::move(job)};
    responder->sendSuccess(kStarted, {{"id", std::to_string(jobId)}});
}

void MotionSearchCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    Job* job = findJob(request, id);
    if (!job) {
        responder->sendError(kInvalidSearchId);
        return;
    }
    if (request.query.count("image") != 0) {
        const std::size_t number = unsignedQuery(request, "image", 0);
        AutoVideoSample picture;
        if (number > 0) picture = job->search->getImage(number - 1);
        responder->sendImage(picture.get(), "");
        return;
    }
    const std::size_t first = unsignedQuery(request, "event", 0);
    const std::size_t count = unsignedQuery(request, "count", 0);

    const Analytics::MotionSearchStatus status = job->search->getStatus();
    boost::property_tree::ptree tree;
    tree.put("first", status.first.to3339Z());
    tree.put("last", status.last.to3339Z());
    tree.put("current", status.current.to3339Z());
    tree.put("completed", status.completed ? "true" : "false");
    tree.put("eventCount", std::to_string(status.eventCount));
    if (count > 0) {
        const EventList events = job->search->getEvents();
        boost::property_tree::ptree list;
        for (std::size_t i = first; i < events.size() && list.size() < count; ++i)
            list.push_back({"", EventJson::toJson(events[i], true)});
        if (!list.empty()) tree.add_child("events", list);
    }
    responder->sendJsonTree(tree);
}

void MotionSearchCRUD::remove(Request& request, ResponderPtr responder, const std::string& id) {
    if (!findJob(request, id)) {
        responder->sendError(kInvalidRequestId);
        return;
    }
    // The job's last reference: its thread is stopped and joined here.
    jobs_.erase(jobIdOf(id));
    responder->sendSuccess(kStopped);
}

}  // namespace QVLib::HttpServer
