// The motion-area and motion-search endpoints through the real listener: the
// areas stored as sent, and search jobs over a catalogued recording with a
// moving box, from their start to their events, pictures and removal.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "api/endpoints/MotionEndpoints.h"
#include "api/support/EndpointHarness.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/Catalogue.h"
#include "recorder/MotionSearch/MotionSearchTestUtil.h"
#include "recorder/Recorder/Interfaces/IMotionSearch.h"
#include "recorder/Recorder/Interfaces/IRecorderMotionPolygons.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Database/TestCatalogue.h"

namespace {

using QVLib::HttpServer::MotionSearchCRUD;
using QVLib::HttpServer::CRUD::MotionPolygons;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

// Areas of cameras 3 and 4; any other camera does not exist. Counts the
// restarts a change causes.
class FakePolygons final : public QVLib::Recorder::CRUD::IRecorderMotionPolygons {
  public:
    std::string getMotionPolygons(int cameraId) override {
        const auto it = areas.find(cameraId);
        return it == areas.end() ? std::string() : it->second;
    }
    int setMotionPolygons(int cameraId, const std::string& polygons) override {
        if (cameraId != 3 && cameraId != 4) return kNoSuchCamera;
        if (failWith != 0) return failWith;
        areas[cameraId] = polygons;
        ++restarts;
        return 0;
    }
    int removeMotionPolygons(int cameraId) override {
        if (cameraId != 3 && cameraId != 4) return kNoSuchCamera;
        if (failWith != 0) return failWith;
        areas.erase(cameraId);
        ++restarts;
        return 0;
    }
    std::map<int, std::string> areas;
    int restarts = 0;
    // Set on the service thread: what every change answers, changing nothing.
    int failWith = 0;
};

TEST(MotionPolygonsEndpoint, AreasAreStoredAsSentForVisibleCameras) {
    FakePolygons store;
    EndpointHarness h;
    h.add("/qvnvr/analytics/motion", std::make_shared<MotionPolygons>(&store));
    h.start();

    EXPECT_EQ(h.get("/qvnvr/analytics/motion/3").body, "{}");
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/99").body, "{}");
    const std::string areas =
        R"({"polygons":[{"points":[{"x":0.1,"y":0.1},{"x":0.5,"y":0.1},{"x":0.3,"y":0.6}]}]})";
    EXPECT_EQ(h.post("/qvnvr/analytics/motion/3", areas).message(), MotionPolygons::kUpdated);
    EXPECT_EQ(h.put("/qvnvr/analytics/motion/4", areas).message(), MotionPolygons::kUpdated);
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/3").body, areas);
    // The viewer sees camera 3 only, and changes nothing.
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/3", h.as("viewer")).body, areas);
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/4", h.as("viewer")).body, "{}");
    EXPECT_EQ(h.post("/qvnvr/analytics/motion/3", "{}", h.as("viewer")).status, 401);
    EXPECT_EQ(h.del("/qvnvr/analytics/motion/3", h.as("viewer")).status, 401);

    EXPECT_EQ(h.post("/qvnvr/analytics/motion/99", areas).message(), MotionPolygons::kUpdateFailed);
    EXPECT_EQ(h.del("/qvnvr/analytics/motion/99").message(), MotionPolygons::kRemoveFailed);
    EXPECT_EQ(h.post("/qvnvr/analytics/motion/3a", areas).message(), "incorrect request");
    EXPECT_EQ(h.del("/qvnvr/analytics/motion/3").message(), MotionPolygons::kRemoved);
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/3").body, "{}");
    int restarts = 0;
    h.onService([&] { restarts = store.restarts; });
    EXPECT_EQ(restarts, 3);

    // A change the recorder could not save says so; other refusals keep
    // their own texts.
    h.onService([&] { store.failWith = QVLib::Recorder::CRUD::kNotSaved; });
    EXPECT_EQ(h.post("/qvnvr/analytics/motion/4", "{}").message(), MotionPolygons::kNotSaved);
    EXPECT_EQ(h.del("/qvnvr/analytics/motion/4").message(), MotionPolygons::kNotSaved);
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/4").body, areas);
    // A body that is not the polygon form is told apart from an unknown
    // camera.
    h.onService([&] { store.failWith = QVLib::Recorder::CRUD::IRecorderMotionPolygons::kBadPolygons; });
    const HttpReply refused = h.post("/qvnvr/analytics/motion/4", R"({"areas":[[0.1,0.2]]})");
    EXPECT_EQ(refused.message(), MotionPolygons::kNotPolygonForm);
    EXPECT_NE(refused.message(), MotionPolygons::kUpdateFailed);
    EXPECT_EQ(h.get("/qvnvr/analytics/motion/4").body, areas);
}

// Schedule 1 exists (every hour); the ids asked for are recorded.
class FakeSchedules final : public QVLib::Recorder::CRUD::IMotionSearch {
  public:
    std::shared_ptr<QVLib::ScheduleTester> getScheduleTester(int scheduleId) override {
        asked.push_back(scheduleId);
        return scheduleId == 1 ? QVLib::ScheduleTester::create(std::string(168, '1')) : nullptr;
    }
    std::vector<int> asked;
};

class MotionSearchEndpointTest : public QVLib::Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        QVLib::Analytics::registerOverlaysParser();
        // The catalogue is filled on the service thread, where the endpoint
        // reads it.
        h_.onService([&] { seed(); });
        h_.add("/qvnvr/analytics/search", std::make_shared<MotionSearchCRUD>(catalogue_, &schedules_));
        h_.start();
    }
    void TearDown() override {
        h_.stop();
        CatalogueTest::TearDown();
    }
    void seed() {
        createCatalogue();
        const std::string location = (root_ / "rec").string();
        ASSERT_EQ(QVLib::DBPath::insertPath(QVTest::testCatalogue(), location, ""), 0);
        int pathKey = 0;
        std::string mapping;
        ASSERT_EQ(QVLib::DBPath::findPath(QVTest::testCatalogue(), location, pathKey, mapping), 0);
        // Camera 3: a box that moves from 4 s to 8 s of a 20 s recording.
        QVLib::RecFileDB files(QVTest::testCatalogue());
        const std::string path = QVLib::RecFileDB::makeFileName(location, 3, QVLib::Testing::ticksAt(100));
        QVLib::RecordedFile f =
            QVLib::Testing::boxMovie(path, 100, 120, 2, QVLib::Testing::boxMoving(104, 108));
        f.channelKey = 3;
        f.pathKey = pathKey;
        ASSERT_EQ(files.insertFile(f), 0);
    }
    static std::string at(double seconds) { return QVLib::Time(QVLib::Testing::ticksAt(seconds)).to3339Z(); }
    std::string body(int camera, double from, double to, const std::string& extra = "") {
        return "{\"camera\":" + std::to_string(camera) + ",\"start\":\"" + at(from) + "\",\"end\":\"" +
               at(to) + "\",\"sensitivity\":5" + extra + "}";
    }
    HttpReply waitCompleted(const std::string& job) {
        HttpReply reply;
        EXPECT_TRUE(QVLib::Testing::waitFor([&] {
            reply = h_.get("/qvnvr/analytics/search/" + job);
            return reply.json("completed") == "true";
        })) << reply.body;
        return reply;
    }

    FakeSchedules schedules_;
    EndpointHarness h_;
};

