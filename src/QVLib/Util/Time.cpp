#include "QVLib/Util/Time.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

namespace QVLib {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kMicrosPerSecond = 1'000'000;

// Days from 1970-01-01 to 2001-01-01 and to 1601-01-01.
constexpr int64_t kDays1970To2001 = 11'323;
constexpr int64_t kDays1970To1601 = -134'774;

// Reference seconds outside years 1 to 9999 are not written as RFC 3339 text.
constexpr double kMinTextSeconds = -63'113'904'000.0;  // 0001-01-01 - 2001-01-01
constexpr double kMaxTextSeconds = 252'423'993'599.0;  // 9999-12-31T23:59:59 - 2001-01-01

uint64_t clampTicks(__int128 ticks) {
    if (ticks < 0) return 0;
    if (ticks > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ticks);
}

// A double tick count truncated toward zero and limited to the signed 64-bit range.
int64_t truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct CivilTime {
    int year;
    unsigned month;
    unsigned day;
    int hour;
    int minute;
    int second;
};

// Calendar fields of a count of seconds since 1970-01-01 UTC.
CivilTime civilFromUnixSeconds(int64_t unixSeconds) {
    const int64_t dayCount = floorDiv(unixSeconds, kSecondsPerDay);
    const int64_t secondOfDay = unixSeconds - dayCount * kSecondsPerDay;
    const std::chrono::year_month_day ymd{sys_days{days{dayCount}}};
    return CivilTime{static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()),
                     static_cast<int>(secondOfDay / 3600),
                     static_cast<int>(secondOfDay / 60 % 60),
                     static_cast<int>(secondOfDay % 60)};
}

// Days since 1970-01-01 of a valid date, or nothing.
std::optional<int64_t> daysFromCivil(int year, int month, int day) {
    const std::chrono::year_month_day ymd{std::chrono::year{year},
                                          std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return static_cast<int64_t>(sys_days{ymd}.time_since_epoch().count());
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly count decimal digits at pos.
bool readDigits(std::string_view text, size_t& pos, size_t count, int& value) {
    if (text.size() < pos + count) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!isDecimalDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    pos += count;
    return true;
}

bool readChar(std::string_view text, size_t& pos, char expected) {
    if (pos >= text.size() || text[pos] != expected) return false;
    ++pos;
    return true;
}

size_t skipBlanks(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' ||
                                 text[pos] == '\r' || text[pos] == '\f' || text[pos] == '\v'))
        ++pos;
    return pos;
}

// Reads a full date YYYY-MM-DD (withDashes) or YYYYMMDD at pos: days since 1970.
std::optional<int64_t> readDate(std::string_view text, size_t& pos, bool withDashes) {
    int year = 0, month = 0, day = 0;
    if (!readDigits(text, pos, 4, year)) return std::nullopt;
    if (withDashes && !readChar(text, pos, '-')) return std::nullopt;
    if (!readDigits(text, pos, 2, month)) return std::nullopt;
    if (withDashes && !readChar(text, pos, '-')) return std::nullopt;
    if (!readDigits(text, pos, 2, day)) return std::nullopt;
    return daysFromCivil(year, month, day);
}

// 00:00 UTC of a date text, or 0 ticks when it is not a date. Whatever follows
// the date is ignored, unless it continues the digits.
Time dayStartFromText(std::string_view text, bool withDashes) {
    size_t pos = skipBlanks(text);
    const std::optional<int64_t> dayCount = readDate(text, pos, withDashes);
    if (!dayCount || (pos < text.size() && isDecimalDigit(text[pos]))) return Time{};
    const __int128 ticks = static_cast<__int128>(*dayCount) * static_cast<__int128>(Time::kTicksPerDay) +
                           static_cast<__int128>(Time::kOffset1970);
    return Time{clampTicks(ticks)};
}

std::string formatLocal(uint64_t ticks, const char* pattern) {
    const int64_t unixSeconds =
        ticks >= Time::kOffset1970
            ? static_cast<int64_t>((ticks - Time::kOffset1970) / Time::kTicksPerSecond)
            : -static_cast<int64_t>((Time::kOffset1970 - ticks + Time::kTicksPerSecond - 1) /
                                    Time::kTicksPerSecond);
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char buffer[200];
    const size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

}  // namespace

Time::Time(double referenceSeconds) : ticks_(fromCFAbsoluteTime(referenceSeconds).getTicks()) {}

Time Time::now() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    const auto sinceEpoch =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return Time{clampTicks(static_cast<__int128>(sinceEpoch.count()) + kOffset1970)};
}

uint64_t Time::getCurrentTicks() {
    return now().getTicks();
}

double Time::toCFAbsoluteTime(uint64_t ticks) {
    if (ticks >= kOffset2001) return static_cast<double>(ticks - kOffset2001) / 1e7;
    return -static_cast<double>(kOffset2001 - ticks) / 1e7;
}

