// What a motion search over recordings asks of the recorder: the hours of a
// schedule, to restrict the search to them.
//
// Runs on the service thread.
#pragma once

#include <memory>

namespace QVLib {
class ScheduleTester;
}

namespace QVLib::Recorder::CRUD {

class IMotionSearch {
  public:
    virtual ~IMotionSearch() = default;

    // A tester of the week string of the schedule with that Id; null when
    // there is no such schedule (or its stored week string is malformed).
    virtual std::shared_ptr<ScheduleTester> getScheduleTester(int scheduleId) = 0;
};

}  // namespace QVLib::Recorder::CRUD
