// The schedule operations of the recorder and the schedule lookup of motion
// searches, over the configuration's Schedules and Cameras collections.
//
// Service thread only: the configuration tree is not locked.
#pragma once

#include <functional>
#include <memory>

#include "recorder/Recorder/Interfaces/IMotionSearch.h"
#include "recorder/Recorder/Interfaces/ISchedule.h"
#include "recorder/Recorder/Operations/ConfigurationAccess.h"

namespace QVLib::Recorder {

class ScheduleOperations final : public CRUD::ISchedule, public CRUD::IMotionSearch {
  public:
    // `root` returns the configuration root; `save` writes the
    // configuration. Both are required (std::invalid_argument otherwise).
    ScheduleOperations(ConfigurationRoot root, std::function<int()> save);

    AutoContainer listSchedules() override;
    int addSchedule(Container* schedule) override;
    int removeSchedule(int scheduleId) override;
    int updateSchedule(Container* schedule) override;

    std::shared_ptr<ScheduleTester> getScheduleTester(int scheduleId) override;

  private:
    // Rebuilds the schedule choices that every camera offers.
    void rebuildCameraChoices(const Container* schedules);

    ConfigurationRoot root_;
    std::function<int()> save_;
};

}  // namespace QVLib::Recorder
