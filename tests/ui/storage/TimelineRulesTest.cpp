// The storage timeline's geometry and the recorded-video window's rules
// without widgets: rows in UTC and in a zone with daylight-saving changes,
// the bars of stretches and events, clicks, the speed table and toolbar,
// the request spans, the events of a row, event navigation and the time
// picker.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>

#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "ui/storage/StorageRules.h"
#include "ui/storage/TimelineLayout.h"

namespace Ui::Storage {
namespace {

double at(const char* text) {
    return *Bridge::dateFrom3339Z(QString::fromLatin1(text));
}

const QTimeZone kUtc = QTimeZone::utc();
const QTimeZone kBerlin("Europe/Berlin");

// A view 100 + 10 + 24 * 20 points wide: the main area is 480 points, so
// an hour row gives 7.5 s a point and a day row 180 s.
constexpr double kWidth = 590;

TEST(TimelineLayout, RowZeroStartsAtTodaysMidnightOrTheCurrentHourInTheLayoutsZone) {
    struct Case {
        const QTimeZone* zone;
        int hours;
        const char* now;
        const char* startOfToday;
    } cases[] = {
        {&kUtc, 24, "2026-03-29T10:30:15Z", "2026-03-29T00:00:00Z"},
        {&kUtc, 1, "2026-03-29T10:30:15Z", "2026-03-29T10:00:00Z"},
        // Berlin, the day clocks go forward (02:00 CET -> 03:00 CEST): local
        // midnight is 23:00 UTC the evening before, and hours count from it.
        {&kBerlin, 24, "2026-03-29T10:30:15Z", "2026-03-28T23:00:00Z"},
        {&kBerlin, 1, "2026-03-29T10:30:15Z", "2026-03-29T10:00:00Z"},
        // Summer: midnight is 22:00 UTC.
        {&kBerlin, 24, "2026-07-01T21:59:59Z", "2026-06-30T22:00:00Z"},
        {&kBerlin, 24, "2026-07-01T22:00:00Z", "2026-07-01T22:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " " + c.zone->id().toStdString());
        TimelineLayout layout(*c.zone);
        layout.setHoursInRow(c.hours);
        layout.setNow(at(c.now));
        EXPECT_DOUBLE_EQ(layout.startOfToday(), at(c.startOfToday));
    }
}

TEST(TimelineLayout, DayRowsStartAtEachLocalMidnightAcrossAClockChange) {
    ASSERT_TRUE(kBerlin.isValid()) << "no time zone database (tzdata)";
    TimelineLayout layout(kBerlin);
    layout.setHoursInRow(24);
    layout.setNumberOfRows(5);
    layout.setNow(at("2026-03-30T12:00:00Z"));
    EXPECT_DOUBLE_EQ(layout.rowStart(0), at("2026-03-29T22:00:00Z"));  // summer time
    EXPECT_DOUBLE_EQ(layout.rowStart(1), at("2026-03-28T23:00:00Z"));  // the 23-hour day
    EXPECT_DOUBLE_EQ(layout.rowStart(2), at("2026-03-27T23:00:00Z"));  // winter time
    EXPECT_DOUBLE_EQ(layout.rowEnd(1) - layout.rowStart(1), 23 * 3600.0);
    EXPECT_EQ(layout.rowLabel(0), "Today");
    EXPECT_EQ(layout.rowLabel(1), "Yesterday");

    // 00:30 local on the 28th (23:30 UTC on the 27th) is in its own day's
    // row, not in the row before it, as one fixed day length would have it.
    EXPECT_EQ(layout.rowOf(at("2026-03-27T23:30:00Z")), 2);
    EXPECT_EQ(layout.rowOf(at("2026-03-27T22:59:59Z")), 3);
    // A row holds its start; the future gives negative rows.
    EXPECT_EQ(layout.rowOf(at("2026-03-29T22:00:00Z")), 0);
    EXPECT_EQ(layout.rowOf(at("2026-03-30T21:59:59Z")), 0);
    EXPECT_EQ(layout.rowOf(at("2026-03-30T22:00:00Z")), -1);
}

TEST(TimelineLayout, HourRowsAndTheirRowsOfTimes) {
    TimelineLayout layout(kUtc);
    layout.setNow(at("2026-01-10T10:20:00Z"));
    struct Case {
        const char* time;
        int row;
    } cases[] = {
        {"2026-01-10T10:00:00Z", 0}, {"2026-01-10T10:59:59Z", 0}, {"2026-01-10T11:00:00Z", -1},
        {"2026-01-10T09:59:59Z", 1}, {"2026-01-10T09:00:00Z", 1}, {"2026-01-09T10:00:00Z", 24},
    };
    for (const Case& c : cases) EXPECT_EQ(layout.rowOf(at(c.time)), c.row) << c.time;
}

TEST(TimelineLayout, MainAreaRowsAndTheirFlipAreTheDesignedPoints) {
    TimelineLayout layout(kUtc);
    // 600 wide: inset 590, 490 after the labels, 480 of whole days; the
    // spare 10 points move the area right.
    const UpRect main = layout.mainArea(600);
    EXPECT_EQ(main, (UpRect{115, 5, 480, 160}));
    EXPECT_EQ(layout.rowRect(0, 600), (UpRect{115, 149, 480, 15}));  // newest on top
    EXPECT_EQ(layout.rowRect(9, 600), (UpRect{115, 5, 480, 15}));
    EXPECT_DOUBLE_EQ(layout.minHeight(), 176);
    // Flipped once for the toolkit: row 0 is 12 points from the top.
    EXPECT_EQ(toTopLeft(layout.rowRect(0, 600), layout.minHeight()), QRectF(115, 12, 480, 15));
    EXPECT_EQ(toTopLeft(layout.rowRect(9, 600), layout.minHeight()), QRectF(115, 156, 480, 15));
}

TEST(TimelineLayout, ClicksSelectTheTimeUnderThemAndNothingInTheMarginOrTheGaps) {
    TimelineLayout layout(kUtc);
    layout.setNow(at("2026-01-10T10:20:00Z"));
    const UpRect row0 = layout.rowRect(0, kWidth);
    const UpRect row1 = layout.rowRect(1, kWidth);
    struct Case {
        double x, y;
        std::optional<const char*> time;
    } cases[] = {
        {row0.x, row0.y + 1, "2026-01-10T10:00:00Z"},                  // left edge: the row's start
        {row0.x + 240, row0.y + 14, "2026-01-10T10:30:00Z"},           // middle
        {row1.x + 60, row1.y, "2026-01-10T09:07:30Z"},                 // 7.5 s a point
        {row0.x - 1, row0.y + 1, std::nullopt},                        // label margin
        {row0.x + 10, row0.y - 1, std::nullopt},                       // the gap between rows 0 and 1
        {row0.x + row0.width, row0.y + 1, std::nullopt},               // right of the row
        {row0.x + 10, layout.rowRect(9, kWidth).y - 1, std::nullopt},  // below the rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const std::optional<double> t = layout.timeAt(c.x, c.y, kWidth);
        ASSERT_EQ(t.has_value(), c.time.has_value());
        if (t) {
            EXPECT_DOUBLE_EQ(*t, at(*c.time));
        }
    }
    // The row's start selected at its left edge stays in that row.
    const double start = *layout.timeAt(row0.x, row0.y + 1, kWidth);
    EXPECT_EQ(layout.rowOf(start), 0);
    EXPECT_DOUBLE_EQ(layout.xOf(start, 0, kWidth), row0.x);
}

TEST(TimelineLayout, BarsSpanRowsAreAtLeastAPointWideAndSkipTheFuture) {
    TimelineLayout layout(kUtc);
    layout.setNow(at("2026-01-10T10:20:00Z"));
    const double x = layout.mainArea(kWidth).x;
    const std::vector<TimeSpan> spans = {
        // From 08:30 to 10:10: the second half of row 2, all of row 1, the
        // first 10 minutes of row 0.
        {at("2026-01-10T08:30:00Z"), at("2026-01-10T10:10:00Z")},
        // Two seconds at 09:40 inside it, drawn apart (no merging).
        {at("2026-01-10T09:40:00Z"), at("2026-01-10T09:40:02Z")},
        // Starting after row 0: not drawn.
        {at("2026-01-10T11:00:00Z"), at("2026-01-10T11:30:00Z")},
        // Ending exactly where row 0 starts: nothing in row 0.
        {at("2026-01-10T07:50:00Z"), at("2026-01-10T08:00:00Z")},
    };
    const std::vector<TimelineBar> bars = layout.bars(spans, kWidth, false);
    ASSERT_EQ(bars.size(), 5u);
    auto expectBar = [&](const TimelineBar& b, int row, double bx, double w, bool l, bool r) {
        EXPECT_EQ(b.row, row);
        EXPECT_DOUBLE_EQ(b.x, bx);
        EXPECT_DOUBLE_EQ(b.width, w);
        EXPECT_EQ(b.cutLeft, l);
        EXPECT_EQ(b.cutRight, r);
    };
    expectBar(bars[0], 2, x + 240, 240, false, true);
    expectBar(bars[1], 1, x, 480, true, true);
    expectBar(bars[2], 0, x, 80, true, false);
    expectBar(bars[3], 1, x + 320, 1, false, false);  // 0.27 points drawn as 1
    expectBar(bars[4], 3, x + 400, 80, false, false);

    // Stretches less than half a point apart in a row become one bar.
    const std::vector<TimelineBar> merged =
        layout.bars({{at("2026-01-10T08:10:00Z"), at("2026-01-10T08:20:00Z")},
                     {at("2026-01-10T08:20:02Z"), at("2026-01-10T08:30:00Z")},
                     {at("2026-01-10T08:40:00Z"), at("2026-01-10T08:50:00Z")}},
                    kWidth);
    ASSERT_EQ(merged.size(), 2u);
    expectBar(merged[0], 2, x + 80, 160, false, false);
    expectBar(merged[1], 2, x + 320, 80, false, false);
}

TEST(TimelineLayout, AYearOfMinuteStretchesBecomesOneBarPerRow) {
    TimelineLayout layout(kBerlin);
    layout.setHoursInRow(24);
    const double now = at("2026-12-16T12:00:00Z");
    layout.setNow(now);
    std::vector<TimeSpan> spans;
    for (double t = now - 30 * 86400.0; t < now - 60; t += 60) spans.push_back({t, t + 59});
    layout.fitRowsTo(spans.front().start);
    EXPECT_EQ(layout.numberOfRows(), 31);
    const std::vector<TimelineBar> bars = layout.bars(spans, kWidth);
    EXPECT_EQ(bars.size(), 31u);
    EXPECT_EQ(bars.front().row, 30);
    EXPECT_EQ(bars.back().row, 0);
}

TEST(TimelineLayout, RowsFollowTheOldestStretchUpToAThousand) {
    TimelineLayout layout(kUtc);
    layout.setNow(at("2026-01-10T10:20:00Z"));
    layout.fitRowsTo(std::nullopt);
    EXPECT_EQ(layout.numberOfRows(), 10);  // no stretches: unchanged
    layout.fitRowsTo(at("2026-01-10T07:59:00Z"));
    EXPECT_EQ(layout.numberOfRows(), 4);
    layout.fitRowsTo(at("2026-01-10T10:20:00Z") - 999 * 3600.0);
    EXPECT_EQ(layout.numberOfRows(), 1000);
    layout.fitRowsTo(at("2025-01-10T10:20:00Z"));
    EXPECT_EQ(layout.numberOfRows(), 1000);
    layout.fitRowsTo(at("2026-01-10T12:00:00Z"));  // a recorder clock ahead of ours
    EXPECT_EQ(layout.numberOfRows(), 1);
}

TEST(TimelineLayout, HourLinesAndLabels) {
    TimelineLayout layout(kUtc);
    auto labels = [&] {
        QStringList out;
        for (const auto& line : layout.hourLines()) out << line.label;
        return out.join(",");
    };
    EXPECT_EQ(labels(), "10,20,30,40,50");
    EXPECT_DOUBLE_EQ(layout.hourLines()[0].offset, 600);
    layout.setHoursInRow(24);
    EXPECT_EQ(labels(), "1,2,3,4,5,6,7,8,9,10,11,12,1,2,3,4,5,6,7,8,9,10,11");
}

// ---- The window's rules ----

TEST(StorageRules, TheSpeedTableDrivesTheToolbar) {
    struct Case {
        PlayState state;
        ToolbarState want;
    } cases[] = {
        {{2, false, false}, {true, "Slow", true, "3x", false, true, false}},
        {{0, false, false}, {false, "", true, "Slow", true, true, false}},
        {{4, false, false}, {true, "3x", false, "", true, true, false}},
        {{2, true, true}, {true, "Slow", true, "3x", true, false, false}},
        {{2, false, true}, {true, "Slow", true, "3x", true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.speedIndex);
        EXPECT_EQ(toolbarState(c.state, false), c.want);
    }
    EXPECT_TRUE(toolbarState({}, true).eventsEnabled);
    EXPECT_EQ(kSpeeds[0].speed, -1.0);
    EXPECT_EQ(kSpeeds[4].speed, 10.0);
}

TEST(StorageRules, TheStorageRequestIsTheLast366DaysInWholeMinutes) {
    const double now = at("2026-12-16T14:00:30Z");
    const StorageRequest r = storageRequest(now);
    EXPECT_DOUBLE_EQ(r.endTime, now);
    EXPECT_DOUBLE_EQ(r.startTime, at("2025-12-15T14:00:30Z"));
    EXPECT_EQ(r.durationInMinutes, 527040);
}

EventPtr event(int cameraId, const char* time, double duration = 0, int id = 1) {
    auto e = std::make_shared<Bridge::QVEventRecord>(1, cameraId, at(time), id);
    e->setDuration(duration);
    return e;
}

TEST(StorageRules, EventNavigationSkipsOtherCamerasAndEventsWithinThreeSeconds) {
    const std::vector<EventPtr> events = {
        event(3, "2026-01-10T10:00:00Z", 0, 1), event(4, "2026-01-10T10:00:10Z", 0, 2),
        event(3, "2026-01-10T10:00:03Z", 0, 3), event(3, "2026-01-10T10:00:20Z", 0, 4),
        event(3, "2026-01-10T09:59:56Z", 0, 5),
    };
    const double t = at("2026-01-10T10:00:00Z");
    struct Case {
        double time;
        int next;
        int previous;  // 0: none
    } cases[] = {
        {t, 4, 5},
        {t + 20, 0, 5},  // the array's order, walked from its end
        {t - 10, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time - t);
        const EventPtr n = nextEvent(events, 3, c.time);
        const EventPtr p = previousEvent(events, 3, c.time);
        EXPECT_EQ(n ? n->eventId() : 0, c.next);
        EXPECT_EQ(p ? p->eventId() : 0, c.previous);
    }
}

TEST(StorageRules, ARowListsTheEventsThatStartAndEndInIt) {
    const double row = at("2026-01-10T10:00:00Z");
    const std::vector<EventPtr> events = {
        event(3, "2026-01-10T09:59:59Z", 5, 1),
        event(3, "2026-01-10T10:00:00Z", 0, 2),
        event(3, "2026-01-10T10:59:00Z", 30, 3),
        event(3, "2026-01-10T10:59:00Z", 60, 4),
    };
    std::vector<int> ids;
    for (const EventPtr& e : eventsInRow(events, row, 3600)) ids.push_back(e->eventId());
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));
}

TEST(StorageRules, AChosenEventPlaysFromTwoSecondsBefore) {
    const PlaybackSpan instant = eventListPlayback(1000, 0);
    EXPECT_DOUBLE_EQ(instant.start, 998);
    EXPECT_DOUBLE_EQ(instant.duration, 20);
    const PlaybackSpan lasting = eventListPlayback(1000, 30);
    EXPECT_DOUBLE_EQ(lasting.start, 998);
    EXPECT_DOUBLE_EQ(lasting.duration, 35);
}

TEST(StorageRules, ThePickerOffersTheWholeMinuteBeforeTheLast) {
    EXPECT_DOUBLE_EQ(pickerInitialDate(at("2026-01-10T10:00:30Z")), at("2026-01-10T09:59:00Z"));
    EXPECT_DOUBLE_EQ(pickerInitialDate(at("2026-01-10T10:00:00Z")), at("2026-01-10T09:59:00Z"));
    const int want[] = {1, 2, 5, 10, 20, 1, 1};
    const int positions[] = {0, 1, 2, 3, 4, 5, -1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pickerDurationInMinutes(positions[i]), want[i]) << positions[i];
}

}  // namespace
}  // namespace Ui::Storage
