#include "recorder/Recorder/Operations/ScheduleOperations.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OperationsTestSupport.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "support/LogCapture.h"

using QVLib::Testing::ScopedLogCapture;

#include "support/ContainerText.h"

namespace QVLib::Recorder {
namespace {

const std::string kNights = [] {
    std::string week(168, '0');
    for (int day = 0; day < 7; ++day)
        for (int hour = 0; hour < 6; ++hour) week[static_cast<size_t>(day * 24 + hour)] = '1';
    return week;
}();

AutoContainer makeSchedule(const char* name, const std::string* week, int id = 0) {
    AutoContainer s = Container::create();
    if (name != nullptr) s->setParam(ParamName::Name, name);
    if (week != nullptr) s->setParam(ParamName::Schedule, *week);
    if (id != 0) s->setParamInt(ParamName::Id, id);
    return s;
}

// The schedule choices a camera offers for one of its schedule parameters.
std::vector<std::string> choices(const Container* camera, ParamName p) {
    const Capability* c = nullptr;
    if (camera->getCapabilities().getCapability(p, c) != 0) return {};
    return c->values;
}

class ScheduleOperationsTest : public ::testing::Test {
  protected:
    ScheduleOperationsTest()
        : ops_([this] { return config_.root(); },
               [this] {
                   ++config_.saves;
                   return saveResult_;
               }) {}

    // Adds a schedule of the given week; its id.
    int add(const char* name, const std::string& week = kNights) {
        AutoContainer s = makeSchedule(name, &week);
        EXPECT_EQ(ops_.addSchedule(s.get()), 0);
        return s->getParamInt(ParamName::Id, false);
    }

