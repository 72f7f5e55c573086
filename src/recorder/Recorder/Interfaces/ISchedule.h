// The recorder's schedules as the schedules endpoint sees them: the children
// of the configuration's Schedules collection, each with Id (1), Name (2),
// Schedule (64, the week string of ScheduleTester) and Optional (78: 1 for a
// schedule added here, absent for the built-in ones).
//
// Every method runs on the service thread, like everything that touches the
// configuration tree.
#pragma once

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class ISchedule {
  public:
    // Results of addSchedule.
    static constexpr int kBadWeek = -1;  // Schedule is not 168 characters of "0" and "1"
    // Results of removeSchedule and updateSchedule.
    static constexpr int kNoSuchSchedule = -1;
    static constexpr int kBuiltIn = -2;
    static constexpr int kInUse = -3;           // removeSchedule: a camera uses it
    static constexpr int kBadUpdatedWeek = -3;  // updateSchedule: the week it would end with is bad

    virtual ~ISchedule() = default;

    // The Schedules collection itself, after writing into each schedule's
    // Comment (43) the Names of the cameras that use it (Schedule,
    // ScheduleInEvent, ScheduleMailOnMotion or ScheduleNotifyiPhoneOnMotion
    // equal to its Id), joined with ","; empty when none does. Null without
    // a configuration.
    virtual AutoContainer listSchedules() = 0;

    // Adds a schedule with the given Container's Name and Schedule and a new
    // Id, which is also written into the given Container. Every camera's
    // schedule choices are rebuilt and the configuration saved.
    // 0 or kBadWeek (nothing changes).
    virtual int addSchedule(Container* schedule) = 0;

    // 0, kNoSuchSchedule, kBuiltIn or kInUse. Cameras keep their schedule
    // choices until the next add or update.
    virtual int removeSchedule(int scheduleId) = 0;

    // Changes the schedule named by the given Container's Id: its Name and
    // Schedule, each only when given. The week string that would result (the
    // given one, else the stored one) must be 168 characters of "0" and "1".
    // 0, kNoSuchSchedule, kBuiltIn or kBadUpdatedWeek (nothing changes).
    virtual int updateSchedule(Container* schedule) = 0;
};

}  // namespace QVLib::Recorder::CRUD
