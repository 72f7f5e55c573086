// The recorded-video window offscreen with a real tile and the real
// recorder client on loaders the test answers, every delay on a manual
// clock: the storage requests and their pace, the timeline that follows the
// replies, clicks that play, the speeds, event navigation, closing, the
// remove-video sheet and the time picker.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QMessageBox>
#include <QToolBar>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "ui/events/QVEventListControl.h"
#include "ui/storage/QVCamStorageView.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/storage/StorageSheets.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/QVTileParts.h"
#include "ui/tiles/media/QVTilePlayback.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "support/StubClient.h"
#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/export/sheets/QVMotionSearchViewControl.h"
#include "ui/tabs/QVTabsView.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/RecorderClientSupport.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/log/Logger.h"

namespace Ui::Storage {
namespace {

using Bridge::Testing::FakeLoader;
using Bridge::Testing::FakeLoaderFactory;
using QVLib::ParamName;
using namespace std::chrono_literals;

double at(const char* text) {
    return *Bridge::dateFrom3339Z(QString::fromLatin1(text));
}
std::string z(double date) {
    return Bridge::string3339ZFromDate(date).toStdString();
}
std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class Snapshots final : public QVCamStorageWindowControlDelegate {
  public:
    void camStorageControlSaveSnapshot(QVCamStorageWindowControl&, const QVLib::AutoVideoSample& sample,
                                       QVLib::Container* camera) override {
        saved.emplace_back(sample, camera);
    }
    std::vector<std::pair<QVLib::AutoVideoSample, QVLib::Container*>> saved;
};

class StorageWindow : public ::testing::Test {
  protected:
    static constexpr const char* kBase = "http://10.0.0.9:47127/qvnvr/";
    const double kNow = at("2026-12-16T10:20:30Z");

    void SetUp() override {
        clock->setWall(QVLib::Time::fromCFAbsoluteTime(kNow));
        Viewer::RecorderClientContext clientContext{loaders, timers};
        client = Viewer::QVMHClient::initWithManager(clientContext, manager, 7,
                                                     QVLib::VelmoraNvrApi::getInstance());
        client->setParamValue(ParamName::Protocol, "http");
        client->setParamValue(ParamName::Address, "10.0.0.9");
        client->setParamValue(ParamName::Port, "47127");
        camera = client->container()->createChild();
        camera->setParamInt(ParamName::Id, 3);
        camera->setParam(ParamName::Name, "Gate");
        services.timers = timers;
        services.timeZone = QTimeZone::utc();
        services.makeTile = [this](Viewer::IQVImageControlCallback* owner) {
            Ui::TileServices tile;
            tile.timers = timers;
            tile.clock = clock;
            return std::make_shared<Ui::QVImageStreamControl>(owner, context, tile);
        };
    }
    void TearDown() override {
        if (QDialog* open = Platform::openSheetOf(nullptr)) open->reject();
        delete window;
        QApplication::processEvents();
    }

