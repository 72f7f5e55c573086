#pragma once

// A time from RFC 3339 text, exact to the millisecond: the whole seconds go
// through the RFC 3339 reader, the milliseconds are added as ticks (the
// reader passes through a double, which may lose the last millisecond).

#include <cstdint>
#include <string>

#include "QVLib/Util/Time.h"

namespace QVTest {

inline QVLib::Time exactTime(const std::string& text) {
    const auto dot = text.find('.');
    if (dot == std::string::npos) return *QVLib::Time::from3339(text);
    const QVLib::Time whole = *QVLib::Time::from3339(text.substr(0, dot) + "Z");
    const uint64_t ms = std::stoull(text.substr(dot + 1, 3));
    return QVLib::Time(whole.getTicks() + ms * (QVLib::Time::kTicksPerSecond / 1000));
}

}  // namespace QVTest
