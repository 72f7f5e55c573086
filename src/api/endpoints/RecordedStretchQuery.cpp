#include "api/endpoints/RecordedStretchQuery.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "QVLib/Util/Numbers.h"
#include "api/endpoints/WholeNumber.h"

namespace QVLib::HttpServer::RecordedStretchQuery {

int cameraId(const std::string& idText) {
    return wholeNumberId(idText);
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

std::optional<Stretch> readStretch(Request& request, Responder& responder, const std::string& idText,
                                   double maxSeconds) {
    Stretch stretch;
    stretch.cameraId = cameraId(idText);
    if (!canAccessCamera(stretch.cameraId, request)) {
        responder.sendError(kUnexpectedDevice);
        return std::nullopt;
    }
    if (request.query.find("start") == request.query.end()) {
        responder.sendError(kMissingStart);
        return std::nullopt;
    }
    stretch.startText = request.getQueryValue<std::string>("start");
    stretch.start = startTime(stretch.startText);
    stretch.seconds = durationSeconds(request, maxSeconds);
    stretch.end = endTime(stretch.start, stretch.seconds);
    return stretch;
}

std::string stretchKey(const std::string& cameraText, const std::string& startText, double seconds) {
    return cameraText + startText + formatFixed(seconds, 6);
}

}  // namespace QVLib::HttpServer::RecordedStretchQuery
