#include "viewer/exportactions/ExportActionFiles.h"

#include <cstdio>

namespace Viewer::ExportActionFiles {

std::string stem(const std::string& base) {
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return base;
    return base.substr(0, dot);
}

std::string dailyFileName(const std::string& base, QVLib::Time dayStart) {
    return stem(base) + "_day_" + dayStart.toDayString() + ".mov";
}

std::string volumeFileName(const std::string& base, int n) {
    if (n <= 1) return base;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_volume_%04d.mov", n);
    return stem(base) + suffix;
}

std::string closedVolumeFileName(const std::string& base, int year, int month, int n) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "_month_%04d_%02d_volume_%04d.mov", year, month, n);
    return stem(base) + suffix;
}

std::optional<LastVolume> findLastVolume(const std::string& base,
                                         const std::function<bool(const std::string&)>& exists) {
    std::optional<LastVolume> last;
    // Far beyond any real month (2,000 GB of video); only a guard against a
    // file system that answers yes to everything.
    constexpr int kMaxVolumes = 1000;
    for (int n = 1; n <= kMaxVolumes; ++n) {
        const std::string name = volumeFileName(base, n);
        if (!exists(name)) break;
        last = LastVolume{name, n};
    }
    return last;
}

YearMonth yearMonthOf(double referenceSeconds) {
    const QVLib::Time::Date date = QVLib::Time::fromCFAbsoluteTime(referenceSeconds).getDate();
    return {date.year, date.month};
}

VolumeSplitter::Step VolumeSplitter::add(double sampleTime, uint64_t sampleBytes) {
    const YearMonth month = yearMonthOf(sampleTime);
    const int64_t bytes = static_cast<int64_t>(sampleBytes);
    Step step = Step::kAdd;
    if (samples_ == 0) {
        month_ = month;
    } else if (!(month == month_)) {
        // Year and month both: a volume left from the same month of an
        // earlier year is a different month.
        step = Step::kCloseMonth;
        closed_ = month_;
        month_ = month;
        volume_ = 1;
        bytes_ = 0;
    } else if (bytes_ + bytes > limit_) {
        step = Step::kNextVolume;
        ++volume_;
        bytes_ = 0;
    }
    bytes_ += bytes;
    ++samples_;
    return step;
}

}  // namespace Viewer::ExportActionFiles
