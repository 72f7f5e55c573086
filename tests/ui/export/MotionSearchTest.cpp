#include "ui/export/MotionSearch.h"

#include <QJsonDocument>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/addcamera/FakeRecorder.h"
#include "viewer/export/ExportFakes.h"

namespace {

using namespace std::chrono_literals;
using Ui::Export::MotionSearch;
using Ui::Export::Polygons;

constexpr int kAdd = 230;
constexpr int kPoll = 231;
constexpr int kImage = 232;
constexpr int kDelete = 233;

std::string jpegBytes() {
    std::ifstream in(std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string event(int id) {
    return R"({"id":")" + std::to_string(id) + R"(","type":"3000","time":"2026-12-16T10:0)" +
           std::to_string(id) + R"(:00.000Z"})";
}

std::string poll(const char* current, bool completed, const std::vector<int>& ids = {}) {
    std::string events;
    for (int id : ids) events += (events.empty() ? "" : ",") + event(id);
    return std::string(
               R"({"first":"2026-12-16T10:00:00.000Z","last":"2026-12-16T11:00:00.000Z","current":")") +
           current + R"(","completed":")" + (completed ? "true" : "false") + R"(","eventCount":")" +
           std::to_string(ids.size()) + "\"" + (events.empty() ? "" : ",\"events\":[" + events + "]") + "}";
}

QVariantMap bodyOf(const QVTest::FakeRecorder::Sent* sent) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(sent->body())).toVariant().toMap();
}

class Delegate final : public Ui::Export::MotionSearchDelegate {
  public:
    void motionSearchOnImageLoaded(int eventId) override { loaded.push_back(eventId); }
    void motionSearchSetCurrentPolygonIndex(int index) override { current = index; }
    void motionSearchSetPolygons(const Polygons& p) override { polygons = p; }
    void motionSearchHidePolygons(bool hidden) override { this->hidden = hidden; }
    Polygons motionSearchGetPolygons() override { return polygons; }

    std::vector<int> loaded;
    int current = -2;
    Polygons polygons;
    bool hidden = false;
};

class MotionSearchTest : public ::testing::Test {
  protected:
    MotionSearchTest() {
        camera->setParamInt(QVLib::ParamName::Id, 7);
        recorder.table[kAdd] = {R"({"success":"1","id":"5"})"};
        recorder.table[kDelete] = {R"({"success":"1"})"};
        recorder.table[kImage] = {jpegBytes(), std::nullopt, 200, "image/jpeg"};
    }
    MotionSearch& make() {
        search = std::make_unique<MotionSearch>(&recorder, &client, camera.get(), timers, &delegate);
        return *search;
    }
    // Starts a scan and lets the recorder answer it.
    void started() {
        search->onScan();
        recorder.answer();
        ASSERT_EQ(search->searchId(), 5);
    }

    std::shared_ptr<QVLib::ManualClock> clock =
        std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(850000000.0));
    Platform::ManualTimerService timers{clock};
    QVTest::FakeRecorder recorder;
    ExportTesting::FakeStreamingClient client;
    QVLib::AutoContainer camera = QVLib::Container::create();
    Delegate delegate;
    std::unique_ptr<MotionSearch> search;
};