    void open(double start = 0, double duration = 120) {
        window = QVCamStorageWindowControl::create(client, camera, &snapshots, services);
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->playback(start == 0 ? kNow - 120 : start, duration);
    }

    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // Loaders whose URL holds `part`; `waiting` only those still answerable.
    std::vector<std::shared_ptr<FakeLoader>> sent(const std::string& part, bool waiting = false) const {
        std::vector<std::shared_ptr<FakeLoader>> out;
        for (const auto& loader : loaders->made)
            if (contains(loader->stringRequest(), part) && (!waiting || loader->hasDelegate()))
                out.push_back(loader);
        return out;
    }
    std::shared_ptr<FakeLoader> lastPlayback() const {
        const auto all = sent("video/rec/video/3?start=");
        return all.empty() ? nullptr : all.back();
    }
    void answer(const std::shared_ptr<FakeLoader>& loader, const std::string& json) {
        ASSERT_TRUE(loader);
        loader->setAllResponseHeaderFields({{"Content-Type", "application/json"}});
        loader->completeWith(bytes(json));
    }
    static std::string segments(const std::vector<std::pair<double, double>>& spans) {
        std::string out = R"({"segments": [)";
        for (std::size_t i = 0; i < spans.size(); ++i)
            out += (i ? "," : "") + std::string(R"({"start": ")") + z(spans[i].first) + R"(", "end": ")" +
                   z(spans[i].second) + "\"}";
        return out + "]}";
    }
    static std::string event(int id, int cameraId, double time, double duration) {
        return R"({"id": )" + std::to_string(id) + R"(, "type": 1, "device": )" + std::to_string(cameraId) +
               R"(, "time": ")" + Bridge::string3339ZWithMillisecondsFromDate(time).toStdString() +
               R"(", "duration": )" + std::to_string(duration) + "}";
    }
    // Past the first refresh, with the stretches and events answered.
    void refreshWith(const std::string& segmentsReply, const std::string& eventsReply) {
        timers->advance(QVCamStorageWindowControl::kFirstRefreshDelay);
        answer(sent("video/rec/info/3", true).at(0), segmentsReply);
        if (!eventsReply.empty()) answer(sent("deviceevents/3", true).at(0), eventsReply);
    }
    QVCamStorageView* timeline() const { return window->storageView()->docView(); }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext context{clock};
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<QVTest::Manager> manager = std::make_shared<QVTest::Manager>();
    std::shared_ptr<Viewer::QVMHClient> client;
    QVLib::Container* camera = nullptr;
    StorageWindowServices services;
    Snapshots snapshots;
    QVCamStorageWindowControl* window = nullptr;
};

TEST_F(StorageWindow, IsNotMadeWithoutACameraOrAClientThatStreamsRecordings) {
    EXPECT_EQ(QVCamStorageWindowControl::create(client, nullptr, &snapshots, services), nullptr);
    EXPECT_EQ(QVCamStorageWindowControl::create(nullptr, camera, &snapshots, services), nullptr);
    EXPECT_EQ(QVCamStorageWindowControl::create(std::make_shared<QVTest::StubClient>(), camera, &snapshots,
                                                services),
              nullptr);
}

