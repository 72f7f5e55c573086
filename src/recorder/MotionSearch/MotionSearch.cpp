#include "recorder/MotionSearch/MotionSearch.h"

#include <utility>

#include "recorder/Database/RecFileDB.h"

namespace QVLib::Analytics {

namespace {

RecordedFileList filesOf(Catalogue& catalogue, int cameraId, Time start, Time end) {
    RecordedFileList files;
    RecFileDB(catalogue).selectFiles(cameraId, start.getTicks(), end.getTicks(), 0, 0, files);
    return files;
}

}  // namespace

MotionSearch::MotionSearch(Catalogue& catalogue, int cameraId, Time start, Time end, int scheduleId,
                           const Polygons& areas, int sensitivity, ScheduleTest schedule)
    : thread_(std::make_unique<MotionSearchThread>(filesOf(catalogue, cameraId, start, end), start, end,
                                                   scheduleId, areas, sensitivity, std::move(schedule))) {}

MotionSearch::~MotionSearch() = default;

}  // namespace QVLib::Analytics