TEST_F(MotionSearchTest, ScanPollsOnceASecondCollectsEventsAndTheirPictures) {
    make();
    EXPECT_EQ(search->titleMessage(), "Scan Recorded Video for Motion");
    EXPECT_EQ(search->startButtonName(), "Scan for Motion");
    EXPECT_EQ(search->sensitivityIndex(), 2);
    EXPECT_DOUBLE_EQ(search->endDate(), 850000000.0);
    EXPECT_DOUBLE_EQ(search->startDate(), 850000000.0 - 86400);

    search->onScan();
    EXPECT_TRUE(search->isScanning());
    EXPECT_EQ(search->startButtonName(), "Stop Scanning");
    ASSERT_EQ(recorder.sentWith(kAdd).size(), 1U);
    const QVariantMap body = bodyOf(recorder.sentWith(kAdd).front());
    EXPECT_EQ(body.value("camera").toString(), "7");
    EXPECT_EQ(body.value("sensitivity").toInt(), 2);
    EXPECT_EQ(body.value("end").toString().toStdString(),
              QVLib::Time::fromCFAbsoluteTime(850000000.0).to3339Z());
    EXPECT_FALSE(body.contains("schedule"));  // the client has no schedule list
    EXPECT_FALSE(body.contains("polygons"));
    EXPECT_TRUE(recorder.sentWith(kAdd).front()->urlEndsWith("/qvnvr/analytics/search"));

    recorder.answer();
    EXPECT_EQ(search->searchId(), 5);
    timers.advance(999ms);
    EXPECT_TRUE(recorder.sentWith(kPoll).empty());
    timers.advance(1ms);
    ASSERT_EQ(recorder.sentWith(kPoll).size(), 1U);
    // The first poll of a scan asks for the events from the first one on.
    EXPECT_TRUE(recorder.sentWith(kPoll).front()->urlEndsWith("/qvnvr/analytics/search/5?event=0&count=100"));

    recorder.table[kPoll] = {poll("2026-12-16T10:15:00.000Z", false, {1, 2})};
    recorder.answer();
    EXPECT_EQ(search->searchProgress(), 250);
    ASSERT_EQ(search->events().size(), 2U);
    EXPECT_EQ(search->lastEventIndex(), 2);
    EXPECT_TRUE(search->titleMessage().startsWith("Scanning: "));
    // Each event shows the placeholder until its picture comes.
    EXPECT_EQ(search->events()[0]->sample()->getWidth(), 80);
    ASSERT_EQ(recorder.sentWith(kImage).size(), 2U);
    EXPECT_TRUE(recorder.sentWith(kImage)[0]->urlEndsWith("/qvnvr/analytics/search/5?image=1"));
    EXPECT_TRUE(recorder.sentWith(kImage)[1]->urlEndsWith("/qvnvr/analytics/search/5?image=2"));
    recorder.answer();
    EXPECT_EQ(delegate.loaded, (std::vector<int>{1, 2}));
    EXPECT_EQ(search->events()[1]->sample()->getWidth(), 320);

    // The next poll asks for the events after the last one received.
    timers.advance(1s);
    ASSERT_EQ(recorder.sentWith(kPoll).size(), 2U);
    EXPECT_TRUE(recorder.sentWith(kPoll)[1]->urlEndsWith("?event=2&count=100"));
    recorder.table[kPoll] = {poll("2026-12-16T11:00:00.000Z", true, {3})};
    recorder.answer();
    EXPECT_EQ(search->titleMessage(), "Scan complete.");
    EXPECT_EQ(search->searchProgress(), 1000);
    EXPECT_EQ(search->events().size(), 3U);
    // Completion ends the polling but not the scan.
    EXPECT_TRUE(search->isScanning());
    timers.advance(5s);
    EXPECT_EQ(recorder.sentWith(kPoll).size(), 2U);
}

TEST_F(MotionSearchTest, StopDeletesTheSearchAndKeepsTheEvents) {
    make();
    started();
    timers.advance(1s);
    recorder.table[kPoll] = {poll("2026-12-16T10:15:00.000Z", false, {1})};
    recorder.answer();
    search->onScan();
    EXPECT_FALSE(search->isScanning());
    EXPECT_EQ(search->startButtonName(), "Scan for Motion");
    ASSERT_EQ(recorder.sentWith(kDelete).size(), 1U);
    EXPECT_EQ(recorder.sentWith(kDelete).front()->method, "DELETE");
    EXPECT_TRUE(recorder.sentWith(kDelete).front()->urlEndsWith("/qvnvr/analytics/search/5"));
    EXPECT_EQ(search->searchId(), 0);
    EXPECT_EQ(search->events().size(), 1U);
    // No poll follows a stop.
    timers.advance(5s);
    EXPECT_EQ(recorder.sentWith(kPoll).size(), 1U);
    // A new scan starts over from event 0 with an empty list.
    started();
    EXPECT_TRUE(search->events().empty());
    timers.advance(1s);
    EXPECT_TRUE(recorder.sentWith(kPoll).back()->urlEndsWith("?event=0&count=100"));
}

