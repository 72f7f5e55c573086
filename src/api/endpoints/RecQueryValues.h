// Query values of the recorded-video endpoints. A missing value throws
// std::invalid_argument with its name (the front answers "missing or invalid
// argument: <name>"); a value that does not convert throws another exception
// (the front answers "incorrect request").
//
// Threads: any.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include "QVLib/Util/Time.h"
#include "server/common/IConnection.h"

namespace QVLib::HttpServer::RecQuery {

// Longest stretch a request may name: far beyond any recording, and small
// enough that start plus it stays a valid time.
inline constexpr double kMaxDurationSeconds = 1e9;

// An RFC 3339 time.
inline Time queryTime(const Request& request, const std::string& name) {
    const std::optional<Time> time = Time::from3339(request.getQueryValue<std::string>(name));
    if (!time) throw std::runtime_error("not an RFC 3339 time: " + name);
    return *time;
}

// A number of seconds from 0 up to kMaxDurationSeconds.
inline double durationSeconds(const Request& request, const std::string& name) {
    const double seconds = request.getQueryValue<double>(name);
    if (!(seconds >= 0 && seconds <= kMaxDurationSeconds)) throw std::range_error("duration out of range");
    return seconds;
}

// A value that is present converts as T, else the default.
template <typename T>
T optionalValue(const Request& request, const std::string& name, T fallback) {
    return request.query.count(name) != 0 ? request.getQueryValue<T>(name) : fallback;
}

}  // namespace QVLib::HttpServer::RecQuery
