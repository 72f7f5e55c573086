// The geometry of a camera's storage timeline: rows of one hour or one
// local day, newest at the top, and the bars of recorded stretches and
// events laid out over them.
//
// The layout works with its origin at the bottom left of the view (y grows
// upwards), as the drawing is designed; toTopLeft() flips a rectangle once
// for the toolkit, which paints and reads the mouse from the top left.
//
// Day rows run from one local midnight to the next in the layout's time
// zone, so a day with a daylight-saving change is 23 or 25 hours long and
// every older row still starts at its own midnight. A row holds the times
// from its start up to, not including, the start of the row above it.
//
// Pure: no widgets, no clock; "now" and the time zone are given.
#pragma once

#include <QRectF>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace Ui::Storage {

// A rectangle with its origin at the bottom left.
struct UpRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool contains(double px, double py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const UpRect&) const = default;
};

// The rectangle in a view `viewHeight` tall with its origin at the top left.
QRectF toTopLeft(const UpRect& rect, double viewHeight);

// One stretch or event drawn in one row, in the layout's coordinates: it
// runs from x to x + width within the row; `cutLeft` / `cutRight` tell that
// the item goes on past that side (into an older / a newer row).
struct TimelineBar {
    int row = 0;
    double x = 0;
    double width = 0;
    bool cutLeft = false;
    bool cutRight = false;
};

// A span in seconds since 2001-01-01.
struct TimeSpan {
    double start = 0;
    double end = 0;
};

class TimelineLayout {
  public:
    static constexpr int kInitialRows = 10;
    static constexpr int kMaxRows = 1000;
    static constexpr int kRowHeight = 16;
    static constexpr double kInset = 5;
    static constexpr double kLabelMargin = 100;
    static constexpr double kHourSeconds = 3600;

    explicit TimelineLayout(QTimeZone zone = QTimeZone::systemTimeZone()) : zone_(std::move(zone)) {}

    // 1 or 24.
    int hoursInRow() const { return hoursInRow_; }
    void setHoursInRow(int hours) { hoursInRow_ = hours == 24 ? 24 : 1; }
    // The nominal row length (3600 or 86,400 s); a day row with a clock
    // change is an hour shorter or longer.
    double rowDuration() const { return hoursInRow_ * kHourSeconds; }
    int numberOfRows() const { return rows_; }
    void setNumberOfRows(int rows) { rows_ = rows < 1 ? 1 : (rows > kMaxRows ? kMaxRows : rows); }
    const QTimeZone& timeZone() const { return zone_; }

    // Places row 0 for `now`: today's local midnight (day rows) or the start
    // of the current hour counted from midnight (hour rows).
    void setNow(double now);
    double startOfToday() const { return startOfToday_; }
    // The local midnight that starts the day of `time`.
    static double startOfDay(double time, const QTimeZone& zone);

    // Rows from the oldest stretch's start, at most kMaxRows and at least
    // one; none: the number stays.
    void fitRowsTo(const std::optional<double>& oldestStart);

    // Row i (0 = newest): its start and the start of the row above.
    double rowStart(int row) const;
    double rowEnd(int row) const { return rowStart(row - 1); }
    // The row holding `time`; negative after the end of row 0, and
    // numberOfRows() or more before the oldest row.
    int rowOf(double time) const;

    // Geometry in a view `width` points wide (its height is minHeight()).
    double minHeight() const { return (rows_ + 1.0) * kRowHeight; }
    UpRect mainArea(double width) const;
    UpRect rowRect(int row, double width) const;
    // X of `time` in row `row`.
    double xOf(double time, int row, double width) const;
    // The time at a point, with its row; none in the label margin, in the
    // gap between rows and outside the rows.
    std::optional<double> timeAt(double x, double y, double width) const;

    // The bars of `spans` (oldest first) in the drawn rows; an item shorter
    // than a point is one point wide, and items that touch in the same row
    // become one bar, so painting costs what the screen shows, not the
    // number of records. `mergeTouching` off keeps every item.
    std::vector<TimelineBar> bars(const std::vector<TimeSpan>& spans, double width,
                                  bool mergeTouching = true) const;

    // The label of row i: "Today", "Yesterday", else the date (day rows);
    // the date and hour (hour rows).
    QString rowLabel(int row) const;
    // The hour lines: offset in seconds into a row and its label.
    struct HourLine {
        double offset;
        QString label;
    };
    std::vector<HourLine> hourLines() const;

  private:
    QTimeZone zone_;
    int hoursInRow_ = 1;
    int rows_ = kInitialRows;
    double startOfToday_ = 0;
};

}  // namespace Ui::Storage