TEST_F(StorageWindow, AsksForAYearOnceAtATimeEvery15SecondsAndDrawsTheRepliesOnce) {
    open();
    EXPECT_EQ(window->windowTitle(), "Video Search - Gate");
    // The side bar's search plays the last two minutes.
    ASSERT_TRUE(lastPlayback());
    EXPECT_TRUE(contains(lastPlayback()->stringRequest(),
                         "video/rec/video/3?start=" + z(kNow - 120) + "&duration=120&speed=1.000000"));
    EXPECT_TRUE(sent("video/rec/info").empty());

    timers->advance(QVCamStorageWindowControl::kFirstRefreshDelay);
    ASSERT_EQ(sent("video/rec/info").size(), 1u);
    EXPECT_EQ(sent("video/rec/info")[0]->stringRequest(),
              std::string(kBase) + "video/rec/info/3?start=2025-12-15T10:20:31Z&duration=31622400");
    // No second request while the first is unanswered.
    timers->advance(QVCamStorageWindowControl::kRefreshPeriod);
    timers->advance(QVCamStorageWindowControl::kRefreshPeriod);
    EXPECT_EQ(sent("video/rec/info").size(), 1u);

    const double oldest = at("2026-12-15T22:10:00Z");
    const double newest = at("2026-12-16T10:00:00Z");
    answer(sent("video/rec/info", true).at(0),
           segments({{oldest, oldest + 600}, {at("2026-12-16T09:30:00Z"), newest}}));
    EXPECT_FALSE(window->isUpdating());
    EXPECT_EQ(timeline()->layout().numberOfRows(), 13);  // 22:00 yesterday is row 12
    ASSERT_EQ(sent("deviceevents/3").size(), 1u);
    EXPECT_TRUE(contains(sent("deviceevents/3")[0]->stringRequest(),
                         "deviceevents/3?starttime=" + z(oldest) +
                             "&duration=" + std::to_string(static_cast<int>(kNow + 1 - oldest))));

    // The first event list seeks to a minute before the newest stretch ends.
    const std::shared_ptr<FakeLoader> before = lastPlayback();
    answer(sent("deviceevents/3", true).at(0), "[" + event(11, 3, at("2026-12-16T09:40:00Z"), 30) + "]");
    ASSERT_NE(lastPlayback(), before);
    EXPECT_TRUE(contains(lastPlayback()->stringRequest(), "start=" + z(newest - 60) + "&duration=3600"));
    EXPECT_FALSE(before->hasDelegate()) << "the earlier playback stopped";
    EXPECT_EQ(timeline()->cursorTime(), newest - 60);
    ASSERT_EQ(timeline()->events()->size(), 1u);
    EXPECT_EQ(timeline()->events()->at(0)->deviceUUID().toStdString(),
              camera->getParam(ParamName::UUID, true));

    // Bars: the 09:30 to 10:00 stretch in row 1 and its event, green and red
    // where the layout put them; painting again lays nothing out again.
    const int layouts = timeline()->layoutCount();
    const QImage shot = timeline()->grab().toImage();
    timeline()->grab();
    EXPECT_EQ(timeline()->layoutCount(), layouts);
    const QPointF green = *timeline()->pointOf(at("2026-12-16T09:35:00Z"));
    const QColor g = shot.pixelColor(green.toPoint());
    EXPECT_GT(g.green(), 150);
    EXPECT_LT(g.red(), 60);
    const QPointF red = *timeline()->pointOf(at("2026-12-16T09:40:15Z"));
    EXPECT_GT(shot.pixelColor(red.toPoint()).red(), 120);
    EXPECT_LT(shot.pixelColor(red.toPoint()).green(), 120);
    EXPECT_EQ(shot.pixelColor((*timeline()->pointOf(at("2026-12-16T09:15:00Z"))).toPoint()),
              QColor(Qt::white));

    // The next refresh comes 15 s after the previous one.
    timers->advance(QVCamStorageWindowControl::kRefreshPeriod);
    EXPECT_EQ(sent("video/rec/info").size(), 2u);
}

TEST_F(StorageWindow, AnEmptyOrFailedListDrawsEmptyRowsAndAsksForNoEvents) {
    open();
    refreshWith(R"({"segments": []})", "");
    EXPECT_TRUE(sent("deviceevents").empty());
    EXPECT_EQ(timeline()->layout().numberOfRows(), TimelineLayout::kInitialRows);
    EXPECT_FALSE(window->isWorking());
    timers->advance(QVCamStorageWindowControl::kRefreshPeriod);
    sent("video/rec/info", true).at(0)->fail();
    EXPECT_FALSE(window->isUpdating());
    EXPECT_TRUE(sent("deviceevents").empty());
}

TEST_F(StorageWindow, TheBusyIndicatorShowsUntilTheFirstAnswerAndThenOnlyForReplySlowerThanASecond) {
    open();
    QAction* busy = window->action("busy");
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isVisible());
    timers->advance(QVCamStorageWindowControl::kFirstRefreshDelay);
    answer(sent("video/rec/info", true).at(0), R"({"segments": []})");
    EXPECT_FALSE(busy->isVisible());
    EXPECT_FALSE(window->isWorking());
    // A refresh answered within the second never shows it; a slower one does.
    timers->advance(QVCamStorageWindowControl::kRefreshPeriod);
    answer(sent("video/rec/info", true).at(0), R"({"segments": []})");
    timers->advance(QVCamStorageWindowControl::kBusyDelay * 2);
    EXPECT_FALSE(busy->isVisible());
    timers->advance(QVCamStorageWindowControl::kRefreshPeriod - QVCamStorageWindowControl::kBusyDelay * 2);
    timers->advance(QVCamStorageWindowControl::kBusyDelay);
    EXPECT_TRUE(busy->isVisible());
    answer(sent("video/rec/info", true).at(0), R"({"segments": []})");
    EXPECT_FALSE(busy->isVisible());
}

