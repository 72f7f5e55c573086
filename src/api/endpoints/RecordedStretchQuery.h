// The query of the recorded picture and export endpoints: a camera id in
// the path and a stretch of time ("start", "duration") in the query, with
// the key under which the endpoints keep what they read for a stretch.
//
// A value that does not convert throws (std::runtime_error or
// boost::bad_lexical_cast): the API front answers it with "incorrect
// request".
//
// Threads: the recorder service thread.
#pragma once

#include <optional>
#include <string>

#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/Time.h"
#include "api/BaseCrud.h"

namespace QVLib::HttpServer::RecordedStretchQuery {

inline constexpr const char* kUnexpectedDevice = "unexpected device ID.";
inline constexpr const char* kMissingStart = "missing start";
inline constexpr double kDefaultDurationSeconds = 60.0;

// A camera id of the path: a whole number (optional sign, then digits).
int cameraId(const std::string& idText);

// The camera and stretch of time that a request names.
struct Stretch {
    int cameraId = 0;
    std::string startText;  // "start" as sent
    Time start;
    double seconds = 0;
    Time end;
};

// The query value `name` as T, or `fallback` when the query has none.
template <typename T>
T valueOr(const Request& request, const std::string& name, T fallback) {
    if (request.query.find(name) == request.query.end()) return fallback;
    return request.getQueryValue<T>(name);
}

// The RFC 3339 time of a "start" text.
Time startTime(const std::string& text);

// "duration" in seconds (kDefaultDurationSeconds when absent), at most
// `maxSeconds`; a negative value or NaN does not convert.
double durationSeconds(const Request& request, double maxSeconds);

// The end of a stretch of `seconds` from `start`.
Time endTime(Time start, double seconds);

// The camera of the path `idText` and the stretch of the query, "duration"
// at most `maxSeconds`. A camera the requesting user may not see and a
// missing "start" are answered here, and nothing is returned; a value that
// does not convert throws.
std::optional<Stretch> readStretch(Request& request, Responder& responder, const std::string& idText,
                                   double maxSeconds);

// The key of a stretch: the camera id text, the "start" text as sent and
// the duration with six decimals ("60.000000"), joined without separators.
std::string stretchKey(const std::string& cameraText, const std::string& startText, double seconds);

}  // namespace QVLib::HttpServer::RecordedStretchQuery
