// The schedule endpoint through the real listener: the JSON of schedules,
// the camera names a restricted user may see in them, and refusals that
// leave the stored schedules as they were.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "api/endpoints/BodyRules.h"
#include "api/endpoints/ScheduleCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecorderCameras.h"
#include "recorder/Recorder/Interfaces/ISchedule.h"
#include "support/Peers.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerJson;
using QVLib::ParamName;
using QVLib::HttpServer::CRUD::Schedule;
using QVLib::Recorder::CRUD::ISchedule;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

const std::string kWeek(168, '1');

// Cameras and schedules in one tree, with the Recorder's rules: the week
// text is 168 characters, only added schedules ("Optional") change, a used
// one is not removed, and listing writes the names of the cameras that use
// a schedule into its "Comment".
class ScheduleEndpointStore final : public ISchedule, public QVLib::Recorder::CRUD::IRecorderCameras {
  public:
    ScheduleEndpointStore() {
        addSchedule(1, "Always", false);
        addSchedule(6, "Night", true);
        addSchedule(7, "Spare", true);
        schedules->setParamInt(ParamName::Id, 7);
        addCamera(3, "Door", ParamName::Schedule, 6);
        addCamera(4, "Yard", ParamName::ScheduleInEvent, 6);
        addCamera(5, "Gate", ParamName::ScheduleMailOnMotion, 1);
    }

    AutoContainer listSchedules() override {
        for (Container* schedule : schedules->getChildren()) {
            std::string names;
            for (const Container* camera : cameras->getChildren()) {
                if (!usesSchedule(camera, schedule->getParam(ParamName::Id, false))) continue;
                names += (names.empty() ? "" : ",") + camera->getParam(ParamName::Name, false);
            }
            schedule->setParam(ParamName::Comment, names);
        }
        return schedules;
    }
    int addSchedule(Container* given) override {
        if (given->getParam(ParamName::Schedule, false).size() != 168) return kBadWeek;
        const int id = schedules->generateChildId(ParamName::Id);
        given->setParamInt(ParamName::Id, id);
        Container* added = schedules->createChild();
        added->clearParams();
        added->copyParams(given, {ParamName::Id, ParamName::Name, ParamName::Schedule});
        added->setParamInt(ParamName::Optional, 1);
        return 0;
    }
    int removeSchedule(int scheduleId) override {
        Container* schedule = schedules->findChild(ParamName::Id, scheduleId);
        if (!schedule) return kNoSuchSchedule;
        if (!schedule->hasParam(ParamName::Optional, false)) return kBuiltIn;
        for (const Container* camera : cameras->getChildren())
            if (usesSchedule(camera, std::to_string(scheduleId))) return kInUse;
        schedules->removeChild(schedule);
        return 0;
    }
    int updateSchedule(Container* given) override {
        Container* schedule = schedules->findChild(ParamName::Id, given->getParamInt(ParamName::Id, false));
        if (!schedule) return kNoSuchSchedule;
        if (!schedule->hasParam(ParamName::Optional, false)) return kBuiltIn;
        const bool hasWeek = given->hasParam(ParamName::Schedule, false);
        if (hasWeek && given->getParam(ParamName::Schedule, false).size() != 168) return kBadUpdatedWeek;
        schedule->copyParamFrom(given, ParamName::Name);
        schedule->copyParamFrom(given, ParamName::Schedule);
        return 0;
    }

    Container* getCameras() override { return cameras.get(); }
    int addCamera(Container*, std::vector<std::pair<std::string, std::string>>&) override { return -10; }
    int removeCamera(int) override { return -1; }
    int updateCamera(Container*) override { return -1; }

    std::string snapshot() const {
        return ContainerJson::toJson(schedules.get(), true) + ContainerJson::toJson(cameras.get(), true);
    }

    AutoContainer schedules = Container::create();
    AutoContainer cameras = Container::create();

