#include "bridge/wrappers/Dates.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QTime>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <cstring>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Bridge {
namespace {

constexpr std::array<const char*, 7> kWeekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kLongWeekdays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kLongMonths{"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};

// Whole milliseconds since 1970, rounded down, so that formatting never
// writes a later time than the date holds.
qint64 unixMillis(Date date) {
    return static_cast<qint64>(std::floor((date + kReferenceEpochUnixSeconds) * 1000.0 + 1e-3));
}

QDateTime utcOf(Date date) {
    return QDateTime::fromMSecsSinceEpoch(unixMillis(date), QTimeZone::utc());
}

Date dateOfUtc(const QDate& day, const QTime& time, double fraction) {
    const QDateTime dt(day, time, QTimeZone::utc());
    return static_cast<double>(dt.toSecsSinceEpoch()) - kReferenceEpochUnixSeconds + fraction;
}

// A strict reader of fixed-width fields: digits where the pattern has them,
// the same literal character elsewhere.
class Cursor {
  public:
    explicit Cursor(const QString& text) : text_(text) {}
    bool number(int width, int& out) {
        if (pos_ + width > text_.size()) return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            const QChar c = text_[pos_ + i];
            if (c < u'0' || c > u'9') return false;
            out = out * 10 + (c.unicode() - u'0');
        }
        pos_ += width;
        return true;
    }
    bool literal(char16_t c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // One of `names`, compared without case; its index.
    template <std::size_t N>
    bool name(const std::array<const char*, N>& names, int& index) {
        for (std::size_t i = 0; i < N; ++i) {
            const auto len = static_cast<qsizetype>(std::strlen(names[i]));
            if (text_.mid(pos_, len).compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
                pos_ += len;
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    // "." and 1 to 9 digits as a fraction of a second.
    bool fraction(double& out) {
        if (!literal(u'.')) return false;
        int digits = 0;
        double scale = 0.1;
        out = 0;
        while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9' && digits < 9) {
            out += (text_[pos_].unicode() - u'0') * scale;
            scale /= 10;
            ++pos_;
            ++digits;
        }
        return digits > 0;
    }
    bool atEnd() const { return pos_ == text_.size(); }

  private:
    const QString& text_;
    qsizetype pos_ = 0;
};

bool validTime(int h, int m, int s) {
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
}

std::optional<Date> makeDate(int y, int mo, int d, int h, int mi, int s, double fraction) {
    const QDate day(y, mo, d);
    if (!day.isValid() || !validTime(h, mi, s)) return std::nullopt;
    return dateOfUtc(day, QTime(h, mi, s), fraction);
}

// Trims white space and line breaks at both ends, then one trailing "Z".
QString trimmedWithoutZ(const QString& text) {
    QString t = text.trimmed();
    if (t.endsWith(u'Z')) t.chop(1);
    return t;
}

std::optional<Date> read3339(const QString& t, bool withFraction) {
    Cursor c(t);
    int y, mo, d, h, mi, s;
    double fraction = 0;
    if (!c.number(4, y) || !c.literal(u'-') || !c.number(2, mo) || !c.literal(u'-') || !c.number(2, d) ||
        !c.literal(u'T') || !c.number(2, h) || !c.literal(u':') || !c.number(2, mi) || !c.literal(u':') ||
        !c.number(2, s))
        return std::nullopt;
    if (withFraction && !c.fraction(fraction)) return std::nullopt;
    if (!c.atEnd()) return std::nullopt;
    return makeDate(y, mo, d, h, mi, s, fraction);
}

QString two(int v) {
    return QString::number(v).rightJustified(2, u'0');
}

}  // namespace

std::optional<QString> textFromUtf8(const char* text) {
    if (text == nullptr) return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString out = decoder.decode(QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))));
    if (decoder.hasError()) return std::nullopt;
    return out;
}

std::optional<Date> dateFrom3339Z(const QString& text) {
    if (auto d = read3339(trimmedWithoutZ(text), false)) return d;
    return dateFrom3339ZWithMilliseconds(text);
}

std::optional<Date> dateFrom3339ZWithMilliseconds(const QString& text) {
    const QString t = trimmedWithoutZ(text);
    if (auto d = read3339(t, true)) return d;
    QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "failed 3339ms time conversion from",
                      text.trimmed().toStdString());
    return std::nullopt;
}

