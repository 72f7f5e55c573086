#include "QVLib/Util/InputLog.h"

#include <algorithm>
#include <cstring>

#include "QVLib/Util/Log.h"

namespace QVLib {

namespace {

std::string moreLikeThis(std::uint64_t count) {
    return std::to_string(count) + " more like this";
}

}  // namespace

InputLogLimiter::InputLogLimiter(Clock clock, std::chrono::milliseconds interval)
    : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)), interval_(interval) {}

InputLogLimiter::Decision InputLogLimiter::admit(const char* file, int line, const std::string& message) {
    const auto now = clock_();
    Decision decision;
    std::lock_guard lock(mutex_);
    Place& place = places_[Key(file ? file : "", line)];
    if (place.everWritten && now - place.lastWritten < interval_) {
        ++place.pending;
        ++leftOut_;
        if (place.message.empty()) place.message = message;
        return decision;
    }
    decision.write = true;
    decision.leftOut = place.pending;
    place.pending = 0;
    place.everWritten = true;
    place.lastWritten = now;
    place.message = message;
    ++written_;
    // Places that went quiet after a burst would otherwise never report it.
    for (auto& [key, other] : places_) {
        if (&other == &place || other.pending == 0 || now - other.lastWritten < interval_) continue;
        decision.summaries.push_back({key.first, key.second, other.message, other.pending});
        other.pending = 0;
        other.lastWritten = now;
    }
    return decision;
}

void InputLogLimiter::setInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    interval_ = interval;
}

void InputLogLimiter::count(const char* file, int line, const std::string& message) {
    std::lock_guard lock(mutex_);
    Place& place = places_[Key(file ? file : "", line)];
    ++place.pending;
    ++leftOut_;
    if (place.message.empty()) place.message = message;
}

std::uint64_t InputLogLimiter::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t InputLogLimiter::leftOut() const {
    std::lock_guard lock(mutex_);
    return leftOut_;
}

bool InputLogScope::first(const char* file, int line) {
    const auto same = [&](const std::pair<const char*, int>& entry) {
        return entry.second == line && (entry.first == file || std::strcmp(entry.first, file) == 0);
    };
    if (std::any_of(logged_.begin(), logged_.end(), same)) return false;
    logged_.emplace_back(file, line);
    return true;
}

InputLogLimiter& inputLogLimiter() {
    // Never destroyed: threads may still log while the process exits.
    static InputLogLimiter* limiter = new InputLogLimiter();
    return *limiter;
}

void logInputError(const char* file, int line, const std::string& message, const std::string& comment,
                   InputLogScope* scope) {
    logInputError(inputLogLimiter(), file, line, message, comment, scope);
}

void logInputError(InputLogLimiter& limiter, const char* file, int line, const std::string& message,
                   const std::string& comment, InputLogScope* scope) {
    try {
        if (!file) file = "";
        if (scope && !scope->first(file, line)) {
            limiter.count(file, line, message);
            return;
        }
        const InputLogLimiter::Decision decision = limiter.admit(file, line, message);
        for (const auto& summary : decision.summaries)
            logError(summary.file.c_str(), summary.line, summary.message, moreLikeThis(summary.leftOut));
        if (!decision.write) return;
        logError(file, line, message,
                 decision.leftOut == 0 ? comment : comment + " (" + moreLikeThis(decision.leftOut) + ")");
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

}  // namespace QVLib
