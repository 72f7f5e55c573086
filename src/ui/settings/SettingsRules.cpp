#include "ui/settings/SettingsRules.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstdint>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"

namespace Ui::Settings {

namespace {

using QVLib::ParamName;

// Whole seconds from `from` to `to` (negative when `from` is later).
std::int64_t wholeSecondsBetween(QVLib::Time from, QVLib::Time to) {
    const auto a = static_cast<std::int64_t>(from.getTicks());
    const auto b = static_cast<std::int64_t>(to.getTicks());
    return (b - a) / 10'000'000;
}

// A reply value's text ("%@"): the recorder writes every scalar as a text.
QString textOf(const QVariant& value) {
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

std::optional<QVLib::Time> timeOf(const QVariant& value) {
    const QString text = textOf(value);
    if (text.isEmpty()) return std::nullopt;
    return QVLib::Time::from3339(text.toStdString());
}

QString gigabytes(double bytes) {
    return QString::asprintf("%.1f GB\n", bytes / 1024 / 1024 / 1024 + 0.05);
}

std::string templateText(int firstDay, int lastDay, int firstHour, int lastHour) {
    std::string text(kScheduleHours, '0');
    for (int day = firstDay; day <= lastDay; ++day)
        for (int hour = firstHour; hour <= lastHour; ++hour) text[day * kHoursPerDay + hour] = '1';
    return text;
}

}  // namespace

// ---- Weekly schedule ------------------------------------------------------

const std::array<ScheduleTemplate, 5>& scheduleTemplates() {
    static const std::array<ScheduleTemplate, 5> templates = [] {
        std::string weekend = templateText(0, 0, 0, 23);
        const std::string saturday = templateText(6, 6, 0, 23);
        for (int i = 0; i < kScheduleHours; ++i)
            if (saturday[i] == '1') weekend[i] = '1';
        return std::array<ScheduleTemplate, 5>{{
            {"Always", std::string(kScheduleHours, '1')},
            {"Never", std::string(kScheduleHours, '0')},
            {"Business Hours", templateText(1, 5, 8, 17)},
            {"Weekdays", templateText(1, 5, 0, 23)},
            {"Weekend", weekend},
        }};
    }();
    return templates;
}

std::string alwaysSchedule() {
    return scheduleTemplates()[0].text;
}

ScheduleGeometry::ScheduleGeometry(double viewWidth, double viewHeight) {
    const GridRect r{5, 5, viewWidth - 10, viewHeight - 10};
    const double spare = r.width - 70;
    const double width = spare > 0 ? std::floor(spare / 24) * 24 : 0;
    main_.x = std::floor(r.x + 70) + (spare - width);
    main_.y = r.y + 50;
    main_.width = width;
    const double rows = std::floor((r.height - 60) / 7);
    main_.height = rows > 0 ? 7 * rows : 0;
}

GridRect ScheduleGeometry::rowRect(int day) const {
    const double rowHeight = std::floor(main_.height / 7);
    return {main_.x, main_.y + (6 - day) * rowHeight, main_.width, rowHeight - 1};
}

float ScheduleGeometry::xForTime(double secondsSinceMidnight) const {
    return static_cast<float>(main_.x + secondsSinceMidnight * main_.width / 24 / 3600);
}

std::optional<int> ScheduleGeometry::dayAt(double x, double y) const {
    for (int day = 0; day < kDays; ++day)
        if (rowRect(day).contains(x, y)) return day;
    return std::nullopt;
}

std::array<HourLabel, 23> ScheduleGeometry::hourLabels() const {
    std::array<HourLabel, 23> labels;
    for (int h = 1; h <= 23; ++h) {
        const int x = static_cast<int>(xForTime(h * 3600.0));
        const int d = static_cast<int>(xForTime((h + 1) * 3600.0)) - x;
        HourLabel& label = labels[h - 1];
        label.hour = h;
        // Two-digit 24-hour times, as the rest of the program writes them.
        label.text = QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
        label.lineX = x + 0.5;
        label.labelRect = {static_cast<double>(x - d / 2), main_.top(), static_cast<double>(d), 14};
    }
    return labels;
}

void ScheduleGrid::setText(std::string text) {
    if (text.size() < kScheduleHours) text.resize(kScheduleHours, '0');
    text_ = std::move(text);
}

bool ScheduleGrid::isOn(int day, int hour) const {
    return text_[day * kHoursPerDay + hour] != '0';
}

bool ScheduleGrid::flipTime(double secondsSinceMidnight, int day) {
    const int hour = static_cast<int>(secondsSinceMidnight / 3600);
    if (day < 0 || day >= kDays || hour < 0 || hour >= kHoursPerDay) return false;
    char& c = text_[day * kHoursPerDay + hour];
    c = c == '0' ? '1' : '0';
    return c == '1';
}

bool ScheduleGrid::mouseDown(const ScheduleGeometry& geometry, double x, double y) {
    dragSet_ = dragRelease_ = false;
    const std::optional<int> day = geometry.dayAt(x, y);
    if (!day) return false;
    const GridRect row = geometry.rowRect(*day);
    const double t = (x - row.x) * 86400 / row.width;
    if (flipTime(t, *day))
        dragSet_ = true;
    else
        dragRelease_ = true;
    return true;
}

bool ScheduleGrid::mouseDragged(const ScheduleGeometry& geometry, double x, double y) {
    const std::optional<int> day = geometry.dayAt(x, y);
    if (!day) return false;
    const GridRect row = geometry.rowRect(*day);
    const int hour = static_cast<int>((x - row.x) * 86400 / row.width / 3600);
    if (hour < 0 || hour >= kHoursPerDay) return false;
    char& c = text_[*day * kHoursPerDay + hour];
    if (dragSet_ && c == '0') {
        c = '1';
        return true;
    }
    if (!dragSet_ && dragRelease_ && c == '1') {
        c = '0';
        return true;
    }
    return false;
}

// ---- Cameras list ---------------------------------------------------------

UsedSpace usedSpaceFor(const QVariant& reply, const QString& cameraId) {
    UsedSpace space;
    if (reply.typeId() != QMetaType::QVariantList) return space;
    for (const QVariant& element : reply.toList()) {
        const QVariantMap entry = element.toMap();
        if (textOf(entry.value(QStringLiteral("id"))) != cameraId) continue;
        // Sizes are read as the float the recorder's numbers give.
        space.total = textOf(entry.value(QStringLiteral("total"))).toFloat();
        space.bytes = textOf(entry.value(QStringLiteral("bytes"))).toFloat();
        space.oldest = timeOf(entry.value(QStringLiteral("oldest")));
        space.start = timeOf(entry.value(QStringLiteral("start")));
        break;
    }
    return space;
}

QString totalCellText(const UsedSpace& space, QVLib::Time now) {
    if (space.total <= 0) return QString::fromLatin1(kNotAvailable);
    QString text = gigabytes(space.total);
    if (!space.oldest) return text;
    const std::int64_t days = (wholeSecondsBetween(*space.oldest, now) / 3600 + 12) / 24;
    text += days == 1 ? QStringLiteral("1 Day") : QStringLiteral("%1 Days").arg(days);
    return text;
}

QString spaceCellText(const UsedSpace& space, QVLib::Time now) {
    if (space.bytes <= 0) return QString::fromLatin1(kNotAvailable);
    QString text = gigabytes(space.bytes);
    if (!space.start) return text;
    const std::int64_t hours = (wholeSecondsBetween(*space.start, now) + 1800) / 3600;
    if (hours == 1)
        text += QStringLiteral("1 Hour");
    else if (hours < 24)
        text += QStringLiteral("%1 Hours").arg(hours);
    return text;
}

QString scheduleName(const QVLib::Container* schedules, int scheduleId) {
    if (schedules == nullptr || schedules->getChildCount() == 0) return QStringLiteral("Loading");
    const std::string id = std::to_string(scheduleId);
    for (const QVLib::Container* schedule : schedules->getChildren())
        if (schedule->getParam(ParamName::Id, true) == id)
            return QString::fromStdString(schedule->getParam(ParamName::Name, true));
    return QStringLiteral("UNK");
}

QString scheduleUsersText(const std::string& comment) {
    QStringList names = QString::fromStdString(comment).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& name : names) name = name.trimmed();
    names.removeAll(QString());
    return names.join(QStringLiteral(", "));
}

// ---- E-mail account -------------------------------------------------------

QString providerHost(int serverType) {
    switch (static_cast<MailProvider>(serverType)) {
        case MailProvider::Aol:
            return QStringLiteral("smtp.aol.com");
        case MailProvider::Gmail:
            return QStringLiteral("smtp.gmail.com");
        case MailProvider::Hotmail:
            return QStringLiteral("smtp-mail.outlook.com");
        case MailProvider::ICloud:
            return QStringLiteral("smtp.mail.me.com");
        case MailProvider::Other:
            break;
    }
    return {};
}

int serverTypeFor(const QString& host, int port) {
    if (port != kProviderSubmissionPort) return static_cast<int>(MailProvider::Other);
    for (int type = 0; type < static_cast<int>(MailProvider::Other); ++type)
        if (host == providerHost(type)) return type;
    return static_cast<int>(MailProvider::Other);
}

std::optional<Workaround> workaroundFor(int serverType) {
    if (serverType == static_cast<int>(MailProvider::Gmail))
        return Workaround{QStringLiteral("Setup Gmail Workaround"),
                          QStringLiteral("In order to use Gmail, enable Gmail Less secure apps option."),
                          QStringLiteral("https://myaccount.google.com/u/1/lesssecureapps")};
    if (serverType == static_cast<int>(MailProvider::ICloud))
        return Workaround{
            QStringLiteral("Setup iCloud Workaround"),
            QStringLiteral("In order to use iCloud:\n\t1) Enable two-factor authentication,\n\t2) "
                           "Generate an app-specific password"),
            QStringLiteral("https://support.apple.com/en-us/HT204397")};
    return std::nullopt;
}

// ---- FTP history ----------------------------------------------------------

int historyState(const QVariantMap& entry) {
    return textOf(entry.value(QStringLiteral("error"))).toInt();
}

std::optional<QString> historyCellText(const QVariantMap& entry, const QString& column,
                                       const QVLib::Container* cameras) {
    const int state = historyState(entry);
    if (column == QLatin1String("Status")) {
        if (state < 0) return QStringLiteral("Failed");
        if (state == 0) return QStringLiteral("Uploaded");
        if (state == 1) return QStringLiteral("Uploading");
        return QStringLiteral("In Queue");
    }
    if (column == QLatin1String("Comment")) {
        if (state < 0) return textOf(entry.value(QStringLiteral("errorMessage")));
        if (state == 0) {
            const double seconds = textOf(entry.value(QStringLiteral("uploadDuration"))).toDouble();
            return QStringLiteral("Uploaded in %1 seconds").arg(static_cast<long long>(seconds));
        }
        return QString();
    }
    const std::optional<QVLib::Time> start = timeOf(entry.value(QStringLiteral("startTime")));
    if (column == QLatin1String("Time")) return start ? historyTimeText(*start) : QString();
    if (column == QLatin1String("VideoDuration")) {
        const std::optional<QVLib::Time> end = timeOf(entry.value(QStringLiteral("endTime")));
        if (!start || !end) return QString();
        const double span =
            (static_cast<double>(end->getTicks()) - static_cast<double>(start->getTicks())) / 1e7;
        return QStringLiteral("%1 seconds").arg(static_cast<long long>(span));
    }
    if (column == QLatin1String("Camera")) {
        if (cameras == nullptr) return QString();
        const std::string id = textOf(entry.value(QStringLiteral("camera"))).toStdString();
        for (const QVLib::Container* camera : cameras->getChildren())
            if (camera->getParam(ParamName::Id, false) == id)
                return QString::fromStdString(camera->getParam(ParamName::Name, true));
        return QString();
    }
    return std::nullopt;
}

CellColour historyCellColour(const QVariantMap& entry, const QString& column) {
    if (column != QLatin1String("Status")) return CellColour::None;
    const int state = historyState(entry);
    if (state < 0) return CellColour::Red;
    if (state == 0) return CellColour::Green;
    return CellColour::None;
}

QString historyTimeText(QVLib::Time start) {
    const auto msecs = static_cast<qint64>(std::llround(start.getCFAbsoluteTime() * 1000.0));
    // Reference seconds count from 2001-01-01 UTC.
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime local = reference.addMSecs(msecs).toLocalTime();
    // The locale's long time form without its time zone: hours, minutes and
    // seconds in the user's order and notation.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return QLocale().toString(local.time(), format.trimmed());
}

}  // namespace Ui::Settings
