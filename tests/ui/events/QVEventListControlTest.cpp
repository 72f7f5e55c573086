#include "ui/events/QVEventListControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "EventFixtures.h"

namespace {

using Bridge::QVEventRecord;
using Ui::EventPtr;
using Ui::QVEventListControl;

using EventTesting::event;

// The owner's side: what the list said, and one known camera.
struct Delegate {
    Delegate() {
        gate = QVLib::Container::create();
        gate->setParam(QVLib::ParamName::Name, "Gate");
    }
    Ui::QVEventListCallbacks callbacks() {
        Ui::QVEventListCallbacks c;
        c.onSelected = [this](const EventPtr& e) {
            said.push_back(e ? "selected " + std::to_string(e->eventId()) : "selected none");
        };
        c.onActivated = [this](const EventPtr& e) { said.push_back("play " + std::to_string(e->eventId())); };
        c.findCamera = [this](const QString& uuid) { return uuid == "A" ? gate.get() : nullptr; };
        c.onPictureNeeded = [this](const EventPtr& e) {
            said.push_back("sample " + std::to_string(e->eventId()));
        };
        return c;
    }
    QVLib::AutoContainer gate;
    std::vector<std::string> said;
};

class EventListTest : public ::testing::Test {
  protected:
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    Delegate delegate;
    QVEventListControl list{delegate.callbacks(), timers};