TEST_F(StorageWindow, AClickPlaysAnHourFromThatMomentAndFillsTheListWithItsRowsEvents) {
    open();
    const double stretch = at("2026-12-16T08:00:00Z");
    refreshWith(segments({{stretch, at("2026-12-16T09:55:00Z")}}),
                "[" + event(1, 3, at("2026-12-16T08:10:00Z"), 20) + "," +
                    event(2, 3, at("2026-12-16T09:10:00Z"), 20) + "]");
    QApplication::processEvents();
    timers->advance(QVCamStorageWindowControl::kCursorPeriod);

    // Click 08:30 in row 2 (hour rows).
    const QPointF p = *timeline()->pointOf(at("2026-12-16T08:30:00Z"));
    QTest::mouseClick(timeline(), Qt::LeftButton, {}, p.toPoint());
    ASSERT_TRUE(lastPlayback());
    const std::string url = lastPlayback()->stringRequest();
    const auto start = url.find("start=") + 6;
    const double played = at(url.substr(start, 20).c_str());
    EXPECT_NEAR(played, at("2026-12-16T08:30:00Z"), 8);  // within a point of 7.4 s
    // The hour from the clicked time, in the whole seconds that cover it.
    const double from = window->playbackStartTime();
    const auto covered = static_cast<long long>(std::ceil(from + 3600) - std::floor(from));
    EXPECT_TRUE(contains(url, "&duration=" + std::to_string(covered) + "&speed=1.000000")) << url;
    EXPECT_DOUBLE_EQ(window->playbackDuration(), 3600);
    timers->advance(QVCamStorageWindowControl::kCursorPeriod);
    ASSERT_EQ(window->eventList()->allEvents().size(), 1u);
    EXPECT_EQ(window->eventList()->allEvents()[0]->eventId(), 1);

    // A click in the label margin plays nothing.
    const std::size_t playbacks = sent("video/rec/video/3?start=").size();
    QTest::mouseClick(timeline(), Qt::LeftButton, {}, QPoint(20, static_cast<int>(p.y())));
    EXPECT_EQ(sent("video/rec/video/3?start=").size(), playbacks);
}

TEST_F(StorageWindow, SpeedsStepThroughTheTableAndTheEndsDisableTheirButtons) {
    open();
    QAction* fast = window->action("fast");
    QAction* slow = window->action("slow");
    EXPECT_EQ(fast->text(), "3x");
    EXPECT_EQ(slow->text(), "Slow");
    EXPECT_FALSE(window->action("play")->isEnabled());
    fast->trigger();
    EXPECT_TRUE(contains(lastPlayback()->stringRequest(), "speed=3.000000"));
    fast->trigger();
    EXPECT_TRUE(contains(lastPlayback()->stringRequest(), "speed=10.000000"));
    EXPECT_FALSE(fast->isEnabled());
    EXPECT_EQ(fast->text(), "");
    EXPECT_TRUE(window->action("play")->isEnabled());

    // Play from another speed starts again at normal speed.
    window->action("play")->trigger();
    EXPECT_TRUE(contains(lastPlayback()->stringRequest(), "speed=1.000000"));
    slow->trigger();
    slow->trigger();
    EXPECT_TRUE(contains(lastPlayback()->stringRequest(), "speed=-1.000000"));
    EXPECT_FALSE(slow->isEnabled());
    EXPECT_EQ(slow->text(), "");
    EXPECT_TRUE(window->tile()->view()->isDiscardSampleList());
    fast->trigger();
    EXPECT_FALSE(window->tile()->view()->isDiscardSampleList());

    // Pause stops the stream; Play after it plays from the cursor.
    window->action("pause")->trigger();
    EXPECT_FALSE(lastPlayback()->hasDelegate());
    EXPECT_FALSE(window->action("pause")->isEnabled());
    const std::size_t before = sent("video/rec/video/3?start=").size();
    window->action("play")->trigger();
    EXPECT_EQ(sent("video/rec/video/3?start=").size(), before + 1);
    EXPECT_TRUE(lastPlayback()->hasDelegate());
}

