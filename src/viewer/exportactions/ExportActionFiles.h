// The names of an export action's files and the rule that cuts its monthly
// volumes, without touching the disk.
//
// With B the action's base file and B' the same without its extension:
//   daily file            B'_day_YYYYMMDD.mov (the UTC date of the day)
//   volumes of the month  B (volume 1), B'_volume_0002.mov, ...
//   closed month volumes  B'_month_YYYY_MM_volume_NNNN.mov, numbered from 1
// A month's volumes hold at most kVolumeLimitBytes of sample data each.
//
// Threads: any; no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "QVLib/Util/Time.h"

namespace Viewer::ExportActionFiles {

inline constexpr int64_t kVolumeLimitBytes = 2'000'000'000;

// B without the extension of its last path component.
std::string stem(const std::string& base);
// The daily file of the UTC day that `dayStart` lies in.
std::string dailyFileName(const std::string& base, QVLib::Time dayStart);
// Volume n of the current month: B for 1, else B'_volume_%04d.mov.
std::string volumeFileName(const std::string& base, int n);
// Volume n of a closed month.
std::string closedVolumeFileName(const std::string& base, int year, int month, int n);

struct LastVolume {
    std::string filename;
    int number = 1;  // 1 for B itself
};
// The newest volume of the current month: B, then volume 2, 3, ... as long
// as each exists (the search stops at the first missing number); none when
// B does not exist.
std::optional<LastVolume> findLastVolume(const std::string& base,
                                         const std::function<bool(const std::string&)>& exists);

// The UTC year and month a time lies in, as one comparable number.
struct YearMonth {
    int year = 0;
    int month = 0;
    bool operator==(const YearMonth&) const = default;
};
YearMonth yearMonthOf(double referenceSeconds);

// Cuts a sequence of samples into volumes: before each sample, says
// whether the samples so far must be written out first, and where the
// next volume goes.
class VolumeSplitter {
  public:
    enum class Step {
        kAdd,         // the sample joins the open volume
        kNextVolume,  // write the open volume; the sample opens volume n + 1
        kCloseMonth,  // write the open volume, close the month; the sample opens volume 1
    };
    // `firstVolume`: the number of the volume the first sample goes to.
    VolumeSplitter(int firstVolume, int64_t limitBytes = kVolumeLimitBytes)
        : volume_(firstVolume), limit_(limitBytes) {}

    Step add(double sampleTime, uint64_t sampleBytes);

    // The volume the samples of the last add go to.
    int volume() const { return volume_; }
    // The month of the open volume (that of its first sample); valid once a
    // sample was added. After kCloseMonth, closedMonth() is the month closed.
    YearMonth month() const { return month_; }
    YearMonth closedMonth() const { return closed_; }
    int64_t openBytes() const { return bytes_; }

  private:
    int volume_;
    int64_t limit_;
    int64_t bytes_ = 0;
    int64_t samples_ = 0;
    YearMonth month_;
    YearMonth closed_;
};

}  // namespace Viewer::ExportActionFiles