std::optional<Date> dateFrom2822(const QString& text) {
    const QString t = trimmedWithoutZ(text);
    Cursor c(t);
    int weekday, d, mo, y, h, mi, s;
    double fraction = 0;
    std::optional<Date> date;
    if (c.name(kWeekdays, weekday) && c.literal(u',') && c.literal(u' ') && c.number(2, d) &&
        c.literal(u' ') && c.name(kMonths, mo) && c.literal(u' ') && c.number(4, y) && c.literal(u' ') &&
        c.number(2, h) && c.literal(u':') && c.number(2, mi) && c.literal(u':') && c.number(2, s) &&
        c.fraction(fraction) && c.atEnd())
        date = makeDate(y, mo + 1, d, h, mi, s, fraction);
    if (!date)
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "failed 2822 time conversion from",
                          t.toStdString());
    return date;
}

std::optional<Date> dateFromCompact(const QString& text) {
    const QString t = text.trimmed().left(14);
    Cursor c(t);
    int y, mo, d, h, mi, s;
    if (!c.number(4, y) || !c.number(2, mo) || !c.number(2, d) || !c.number(2, h) || !c.number(2, mi) ||
        !c.number(2, s) || !c.atEnd())
        return std::nullopt;
    return makeDate(y, mo, d, h, mi, s, 0);
}

QString string3339ZFromDate(Date date) {
    return stringFromDate(date, "yyyy-MM-dd'T'HH:mm:ss") + "Z";
}

QString string3339ZWithMillisecondsFromDate(Date date) {
    return stringFromDate(date, "yyyy-MM-dd'T'HH:mm:ss.SSS") + "Z";
}

QString string2822FromDate(Date date) {
    return stringFromDate(date, "EEE, dd MMM yyyy HH:mm:ss.SSS") + "Z";
}

QString stringFromDate(Date date, const QString& pattern) {
    const QDateTime dt = utcOf(date);
    const QDate day = dt.date();
    const QTime time = dt.time();
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            // '' is a quote; 'text' is literal text.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                out += u'\'';
                i += 2;
                continue;
            }
            qsizetype end = i + 1;
            while (end < pattern.size()) {
                if (pattern[end] == u'\'') {
                    if (end + 1 < pattern.size() && pattern[end + 1] == u'\'') {
                        out += u'\'';
                        end += 2;
                        continue;
                    }
                    break;
                }
                out += pattern[end++];
            }
            i = end + 1;
            continue;
        }
        qsizetype n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        const int count = static_cast<int>(n);
        switch (c.unicode()) {
            case u'y':
                out += count == 2 ? two(day.year() % 100)
                                  : QString::number(day.year()).rightJustified(count, u'0');
                break;
            case u'M':
                if (count >= 4)
                    out += kLongMonths[day.month() - 1];
                else if (count == 3)
                    out += kMonths[day.month() - 1];
                else
                    out += QString::number(day.month()).rightJustified(count, u'0');
                break;
            case u'd':
                out += QString::number(day.day()).rightJustified(count, u'0');
                break;
            case u'E':
                out += count >= 4 ? kLongWeekdays[day.dayOfWeek() - 1] : kWeekdays[day.dayOfWeek() - 1];
                break;
            case u'H':
                out += QString::number(time.hour()).rightJustified(count, u'0');
                break;
            case u'h':
                out += QString::number((time.hour() + 11) % 12 + 1).rightJustified(count, u'0');
                break;
            case u'm':
                out += QString::number(time.minute()).rightJustified(count, u'0');
                break;
            case u's':
                out += QString::number(time.second()).rightJustified(count, u'0');
                break;
            case u'S': {
                // Fraction of a second, truncated to `count` digits.
                const QString ms = QString::number(time.msec()).rightJustified(3, u'0');
                out += count <= 3 ? ms.left(count) : ms + QString(count - 3, u'0');
                break;
            }
            case u'a':
                out += time.hour() < 12 ? "AM" : "PM";
                break;
            default:
                out += QString(count, c);
                break;
        }
        i += n;
    }
    return out;
}

Date roundDateToDay(Date date) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(unixMillis(date), QTimeZone::systemTimeZone());
    const QDateTime start = local.date().startOfDay(QTimeZone::systemTimeZone());
    return static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0 - kReferenceEpochUnixSeconds;
}

Date roundDateToMinutes(Date date, int minutes) {
    if (minutes < 1) minutes = 1;
    // Cut back from the date itself rather than rebuild a local time, so a
    // time in the hour that repeats when clocks go back stays in its own
    // occurrence of that hour.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(unixMillis(date), QTimeZone::systemTimeZone());
    const double secondsInMinute = date - std::floor(date / 60.0) * 60.0;
    const int offsetSeconds = local.offsetFromUtc();
    // The seconds within the local minute, for offsets that are not whole minutes.
    double intoMinute = std::fmod(secondsInMinute + offsetSeconds % 60 + 60.0, 60.0);
    const int minute = local.time().minute();
    return date - intoMinute - static_cast<double>((minute % minutes) * 60);
}

}  // namespace Bridge
