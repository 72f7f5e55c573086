// A configuration root as the recorder keeps it: the five built-in
// schedules and a Cameras collection, with counters of the saves and camera
// restarts the operations ask for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "recorder/Recorder/Config/ConfigurationUpgrade.h"

namespace QVLib::Testing {

class ConfigurationRootFixture {
  public:
    ConfigurationRootFixture() : root_(Container::create()) {
        Recorder::addDefaultSchedules(*root_->getNamedChild(ContainerType::Schedules));
        root_->getNamedChild(ContainerType::Cameras);
    }

    Container* root() { return root_.get(); }
    Container* cameras() { return root_->findNamedChild(ContainerType::Cameras); }
    Container* schedules() { return root_->findNamedChild(ContainerType::Schedules); }

    // A camera with that Id and Name, every schedule parameter on
    // `schedule`, as the recorder's defaults leave them.
    Container* addCamera(int id, const std::string& name, const std::string& schedule = "1") {
        Container* camera = cameras()->createChild();
        camera->setParamInt(ParamName::Id, id);
        camera->setParam(ParamName::Name, name);
        for (ParamName p : {ParamName::Schedule, ParamName::ScheduleInEvent, ParamName::ScheduleMailOnMotion,
                            ParamName::ScheduleNotifyiPhoneOnMotion})
            camera->setParam(p, schedule);
        return camera;
    }

    std::vector<std::string> scheduleIds() {
        std::vector<std::string> out;
        for (const Container* s : schedules()->getChildren())
            out.push_back(s->getParam(ParamName::Id, false));
        return out;
    }

    int saves = 0;
    std::vector<int> restarts;

  private:
    AutoContainer root_;
};

}  // namespace QVLib::Testing
