// The file steps of an export action's run: a finished day, exported by the
// video exporter as one complete movie, becomes the action's daily file
// and joins its monthly volumes; and the question where a resumed download
// starts (the last sample of the newest volume).
//
// Every file is written under a temporary name beside its final one,
// synced and only then renamed, then its folder is synced: a kill at any
// point leaves each final name either as it was or complete.
//
// Threads: any one worker thread; a run's steps never overlap (the
// scheduler runs one day at a time). Nothing here may run on the GUI thread:
// the newest volume is read and rewritten whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "viewer/exportactions/ExportActionFiles.h"

namespace Viewer {

// What the steps need of the action, copied when the day's download ends,
// so edits made meanwhile on the main thread do not reach a running step.
struct ExportDayJob {
    // The exporter's movie of the day, complete on disk; consumed (renamed
    // to the daily file or removed).
    std::string movie;
    std::string base;  // the action's base file
    int forcedFps = 0;
    bool isDaily = true;
    bool isMonthly = true;
    // 00:00 UTC of the exported day.
    QVLib::Time dayStart;
    // The download started after the day's start, behind what the newest
    // volume already held: a daily file of the day written before is kept.
    bool resumed = false;
    int64_t volumeLimitBytes = ExportActionFiles::kVolumeLimitBytes;
};

struct ExportDayResult {
    // Lines for the action's history, in the order they happened.
    std::vector<std::string> history;
    // Every file the day needs is complete on disk: the day may be marked
    // as exported. False after a failed write, rename or sync.
    bool complete = false;
};

ExportDayResult writeExportDay(const ExportDayJob& job);

// QVLib::Time ticks of the last sample of the newest volume of `base`; 0
// when there is none or it cannot be read (logged).
uint64_t lastDownloadedSampleTicks(const std::string& base);

// Writes `text` as "Saved ..." / "Failed to save video to ..." lines use
// them: local date and time of reference seconds.
std::string localTimeText(double referenceSeconds);

}  // namespace Viewer