  private:
    void addSchedule(int id, const std::string& name, bool optional) {
        Container* schedule = schedules->createChild();
        schedule->clearParams();
        schedule->setParamInt(ParamName::Id, id);
        schedule->setParam(ParamName::Name, name);
        schedule->setParam(ParamName::Schedule, kWeek);
        if (optional) schedule->setParamInt(ParamName::Optional, 1);
    }
    void addCamera(int id, const std::string& name, ParamName choice, int scheduleId) {
        Container* camera = cameras->createChild();
        camera->clearParams();
        camera->setParamInt(ParamName::Id, id);
        camera->setParam(ParamName::Name, name);
        camera->setParamInt(choice, scheduleId);
    }
    static bool usesSchedule(const Container* camera, const std::string& id) {
        for (const ParamName p : {ParamName::Schedule, ParamName::ScheduleInEvent,
                                  ParamName::ScheduleMailOnMotion, ParamName::ScheduleNotifyiPhoneOnMotion})
            if (camera->hasParam(p, false) && camera->getParam(p, false) == id) return true;
        return false;
    }
};

class ScheduleEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h_.add("/qvnvr/schedule", std::make_shared<Schedule>(&store_, &store_));
        h_.start();
    }
    std::string snapshot() {
        std::string text;
        h_.onService([&] { text = store_.snapshot(); });
        return text;
    }
    std::string stored(int scheduleId, ParamName id) {
        std::string text = "(no schedule)";
        h_.onService([&] {
            if (const Container* schedule = store_.schedules->findChild(ParamName::Id, scheduleId))
                text = schedule->getParam(id, false);
        });
        return text;
    }

    ScheduleEndpointStore store_;
    EndpointHarness h_;
};

TEST_F(ScheduleEndpointTest, ListAndReadShowTheCamerasTheUserMaySee) {
    const HttpReply all = h_.get("/qvnvr/schedule");
    const std::string night =
        "{\n    \"Id\": \"6\",\n    \"Name\": \"Night\",\n    \"Comment\": \"Door,Yard\",\n"
        "    \"Schedule\": \"" +
        kWeek + "\",\n    \"Optional\": \"1\"\n}\n";
    EXPECT_EQ(
        all.body.rfind("[{\n    \"Id\": \"1\",\n    \"Name\": \"Always\",\n    \"Comment\": \"Gate\",\n", 0),
        0u)
        << all.body;
    EXPECT_NE(all.body.find("," + night + ","), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("\"Comment\": \"\""), std::string::npos) << all.body;
    EXPECT_EQ(h_.get("/qvnvr/schedule/6").body, night);

    // The viewer may see camera 3 only: only "Door" is named to it, and
    // nothing stored changes for it.
    const std::string before = snapshot();
    const HttpReply viewer = h_.get("/qvnvr/schedule", h_.as("viewer"));
    EXPECT_NE(viewer.body.find("\"Comment\": \"Door\""), std::string::npos) << viewer.body;
    EXPECT_EQ(viewer.body.find("Yard"), std::string::npos) << viewer.body;
    EXPECT_EQ(viewer.body.find("Gate"), std::string::npos) << viewer.body;
    EXPECT_EQ(h_.get("/qvnvr/schedule/1", h_.as("viewer")).json("Comment"), "");
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(h_.get("/qvnvr/schedule/99").message(), Schedule::kUnknownSchedule);
    EXPECT_EQ(h_.get("/qvnvr/schedule/six").message(), "incorrect request");

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(all.body)) << all.body;
    EXPECT_TRUE(QVTest::isValidJson(viewer.body)) << viewer.body;
}