Time Time::fromCFAbsoluteTime(double referenceSeconds) {
    if (!std::isfinite(referenceSeconds)) return Time{};
    const double delta = referenceSeconds * 1e7;
    // Outside +-2^64 ticks the result is clamped anyway; inside, the truncating
    // conversion to 128 bits is exact.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (delta >= kTwoTo64) return Time{std::numeric_limits<uint64_t>::max()};
    if (delta <= -kTwoTo64) return Time{};
    return Time{clampTicks(static_cast<__int128>(delta) + kOffset2001)};
}

Time Time::fromTimeval(int64_t seconds, int32_t microseconds) {
    const __int128 ticks = static_cast<__int128>(seconds) * static_cast<__int128>(kTicksPerSecond) +
                           kOffset1970 + static_cast<__int128>(microseconds) * 10;
    return Time{clampTicks(ticks)};
}

Time Time::fromDayNumber(int32_t dayNumber) {
    return Time{
        clampTicks(static_cast<__int128>(dayNumber) * static_cast<__int128>(kTicksPerDay) + kDayZero)};
}

int32_t Time::toDayNumber() const {
    if (ticks_ >= kDayZero) return static_cast<int32_t>((ticks_ - kDayZero) / kTicksPerDay);
    return -static_cast<int32_t>((kDayZero - ticks_ + kTicksPerDay - 1) / kTicksPerDay);
}

int32_t Time::getCurrentDayNumber() {
    return now().toDayNumber();
}

std::string Time::to3339Z() const {
    return ticksTo3339Z(ticks_);
}

std::optional<Time> Time::from3339(std::string_view text) {
    const std::optional<double> seconds = cfAbsoluteTimeFrom3339(text);
    if (!seconds) return std::nullopt;
    return fromCFAbsoluteTime(*seconds);
}

std::string Time::toDayString() const {
    const Date d = getDate();
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.year, d.month, d.day);
    return buffer;
}

Time Time::fromDayString(std::string_view text) {
    return dayStartFromText(text, false);
}

Time Time::fromDateString(std::string_view text) {
    size_t dashes = 0;
    for (char c : text)
        if (c == '-') ++dashes;
    if (dashes == 2) return dayStartFromText(text, true);
    const size_t pos = skipBlanks(text);
    uint64_t ticks = 0;
    std::from_chars(text.data() + pos, text.data() + text.size(), ticks);
    return Time{ticks};
}

Time::Date Time::getDate() const {
    const int64_t secondsSince1601 = static_cast<int64_t>(ticks_ / kTicksPerSecond);
    const CivilTime c = civilFromUnixSeconds(secondsSince1601 + kDays1970To1601 * kSecondsPerDay);
    return Date{c.year, static_cast<int>(c.month), static_cast<int>(c.day)};
}

std::string Time::toLocalString() const {
    return formatLocal(ticks_, "%x %r %Z");
}

std::string Time::toLocalTimeString() const {
    return formatLocal(ticks_, "%r");
}

std::string Time::toDigitsString() const {
    const std::string text = to3339Z();
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != 'T' && c != ':' && c != '-' && c != 'Z' && c != '.') digits.push_back(c);
    return digits;
}

std::optional<Time> Time::fromCompactText(std::string_view text) {
    if (text.size() < 18) return std::nullopt;
    std::string rfc;
    rfc.reserve(24);
    rfc.append(text.substr(0, 4)).append("-");
    rfc.append(text.substr(4, 2)).append("-");
    rfc.append(text.substr(6, 2)).append("T");
    rfc.append(text.substr(9, 2)).append(":");
    rfc.append(text.substr(11, 2)).append(":");
    rfc.append(text.substr(13, 2)).append(".");
    rfc.append(text.substr(15, 3)).append("Z");
    return from3339(rfc);
}

int64_t divideTicks(double a, double b) {
    const int64_t ta = truncateToInt64(a * 1e7);
    const int64_t tb = truncateToInt64(b * 1e7);
    if (tb == 0) return 0;
    if (tb == -1 && ta == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return ta / tb;
}

uint64_t divideTicks(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : a / b;
}

namespace {

// `value` (0 or more, below 10^width) as `width` digits at out.
void putDigits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// YYYY-MM-DDTHH:MM:SS.mmmZ of a count of milliseconds since 2001-01-01 UTC.
// Every stream part carries one: the fields are put in place rather than
// formatted.
std::string millisTo3339Z(int64_t totalMillis) {
    const int64_t seconds = floorDiv(totalMillis, 1000);
    const auto fraction = static_cast<int>(totalMillis - seconds * 1000);
    const CivilTime c = civilFromUnixSeconds(seconds + kDays1970To2001 * kSecondsPerDay);
    if (c.year < 0 || c.year > 9999) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day,
                      c.hour, c.minute, c.second, fraction);
        return buffer;
    }
    std::string text = "0000-00-00T00:00:00.000Z";
    putDigits(&text[0], c.year, 4);
    putDigits(&text[5], static_cast<int>(c.month), 2);
    putDigits(&text[8], static_cast<int>(c.day), 2);
    putDigits(&text[11], c.hour, 2);
    putDigits(&text[14], c.minute, 2);
    putDigits(&text[17], c.second, 2);
    putDigits(&text[20], fraction, 3);
    return text;
}

}  // namespace