TEST_F(StorageWindow, NextAndPreviousEventSkipOtherCamerasAndTheNearestThreeSeconds) {
    const double t = at("2026-12-16T09:00:00Z");
    open(t, 600);
    EXPECT_FALSE(window->action("nextEvent")->isEnabled());
    // A picture of the playback arrives before the first event list: no seek.
    QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
    picture->setTime(t);
    lastPlayback()->sample(picture.get());
    refreshWith(segments({{t - 3600, t + 3600}}),
                "[" + event(1, 3, t - 100, 0) + "," + event(2, 3, t - 2, 0) + "," + event(3, 3, t + 2, 0) +
                    "," + event(4, 9, t + 50, 0) + "," + event(5, 3, t + 100, 0) + "]");
    EXPECT_TRUE(window->action("nextEvent")->isEnabled());
    EXPECT_EQ(window->currentTime(), t) << "no seek: the window was already showing a picture";

    window->action("nextEvent")->trigger();
    EXPECT_TRUE(
        contains(lastPlayback()->stringRequest(), "start=" + z(std::floor(t + 100 - 0.3)) + "&duration=601"));
    EXPECT_DOUBLE_EQ(window->playbackStartTime(), t + 100 - 0.3);
    window->action("prevEvent")->trigger();  // from t + 99.7: the array's last earlier one
    EXPECT_DOUBLE_EQ(window->playbackStartTime(), t + 2 - 0.3);
    window->action("prevEvent")->trigger();
    EXPECT_DOUBLE_EQ(window->playbackStartTime(), t - 2 - 0.3);
    window->action("prevEvent")->trigger();
    EXPECT_DOUBLE_EQ(window->playbackStartTime(), t - 100 - 0.3);
    window->action("prevEvent")->trigger();  // none left
    EXPECT_DOUBLE_EQ(window->playbackStartTime(), t - 100 - 0.3);
}

TEST_F(StorageWindow, ClosingStopsPlaybackTimersAndLateReplies) {
    open();
    timers->advance(QVCamStorageWindowControl::kFirstRefreshDelay);
    const auto pending = sent("video/rec/info", true).at(0);
    const auto playback = lastPlayback();
    ASSERT_TRUE(playback->hasDelegate());
    window->close();
    EXPECT_FALSE(playback->hasDelegate());
    EXPECT_EQ(timers->pendingCount(), 0u);
    // The late reply changes nothing and asks for nothing.
    answer(pending, segments({{kNow - 600, kNow - 60}}));
    EXPECT_TRUE(sent("deviceevents").empty());
    EXPECT_TRUE(timeline()->segments().empty());
    timers->advance(60s);
    EXPECT_EQ(sent("video/rec/info").size(), 1u);
}

TEST_F(StorageWindow, SnapshotsGoToTheDelegateWithTheCamera) {
    open();
    window->action("snapshot")->trigger();
    ASSERT_EQ(snapshots.saved.size(), 1u);
    EXPECT_EQ(snapshots.saved[0].second, camera);
}

