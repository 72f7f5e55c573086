#pragma once

// Two forms of time are used throughout:
//  - QVLib::Time: unsigned 64-bit count of 100-ns ticks since 1601-01-01 00:00:00
//    UTC (databases, file index, retention by day, schedules, exports);
//  - reference seconds: double seconds since 2001-01-01 00:00:00 UTC (sample
//    times, multipart streams, event records).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QVLib {

class Time {
  public:
    static constexpr uint64_t kTicksPerSecond = 10'000'000ULL;
    static constexpr uint64_t kTicksPerDay = 864'000'000'000ULL;
    // Ticks at 2001-01-01 00:00:00 UTC.
    static constexpr uint64_t kOffset2001 = 126'227'808'000'000'000ULL;
    // Ticks at 1970-01-01 00:00:00 UTC.
    static constexpr uint64_t kOffset1970 = 116'444'736'000'000'000ULL;
    // Ticks at 2011-02-28 00:00:00 UTC, day number 0.
    static constexpr uint64_t kDayZero = 129'433'248'000'000'000ULL;

    struct Date {
        int year = 0;
        int month = 0;
        int day = 0;
    };

    Time() = default;
    // A tick count.
    template <std::integral T>
    explicit Time(T ticks) : ticks_(static_cast<uint64_t>(ticks)) {}
    // Reference seconds, converted as fromCFAbsoluteTime does.
    explicit Time(double referenceSeconds);

    uint64_t getTicks() const { return ticks_; }

    // The wall clock.
    static Time now();
    static uint64_t getCurrentTicks();

    // Reference seconds of a tick count (negative before 2001).
    static double toCFAbsoluteTime(uint64_t ticks);
    double getCFAbsoluteTime() const { return toCFAbsoluteTime(ticks_); }
    // Ticks of reference seconds: seconds x 10^7 truncated, plus the 2001 offset.
    // Non-finite input gives 0 ticks; values beyond the tick range are clamped.
    static Time fromCFAbsoluteTime(double referenceSeconds);
    // The time of anything that carries reference seconds in getTime(), such as a
    // VideoSample.
    template <class Sample>
    static Time fromSample(const Sample& sample) {
        return fromCFAbsoluteTime(sample.getTime());
    }
    // Unix seconds and microseconds.
    static Time fromTimeval(int64_t seconds, int32_t microseconds);

    // 00:00 UTC of a day counted from 2011-02-28 (day 0).
    static Time fromDayNumber(int32_t dayNumber);
    // The UTC day the time falls in; negative before 2011-02-28.
    int32_t toDayNumber() const;
    static int32_t getCurrentDayNumber();

    // RFC 3339 UTC text with exactly three fraction digits: YYYY-MM-DDTHH:MM:SS.mmmZ.
    std::string to3339Z() const;
    // The time of an RFC 3339 text (see cfAbsoluteTimeFrom3339); nothing when the
    // text cannot be read.
    static std::optional<Time> from3339(std::string_view text);

    // UTC date as YYYYMMDD.
    std::string toDayString() const;
    // 00:00 UTC of a YYYYMMDD text; 0 ticks when the text is not such a date.
    static Time fromDayString(std::string_view text);
    // A text with exactly two "-": 00:00 UTC of a YYYY-MM-DD date (0 ticks when it
    // is not one); any other text: a decimal tick count (0 for an empty text).
    static Time fromDateString(std::string_view text);
    // UTC year, month and day.
    Date getDate() const;

    // Local date, time and zone ("%x %r %Z") and local time of day ("%r").
    std::string toLocalString() const;
    std::string toLocalTimeString() const;

    // The UTC time as seventeen digits YYYYMMDDHHMMSSmmm.
    std::string toDigitsString() const;
    // Reads YYYYMMDD?HHMMSSmmm (the ninth character is a separator) as UTC; nothing
    // when the text is shorter or not such a time.
    static std::optional<Time> fromCompactText(std::string_view text);

    bool operator==(const Time&) const = default;
    auto operator<=>(const Time&) const = default;

  private:
    uint64_t ticks_ = 0;
};

// The number of the period of length b seconds that time a (seconds) falls in:
// both are taken as whole ticks and divided, truncating toward zero. 0 for a
// period shorter than one tick.
int64_t divideTicks(double a, double b);
// The same for two tick counts; 0 for a zero period.
uint64_t divideTicks(uint64_t a, uint64_t b);

// RFC 3339 UTC text (YYYY-MM-DDTHH:MM:SS.mmmZ, fraction truncated to milliseconds)
// of reference seconds, of a tick count.
std::string ReftimeTo3339Z(double referenceSeconds);
std::string ticksTo3339Z(uint64_t ticks);

// Reference seconds of an RFC 3339 text: YYYY-MM-DDTHH:MM:SS with an optional
// fraction, then "Z", a "+hh:mm" / "-hh:mm" offset (also without the colon) or
// nothing (taken as UTC). Leading blanks are skipped. Nothing when the text is not
// such a time (RFC 3339 section 5.6).
std::optional<double> cfAbsoluteTimeFrom3339(std::string_view text);

// Reads the time span of a recorded file from its relative path
// "x/y/<letter><camera>/YYYYMMDD/HHMMSSmmm_<duration ms>[_<index>].<mp4|mov|jpg>".
// On return path holds "YYYYMMDD/HHMMSSmmm_D[_I]" (once those steps are reached).
// Returns 0; -1 for an empty path or another extension; -2 when there are not five
// components; -3 when day folder and file name are shorter than 20 characters;
// -4 when the file name has no "_"; -5 when its date and time cannot be read.
int parseRecordedFileName(std::string& path, Time& start, Time& end, int* cameraNumber = nullptr,
                          int* index = nullptr);

}  // namespace QVLib
