// Texts and dates as the viewer exchanges them with a recorder.
//
// A date is a point in time held as seconds since 2001-01-01 00:00:00 UTC
// (a double), the time base of sample times. Recorder times are RFC 3339
// texts in UTC ending in "Z": requests carry them without a fraction,
// replies and event records with milliseconds.
#pragma once

#include <optional>

#include <QString>

namespace Bridge {

using Date = double;

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
inline constexpr double kReferenceEpochUnixSeconds = 978307200.0;

// A C text as text: none for a null pointer or bytes that are not UTF-8.
std::optional<QString> textFromUtf8(const char* text);

// RFC 3339 without a fraction: "2019-03-05T10:00:00Z". Reading also takes
// a time with a fraction (it falls back to the millisecond reader).
std::optional<Date> dateFrom3339Z(const QString& text);
QString string3339ZFromDate(Date date);
// With milliseconds: "2019-03-05T10:00:00.250Z". A text that does not read
// is written to the log.
std::optional<Date> dateFrom3339ZWithMilliseconds(const QString& text);
QString string3339ZWithMillisecondsFromDate(Date date);
// "Tue, 05 Mar 2019 10:00:00.250Z" (English names whatever the locale).
std::optional<Date> dateFrom2822(const QString& text);
QString string2822FromDate(Date date);
// "yyyyMMddHHmmss" in UTC from the first 14 characters; read only.
std::optional<Date> dateFromCompact(const QString& text);

// The date in UTC with a Unicode (UTS #35) date pattern: the letters
// y M d E H h m s S a and quoted literal text; other letters are written as
// they stand.
QString stringFromDate(Date date, const QString& pattern);

// The start of the date's day in the local time zone (the first moment of
// that day where midnight does not exist).
Date roundDateToDay(Date date);
// The date cut down to a whole multiple of `minutes` within its local hour
// and to the whole minute; `minutes` below 1 counts as 1.
Date roundDateToMinutes(Date date, int minutes);

}  // namespace Bridge