TEST_F(StorageWindow, TheActionsItemIsOffTheToolbarAndOpensTheHookForThisWindow) {
    open();
    std::vector<QVCamStorageWindowControl*> opened;
    window->setActionsAction([&](QVCamStorageWindowControl& w) { opened.push_back(&w); });
    QAction* actions = window->action("actions");
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(window->toolbar()->actions().contains(actions));
    actions->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->camera(), camera);
    // A closed window opens nothing.
    window->stop();
    actions->trigger();
    EXPECT_EQ(opened.size(), 1u);
}

// The "Motion Scan" tab puts the motion search pane in the timeline's place;
// in Regions mode Add starts a region the user draws by clicking on the
// video, the scan sends the drawn region only, and the events it finds fill
// the window's event list.
TEST_F(StorageWindow, MotionScanTabScansTheRegionsDrawnOverTheVideoAndListsTheFoundEvents) {
    open();
    refreshWith(segments({{kNow - 3600, kNow - 60}}), R"({"events": [)" + event(9, 3, kNow - 1800, 5) + "]}");
    ASSERT_EQ(window->tabView()->items(), QStringList({"Day", "Hour", "Motion Scan"}));
    Export::QVMotionSearchViewControl* pane = window->motionSearchControl();
    ASSERT_NE(pane, nullptr);
    const auto clickTab = [&](int index) {
        QVTabsView* strip = window->tabView();
        const TabStripGeometry g{double(strip->width()), double(strip->height()), 3, false, false};
        const QRectF cell = g.cellRect(index);
        QTest::mouseClick(strip, Qt::LeftButton, {},
                          QPoint(int(cell.center().x()), int(strip->height() - cell.center().y())));
        QApplication::processEvents();  // the layouts settle
    };
    clickTab(QVCamStorageWindowControl::kMotionScanTab);
    ASSERT_EQ(window->tabView()->activeCellIndex(), QVCamStorageWindowControl::kMotionScanTab);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(window->storageView()->isVisible());
    EXPECT_TRUE(window->eventList()->events().empty()) << "the timeline's events are not the scan's";

    Camera::QVRecMotionPolygonView* overlay = window->polygonView();
    EXPECT_FALSE(overlay->isVisible()) << "the whole picture is searched at first";
    QRadioButton* regions = nullptr;
    for (QRadioButton* radio : pane->findChildren<QRadioButton*>())
        if (radio->text() == "Regions") regions = radio;
    ASSERT_NE(regions, nullptr);
    QTest::mouseClick(regions, Qt::LeftButton, {}, QPoint(8, regions->height() / 2));  // its button
    QApplication::processEvents();
    ASSERT_TRUE(overlay->isVisible());
    QPushButton* add = nullptr;
    for (QPushButton* button : pane->findChildren<QPushButton*>())
        if (button->text() == "Add Region") add = button;
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(add->isEnabled()) << "a region is being drawn";
    EXPECT_TRUE(pane->search().query().polygons.empty()) << "a region without an area is not sent";
    const QSize size = overlay->size();
    ASSERT_GT(size.width(), 10);
    for (const QPoint at :
         {QPoint(size.width() / 4, size.height() / 4), QPoint(size.width() * 3 / 4, size.height() / 4),
          QPoint(size.width() / 2, size.height() * 3 / 4)})
        QTest::mouseClick(overlay, Qt::LeftButton, {}, at);
    ASSERT_EQ(window->motionSearchGetPolygons().size(), 1u);
    const Export::Polygon drawn = window->motionSearchGetPolygons()[0];
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_NEAR(drawn[0].x, 0.25, 0.02);
    EXPECT_NEAR(drawn[0].y, 0.25, 0.02);
    EXPECT_TRUE(add->isEnabled()) << "three points close the region";

    QTest::mouseClick(pane->scanButton(), Qt::LeftButton);
    const auto started = sent("analytics/search", true);
    ASSERT_EQ(started.size(), 1u);
    const std::string body = started[0]->bodyString().value_or(
        std::string(started[0]->bodyData().begin(), started[0]->bodyData().end()));
    EXPECT_TRUE(contains(body, "\"polygons\"")) << body;
    EXPECT_TRUE(contains(body, "\"camera\":\"3\"") || contains(body, "\"camera\": \"3\"")) << body;
    answer(started[0], R"({"success":"1","id":"4"})");
    timers->advance(1s);
    const auto polls = sent("analytics/search/4?event=0", true);
    ASSERT_EQ(polls.size(), 1u);
    const auto ms = [](double date) {
        return Bridge::string3339ZWithMillisecondsFromDate(date).toStdString();
    };
    answer(polls[0],
           R"({"first":")" + ms(kNow - 86400) + R"(","last":")" + ms(kNow) + R"(","current":")" + ms(kNow) +
               R"(","completed":"true","eventCount":"2","events":[{"id":"1","type":"3000","time":")" +
               ms(kNow - 7000) + R"("},{"id":"2","type":"3000","time":")" + ms(kNow - 3000) + R"("}]})");
    EXPECT_EQ(pane->titleLabel()->text(), "Scan complete.");
    ASSERT_EQ(pane->search().events().size(), 2u);
    ASSERT_EQ(window->eventList()->events().size(), 2u);
    EXPECT_EQ(window->eventList()->events(), pane->search().events());

    // Back to the timeline: its row's events again, the pane put away.
    clickTab(QVCamStorageWindowControl::kHourTab);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(window->storageView()->isVisible());
    EXPECT_FALSE(overlay->isVisible()) << "no regions drawn under the timeline";
    clickTab(QVCamStorageWindowControl::kMotionScanTab);
    EXPECT_TRUE(overlay->isVisible()) << "the regions come back with their pane";
    clickTab(QVCamStorageWindowControl::kHourTab);
    for (const EventPtr& e : window->eventList()->events()) EXPECT_EQ(e->eventId(), 9);

    // Closing the window deletes the recorder's search.
    window->close();
    int deleted = 0;
    for (const auto& loader : sent("analytics/search/4")) {
        if (loader->httpMethod() != "DELETE" || !endsWith(loader->stringRequest(), "analytics/search/4"))
            continue;
        ++deleted;
        // The recorder answers, and the request ends.
        answer(loader, R"({"success":"1"})");
    }
    EXPECT_EQ(deleted, 1);
}