TEST_F(MotionSearchEndpointTest, AJobFindsTheMotionAndShowsItsPictures) {
    HttpReply reply = h_.post("/qvnvr/analytics/search", body(3, 90, 150));
    EXPECT_EQ(reply.message(), MotionSearchCRUD::kStarted);
    EXPECT_EQ(reply.json("id"), "1");
    reply = waitCompleted("1");
    EXPECT_EQ(reply.json("eventCount"), "1") << reply.body;
    EXPECT_EQ(reply.json("first"), at(100));
    EXPECT_EQ(reply.body.find("\"events\""), std::string::npos) << reply.body;

    reply = h_.get("/qvnvr/analytics/search/1?event=0&count=100");
    EXPECT_EQ(reply.json("events..id"), "1") << reply.body;
    EXPECT_EQ(reply.json("events..type"), "3000") << reply.body;
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/1?event=1&count=100").body.find("\"events\""),
              std::string::npos);

    const HttpReply picture = h_.get("/qvnvr/analytics/search/1?image=1");
    const HttpReply none = h_.get("/qvnvr/analytics/search/1?image=0");
    EXPECT_EQ(picture.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(none.header("Content-Type"), "image/jpeg");
    EXPECT_NE(picture.body, none.body);
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/1?image=2").body, none.body);
    for (const char* query : {"?image=-1", "?image=x", "?event=-1&count=1", "?count=1.5"})
        EXPECT_EQ(h_.get(std::string("/qvnvr/analytics/search/1") + query).message(), "incorrect request")
            << query;

    // Without a schedule the search takes schedule 1; an unknown one
    // searches every hour.
    EXPECT_EQ(h_.post("/qvnvr/analytics/search", body(3, 90, 150, ",\"schedule\":99")).json("id"), "2");
    EXPECT_EQ(waitCompleted("2").json("eventCount"), "1");
    std::vector<int> asked;
    h_.onService([&] { asked = schedules_.asked; });
    EXPECT_EQ(asked, (std::vector<int>{1, 99}));

    // The viewer sees the jobs of camera 3 but starts and stops none.
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/1", h_.as("viewer")).json("completed"), "true");
    EXPECT_EQ(h_.post("/qvnvr/analytics/search", body(3, 90, 150), h_.as("viewer")).status, 401);
    EXPECT_EQ(h_.del("/qvnvr/analytics/search/1", h_.as("viewer")).status, 401);
    EXPECT_EQ(h_.post("/qvnvr/analytics/search", body(4, 90, 150)).json("id"), "3");
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/3", h_.as("viewer")).message(),
              MotionSearchCRUD::kInvalidSearchId);
}

