#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "ui/addcamera/FakeRecorder.h"
#include "viewer/recorder/RecorderModel.h"

namespace {

using Viewer::Recorder::CameraRecord;
using Viewer::Recorder::MapPlacement;
using Viewer::Recorder::RecorderModel;
using Viewer::Recorder::ResourceStore;
using Viewer::Recorder::ScheduleRecord;
using Viewer::Recorder::StoreError;
using Viewer::Recorder::StoreOutcome;
using Viewer::Recorder::UserRecord;

constexpr int kListCameras = 134;
constexpr int kRemoveCamera = 135;
constexpr int kAddSchedule = 139;
constexpr int kListSchedules = 140;
constexpr int kUpdateSchedule = 142;
constexpr int kAddMap = 143;
constexpr int kListMaps = 144;
constexpr int kUpdateMap = 146;
constexpr int kUploadMapPicture = 148;

const char* const kTwoCameras =
    R"([{"Id":"3","UUID":"aa-3","Name":"Door","Schedule":"1","ScheduleInEvent":"2","ServerMotionDetection":"1"},)"
    R"({"Id":"x7","Name":"bad id"},{"Name":"no id"},{"Id":"-2","Name":"negative"},)"
    R"({"Id":"9","UUID":"aa-9","Name":"Yard"}])";

// What the observers of a store were told, in order.
struct Observed {
    explicit Observed(ResourceStore& store) {
        QObject::connect(&store, &ResourceStore::listChanged, [this] { ++listChanges; });
        QObject::connect(&store, &ResourceStore::finished,
                         [this](ResourceStore::Change change, int id, const StoreOutcome& outcome) {
                             finished.push_back({change, id, outcome});
                         });
    }
    struct Finished {
        ResourceStore::Change change;
        int id;
        StoreOutcome outcome;
    };
    int listChanges = 0;
    std::vector<Finished> finished;
};

class ResourceStoreTest : public ::testing::Test {
  protected:
    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    RecorderModel model{recorder};
};

TEST_F(ResourceStoreTest, CameraListReadsTypedRecordsWithIdAndUuidAndSkipsThoseWithoutAnId) {
    Observed observed(model.cameras());
    recorder->table[kListCameras] = kTwoCameras;
    model.cameras().refresh();
    EXPECT_TRUE(model.cameras().isListing());
    ASSERT_EQ(recorder->answer(), 1);

    ASSERT_EQ(model.cameras().count(), 2);
    const CameraRecord& door = model.cameras().records()[0];
    EXPECT_EQ(door.id, 3);
    EXPECT_EQ(door.uuid.toStdString(), "aa-3");
    EXPECT_EQ(door.name.toStdString(), "Door");
    EXPECT_EQ(door.schedule, 1);
    EXPECT_EQ(door.scheduleInEvent, 2);
    EXPECT_TRUE(door.motionDetection);
    EXPECT_EQ(model.cameras().findByUuid("aa-9")->id, 9);
    EXPECT_EQ(model.cameras().findByUuid("nope"), nullptr);
    EXPECT_EQ(model.cameras().findByUuid(""), nullptr);
    EXPECT_TRUE(model.cameras().isLoaded());
    EXPECT_FALSE(model.cameras().isListing());
    EXPECT_EQ(observed.listChanges, 1);
    ASSERT_EQ(observed.finished.size(), 1U);
    EXPECT_EQ(observed.finished[0].change, ResourceStore::Change::Listed);
    EXPECT_TRUE(observed.finished[0].outcome.ok());
    EXPECT_EQ(model.cameras().jobCount(), 0U);
}

TEST_F(ResourceStoreTest, AFailedListKeepsTheRecordsAndSaysWhy) {
    recorder->table[kListCameras] = kTwoCameras;
    model.cameras().refresh();
    recorder->answer();
    Observed observed(model.cameras());

    struct Case {
        const char* what;
        QVTest::FakeRecorder::Answer answer;
        StoreError expected;
    };
    const Case cases[] = {
        {"server error",
         {"{}", Bridge::LoaderError{"url", -1, "failed (500)"}, 500},
         StoreError::ServerFailed},
        {"refused token", {"", Bridge::LoaderError{"url", -1, "refused"}, 401}, StoreError::Unauthorized},
        {"connection reset", {"", Bridge::LoaderError{"posix", 104, "reset"}}, StoreError::Unreachable},
        {"not a list", {"{\"a\":\"b\"}"}, StoreError::InvalidReply},
        {"not JSON content", {"[]", std::nullopt, 200, "text/html"}, StoreError::InvalidReply},
    };
    for (const Case& c : cases) {
        recorder->table[kListCameras] = c.answer;
        StoreOutcome told;
        model.cameras().refresh([&told](const StoreOutcome& outcome) { told = outcome; });
        recorder->answer();
        EXPECT_EQ(told.error, c.expected) << c.what;
        EXPECT_FALSE(told.text.isEmpty()) << c.what;
        EXPECT_EQ(model.cameras().listOutcome().error, c.expected) << c.what;
        EXPECT_EQ(model.cameras().count(), 2) << c.what;
    }
    EXPECT_EQ(observed.listChanges, 0);
}

TEST_F(ResourceStoreTest, TheNewestRefreshWinsAndTheOlderOneTellsNothing) {
    int firstTold = 0;
    int secondTold = 0;
    model.cameras().refresh([&firstTold](const StoreOutcome&) { ++firstTold; });
    model.cameras().refresh([&secondTold](const StoreOutcome&) { ++secondTold; });
    ASSERT_EQ(recorder->sentWith(kListCameras).size(), 2U);
    EXPECT_FALSE(recorder->sentWith(kListCameras)[0]->open());
    recorder->table[kListCameras] = kTwoCameras;
    EXPECT_EQ(recorder->answer(), 1);
    EXPECT_EQ(firstTold, 0);
    EXPECT_EQ(secondTold, 1);
    EXPECT_EQ(model.cameras().count(), 2);
}

TEST_F(ResourceStoreTest, ARemovedCameraLeavesAtOnceAndTheListIsReadAgain) {
    recorder->table[kListCameras] = kTwoCameras;
    model.cameras().refresh();
    recorder->answer();
    Observed observed(model.cameras());

    recorder->table[kRemoveCamera] = R"({"success":"true"})";
    model.cameras().remove(3);
    const auto removals = recorder->sentWith(kRemoveCamera);
    ASSERT_EQ(removals.size(), 1U);
    EXPECT_EQ(removals[0]->method, "DELETE");
    EXPECT_TRUE(removals[0]->urlEndsWith("/3")) << removals[0]->url();
    recorder->answer();

    ASSERT_EQ(model.cameras().count(), 1);
    EXPECT_EQ(model.cameras().records()[0].id, 9);
    EXPECT_EQ(observed.listChanges, 1);
    ASSERT_EQ(observed.finished.size(), 1U);
    EXPECT_EQ(observed.finished[0].change, ResourceStore::Change::Removed);
    EXPECT_EQ(observed.finished[0].id, 3);
    // The recorder's list is read again and is the authority.
    EXPECT_TRUE(model.cameras().isListing());
    EXPECT_EQ(recorder->sentWith(kListCameras).size(), 2U);
}

TEST_F(ResourceStoreTest, ARefusedOrUnknownRemovalKeepsTheCamera) {
    recorder->table[kListCameras] = kTwoCameras;
    model.cameras().refresh();
    recorder->answer();

    recorder->table[kRemoveCamera] = R"({"success":"false","message":"The camera is busy"})";
    StoreOutcome told;
    model.cameras().remove(9, [&told](const StoreOutcome& outcome) { told = outcome; });
    recorder->answer();
    EXPECT_EQ(told.error, StoreError::Refused);
    EXPECT_EQ(told.text.toStdString(), "The camera is busy");
    EXPECT_EQ(model.cameras().count(), 2);
    EXPECT_FALSE(model.cameras().isListing());

    // An Id the list does not hold is not sent.
    model.cameras().remove(42, [&told](const StoreOutcome& outcome) { told = outcome; });
    EXPECT_EQ(told.error, StoreError::Unknown);
    EXPECT_EQ(recorder->sentWith(kRemoveCamera).size(), 1U);
}

TEST_F(ResourceStoreTest, AnUpdateSendsTheListedResourceWithTheChangeAndAnAddSendsNoId) {
    recorder->table[kListSchedules] =
        R"([{"Id":"5","Name":"Nights","Schedule":"AAAA","Optional":"1","Comment":"kept"}])";
    model.schedules().refresh();
    recorder->answer();
    ASSERT_EQ(model.schedules().count(), 1);
    EXPECT_TRUE(model.schedules().records()[0].userMade);

    ScheduleRecord nights = *model.schedules().find(5);
    nights.name = "Late nights";
    recorder->table[kUpdateSchedule] = R"({"success":"true"})";
    StoreOutcome told{StoreError::Unknown, {}, {}};
    model.schedules().update(nights, [&told](const StoreOutcome& outcome) { told = outcome; });
    const auto updates = recorder->sentWith(kUpdateSchedule);
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_TRUE(updates[0]->urlEndsWith("/5")) << updates[0]->url();
    EXPECT_EQ(updates[0]->field("Name"), "Late nights");
    EXPECT_EQ(updates[0]->field("Schedule"), "AAAA");
    EXPECT_EQ(updates[0]->field("Comment"), "kept");
    recorder->answer();
    EXPECT_TRUE(told.ok());
    EXPECT_EQ(recorder->sentWith(kListSchedules).size(), 2U);
    recorder->answer();

    ScheduleRecord fresh;
    fresh.id = 77;
    fresh.name = "Weekends";
    fresh.week = "BBBB";
    recorder->table[kAddSchedule] = R"({"success":"true","id":"12"})";
    Observed observed(model.schedules());
    model.schedules().add(fresh);
    const auto adds = recorder->sentWith(kAddSchedule);
    ASSERT_EQ(adds.size(), 1U);
    EXPECT_EQ(adds[0]->field("Id"), "");
    EXPECT_EQ(adds[0]->field("Name"), "Weekends");
    recorder->answer();
    ASSERT_FALSE(observed.finished.empty());
    EXPECT_EQ(observed.finished[0].change, ResourceStore::Change::Added);
    EXPECT_EQ(observed.finished[0].id, 12);
}

TEST_F(ResourceStoreTest, AChangeOfAKindWithoutThatOperationOrOfAnUnlistedIdSendsNothing) {
    ScheduleRecord ghost;
    ghost.id = 5;
    StoreOutcome told;
    model.schedules().update(ghost, [&told](const StoreOutcome& outcome) { told = outcome; });
    EXPECT_EQ(told.error, StoreError::Unknown);
    Viewer::Recorder::StorageRecord storage;
    model.storages().add(storage, [&told](const StoreOutcome& outcome) { told = outcome; });
    EXPECT_EQ(told.error, StoreError::Unknown);
    EXPECT_TRUE(recorder->sent.empty());
}

TEST_F(ResourceStoreTest, AListTheClientReceivedIsTakenAsTheStoresOwn) {
    Observed observed(model.cameras());
    QVLib::AutoContainer list = QVLib::Container::create();
    QVLib::Container* camera = list->createChild();
    camera->setParamInt(QVLib::ParamName::Id, 4);
    camera->setParam(QVLib::ParamName::UUID, "u-4");
    model.cameras().takeListed(*list);
    // The store holds its own copy.
    list->removeAllChildren();
    ASSERT_EQ(model.cameras().count(), 1);
    EXPECT_EQ(model.cameras().records()[0].uuid.toStdString(), "u-4");
    EXPECT_TRUE(model.cameras().isLoaded());
    EXPECT_EQ(observed.listChanges, 1);
    EXPECT_TRUE(recorder->sent.empty());
}

// The members of each element of a body's "children", as text.
std::vector<QVariantMap> childrenOf(const std::string& body) {
    std::vector<QVariantMap> out;
    const QVariantList children = QJsonDocument::fromJson(QByteArray::fromStdString(body))
                                      .toVariant()
                                      .toMap()
                                      .value("children")
                                      .toList();
    for (const QVariant& child : children) out.push_back(child.toMap());
    return out;
}

TEST_F(ResourceStoreTest, AMapsPlacementsReplaceTheListedOnesInTheFormsTheEditorWrites) {
    // Each list goes to the receiver (the client's maps) with its placements.
    std::size_t placementsReceived = 0;
    model.maps().setListReceiver([&placementsReceived](QVLib::Container& list) {
        for (const QVLib::Container* map : list.getChildren()) placementsReceived += map->getChildCount();
    });
    recorder->table[kListMaps] =
        R"([{"Id":"4","Name":"Hall","children":[{"Reference":"old-cam","X":"0.100000","Y":"0.100000",)"
        R"("Angle":"10","Width":"30","Height":"0.200000"}]}])";
    model.maps().refresh();
    recorder->answer();
    EXPECT_EQ(placementsReceived, 1U);
    ASSERT_NE(model.maps().find(4), nullptr);
    ASSERT_EQ(model.maps().find(4)->placements.size(), 1U);
    EXPECT_EQ(model.maps().find(4)->placements[0].camera.toStdString(), "old-cam");
    EXPECT_EQ(model.maps().find(4)->placements[0].angle, 10);

    Viewer::Recorder::MapRecord hall = *model.maps().find(4);
    hall.placements = {MapPlacement{"cam-a", 0.25, 0.75, 90, 45, 0.2},
                       MapPlacement{"cam-b", 1, 0, 0, 30, 0.5}};
    recorder->table[kUpdateMap] = R"({"success":"true"})";
    StoreOutcome told{StoreError::Unknown, {}, {}};
    model.maps().update(hall, [&told](const StoreOutcome& outcome) { told = outcome; });
    const auto updates = recorder->sentWith(kUpdateMap);
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_TRUE(updates[0]->urlEndsWith("/4")) << updates[0]->url();
    EXPECT_EQ(updates[0]->field("Name"), "Hall");
    const std::vector<QVariantMap> sent = childrenOf(updates[0]->body());
    ASSERT_EQ(sent.size(), 2U) << updates[0]->body();
    struct Expected {
        const char* reference;
        const char* x;
        const char* y;
        const char* angle;
        const char* width;
        const char* height;
    };
    const Expected expected[] = {{"cam-a", "0.250000", "0.750000", "90", "45", "0.200000"},
                                 {"cam-b", "1.000000", "0.000000", "0", "30", "0.500000"}};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].value("Reference").toString(), expected[i].reference);
        EXPECT_EQ(sent[i].value("X").toString(), expected[i].x);
        EXPECT_EQ(sent[i].value("Y").toString(), expected[i].y);
        EXPECT_EQ(sent[i].value("Angle").toString(), expected[i].angle);
        EXPECT_EQ(sent[i].value("Width").toString(), expected[i].width);
        EXPECT_EQ(sent[i].value("Height").toString(), expected[i].height);
    }
    recorder->answer();
    EXPECT_TRUE(told.ok());
    EXPECT_EQ(recorder->sentWith(kListMaps).size(), 2U);
}