TEST_F(MotionSearchTest, StopBeforeTheRecorderAnswersRemovesTheLateSearch) {
    make();
    search->onScan();
    search->onScan();  // stopped before the id is known: nothing to delete yet
    EXPECT_TRUE(recorder.sentWith(kDelete).empty());
    recorder.answer();
    // The late reply is not taken up, but its search would run on unseen.
    EXPECT_FALSE(search->isScanning());
    EXPECT_EQ(search->searchId(), 0);
    ASSERT_EQ(recorder.sentWith(kDelete).size(), 1U);
    EXPECT_TRUE(recorder.sentWith(kDelete).front()->urlEndsWith("/qvnvr/analytics/search/5"));
    timers.advance(5s);
    EXPECT_TRUE(recorder.sentWith(kPoll).empty());
}

TEST_F(MotionSearchTest, FailuresOfStartAndPoll) {
    struct Case {
        const char* name;
        QVTest::FakeRecorder::Answer add;
        QVTest::FakeRecorder::Answer poll;
        const char* title;  // null: still "Scanning: ..." or the idle title
        int polls;          // polls sent in all
    };
    const std::string missing =
        R"({"first":"2026-12-16T10:00:00.000Z","current":"2026-12-16T10:00:00.000Z"})";
    const Case cases[] = {
        {"start refused",
         {R"({"success":"0","message":"no"})"},
         {},
         "Motion Search failed. Please try again later.",
         0},
        {"start lost",
         {"", Bridge::LoaderError{"posix", 104, "reset"}},
         {},
         "Motion Search failed. Please try again later.",
         0},
        {"poll lost",
         {R"({"success":"1","id":"5"})"},
         {"", Bridge::LoaderError{"posix", 104, "reset"}},
         nullptr,
         1},
        {"poll without members", {R"({"success":"1","id":"5"})"}, {missing}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.sent.clear();
        recorder.table[kAdd] = c.add;
        recorder.table[kPoll] = c.poll;
        make();
        search->onScan();
        recorder.answer();
        timers.advance(1s);
        recorder.answer();
        timers.advance(5s);
        EXPECT_EQ(static_cast<int>(recorder.sentWith(kPoll).size()), c.polls);
        // The scan stays on until the user stops it.
        EXPECT_TRUE(search->isScanning());
        if (c.title) {
            EXPECT_EQ(search->titleMessage(), c.title);
        } else {
            EXPECT_NE(search->titleMessage(), "Scan complete.");
        }
        // Closing deletes a search the recorder started; its answer comes
        // after the search has gone.
        search.reset();
        recorder.answer();
    }
}

TEST_F(MotionSearchTest, ScheduleAndRegionsGoIntoTheBody) {
    client.hasTimezones = true;
    make();
    EXPECT_FALSE(search->schedules());
    ASSERT_EQ(client.timezoneRequests.size(), 1U);
    QVLib::AutoContainer list = QVLib::Container::create();
    for (const auto& [id, name] :
         std::vector<std::pair<int, const char*>>{{11, "Weekdays"}, {12, "Nights"}}) {
        QVLib::Container* child = list->createChild();
        child->setParamInt(QVLib::ParamName::Id, id);
        child->setParam(QVLib::ParamName::Name, name);
    }
    Bridge::RecorderReply reply;
    reply.list = list.get();
    client.timezoneRequests.front()(reply);
    ASSERT_TRUE(search->schedules());
    ASSERT_EQ(search->schedules()->size(), 2U);
    EXPECT_EQ(search->schedules()->at(1).name, "Nights");
    search->setScheduleIndex(1);

    delegate.polygons = {{{0.1F, 0.1F}, {0.9F, 0.1F}, {0.5F, 0.9F}}};
    search->setUseWholeScreen(false);
    EXPECT_FALSE(delegate.hidden);
    EXPECT_EQ(search->titleMessage(), "Click on the video to draw regions of interest");
    search->onScan();
    const QVariantMap body = bodyOf(recorder.sentWith(kAdd).front());
    EXPECT_EQ(body.value("schedule").toInt(), 12);
    ASSERT_EQ(body.value("polygons").toList().size(), 1);
    EXPECT_EQ(body.value("polygons").toList()[0].toMap().value("points").toList().size(), 3);

    // A selection past the list sends no schedule; the whole picture no polygons.
    search->onScan();
    search->setScheduleIndex(2);
    search->setUseWholeScreen(true);
    EXPECT_TRUE(delegate.hidden);
    search->onScan();
    const QVariantMap second = bodyOf(recorder.sentWith(kAdd).back());
    EXPECT_FALSE(second.contains("schedule"));
    EXPECT_FALSE(second.contains("polygons"));

    // Regions still being drawn (added, or of one or two clicks) enclose
    // nothing and are not sent; with no other, no polygons at all.
    search->onScan();
    search->setUseWholeScreen(false);
    delegate.polygons = {{{0.1F, 0.1F}, {0.9F, 0.1F}, {0.5F, 0.9F}}, {{0.2F, 0.2F}, {0.3F, 0.3F}}, {}};
    search->onScan();
    const QVariantList sent = bodyOf(recorder.sentWith(kAdd).back()).value("polygons").toList();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toMap().value("points").toList().size(), 3);
    search->onScan();
    delegate.polygons = {{}, {{0.2F, 0.2F}}};
    search->onScan();
    EXPECT_FALSE(bodyOf(recorder.sentWith(kAdd).back()).contains("polygons"));
}

