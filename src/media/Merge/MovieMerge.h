// Joins QuickTime movies on the local disk into one movie: their video
// samples, in the order of the files' first sample times, written by the
// viewer's spooling movie writer (the same tables, byte limit and
// local-time subtitles as its other movies; sound is left out).
//
// A source is read through its index alone (the moov atom) and its samples
// one at a time, straight into the writer's spool beside the target, so
// memory stays small whatever the files' sizes. The target is written
// under a temporary name beside it, synced, and renamed once complete.
//
// The merged movie has one video track, described once: one codec, one
// picture size and, for H.264, one pair of parameter sets for every picture.
// Before any picture is read every source's format is compared with the
// first one's, and a merge with a source that differs is refused with
// that file named; nothing is written.
//
// Threads: every function may run on any thread; none touches shared state.
// The merge runs long: callers keep it off the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QVLib {

// One file to merge.
struct MergeSource {
    std::string filename;
    // QVLib::Time ticks of the first and the last sample; 0 when the file
    // carries no absolute time.
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    uint64_t bytesInFile = 0;
};

// What reading a file for the list gives: a source, or why there is none.
struct MergeSourceRead {
    std::optional<MergeSource> source;
    std::string error;
};

class MovieMerge {
  public:
    // Merged movies stay below the format's 2^31 bytes.
    static constexpr int64_t kMergeLimitBytes = 2'000'000'000;
    // Adding files stops after the file whose bytes pass this total.
    static constexpr int64_t kAddLimitBytes = 2'147'483'647;
    // The largest moov atom read: far above the index of any movie below
    // 2^31 bytes, so a damaged size cannot make us allocate gigabytes.
    static constexpr uint64_t kMaxIndexBytes = 256ull * 1024 * 1024;
    // The largest picture read: far above any camera's, so a damaged size
    // cannot make us allocate gigabytes for one picture.
    static constexpr uint64_t kMaxPictureBytes = 64ull * 1024 * 1024;
    // Result::writeResult of a merge refused because sources differ from the
    // first in codec, picture size or H.264 parameter sets (beside the
    // QVQTFileWriter codes).
    static constexpr int32_t kDifferentFormats = -50;

    // Reads the file's index: its first and last sample times and its
    // length. An empty, unreadable or damaged file, or one without samples,
    // gives an error text that names the file.
    static MergeSourceRead readSource(const std::string& path);

    // Sorts by startTime, smallest first; equal times keep their order.
    static void sortSources(std::vector<MergeSource>& sources);

    struct Options {
        // 0: the samples keep their own timing; else every picture lasts
        // 1 / forcedFps seconds.
        int32_t forcedFps = 0;
        int64_t limitBytes = kMergeLimitBytes;
    };
    struct Result {
        // 0 written; kDifferentFormats when sources differ from the first in
        // their pictures' format (nothing is written); else a QVQTFileWriter
        // code (also when no source could be read: nothing to write, and
        // kOutOfMemory when the merge could not get its memory).
        int32_t writeResult = 0;
        // One text per source that could not be read at merge time or whose
        // format differs from the first, naming the file; with
        // writeResult 0 the others are merged.
        std::vector<std::string> failures;
        // The byte limit stopped the merge before `sourcesTaken` of the list.
        bool limitReached = false;
        size_t sourcesTaken = 0;
        int64_t videoSamples = 0;

        bool ok() const { return writeResult == 0 && failures.empty(); }
    };
    // Called after each source with the number of sources done and the
    // number in all, on the merging thread.
    using Progress = std::function<void(size_t done, size_t total)>;

    // Merges the sources, in list order, into `target`.
    static Result merge(const std::vector<MergeSource>& sources, const std::string& target,
                        const Options& options, const Progress& progress = {});
};

}  // namespace QVLib
