#include "api/endpoints/ScheduleCRUD.h"

#include <array>

#include <boost/lexical_cast.hpp>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "api/endpoints/BodyRules.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecorderCameras.h"
#include "recorder/Recorder/Interfaces/ISchedule.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

namespace QVLib::HttpServer::CRUD {

using BodyRules::Kind;

const std::vector<ParamName> Schedule::kTakenParams = {ParamName::Name, ParamName::Schedule};
const std::vector<ParamName> Schedule::kShownParams = {ParamName::Name, ParamName::Schedule, ParamName::Id,
                                                       ParamName::Optional, ParamName::Comment};

namespace {

constexpr std::initializer_list<BodyRules::Member> kTakenMembers = {
    {"Name", Kind::Text},
    {"Schedule", Kind::Text},
};

// The camera settings that name a schedule by its Id: recording, event
// recording, e-mail and push notifications.
constexpr std::array<ParamName, 4> kScheduleChoices = {
    ParamName::Schedule,
    ParamName::ScheduleInEvent,
    ParamName::ScheduleMailOnMotion,
    ParamName::ScheduleNotifyiPhoneOnMotion,
};

void refuse(Responder& responder, const std::string& message) {
    logInputError(__FILE__, __LINE__, "schedule: request refused", message);
    responder.sendError(message);
}

const Container* findSchedule(const Container* schedules, int scheduleId) {
    if (!schedules) return nullptr;
    for (const Container* schedule : schedules->getChildren()) {
        if (!schedule->hasParam(ParamName::Id, false)) continue;
        const auto id = parseWholeNumber(schedule->getParam(ParamName::Id, false));
        if (id && *id == scheduleId) return schedule;
    }
    return nullptr;
}

// Reads the body; a reply has been sent when this returns null.
AutoContainer readBody(const Request& request, Responder& responder) {
    if (const auto refusal = BodyRules::checkBody(request.body, kTakenMembers)) {
        refuse(responder, *refusal);
        return {};
    }
    AutoContainer schedule = ContainerJson::fromJson(request.body, Schedule::kTakenParams, false);
    if (!schedule) {
        refuse(responder, Schedule::kNotJson);
        return {};
    }
    if (schedule->getParam(ParamName::Name, false).size() > Schedule::kMaxNameBytes) {
        refuse(responder, Schedule::kNameTooLong);
        return {};
    }
    return schedule;
}

}  // namespace

Schedule::Schedule(Recorder::CRUD::ISchedule* schedules, Recorder::CRUD::IRecorderCameras* cameras)
    : schedules_(schedules), cameras_(cameras) {}

std::optional<std::vector<const Container*>> Schedule::visibleCameras(const Request& request) const {
    const Container* cameras = cameras_ ? cameras_->getCameras() : nullptr;
    std::vector<const Container*> visible;
    bool all = true;
    if (cameras) {
        for (const Container* camera : cameras->getChildren()) {
            if (canAccessCamera(camera->getParamInt(ParamName::Id, false), request)) {
                visible.push_back(camera);
            } else {
                all = false;
            }
        }
    } else {
        // Without the cameras only a user who may see every one of them
        // gets the names the Recorder wrote.
        all = canAccessCamera(-1, request) && canAccessCamera(0, request);
    }
    if (all) return std::nullopt;
    return visible;
}

std::string Schedule::toJson(const Container* schedule,
                             const std::optional<std::vector<const Container*>>& visibleCameras) const {
    if (!visibleCameras) return ContainerJson::toJson(schedule, false, kShownParams, {});
    const std::string id = schedule->getParam(ParamName::Id, false);
    std::string names;
    for (const Container* camera : *visibleCameras) {
        bool uses = false;
        for (const ParamName choice : kScheduleChoices)
            uses = uses || (camera->hasParam(choice, false) && camera->getParam(choice, false) == id);
        if (!uses) continue;
        if (!names.empty()) names += ",";
        names += camera->getParam(ParamName::Name, false);
    }
    return ContainerJson::toJson(schedule, false, kShownParams, {{"Comment", names}});
}

void Schedule::list(Request& request, ResponderPtr responder) {
    AutoContainer schedules = schedules_->listSchedules();
    const auto visible = visibleCameras(request);
    std::string text = "[";
    if (schedules) {
        bool first = true;
        for (const Container* schedule : schedules->getChildren()) {
            if (!first) text += ",";
            first = false;
            text += toJson(schedule, visible);
        }
    }
    text += "]";
    responder->sendJson(text);
}

void Schedule::create(Request& request, ResponderPtr responder) {
    AutoContainer schedule = readBody(request, *responder);
    if (!schedule) return;
    if (const int result = schedules_->addSchedule(schedule.get()); result != 0) {
        responder->sendError(failureText(Change::Add, result));
        return;
    }
    responder->sendSuccess(kAdded, {{"id", schedule->getParam(ParamName::Id, false)}});
}

void Schedule::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int scheduleId = boost::lexical_cast<int>(id);
    AutoContainer schedules = schedules_->listSchedules();
    const Container* schedule = findSchedule(schedules.get(), scheduleId);
    if (!schedule) {
        responder->sendError(kUnknownSchedule);
        return;
    }
    responder->sendJson(toJson(schedule, visibleCameras(request)));
}

void Schedule::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int scheduleId = boost::lexical_cast<int>(id);
    AutoContainer schedule = readBody(request, *responder);
    if (!schedule) return;
    schedule->setParamInt(ParamName::Id, scheduleId);
    if (const int result = schedules_->updateSchedule(schedule.get()); result != 0) {
        responder->sendError(failureText(Change::Update, result));
        return;
    }
    responder->sendSuccess(kUpdated);
}

void Schedule::remove(Request&, ResponderPtr responder, const std::string& id) {
    const int scheduleId = boost::lexical_cast<int>(id);
    if (const int result = schedules_->removeSchedule(scheduleId); result != 0) {
        responder->sendError(failureText(Change::Remove, result));
        return;
    }
    responder->sendSuccess(kRemoved);
}

std::string Schedule::failureText(Change change, int result) {
    if (result == ::QVLib::Recorder::CRUD::kNotSaved) return kNotSaved;
    switch (change) {
        case Change::Add:
            return kAddFailed;
        case Change::Update:
            return kUpdateFailed;
        case Change::Remove:
            return kRemoveFailed;
    }
    return kUpdateFailed;
}

}  // namespace QVLib::HttpServer::CRUD