TEST_F(StorageWindow, RemovingSendsTheEditedSpanThenRefreshesAndTellsTheOutcome) {
    const double t = at("2026-12-16T08:00:00Z");
    open(t, 600);
    refreshWith(R"({"segments": []})", "");
    // A recorder that counts the removed movies and says none went, one
    // that says some did, one that does not count, and a failure.
    struct Case {
        const char* reply;
        const char* title;
    } cases[] = {{R"({"success": "true", "removed": "0"})", QVCamStorageWindowControl::kNothingRemovedTitle},
                 {R"({"success": "true", "removed": "2"})", "Success"},
                 {R"({"success": true})", "Success"},
                 {R"({"success": false})", "Error!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        window->action("remove")->trigger();
        auto* sheet = dynamic_cast<QVRemoveVideoSheet*>(Platform::openSheetOf(window));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->cameraName(), "Gate");
        EXPECT_DOUBLE_EQ(sheet->start(), t);
        EXPECT_DOUBLE_EQ(sheet->end(), t + 3600);
        sheet->setStart(t + 600);
        sheet->setEnd(t + 1200);
        const std::size_t refreshes = sent("video/rec/info").size();
        QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
        const auto removal = sent("video/rec/video/3?start=" + z(t + 600) + "&end=" + z(t + 1200), true);
        ASSERT_EQ(removal.size(), 1u);
        EXPECT_EQ(removal[0]->httpMethod(), "DELETE");
        answer(removal[0], c.reply);
        EXPECT_EQ(sent("video/rec/info").size(), refreshes + 1);
        answer(sent("video/rec/info", true).at(0), R"({"segments": []})");
        auto* alert = dynamic_cast<QMessageBox*>(Platform::openSheetOf(window));
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowTitle(), c.title);
        alert->reject();
        QApplication::processEvents();
    }
    // Cancel sends nothing.
    const std::size_t made = loaders->made.size();
    window->action("remove")->trigger();
    QTest::mouseClick(dynamic_cast<QVRemoveVideoSheet*>(Platform::openSheetOf(window))->cancelButton(),
                      Qt::LeftButton);
    EXPECT_EQ(loaders->made.size(), made);
}