TEST_F(MotionSearchEndpointTest, JobsAreNumberedReplacedAndRemoved) {
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(h_.post("/qvnvr/analytics/search", body(3, 90, 150)).json("id"), std::to_string(i));
    // Every slot is taken: the oldest job makes room and the new one starts.
    HttpReply reply = h_.post("/qvnvr/analytics/search", body(3, 90, 150));
    EXPECT_EQ(reply.message(), MotionSearchCRUD::kStarted);
    EXPECT_EQ(reply.json("id"), "5");
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/1").message(), MotionSearchCRUD::kInvalidSearchId);
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/2").json("first").empty(), false);

    EXPECT_EQ(h_.del("/qvnvr/analytics/search/2").message(), MotionSearchCRUD::kStopped);
    EXPECT_EQ(h_.del("/qvnvr/analytics/search/2").message(), MotionSearchCRUD::kInvalidRequestId);
    EXPECT_EQ(h_.del("/qvnvr/analytics/search/abc").message(), MotionSearchCRUD::kInvalidRequestId);
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/abc").message(), MotionSearchCRUD::kInvalidSearchId);
    // Digits first: the rest of the id is not read.
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/3x").json("completed").empty(), false);
    EXPECT_EQ(h_.post("/qvnvr/analytics/search", body(3, 90, 150)).json("id"), "6");

    const std::vector<std::string> refused = {
        "not json",
        R"({"start":")" + at(90) + R"(","end":")" + at(150) + R"(","sensitivity":10})",
        R"({"camera":"x","start":")" + at(90) + R"(","end":")" + at(150) + R"(","sensitivity":10})",
        R"({"camera":3,"start":"yesterday","end":")" + at(150) + R"(","sensitivity":10})",
        R"({"camera":3,"start":")" + at(90) + R"(","end":")" + at(150) + R"("})",
    };
    for (const std::string& text : refused)
        EXPECT_EQ(h_.post("/qvnvr/analytics/search", text).message(), "incorrect request") << text;
    EXPECT_EQ(h_.get("/qvnvr/analytics/search/7").message(), MotionSearchCRUD::kInvalidSearchId);
}

}  // namespace