TEST_F(MotionSearchTest, PolygonsAreAddedOneAtATimeAndRemovedBySelection) {
    make();
    EXPECT_TRUE(search->canAddPolygon());
    search->onAdd();
    EXPECT_EQ(delegate.polygons.size(), 1U);
    EXPECT_EQ(delegate.current, 0);
    EXPECT_FALSE(search->canAddPolygon());
    // A polygon needs three points before the next can be added.
    delegate.polygons[0] = {{0.1F, 0.1F}, {0.2F, 0.1F}};
    search->updatePolygons();
    EXPECT_FALSE(search->canAddPolygon());
    delegate.polygons[0].push_back({0.2F, 0.2F});
    search->updatePolygons();
    EXPECT_TRUE(search->canAddPolygon());
    search->onAdd();
    EXPECT_EQ(delegate.current, 1);
    EXPECT_EQ(search->polygonCount(), 2);

    EXPECT_FALSE(search->canRemovePolygon());
    search->setSelectedRows({0});
    EXPECT_TRUE(search->canRemovePolygon());
    EXPECT_EQ(delegate.current, 0);
    search->onRemove();
    ASSERT_EQ(delegate.polygons.size(), 1U);
    EXPECT_TRUE(delegate.polygons[0].empty());  // the second one is left
    EXPECT_TRUE(search->canAddPolygon());
    EXPECT_FALSE(search->canRemovePolygon());
    EXPECT_EQ(delegate.current, -1);
}

TEST_F(MotionSearchTest, ClosingStopsTheScan) {
    make();
    started();
    search.reset();
    ASSERT_EQ(recorder.sentWith(kDelete).size(), 1U);
    EXPECT_EQ(timers.pendingCount(), 0U);
}

}  // namespace
