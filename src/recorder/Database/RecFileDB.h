#pragma once

// The FILES table: one row per recorded movie file, and the recording folder
// layout that turns a location, a camera id and a start time into the file's
// path:
//
//   location / "cam__" + camera id / "day__" + YYYYMMDD (UTC) /
//   "time__HH_MM_SS.mov" (UTC)
//
// A file of a camera that starts in the same second as another file of that
// camera (a file cut short and the next one, a clock set back) is named
// "time__HH_MM_SS_N.mov" with N from 1 on; its row keeps N (NAME_INDEX), so
// the path made from the row is the file's.
//
// Threads: recorder service thread only (each call holds the catalogue lock).

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder/Database/Catalogue.h"

namespace QVLib {

// One FILES row in memory.
struct RecordedFile {
    // Rows read back: the movie file's full path. Rows to insert: the file's
    // path, used only in the log.
    std::string path;
    uint64_t id = 0;
    int32_t pathKey = 0;  // PATHS.ID of the location
    int32_t channelKey = 0;
    uint64_t imagesCount = 0;
    int32_t previewOffset = 0;
    int32_t previewLength = 0;
    int32_t size = 0;
    uint64_t startTime = 0;  // ticks of the first sample
    uint64_t endTime = 0;    // ticks of the end of the file
    // 0 for the plain name; N for "time__HH_MM_SS_N.mov".
    int32_t nameIndex = 0;
};

using RecordedFileList = std::list<RecordedFile>;
// A recorded segment: start and end ticks.
using RecordedSegment = std::pair<uint64_t, uint64_t>;

class RecFileDB {
  public:
    // Day zero of the day numbers: 2011-02-28 00:00 UTC.
    static constexpr uint64_t kDayZeroTicks = 129433248000000000ULL;
    static constexpr uint64_t kTicksPerDay = 864000000000ULL;
    static constexpr uint64_t kTicksPerSecond = 10000000ULL;
    // Files closer than this join one recorded segment.
    static constexpr uint64_t kSegmentJoinTicks = 300000000ULL;

    // Works on the given catalogue, which outlives it.
    explicit RecFileDB(Catalogue& catalogue) : catalogue_(&catalogue) {}

    // Inserts the row; with outId, also reads back the new row id.
    // 0, the SQLite code, or -2 when the new id cannot be read.
    int insertFile(const RecordedFile& file, uint64_t* outId = nullptr);
    // 0 with the id of the first row equal in every stored field, else -10.
    int findFileId(const RecordedFile& file, uint64_t& outId);

    // Files of the camera with id >= firstId overlapping (endAfter,
    // startBefore), oldest first; a bound of 0 is no bound, a limit of 0 no
    // limit. Rows are appended to out; always 0.
    int selectFiles(int cameraId, uint64_t endAfter, uint64_t startBefore, int limit, uint64_t firstId,
                    RecordedFileList& out);
    // The newest count files, oldest first (each row put at the front). 0.
    int selectLastFiles(int cameraId, int count, RecordedFileList& out);
    // count < 0: up to -count files with a smaller id, newest first.
    // count >= 0: up to count files with a larger id, oldest first, ending at
    // or after secondsSince2001 when that is above 0. Rows appended; 0.
    int selectFilesFromId(int cameraId, uint64_t id, int count, RecordedFileList& out,
                          double secondsSince2001);
    // 0 and the camera's oldest file; -1 when there is none or on failure.
    int selectOldestFile(int cameraId, RecordedFile& out);
    // Every file, oldest first, at most limit (0: all). 0.
    int selectAllFiles(RecordedFileList& out, int limit);
    // The files of the given locations (PATHS ids), oldest first, at most
    // limit (0: all). Nothing for no locations. 0.
    int selectFilesAt(const std::vector<int>& pathKeys, RecordedFileList& out, int limit);

    int deleteFile(uint64_t id);
    // Nothing (0) for an empty list.
    int deleteFiles(const std::vector<uint64_t>& ids);
    // Every file of the camera that starts before the end of day dayNumber.
    int deleteFilesBeforeDay(int dayNumber, int cameraId);

    // Sums over the camera's files ending after sinceTicks: images, bytes and
    // whole seconds. The outputs are zeroed first; returns 0 or the code.
    int getStatistics(int cameraId, uint64_t sinceTicks, int& images, int64_t& bytes, int& seconds);
    // Bytes of the camera's files ending after sinceTicks; 0 on failure.
    int64_t getSizeSince(int cameraId, uint64_t sinceTicks);
    // Bytes of every file; -1 on failure.
    int64_t getTotalSize();

    // The camera's files in (fromTicks, toTicks) merged into segments where
    // they are at most 30 s apart: 0 with at least one segment, -1 when no
    // file lies in the range. Serves the Recorder's recorded-info interface.
    int getRecordedSegments(int cameraId, uint64_t fromTicks, uint64_t toTicks,
                            std::vector<RecordedSegment>& out);
    // 0 with the oldest file's start and end ticks, else selectOldestFile's
    // result (-1).
    int getOldestRecording(int cameraId, RecordedSegment& out);

    // The largest name index: files of one camera starting in one second.
    static constexpr int kMaxNameIndex = 999;
    // The fields of a movie file name of the layout.
    struct MovieName {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int nameIndex = 0;
    };

    // The recording folder layout (see the top of this file).
    static std::string makeFileName(const std::string& locationFolder, int cameraId, uint64_t startTicks,
                                    int nameIndex = 0);
    // The fields of a file name that makeFileName can give ("time__HH_MM_SS"
    // with an optional "_N", then ".mov"); nothing for any other name.
    static std::optional<MovieName> parseMovieName(std::string_view name);
    // Whole UTC days since 2011-02-28 (rounded down, also before that day).
    static int dayNumberOf(uint64_t ticks);
    // An 8-character text is a date YYYYMMDD; any other text a decimal day
    // number. Throws std::invalid_argument for a text that is neither.
    static int dayNumberFromText(const std::string& text);
    static uint64_t ticksOfDayTime(int dayNumber, int hours, int minutes, int seconds);

  private:
    Catalogue* catalogue_;
};

}  // namespace QVLib
