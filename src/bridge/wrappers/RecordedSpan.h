// Times on a recorder's timeline as they travel from the windows to the
// requests: an instant and a length carry their type and unit all the way,
// and become text (a start to the second, a duration in whole seconds) only
// where a request is built, through wholeSeconds().
//
// Microseconds, in integers: a span that starts behind a sample and ends at
// a day boundary must end there exactly, which sums of doubles do not.
#pragma once

#include <chrono>

namespace QVLib {
class Container;
}

namespace Bridge {

// A length of recorded time.
using SpanLength = std::chrono::microseconds;
// An instant of the wall clock (UTC).
using RecorderTime = std::chrono::sys_time<SpanLength>;

// The viewer's older form of an instant: seconds since 2001-01-01 00:00:00
// UTC, the time of samples and segment records.
inline constexpr std::chrono::sys_seconds kReferenceEpoch{std::chrono::seconds{978'307'200}};
// Rounded to the nearest microsecond.
RecorderTime fromReferenceSeconds(double seconds);
double toReferenceSeconds(RecorderTime time);
// Seconds, fractions included, as a length.
SpanLength lengthOfSeconds(double seconds);

// A stretch of recorded time; the length may be negative (an end the user
// put before the start), which the recorder refuses.
struct RecordedSpan {
    RecorderTime start;
    SpanLength length{0};

    RecorderTime end() const { return start + length; }
    static RecordedSpan between(RecorderTime start, RecorderTime end) { return {start, end - start}; }
    // From the older form: a start in seconds since 2001-01-01 UTC and a
    // length in seconds.
    static RecordedSpan ofReferenceSeconds(double start, double lengthSeconds) {
        return {fromReferenceSeconds(start), lengthOfSeconds(lengthSeconds)};
    }
    bool operator==(const RecordedSpan&) const = default;
};

// A span as a recorder's requests carry it: the start down to its second,
// and the whole seconds from there that reach the span's end, so no part
// of the span is left out.
struct WholeSecondSpan {
    std::chrono::sys_seconds start;
    std::chrono::seconds duration{0};
};
WholeSecondSpan wholeSeconds(const RecordedSpan& span);
// Sets a request's span parameters as the recorder's API reads them: the
// start (StartTime) as RFC 3339 UTC text of its second, the duration
// (EndTime) in whole seconds.
void setSpanParams(QVLib::Container& request, const RecordedSpan& span);

}  // namespace Bridge