TEST_F(ResourceStoreTest, ANewMapsPictureGoesToTheIdTheRecorderGaveThenTheListIsReadOnce) {
    const std::vector<uint8_t> picture{'-', '-', 'B', 0xff, 0xd8, 0x00, 0xff, 0xd9};
    struct Case {
        const char* what;
        QVTest::FakeRecorder::Answer add;
        QVTest::FakeRecorder::Answer upload;
        bool uploaded;
        StoreError told;
        int toldId;
    };
    const Case cases[] = {
        {"both taken", R"({"success":"true","id":"12"})", R"({"success":"true"})", true, StoreError::None,
         12},
        {"picture refused", R"({"success":"true","id":"12"})",
         R"({"success":"false","message":"bad picture"})", true, StoreError::Refused, 12},
        {"add refused", R"({"success":"false","message":"Disk full"})", "", false, StoreError::Refused, 0},
        {"added without an id", R"({"success":"true"})", "", false, StoreError::InvalidReply, 0},
    };
    Observed observed(model.maps());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->sent.clear();
        recorder->table = {{kAddMap, c.add}, {kUploadMapPicture, c.upload}, {kListMaps, "[]"}};
        observed.finished.clear();
        Viewer::Recorder::MapRecord plan;
        plan.id = 3;
        plan.name = "Plan";
        plan.placements = {MapPlacement{"cam", 0.5, 0.5, 0, 30, 0.2}};
        StoreOutcome told;
        model.maps().add(plan, picture, [&told](const StoreOutcome& outcome) { told = outcome; });
        const auto adds = recorder->sentWith(kAddMap);
        ASSERT_EQ(adds.size(), 1U);
        EXPECT_EQ(adds[0]->field("Name"), "Plan");
        EXPECT_EQ(adds[0]->field("Id"), "");
        EXPECT_TRUE(childrenOf(adds[0]->body()).empty()) << adds[0]->body();
        EXPECT_TRUE(recorder->sentWith(kUploadMapPicture).empty());
        recorder->answer();
        // The list is read only once the map has its picture, or the answer
        // that it has none.
        EXPECT_TRUE(recorder->sentWith(kListMaps).empty());
        const auto uploads = recorder->sentWith(kUploadMapPicture);
        ASSERT_EQ(uploads.size(), c.uploaded ? 1U : 0U);
        if (c.uploaded) {
            EXPECT_TRUE(uploads[0]->urlEndsWith("/12")) << uploads[0]->url();
            EXPECT_EQ(uploads[0]->loader->bodyData(), picture);
            recorder->answer();
        }
        EXPECT_EQ(told.error, c.told);
        ASSERT_EQ(observed.finished.size(), 1U);
        EXPECT_EQ(observed.finished[0].change, ResourceStore::Change::Added);
        EXPECT_EQ(observed.finished[0].id, c.toldId);
        EXPECT_EQ(recorder->sentWith(kListMaps).size(), c.uploaded ? 1U : 0U);
        recorder->answer();
        EXPECT_EQ(model.maps().jobCount(), 0U);
    }
}

