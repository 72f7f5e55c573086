#include "ui/storage/TimelineLayout.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Ui::Storage {
namespace {

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
constexpr double kTimelineEpochUnixSeconds = 978307200.0;

QDateTime localOf(double time, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::floor((time + kTimelineEpochUnixSeconds) * 1000.0)), zone);
}

double referenceOf(const QDateTime& moment) {
    return static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0 - kTimelineEpochUnixSeconds;
}

}  // namespace

QRectF toTopLeft(const UpRect& rect, double viewHeight) {
    return {rect.x, viewHeight - rect.y - rect.height, rect.width, rect.height};
}

double TimelineLayout::startOfDay(double time, const QTimeZone& zone) {
    return referenceOf(localOf(time, zone).date().startOfDay(zone));
}

void TimelineLayout::setNow(double now) {
    const double midnight = startOfDay(now, zone_);
    startOfToday_ = midnight;
    if (hoursInRow_ == 1) startOfToday_ += std::trunc((now - midnight) / kHourSeconds) * kHourSeconds;
}

void TimelineLayout::fitRowsTo(const std::optional<double>& oldestStart) {
    if (!oldestStart) return;
    const int row = rowOf(*oldestStart);
    setNumberOfRows(row >= kMaxRows ? kMaxRows : row + 1);
}

double TimelineLayout::rowStart(int row) const {
    if (hoursInRow_ == 1) return startOfToday_ - row * kHourSeconds;
    const QDate today = localOf(startOfToday_, zone_).date();
    return referenceOf(today.addDays(-row).startOfDay(zone_));
}

int TimelineLayout::rowOf(double time) const {
    if (hoursInRow_ == 1) return static_cast<int>(-std::floor((time - startOfToday_) / kHourSeconds));
    const QDate today = localOf(startOfToday_, zone_).date();
    const qint64 days = localOf(time, zone_).date().daysTo(today);
    return static_cast<int>(std::clamp<qint64>(days, -kMaxRows * 10, kMaxRows * 10));
}

UpRect TimelineLayout::mainArea(double width) const {
    const double insetX = kInset;
    const double insetWidth = width - 2 * kInset;
    const double spare = insetWidth - kLabelMargin;
    const double mainWidth = spare > 0 ? 24.0 * std::trunc(spare / 24.0) : 0.0;
    return {std::trunc(insetX + kLabelMargin) + (spare > 0 ? spare - mainWidth : 0.0), kInset, mainWidth,
            static_cast<double>(rows_) * kRowHeight};
}

UpRect TimelineLayout::rowRect(int row, double width) const {
    const UpRect main = mainArea(width);
    return {main.x, main.y + static_cast<double>(rows_ - 1 - row) * kRowHeight, main.width, kRowHeight - 1.0};
}

double TimelineLayout::xOf(double time, int row, double width) const {
    const UpRect main = mainArea(width);
    const double start = rowStart(row);
    const double length = rowEnd(row) - start;
    return main.x + (time - start) * main.width / length;
}

std::optional<double> TimelineLayout::timeAt(double x, double y, double width) const {
    const UpRect main = mainArea(width);
    if (y < main.y) return std::nullopt;
    const int row = rows_ - 1 - static_cast<int>(std::floor((y - main.y) / kRowHeight));
    if (row < 0 || row >= rows_) return std::nullopt;
    const UpRect rect = rowRect(row, width);
    if (!rect.contains(x, y) || rect.width <= 0) return std::nullopt;
    const double start = rowStart(row);
    return start + (x - rect.x) * (rowEnd(row) - start) / rect.width;
}

std::vector<TimelineBar> TimelineLayout::bars(const std::vector<TimeSpan>& spans, double width,
                                              bool mergeTouching) const {
    std::vector<TimelineBar> out;
    const UpRect main = mainArea(width);
    if (main.width <= 0) return out;
    // Row starts are asked for over and over; day rows cost a time-zone
    // conversion each, so they are worked out once here.
    std::vector<double> starts(static_cast<std::size_t>(rows_) + 1);
    for (int row = -1; row < rows_; ++row) starts[static_cast<std::size_t>(row + 1)] = rowStart(row);
    const auto startOf = [&](int row) { return starts[static_cast<std::size_t>(row + 1)]; };
    const auto rowFor = [&](double time) {
        // starts run from newest to oldest.
        if (time >= startOf(-1)) return -1;
        if (time < startOf(rows_ - 1)) return rows_;
        // The first start not after `time` begins its row.
        const auto it = std::lower_bound(starts.begin(), starts.end(), time, std::greater<>());
        return static_cast<int>(it - starts.begin()) - 1;
    };
    for (const TimeSpan& span : spans) {
        const int first = rowFor(span.start);
        if (first < 0) continue;  // starts after row 0: not drawn
        const int last = std::max(0, rowFor(span.end));
        for (int row = std::min(first, rows_ - 1); row >= last; --row) {
            const double rowBegin = startOf(row);
            const double rowFinish = startOf(row - 1);
            const double from = std::max(span.start, rowBegin);
            const double to = std::min(span.end, rowFinish);
            if (to <= from && span.end > span.start) continue;  // ends exactly where this row starts
            const double scale = main.width / (rowFinish - rowBegin);
            TimelineBar bar{row, main.x + (from - rowBegin) * scale, std::max(1.0, (to - from) * scale),
                            span.start<rowBegin, span.end> rowFinish};
            if (mergeTouching && !out.empty()) {
                TimelineBar& previous = out.back();
                if (previous.row == row && bar.x <= previous.x + previous.width + 0.5) {
                    const double end = std::max(previous.x + previous.width, bar.x + bar.width);
                    if (bar.x + bar.width >= previous.x + previous.width) previous.cutRight = bar.cutRight;
                    previous.width = end - previous.x;
                    continue;
                }
            }
            out.push_back(bar);
        }
    }
    return out;
}

QString TimelineLayout::rowLabel(int row) const {
    const QLocale locale;
    const QDateTime start = localOf(rowStart(row), zone_);
    if (hoursInRow_ == 24) {
        if (row == 0) return QStringLiteral("Today");
        if (row == 1) return QStringLiteral("Yesterday");
        return locale.toString(start.date(), QLocale::ShortFormat);
    }
    // Hours and minutes: the rows start on whole hours.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QStringLiteral(":ss"));
    return locale.toString(start.date(), QLocale::ShortFormat) + " " + locale.toString(start.time(), time);
}

std::vector<TimelineLayout::HourLine> TimelineLayout::hourLines() const {
    std::vector<HourLine> lines;
    if (hoursInRow_ == 1) {
        for (int minutes = 10; minutes <= 50; minutes += 10)
            lines.push_back({minutes * 60.0, QString::number(minutes)});
    } else {
        for (int hour = 1; hour <= 23; ++hour)
            lines.push_back({hour * kHourSeconds, QString::number(hour <= 12 ? hour : hour - 12)});
    }
    return lines;
}

}  // namespace Ui::Storage