    std::vector<int> rowIds() const {
        std::vector<int> ids;
        for (int row = 0; row < static_cast<int>(list.events().size()); ++row)
            ids.push_back(list.eventAtRow(row)->eventId());
        return ids;
    }
};

TEST_F(EventListTest, AnEndEventClosesTheNewestStartOfItsCameraOrStandsAlone) {
    const EventPtr startB = event(3000, "B", 100, 1);
    const EventPtr startA = event(3000, "A", 101, 2);
    list.appendEvent(startB);
    list.appendEvent(startA);
    list.appendEvent(event(3001, "A", 111, 3));
    EXPECT_DOUBLE_EQ(startA->duration(), 10);
    EXPECT_LT(startB->duration(), 0) << "B's start stays open";
    EXPECT_EQ(rowIds(), (std::vector<int>{2, 1})) << "rows newest first; the paired end is no row";

    // A second end for A finds A's start closed: a row of its own.
    list.appendEvent(event(3001, "A", 120, 4));
    EXPECT_EQ(rowIds(), (std::vector<int>{4, 2, 1}));

    // The newest start of A is closed: the search stops there, although an
    // older start of A is still open.
    list.removeAllEvents();
    const EventPtr olderOpen = event(3000, "A", 200, 5);
    const EventPtr newerClosed = event(3000, "A", 210, 6);
    newerClosed->setDuration(3);
    list.appendEvent(olderOpen);
    list.appendEvent(newerClosed);
    list.appendEvent(event(3001, "A", 220, 7));
    EXPECT_LT(olderOpen->duration(), 0);
    EXPECT_EQ(rowIds(), (std::vector<int>{7, 6, 5}));

    // An end whose start kind never comes stands as a row.
    list.appendEvent(event(4005, "A", 230, 8));
    EXPECT_EQ(rowIds().front(), 8);
}

// The recorder's list after a restart gives each start already closed, with
// its duration in whole seconds, followed by the end that closed it: the
// rows are those the live list showed, the ends paired rather than listed.
TEST_F(EventListTest, ARestartsClosedStartsPairWithTheirEndsAsTheLiveListPairedThem) {
    const auto closed = [](int type, const char* camera, double time, int id, double duration) {
        EventPtr record = event(type, camera, time, id);
        record->setDuration(duration);
        return record;
    };
    struct Case {
        const char* what;
        std::vector<EventPtr> events;
        std::vector<int> rows;
    };
    const std::vector<Case> cases = {
        {"live: open starts closed by their ends",
         {event(3000, "A", 100.25, 1), event(3001, "A", 104.75, 2), event(3000, "B", 105, 3),
          event(3001, "B", 106, 4)},
         {3, 1}},
        {"restart: closed starts, their ends a fraction of a second past the whole seconds",
         {closed(3000, "A", 100.25, 1, 4), event(3001, "A", 104.75, 2), closed(3000, "B", 105, 3, 1),
          event(3001, "B", 106, 4)},
         {3, 1}},
        {"restart: a duration of 0 for a start shorter than a second",
         {closed(2000, "A", 50, 1, 0), event(2001, "A", 50.5, 2)},
         {1}},
        {"restart: an end long after the closed start's end stands alone",
         {closed(3000, "A", 100, 1, 4), event(3001, "A", 110, 2)},
         {2, 1}},
        {"restart: an end of another camera does not pair",
         {closed(3000, "A", 100, 1, 4), event(3001, "B", 104.5, 2)},
         {2, 1}},
    };
    for (const Case& c : cases) {
        // One by one, as the manager hands them on, and as a whole list.
        list.removeAllEvents();
        for (const EventPtr& e : c.events) list.appendEvent(e);
        EXPECT_EQ(rowIds(), c.rows) << c.what << " (appended)";
        list.removeAllEvents();
        list.setEvents(c.events);
        EXPECT_EQ(rowIds(), c.rows) << c.what << " (set)";
    }
}

TEST_F(EventListTest, TheListKeepsTheNewestTwoHundred) {
    for (int i = 1; i <= 201; ++i) list.appendEvent(event(3000, "A", i, i));
    ASSERT_EQ(list.allEvents().size(), 200u);
    EXPECT_EQ(list.allEvents().front()->eventId(), 2);
    EXPECT_EQ(list.allEvents().back()->eventId(), 201);
}

TEST_F(EventListTest, SettingAListAppendsOnlyWhatIsNewer) {
    std::vector<EventPtr> first{event(3000, "A", 1, 1), event(3000, "A", 2, 2), event(3000, "A", 3, 3)};
    list.setEvents(first);
    EXPECT_EQ(rowIds(), (std::vector<int>{3, 2, 1}));

    QSignalSpy resets(list.tableView()->model(), &QAbstractItemModel::modelReset);
    list.setEvents(first);
    EXPECT_EQ(resets.count(), 0) << "the same list again changes nothing";

    // The newest held (3) is in the middle of the new list: only 4 and 5 come.
    const EventPtr again1 = event(3000, "A", 1, 1);
    list.setEvents({again1, event(3000, "A", 3, 3), event(3000, "A", 4, 4), event(3000, "A", 5, 5)});
    EXPECT_EQ(rowIds(), (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(list.allEvents().front(), first.front()) << "what was held stays";

    // A list without the newest held replaces everything.
    list.setEvents({event(3000, "A", 9, 9)});
    EXPECT_EQ(rowIds(), (std::vector<int>{9}));
    list.setEvents({});
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(EventListTest, TitlesNameTheCameraTimeAndDurationAndTheFilterMatchesThemInAnyCase) {
    const EventPtr motion = event(3000, "A", 0, 1);  // 2001-01-01 00:00:00 UTC
    motion->setDuration(12.5);
    const EventPtr alarm = event(105, "B", 60, 2);
    alarm->setCustomTitle("Door");
    alarm->setComment("Back door opened");
    const EventPtr open = event(2000, "B", 120, 3);
    list.appendEvent(motion);
    list.appendEvent(alarm);
    list.appendEvent(open);

    const Ui::AttributedString motionTitle = list.attributedTitleFromEvent(motion);
    EXPECT_TRUE(motionTitle.text.startsWith("Motion Detected\nGate\n")) << motionTitle.text.toStdString();
    EXPECT_TRUE(motionTitle.text.contains("00:00:00"));
    EXPECT_TRUE(motionTitle.text.endsWith("\n13 seconds"));
    const Ui::AttributedString alarmTitle = list.attributedTitleFromEvent(alarm);
    EXPECT_TRUE(alarmTitle.text.endsWith("\nDoor\nBack door opened")) << alarmTitle.text.toStdString();
    EXPECT_FALSE(alarmTitle.text.contains("Unknown"));
    for (const auto& range : alarmTitle.formats)
        EXPECT_EQ(range.format.foreground().color(), QColor(Qt::red));
    // An open start: its title line red, the rest in the list's colour.
    const Ui::AttributedString openTitle = list.attributedTitleFromEvent(open);
    EXPECT_EQ(openTitle.formats.front().format.foreground().color(), QColor(Qt::red));
    EXPECT_NE(openTitle.formats.back().format.foreground().color(), QColor(Qt::red));
    EXPECT_NE(motionTitle.formats.front().format.foreground().color(), QColor(Qt::red));

    list.setFilter("MOTION");
    EXPECT_EQ(rowIds(), (std::vector<int>{3, 1})) << "Camera Motion Detected, Motion Detected";
    list.setFilter("back DOOR");
    EXPECT_EQ(rowIds(), (std::vector<int>{2}));
    list.setFilter("");
    EXPECT_EQ(rowIds(), (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(list.filter().has_value());
}

TEST_F(EventListTest, ClicksReportEventsAndSelectionByTimeIsSilent) {
    list.resize(400, 300);
    list.show();
    list.appendEvent(event(3000, "A", 10, 1));
    const EventPtr second = event(3000, "A", 20, 2);
    list.appendEvent(second);
    list.appendEvent(event(3001, "A", 25, 3));  // second lasts 5 s

    QTableView* table = list.tableView();
    const QRect descOfRow1 = table->visualRect(table->model()->index(1, QVEventListControl::kDescColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, descOfRow1.center());
    const QRect imageOfRow0 = table->visualRect(table->model()->index(0, QVEventListControl::kImageColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, imageOfRow0.center());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, descOfRow1.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, descOfRow1.center());
    EXPECT_EQ(delegate.said,
              (std::vector<std::string>{"selected 1", "selected 2", "play 2", "selected 1", "play 1"}));

    delegate.said.clear();
    list.setSelectedTime(22);
    EXPECT_EQ(list.getSelectedEvent()->eventId(), 1) << "not before a moment has passed";
    timers.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(list.getSelectedEvent(), second);
    list.setSelectedTime(25);  // past its end: the selection stays
    timers.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(list.getSelectedEvent(), second);
    EXPECT_TRUE(delegate.said.empty());

    // Removing the selected event; the delegate hears the selection went.
    list.removeSelectedEvent();
    EXPECT_EQ(rowIds(), (std::vector<int>{1}));
}

// The selection belongs to the event the user chose, wherever its row goes.
TEST_F(EventListTest, TheSelectionStaysOnTheChosenEventAsRowsMove) {
    struct Case {
        const char* what;
        std::function<void(QVEventListControl&)> change;
        int selectedId;  // 0: nothing selected
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"a newer event arrives",
         [](QVEventListControl& l) { l.appendEvent(event(2000, "A", 30, 3)); },
         1,
         {}},
        {"newer events come as a list",
         [](QVEventListControl& l) {
             l.setEvents({event(3000, "A", 5, 9), event(3000, "A", 10, 1), event(3000, "A", 20, 2),
                          event(2000, "A", 30, 3), event(2000, "A", 40, 4)});
         },
         1,
         {}},
        {"an end event closes a newer start",
         [](QVEventListControl& l) { l.appendEvent(event(3001, "A", 25, 5)); },
         1,
         {}},
        {"a filter keeps it shown", [](QVEventListControl& l) { l.setFilter("gate"); }, 1, {}},
        {"a filter hides it",
         [](QVEventListControl& l) {
             l.appendEvent(event(2000, "B", 30, 3));
             l.setFilter("camera motion");
         },
         0,
         {"selected none"}},
        {"removing it selects the next older event",
         [](QVEventListControl& l) { l.removeSelectedEvent(); },
         9,
         {"selected 9"}},
        {"removing the oldest leaves nothing selected",
         [](QVEventListControl& l) {
             l.selectRowSet({2});
             l.removeSelectedEvent();
         },
         0,
         {"selected none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVEventListControl fresh{delegate.callbacks(), timers};
        fresh.resize(400, 300);
        fresh.setEvents({event(3000, "A", 5, 9), event(3000, "A", 10, 1), event(3000, "A", 20, 2)});
        fresh.selectRowSet({1});  // event 1, between the others
        ASSERT_EQ(fresh.getSelectedEvent()->eventId(), 1);
        delegate.said.clear();

        c.change(fresh);
        const EventPtr selected = fresh.getSelectedEvent();
        EXPECT_EQ(selected ? selected->eventId() : 0, c.selectedId);
        EXPECT_EQ(delegate.said, c.said);
        // The table shows what the list reports.
        const QModelIndexList rows = fresh.tableView()->selectionModel()->selectedRows();
        EXPECT_EQ(rows.size(), selected ? 1 : 0);
        if (selected && !rows.isEmpty()) {
            EXPECT_EQ(fresh.eventAtRow(rows.first().row()), selected);
        }
    }

    // Selecting by time picks the event, not the row it had when asked: a
    // newer event arriving during the delay does not shift it.
    list.setEvents({event(3000, "A", 10, 1), event(3001, "A", 15, 2), event(3000, "A", 20, 3)});
    list.setSelectedTime(12);
    list.appendEvent(event(3000, "A", 30, 4));
    timers.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(list.getSelectedEvent());
    EXPECT_EQ(list.getSelectedEvent()->eventId(), 1);
}

TEST_F(EventListTest, AStartWithoutPictureShowsThePlaceholderAndIsAskedForOnce) {
    list.resize(400, 300);
    const EventPtr start = event(3000, "A", 10, 1);
    const EventPtr lonelyEnd = event(3001, "B", 12, 2);
    list.appendEvent(start);
    list.appendEvent(lonelyEnd);
    list.show();
    const QImage picture = QVTest::saveScreenshot(list, "event_list");
    QCoreApplication::processEvents();

    ASSERT_TRUE(start->sample());
    EXPECT_EQ(start->sample()->getWidth(), 80);
    EXPECT_FALSE(lonelyEnd->sample()) << "an end event shows no picture";
    EXPECT_EQ(std::count(delegate.said.begin(), delegate.said.end(), "sample 1"), 1);
    list.updateEvent(1);
    list.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(delegate.said.begin(), delegate.said.end(), "sample 1"), 1)
        << "the placeholder is a picture";
    ASSERT_FALSE(picture.isNull());
    // The open start's title is painted red.
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
        }
    EXPECT_GT(red, 20);
}

}  // namespace
