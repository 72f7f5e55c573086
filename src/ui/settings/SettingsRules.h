// The recorder settings panes' rules as pure functions and small value
// types: the weekly schedule grid (its text, geometry and painting), the
// texts of the cameras list's cells, the e-mail providers and the FTP upload
// history's cells.
//
// Geometry is in the grid view's own coordinates with the origin at the
// bottom left (y grows upward); the view flips once where Qt paints or
// reads the mouse.
//
// Threads: any; no state beyond the objects themselves.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <QString>
#include <QVariant>

#include "QVLib/Util/Time.h"

namespace QVLib {
class Container;
}

namespace Ui::Settings {

// ---- Weekly schedule ------------------------------------------------------

// One character per hour of the week: index = day * 24 + hour, day 0 is
// Sunday; "1" on, "0" off.
inline constexpr int kScheduleHours = 168;
inline constexpr int kDays = 7;
inline constexpr int kHoursPerDay = 24;

struct ScheduleTemplate {
    const char* title;
    std::string text;
};
// Always, Never, Business Hours, Weekdays, Weekend, in menu order.
const std::array<ScheduleTemplate, 5>& scheduleTemplates();
// The text of template 0 ("Always").
std::string alwaysSchedule();

// A rectangle with its origin at the bottom left.
struct GridRect {
    double x = 0, y = 0, width = 0, height = 0;
    double right() const { return x + width; }
    double top() const { return y + height; }
    // Left and bottom edges in, right and top edges out.
    bool contains(double px, double py) const { return px >= x && px < right() && py >= y && py < top(); }
    bool operator==(const GridRect&) const = default;
};

struct HourLabel {
    int hour = 0;      // 1 .. 23
    QString text;      // the 24-hour hour: "01" .. "23"
    double lineX = 0;  // the vertical line's x
    GridRect labelRect;
};

// The grid of a view of the given size.
class ScheduleGeometry {
  public:
    ScheduleGeometry(double viewWidth, double viewHeight);
    GridRect mainArea() const { return main_; }
    GridRect rowRect(int day) const;
    float xForTime(double secondsSinceMidnight) const;
    // The row under a point, tried from day 0 to day 6; none in the gaps,
    // the day-name column and outside.
    std::optional<int> dayAt(double x, double y) const;
    std::array<HourLabel, 23> hourLabels() const;

  private:
    GridRect main_;
};

// The schedule text with the painting rules of the grid: a click flips
// one hour, and the stroke that follows only switches on (after a click that
// switched on) or only off (after one that switched off).
class ScheduleGrid {
  public:
    explicit ScheduleGrid(std::string text = alwaysSchedule()) { setText(std::move(text)); }

    // A shorter text is filled up with "0" to 168 characters; characters
    // beyond the 168th are kept untouched.
    void setText(std::string text);
    const std::string& text() const { return text_; }
    // Any character other than "0" counts as on.
    bool isOn(int day, int hour) const;

    // Flips the hour that holds the time; true when it is now on.
    bool flipTime(double secondsSinceMidnight, int day);

    // The mouse, in the view's bottom-left coordinates; each returns true
    // when the text changed (the view redraws).
    bool mouseDown(const ScheduleGeometry& geometry, double x, double y);
    bool mouseDragged(const ScheduleGeometry& geometry, double x, double y);
    void mouseUp() { dragSet_ = dragRelease_ = false; }

    bool isDragSetting() const { return dragSet_; }
    bool isDragReleasing() const { return dragRelease_; }

  private:
    std::string text_;
    bool dragSet_ = false;
    bool dragRelease_ = false;
};

// ---- Cameras list ---------------------------------------------------------

inline constexpr const char* kNotAvailable = "n/a";

// One camera's entry of the used-space reply, read as the pane reads it:
// numbers through their float value, times through the RFC 3339 reader.
struct UsedSpace {
    double total = -1;
    double bytes = -1;
    std::optional<QVLib::Time> oldest;
    std::optional<QVLib::Time> start;
};
// The first entry of the reply (a list of objects) whose "id" text equals
// the camera's id; total and bytes -1 when none does or it is no list.
UsedSpace usedSpaceFor(const QVariant& reply, const QString& cameraId);

// "%.1f GB\n" and the age of the oldest recording in days, or "n/a".
QString totalCellText(const UsedSpace& space, QVLib::Time now);
// "%.1f GB\n" and the span in hours below a day, or "n/a".
QString spaceCellText(const UsedSpace& space, QVLib::Time now);
// The name of the schedule with that Id among the list's children;
// "Loading" while the list is empty, "UNK" when none has the Id.
QString scheduleName(const QVLib::Container* schedules, int scheduleId);
// The cameras that use a schedule, from the recorder's comma-joined names,
// as the schedules list shows them: "Gate, Yard".
QString scheduleUsersText(const std::string& comment);

// ---- E-mail account -------------------------------------------------------

enum class MailProvider : int { Aol = 0, Gmail = 1, Hotmail = 2, ICloud = 3, Other = 4 };
inline constexpr int kProviderSubmissionPort = 587;
// The provider's SMTP host; empty for Other.
QString providerHost(int serverType);
// The type an account loads as: a provider when the port is 587 and the
// host is that provider's, else 4.
int serverTypeFor(const QString& host, int port);
// The workaround offered after a failed test: none but for Gmail and iCloud.
struct Workaround {
    QString message;
    QString informative;
    QString url;
};
std::optional<Workaround> workaroundFor(int serverType);

// ---- FTP history ----------------------------------------------------------

// A history entry's state: below 0 failed, 0 uploaded, 1 uploading, above 1
// queued; a missing "error" counts as 0.
int historyState(const QVariantMap& entry);
enum class CellColour { None, Red, Green };

// The text of a history cell by the column's identifier ("Status",
// "Comment", "Time", "VideoDuration", "Camera"); none for another column.
// `cameras` is the recorder's Cameras named child (may be null).
std::optional<QString> historyCellText(const QVariantMap& entry, const QString& column,
                                       const QVLib::Container* cameras);
CellColour historyCellColour(const QVariantMap& entry, const QString& column);
// The start time as the user's locale writes a time of day with seconds
// and no date, in local time.
QString historyTimeText(QVLib::Time start);

}  // namespace Ui::Settings
