#include "recorder/Recorder/Operations/ScheduleOperations.h"

#include <array>
#include <stdexcept>
#include <string>

#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "QVLib/Util/Log.h"
#include "devices/CameraCapabilities.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"

namespace QVLib::Recorder {

namespace {

// The camera parameters that name a schedule by its Id.
constexpr std::array<ParamName, 4> kScheduleParams = {
    ParamName::Schedule,
    ParamName::ScheduleInEvent,
    ParamName::ScheduleMailOnMotion,
    ParamName::ScheduleNotifyiPhoneOnMotion,
};

bool usesSchedule(const Container* camera, const std::string& scheduleId) {
    for (const ParamName p : kScheduleParams)
        if (camera->hasParam(p, Inherit::No) && camera->getParam(p, Inherit::No) == scheduleId) return true;
    return false;
}

}  // namespace

ScheduleOperations::ScheduleOperations(ConfigurationRoot root, std::function<int()> save)
    : root_(std::move(root)), save_(std::move(save)) {
    if (!root_) throw std::invalid_argument("root");
    if (!save_) throw std::invalid_argument("save");
}

AutoContainer ScheduleOperations::listSchedules() {
    Container* schedules = findCollection(root_, ContainerType::Schedules);
    if (schedules == nullptr) return {};
    const Container* cameras = findCollection(root_, ContainerType::Cameras);
    for (Container* schedule : schedules->getChildren()) {
        const std::string id = schedule->getParam(ParamName::Id, Inherit::No);
        std::string names;
        if (cameras != nullptr) {
            for (const Container* camera : cameras->getChildren()) {
                if (!usesSchedule(camera, id)) continue;
                if (!names.empty()) names += ",";
                names += camera->getParam(ParamName::Name, Inherit::No);
            }
        }
        schedule->setParam(ParamName::Comment, names);
    }
    return AutoContainer(schedules);
}

int ScheduleOperations::addSchedule(Container* schedule) {
    if (schedule == nullptr ||
        !ScheduleTester::isValid(schedule->getParam(ParamName::Schedule, Inherit::No))) {
        logError(__FILE__, __LINE__, "addSchedule", "bad week string");
        return kBadWeek;
    }
    Container* root = root_();
    if (root == nullptr) {
        logError(__FILE__, __LINE__, "addSchedule", "no configuration");
        return kBadWeek;
    }
    Container* schedules = root->getNamedChild(ContainerType::Schedules);
    CRUD::ContainerUndo undo(schedules);
    const int id = schedules->generateChildId(ParamName::Id);
    schedule->setParamInt(ParamName::Id, id);
    Container* added = schedules->createChild();
    added->copyParams(schedule, {ParamName::Id, ParamName::Name, ParamName::Schedule});
    added->setParamInt(ParamName::Optional, 1);
    rebuildCameraChoices(schedules);
    if (save_() != 0) {
        undo.restore();
        rebuildCameraChoices(schedules);
        return CRUD::kNotSaved;
    }
    return 0;
}

int ScheduleOperations::removeSchedule(int scheduleId) {
    Container* schedules = findCollection(root_, ContainerType::Schedules);
    Container* schedule = findChildById(schedules, scheduleId);
    if (schedule == nullptr) return kNoSuchSchedule;
    if (schedule->getParamInt(ParamName::Optional, Inherit::No) == 0) return kBuiltIn;
    if (const Container* cameras = findCollection(root_, ContainerType::Cameras)) {
        const std::string id = std::to_string(scheduleId);
        for (const Container* camera : cameras->getChildren())
            if (usesSchedule(camera, id)) return kInUse;
    }
    CRUD::ContainerUndo undo(schedules);
    schedules->removeChild(schedule);
    if (save_() != 0) {
        undo.restore();
        return CRUD::kNotSaved;
    }
    return 0;
}

int ScheduleOperations::updateSchedule(Container* schedule) {
    if (schedule == nullptr) return kNoSuchSchedule;
    Container* schedules = findCollection(root_, ContainerType::Schedules);
    const std::string id = schedule->getParam(ParamName::Id, Inherit::No);
    Container* stored = nullptr;
    if (schedules != nullptr && schedule->hasParam(ParamName::Id, Inherit::No)) {
        for (Container* child : schedules->getChildren())
            if (child->hasParam(ParamName::Id, Inherit::No) &&
                child->getParam(ParamName::Id, Inherit::No) == id) {
                stored = child;
                break;
            }
    }
    if (stored == nullptr) return kNoSuchSchedule;
    if (stored->getParamInt(ParamName::Optional, Inherit::No) == 0) return kBuiltIn;
    const bool hasWeek = schedule->hasParam(ParamName::Schedule, Inherit::No);
    const std::string week = hasWeek ? schedule->getParam(ParamName::Schedule, Inherit::No)
                                     : stored->getParam(ParamName::Schedule, Inherit::No);
    if (!ScheduleTester::isValid(week)) {
        logError(__FILE__, __LINE__, "updateSchedule", "bad week string");
        return kBadUpdatedWeek;
    }
    CRUD::ContainerUndo undo(stored);
    if (schedule->hasParam(ParamName::Name, Inherit::No)) stored->copyParamFrom(schedule, ParamName::Name);
    if (hasWeek) stored->setParam(ParamName::Schedule, week);
    rebuildCameraChoices(schedules);
    if (save_() != 0) {
        undo.restore();
        return CRUD::kNotSaved;
    }
    return 0;
}

std::shared_ptr<ScheduleTester> ScheduleOperations::getScheduleTester(int scheduleId) {
    const Container* schedule = findChildById(findCollection(root_, ContainerType::Schedules), scheduleId);
    if (schedule == nullptr) return nullptr;
    return ScheduleTester::create(schedule->getParam(ParamName::Schedule, Inherit::No));
}

void ScheduleOperations::rebuildCameraChoices(const Container* schedules) {
    Container* cameras = findCollection(root_, ContainerType::Cameras);
    if (cameras == nullptr) return;
    for (Container* camera : cameras->getChildren())
        addScheduleCapabilities(camera->getCapabilities(), schedules);
}

}  // namespace QVLib::Recorder