    Testing::ConfigurationRootFixture config_;
    // What the save answers: a failure when not 0.
    int saveResult_ = 0;
    ScheduleOperations ops_;
};

TEST_F(ScheduleOperationsTest, AddGivesTheNextIdAndRebuildsEveryCamerasChoices) {
    Container* door = config_.addCamera(1, "Door");
    AutoContainer s = makeSchedule("Nights", &kNights);
    s->setParam(ParamName::Comment, "not stored");
    s->setParamInt(ParamName::Optional, 0);
    ASSERT_EQ(ops_.addSchedule(s.get()), 0);
    EXPECT_EQ(s->getParam(ParamName::Id, false), "6");  // written back to the caller
    EXPECT_EQ(config_.saves, 1);

    ASSERT_EQ(config_.scheduleIds(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    const Container* added = config_.schedules()->getChild(5);
    EXPECT_EQ(added->getParam(ParamName::Name, false), "Nights");
    EXPECT_EQ(added->getParam(ParamName::Schedule, false), kNights);
    EXPECT_EQ(added->getParam(ParamName::Optional, false), "1");
    EXPECT_FALSE(added->hasParam(ParamName::Comment, false));

    for (ParamName p : {ParamName::Schedule, ParamName::ScheduleInEvent, ParamName::ScheduleMailOnMotion,
                        ParamName::ScheduleNotifyiPhoneOnMotion})
        EXPECT_EQ(choices(door, p), config_.scheduleIds()) << static_cast<int>(p);

    // Removing a schedule never hands its id out again.
    ASSERT_EQ(ops_.removeSchedule(6), 0);
    EXPECT_EQ(add("Again"), 7);
}

TEST_F(ScheduleOperationsTest, WeekStringsAreCheckedOnAddAndOnUpdate) {
    const int id = add("Mine");
    struct Case {
        const char* what;
        bool present;
        std::string week;
        bool valid;
    };
    std::string withTwo = kNights;
    withTwo[100] = '2';
    const Case cases[] = {
        {"167 characters", true, std::string(167, '1'), false},
        {"169 characters", true, std::string(169, '1'), false},
        {"empty", true, "", false},
        {"not 0 or 1", true, withTwo, false},
        {"blank in it", true, std::string(167, '1') + " ", false},
        {"168 of 0 and 1", true, std::string(168, '0'), true},
    };
    for (const Case& c : cases) {
        const int savesBefore = config_.saves;
        const std::vector<std::string> idsBefore = config_.scheduleIds();
        AutoContainer toAdd = makeSchedule("New", &c.week);
        ScopedLogCapture log;
        const int added = ops_.addSchedule(toAdd.get());
        EXPECT_EQ(added, c.valid ? 0 : CRUD::ISchedule::kBadWeek) << c.what;
        if (c.valid) {
            ASSERT_EQ(ops_.removeSchedule(toAdd->getParamInt(ParamName::Id, false)), 0);
        } else {
            EXPECT_EQ(config_.scheduleIds(), idsBefore) << c.what;
            EXPECT_EQ(config_.saves, savesBefore) << c.what;
            EXPECT_FALSE(toAdd->hasParam(ParamName::Id, false)) << c.what;
        }

        AutoContainer update = makeSchedule("Renamed", &c.week, id);
        EXPECT_EQ(ops_.updateSchedule(update.get()), c.valid ? 0 : CRUD::ISchedule::kBadUpdatedWeek)
            << c.what;
        const Container* stored = config_.schedules()->findChild(ParamName::Id, id);
        if (c.valid) {
            EXPECT_EQ(stored->getParam(ParamName::Schedule, false), c.week) << c.what;
            AutoContainer back = makeSchedule("Mine", &kNights, id);
            ASSERT_EQ(ops_.updateSchedule(back.get()), 0);
        } else {
            EXPECT_EQ(stored->getParam(ParamName::Schedule, false), kNights) << c.what;
            EXPECT_EQ(stored->getParam(ParamName::Name, false), "Mine") << c.what;
        }
    }
    AutoContainer missing = makeSchedule("No week", nullptr);
    EXPECT_EQ(ops_.addSchedule(missing.get()), CRUD::ISchedule::kBadWeek);
    EXPECT_EQ(ops_.addSchedule(nullptr), CRUD::ISchedule::kBadWeek);
}

TEST_F(ScheduleOperationsTest, ListNamesTheCamerasOfEachScheduleInCameraOrder) {
    config_.addCamera(3, "Door");
    config_.addCamera(1, "Yard");
    Container* gate = config_.addCamera(2, "Gate", "2");
    gate->setParam(ParamName::ScheduleNotifyiPhoneOnMotion, "4");  // push only
    const int own = add("Unused");

    AutoContainer list = ops_.listSchedules();
    ASSERT_EQ(list.get(), config_.schedules());
    auto comment = [&](int id) {
        return list->findChild(ParamName::Id, id)->getParam(ParamName::Comment, false);
    };
    EXPECT_EQ(comment(1), "Door,Yard");
    EXPECT_EQ(comment(2), "Gate");
    EXPECT_EQ(comment(4), "Gate");
    EXPECT_EQ(comment(3), "");
    EXPECT_EQ(comment(own), "");
    EXPECT_TRUE(list->findChild(ParamName::Id, 3)->hasParam(ParamName::Comment, false));

    // A second listing is rebuilt, not appended to.
    config_.cameras()->removeChild(gate);
    list = ops_.listSchedules();
    EXPECT_EQ(comment(2), "");
}

TEST_F(ScheduleOperationsTest, RemoveAndUpdateRefusals) {
    const int free = add("Free");
    const int pushOnly = add("Push only");
    const int badStored = add("Bad stored");
    config_.schedules()->findChild(ParamName::Id, badStored)->setParam(ParamName::Schedule, "1");
    Container* camera = config_.addCamera(1, "Door");
    camera->setParamInt(ParamName::ScheduleNotifyiPhoneOnMotion, pushOnly);
    const int savesBefore = config_.saves;

    struct RemoveCase {
        int id;
        int code;
    };
    for (const RemoveCase& c :
         {RemoveCase{99, CRUD::ISchedule::kNoSuchSchedule}, RemoveCase{1, CRUD::ISchedule::kBuiltIn},
          RemoveCase{5, CRUD::ISchedule::kBuiltIn}, RemoveCase{pushOnly, CRUD::ISchedule::kInUse}})
        EXPECT_EQ(ops_.removeSchedule(c.id), c.code) << c.id;
    EXPECT_EQ(config_.saves, savesBefore);
    EXPECT_EQ(config_.scheduleIds().size(), 8u);

    struct UpdateCase {
        const char* what;
        int id;  // 0: no Id
        bool withWeek;
        int code;
    };
    const UpdateCase updates[] = {
        {"unknown id", 99, true, CRUD::ISchedule::kNoSuchSchedule},
        {"no id", 0, true, CRUD::ISchedule::kNoSuchSchedule},
        {"built in", 2, true, CRUD::ISchedule::kBuiltIn},
        {"stored week bad, none given", badStored, false, CRUD::ISchedule::kBadUpdatedWeek},
    };
    for (const UpdateCase& c : updates) {
        AutoContainer s = makeSchedule("Changed", c.withWeek ? &kNights : nullptr, c.id);
        EXPECT_EQ(ops_.updateSchedule(s.get()), c.code) << c.what;
    }
    EXPECT_EQ(ops_.updateSchedule(nullptr), CRUD::ISchedule::kNoSuchSchedule);
    EXPECT_EQ(config_.schedules()->findChild(ParamName::Id, 2)->getParam(ParamName::Name, false), "Never");
    EXPECT_EQ(config_.saves, savesBefore);

    // A bad stored week is mended by an update that brings a good one.
    AutoContainer mend = makeSchedule(nullptr, &kNights, badStored);
    EXPECT_EQ(ops_.updateSchedule(mend.get()), 0);
    const Container* mended = config_.schedules()->findChild(ParamName::Id, badStored);
    EXPECT_EQ(mended->getParam(ParamName::Name, false), "Bad stored");  // no Name given: kept
    EXPECT_EQ(mended->getParam(ParamName::Schedule, false), kNights);

    // An update with only a Name keeps the week.
    AutoContainer rename = makeSchedule("Renamed", nullptr, free);
    EXPECT_EQ(ops_.updateSchedule(rename.get()), 0);
    EXPECT_EQ(config_.schedules()->findChild(ParamName::Id, free)->getParam(ParamName::Schedule, false),
              kNights);
    EXPECT_EQ(ops_.removeSchedule(free), 0);
    EXPECT_EQ(config_.saves, savesBefore + 3);
}

// A collection's own Id is its counter: a schedule without an Id of its own
// must not be found under it.
TEST_F(ScheduleOperationsTest, LookupsUseEachSchedulesOwnId) {
    Container* idless = config_.schedules()->createChild();
    idless->setParam(ParamName::Schedule, kNights);
    idless->setParamInt(ParamName::Optional, 1);
    config_.schedules()->setParamInt(ParamName::Id, 9);
    EXPECT_EQ(ops_.removeSchedule(9), CRUD::ISchedule::kNoSuchSchedule);
    EXPECT_EQ(ops_.getScheduleTester(9), nullptr);
}

TEST_F(ScheduleOperationsTest, ScheduleTesterOfAScheduleId) {
    const Time sundayMidnight = Time::fromDayString("20260301");  // a Sunday, 00:00 UTC
    const Time sundayNoon(sundayMidnight.getTicks() + 12 * 3600 * Time::kTicksPerSecond);
    const int nights = add("Nights");

    const auto always = ops_.getScheduleTester(1);
    ASSERT_NE(always, nullptr);
    EXPECT_TRUE(always->isIn(sundayNoon));
    const auto never = ops_.getScheduleTester(2);
    ASSERT_NE(never, nullptr);
    EXPECT_FALSE(never->isIn(sundayNoon));
    const auto mine = ops_.getScheduleTester(nights);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->isIn(sundayMidnight));
    EXPECT_FALSE(mine->isIn(sundayNoon));
    EXPECT_EQ(ops_.getScheduleTester(42), nullptr);

    ScheduleOperations noRoot([] { return nullptr; }, [] { return 0; });
    EXPECT_EQ(noRoot.getScheduleTester(1), nullptr);
    EXPECT_FALSE(noRoot.listSchedules());
    EXPECT_EQ(noRoot.removeSchedule(1), CRUD::ISchedule::kNoSuchSchedule);
}

// A save that fails takes the change back and answers kNotSaved: the
// schedules and the cameras' choices stay what the file holds.
TEST_F(ScheduleOperationsTest, AFailedSaveUndoesEveryKindOfChange) {
    config_.addCamera(1, "Door");
    const int id = add("Nights");
    const std::string before = QVTest::containerText(config_.root());
    saveResult_ = -3;
    AutoContainer extra = makeSchedule("Weekends", &kNights);
    EXPECT_EQ(ops_.addSchedule(extra.get()), CRUD::kNotSaved);
    EXPECT_EQ(ops_.removeSchedule(id), CRUD::kNotSaved);
    AutoContainer renamed = makeSchedule("Evenings", nullptr);
    renamed->setParamInt(ParamName::Id, id);
    EXPECT_EQ(ops_.updateSchedule(renamed.get()), CRUD::kNotSaved);
    EXPECT_EQ(QVTest::containerText(config_.root()), before);
}

}  // namespace
}  // namespace QVLib::Recorder
