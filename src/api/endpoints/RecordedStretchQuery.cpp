#include "api/endpoints/RecordedStretchQuery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

namespace QVLib::HttpServer::RecordedStretchQuery {

int cameraId(const std::string& idText) {
    return boost::lexical_cast<int>(idText);
}

Time startTime(const std::string& text) {
    const std::optional<Time> time = Time::from3339(text);
    if (!time) throw std::runtime_error("start is no RFC 3339 time");
    return *time;
}

double durationSeconds(const Request& request, double maxSeconds) {
    const double seconds = valueOr<double>(request, "duration", kDefaultDurationSeconds);
    // NaN and negative spans name no stretch; a huge one is cut to the limit.
    if (std::isnan(seconds) || seconds < 0.0) throw std::runtime_error("duration out of range");
    return std::min(seconds, maxSeconds);
}

Time endTime(Time start, double seconds) {
    return Time(start.getTicks() + static_cast<uint64_t>(std::llround(seconds * Time::kTicksPerSecond)));
}

std::string stretchKey(const std::string& cameraText, const std::string& startText, double seconds) {
    char duration[64];
    std::snprintf(duration, sizeof duration, "%f", seconds);
    return cameraText + startText + duration;
}

}  // namespace QVLib::HttpServer::RecordedStretchQuery