TEST_F(StorageWindow, TheTilesTimePickerPlaysTheChosenMinutesOnlyForARecordingCamera) {
    Ui::TileServices tileServices;
    tileServices.timers = timers;
    tileServices.clock = clock;
    tileServices.openTimePicker = [this](QWidget* parent, std::function<void(double, int)> done) {
        openRecTimePicker(parent, QVLib::Time::toCFAbsoluteTime(clock->now().getTicks()), std::move(done));
    };
    QWidget host;
    Viewer::IQVImageControlCallback owner;
    auto tile = std::make_shared<Ui::QVImageStreamControl>(&owner, context, tileServices);
    tile->view()->setParent(&host);
    host.resize(400, 300);
    host.show();
    tile->setClient(client, camera);

    camera->setParamInt(ParamName::IsRecording, 0);
    tile->ownParts()->playback().onTime();
    EXPECT_EQ(Platform::openSheetOf(&host), nullptr);

    camera->setParamInt(ParamName::IsRecording, 1);
    for (const bool play : {false, true}) {
        SCOPED_TRACE(play);
        tile->ownParts()->playback().onTime();
        auto* picker = dynamic_cast<QVRecTimePickerSheet*>(Platform::openSheetOf(&host));
        ASSERT_NE(picker, nullptr);
        EXPECT_DOUBLE_EQ(picker->date(), at("2026-12-16T10:19:00Z"));
        picker->slider()->setValue(2);
        const std::size_t before = sent("video/rec/video/3?start=").size();
        QTest::mouseClick(play ? picker->searchButton() : picker->cancelButton(), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(sent("video/rec/video/3?start=").size(), before + (play ? 1 : 0));
    }
    EXPECT_TRUE(
        contains(lastPlayback()->stringRequest(), "start=2026-12-16T10:19:00Z&duration=300&speed=1.000000"));
}

TEST(TimePicker, OffersTheMinuteBeforeTheLastAndEndsWithItsCode) {
    QWidget parent;
    parent.show();
    const double now = at("2026-12-16T10:00:30Z");
    struct Case {
        bool search;
        int code;
    } cases[] = {{true, QVRecTimePickerSheet::kSearch}, {false, QVRecTimePickerSheet::kCancel}};
    for (const Case& c : cases) {
        auto* sheet = new QVRecTimePickerSheet(now, &parent);
        EXPECT_DOUBLE_EQ(sheet->date(), at("2026-12-16T09:59:00Z"));
        EXPECT_EQ(sheet->durationInMinutes(), 1);
        sheet->slider()->setValue(3);
        std::optional<int> result;
        double date = 0;
        int minutes = 0;
        Platform::openSheet(sheet, [&](int code) {
            result = code;
            date = sheet->date();
            minutes = sheet->durationInMinutes();
        });
        QTest::mouseClick(c.search ? sheet->searchButton() : sheet->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.code);
        EXPECT_EQ(minutes, 10);
        EXPECT_DOUBLE_EQ(date, at("2026-12-16T09:59:00Z"));
        QApplication::processEvents();
    }
    // Escape cancels.
    auto* sheet = new QVRecTimePickerSheet(now, &parent);
    std::optional<int> result;
    Platform::openSheet(sheet, [&](int code) { result = code; });
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(result, QVRecTimePickerSheet::kCancel);
}

}  // namespace
}  // namespace Ui::Storage
