#include "bridge/wrappers/RecordedSpan.h"

#include <cmath>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/wrappers/Dates.h"

namespace Bridge {

SpanLength lengthOfSeconds(double seconds) {
    return SpanLength{std::llround(seconds * 1e6)};
}

RecorderTime fromReferenceSeconds(double seconds) {
    return RecorderTime{kReferenceEpoch} + lengthOfSeconds(seconds);
}

double toReferenceSeconds(RecorderTime time) {
    return std::chrono::duration<double>(time - kReferenceEpoch).count();
}

WholeSecondSpan wholeSeconds(const RecordedSpan& span) {
    const std::chrono::sys_seconds start = std::chrono::floor<std::chrono::seconds>(span.start);
    return {start, std::chrono::ceil<std::chrono::seconds>(span.end()) - start};
}

void setSpanParams(QVLib::Container& request, const RecordedSpan& span) {
    const WholeSecondSpan sent = wholeSeconds(span);
    request.setParam(QVLib::ParamName::StartTime,
                     string3339ZFromDate(toReferenceSeconds(sent.start)).toStdString());
    request.setParam(QVLib::ParamName::EndTime, std::to_string(sent.duration.count()));
}

}  // namespace Bridge