TEST(ResourceStoreLifetime, AStoreThatGoesCancelsItsRequestsAndTellsNothing) {
    auto recorder = std::make_shared<QVTest::FakeRecorder>();
    int told = 0;
    {
        RecorderModel model(recorder);
        model.cameras().refresh([&told](const StoreOutcome&) { ++told; });
        EXPECT_EQ(recorder->openCount(), 1);
    }
    EXPECT_EQ(recorder->openCount(), 0);
    recorder->table[kListCameras] = kTwoCameras;
    EXPECT_EQ(recorder->answer(), 0);
    EXPECT_EQ(told, 0);
}

// A user's cameras as the recorder reads them: an Id 0 entry gives every
// camera, so it is sent only for that choice.
TEST(UserRecord, CamerasAreWrittenAsTheRecorderReadsThem) {
    struct Case {
        const char* what;
        int role;
        bool allCameras;
        std::vector<int> cameras;
        std::vector<std::string> sentIds;
    };
    const Case cases[] = {
        {"administrator", 0, false, {3}, {}},
        {"every camera", 1, true, {3}, {"0"}},
        {"some cameras", 1, false, {3, 9}, {"3", "9"}},
        {"no camera", 1, false, {}, {}},
    };
    for (const Case& c : cases) {
        UserRecord user;
        user.id = 2;
        user.name = "ann";
        user.role = c.role;
        user.allCameras = c.allCameras;
        user.cameraIds = c.cameras;
        QVLib::AutoContainer item = QVLib::Container::create();
        item->createChild()->setParamInt(QVLib::ParamName::Id, 0);
        user.writeTo(*item);
        std::vector<std::string> ids;
        for (const QVLib::Container* child : item->getChildren())
            ids.push_back(child->getParam(QVLib::ParamName::Id, false));
        EXPECT_EQ(ids, c.sentIds) << c.what;
        EXPECT_FALSE(item->hasParam(QVLib::ParamName::Password, false)) << c.what;

        const std::optional<UserRecord> back = UserRecord::read(*item);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->allCameras, !c.sentIds.empty() && c.sentIds[0] == "0") << c.what;
    }
}

}  // namespace