TEST_F(ScheduleEndpointTest, RefusedRequestsChangeNothing) {
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        bool asViewer;
        std::string expected;  // the message, or the status for a 401
    };
    const std::vector<Case> cases = {
        {"POST", "/qvnvr/schedule", R"({"Name":"Short","Schedule":")" + std::string(167, '1') + "\"}", false,
         Schedule::kAddFailed},
        {"POST", "/qvnvr/schedule", R"({"Name":"Long","Schedule":")" + std::string(169, '1') + "\"}", false,
         Schedule::kAddFailed},
        {"POST", "/qvnvr/schedule", R"({"Name":"NoWeek"})", false, Schedule::kAddFailed},
        {"POST", "/qvnvr/schedule", R"({"Name":"x","Schedule":)", false, Schedule::kNotJson},
        {"POST", "/qvnvr/schedule", "[]", false, Schedule::kNotJson},
        {"POST", "/qvnvr/schedule", R"({"Name":["x"],"Schedule":")" + kWeek + "\"}", false,
         "invalid value of Name"},
        {"POST", "/qvnvr/schedule", R"({"Name":"x","Schedule":null})", false, "invalid value of Schedule"},
        {"POST", "/qvnvr/schedule", R"({"Name":"Night\r\nshift","Schedule":")" + kWeek + "\"}", false,
         std::string(QVLib::HttpServer::BodyRules::kInvalidValue) + "Name"},
        {"POST", "/qvnvr/schedule",
         R"({"Name":")" + std::string(Schedule::kMaxNameBytes + 1, 'n') + R"(","Schedule":")" + kWeek + "\"}",
         false, Schedule::kNameTooLong},
        {"PUT", "/qvnvr/schedule/1", R"({"Name":"Renamed"})", false, Schedule::kUpdateFailed},
        {"PUT", "/qvnvr/schedule/6", R"({"Schedule":")" + std::string(100, '0') + "\"}", false,
         Schedule::kUpdateFailed},
        {"PUT", "/qvnvr/schedule/99", R"({"Name":"Renamed"})", false, Schedule::kUpdateFailed},
        {"PUT", "/qvnvr/schedule/6", "{", false, Schedule::kNotJson},
        {"PUT", "/qvnvr/schedule/6x", R"({"Name":"Renamed"})", false, "incorrect request"},
        {"DELETE", "/qvnvr/schedule/1", "", false, Schedule::kRemoveFailed},
        {"DELETE", "/qvnvr/schedule/6", "", false, Schedule::kRemoveFailed},
        {"DELETE", "/qvnvr/schedule/99", "", false, Schedule::kRemoveFailed},
        {"POST", "/qvnvr/schedule", R"({"Name":"V","Schedule":")" + kWeek + "\"}", true, "401"},
        {"PUT", "/qvnvr/schedule/7", R"({"Name":"V"})", true, "401"},
        {"DELETE", "/qvnvr/schedule/7", "", true, "401"},
    };
    const std::string before = snapshot();
    for (const Case& c : cases) {
        const HttpReply reply =
            h_.request(c.method, c.path, c.body, c.asViewer ? std::optional(h_.as("viewer")) : std::nullopt);
        const std::string outcome = reply.status == 200 ? reply.message() : std::to_string(reply.status);
        EXPECT_EQ(outcome, c.expected) << c.method << " " << c.path << " " << c.body.substr(0, 60);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ScheduleEndpointTest, AddChangeAndRemove) {
    // "Id" and "Optional" of a body are not taken.
    const std::string week = std::string(84, '0') + std::string(84, '1');
    HttpReply reply = h_.post("/qvnvr/schedule",
                              R"({"Id":"1","Optional":"0","Name":"Weekend","Schedule":")" + week + "\"}");
    EXPECT_TRUE(reply.success()) << reply.body;
    EXPECT_EQ(reply.message(), Schedule::kAdded);
    EXPECT_EQ(reply.json("id"), "8");
    EXPECT_EQ(stored(8, ParamName::Schedule), week);
    EXPECT_EQ(stored(8, ParamName::Optional), "1");
    EXPECT_EQ(stored(1, ParamName::Name), "Always");

    // A change without a week text renames and keeps the text.
    reply = h_.put("/qvnvr/schedule/8", R"({"Name":"Weekends"})");
    EXPECT_EQ(reply.message(), Schedule::kUpdated);
    EXPECT_EQ(stored(8, ParamName::Name), "Weekends");
    EXPECT_EQ(stored(8, ParamName::Schedule), week);
    reply = h_.put("/qvnvr/schedule/8", R"({"Schedule":")" + kWeek + "\"}");
    EXPECT_EQ(reply.message(), Schedule::kUpdated);
    EXPECT_EQ(stored(8, ParamName::Schedule), kWeek);

    reply = h_.del("/qvnvr/schedule/8");
    EXPECT_EQ(reply.message(), Schedule::kRemoved);
    EXPECT_EQ(stored(8, ParamName::Name), "(no schedule)");
}

}  // namespace