std::string ReftimeTo3339Z(double referenceSeconds) {
    if (!std::isfinite(referenceSeconds) || referenceSeconds < kMinTextSeconds ||
        referenceSeconds > kMaxTextSeconds)
        return {};
    const int64_t whole = static_cast<int64_t>(referenceSeconds);
    const int64_t millis = static_cast<int64_t>((referenceSeconds - static_cast<double>(whole)) * 1000.0);
    return millisTo3339Z(whole * 1000 + millis);
}

std::string ticksTo3339Z(uint64_t ticks) {
    const double referenceSeconds = Time::toCFAbsoluteTime(ticks);
    if (!std::isfinite(referenceSeconds) || referenceSeconds < kMinTextSeconds ||
        referenceSeconds > kMaxTextSeconds)
        return {};
    // From the whole ticks, not through a double, whose rounding can cost
    // the last millisecond (.089 printed as .088).
    constexpr int64_t kTicksPerMilli = static_cast<int64_t>(Time::kTicksPerSecond / 1000);
    return millisTo3339Z(
        floorDiv(static_cast<int64_t>(ticks) - static_cast<int64_t>(Time::kOffset2001), kTicksPerMilli));
}

std::optional<double> cfAbsoluteTimeFrom3339(std::string_view text) {
    size_t pos = skipBlanks(text);
    const std::optional<int64_t> dayCount = readDate(text, pos, true);
    if (!dayCount) return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
    ++pos;
    int hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 2, hour) || !readChar(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !readChar(text, pos, ':') || !readDigits(text, pos, 2, second))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // Fraction: at least one digit; microseconds kept, further digits dropped.
    int64_t micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const size_t first = pos;
        int64_t scale = 100'000;
        while (pos < text.size() && isDecimalDigit(text[pos])) {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == first) return std::nullopt;
    }

    // Zone: "Z", "+hh:mm", "-hh:mm" (also "+hhmm"), or nothing for UTC.
    int64_t offsetMinutes = 0;
    if (pos < text.size()) {
        const char z = text[pos++];
        if (z == 'Z' || z == 'z') {
            // UTC
        } else if (z == '+' || z == '-') {
            int offHours = 0, offMinutes = 0;
            if (!readDigits(text, pos, 2, offHours)) return std::nullopt;
            if (pos < text.size() && text[pos] == ':') ++pos;
            if (!readDigits(text, pos, 2, offMinutes)) return std::nullopt;
            if (offHours > 23 || offMinutes > 59) return std::nullopt;
            offsetMinutes = (offHours * 60 + offMinutes) * (z == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
        if (pos != text.size()) return std::nullopt;
    }

    const int64_t secondsSince2001 = (*dayCount - kDays1970To2001) * kSecondsPerDay + hour * 3600 +
                                     minute * 60 + second - offsetMinutes * 60;
    const int64_t microsSince2001 = secondsSince2001 * kMicrosPerSecond + micros;
    return static_cast<double>(microsSince2001) / 1e6;
}

int parseRecordedFileName(std::string& path, Time& start, Time& end, int* cameraNumber, int* index) {
    if (path.empty()) return -1;
    size_t extension = std::string::npos;
    for (const char* ext : {".mp4", ".mov", ".jpg"}) {
        const std::string_view e(ext);
        if (path.size() >= e.size() && std::string_view(path).substr(path.size() - e.size()) == e) {
            extension = path.size() - e.size();
            break;
        }
    }
    if (extension == std::string::npos) return -1;
    path.resize(extension);

    std::vector<std::string> components;
    size_t from = 0;
    while (true) {
        const size_t slash = path.find('/', from);
        components.push_back(
            path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (components.size() != 5) return -2;

    path = components[3] + "/" + components[4];
    if (path.size() < 20) return -3;

    if (cameraNumber != nullptr) {
        const std::string& folder = components[2];
        *cameraNumber = folder.size() < 2 ? 0 : std::atoi(folder.c_str() + 1);
    }

    std::vector<std::string> fields;
    from = 0;
    while (true) {
        const size_t underscore = components[4].find('_', from);
        fields.push_back(components[4].substr(
            from, underscore == std::string::npos ? std::string::npos : underscore - from));
        if (underscore == std::string::npos) break;
        from = underscore + 1;
    }
    if (fields.size() < 2) return -4;
    const int durationMs = std::atoi(fields[1].c_str());

    const std::optional<Time> begin = Time::fromCompactText(path);
    if (!begin) return -5;
    start = *begin;
    end = Time::fromCFAbsoluteTime(durationMs / 1000.0 + start.getCFAbsoluteTime());

    if (index != nullptr) *index = fields.size() > 2 ? std::atoi(fields[2].c_str()) : 0;
    return 0;
}

}  // namespace QVLib
