#include "recorder/Recorder/Operations/Media/MediaOperations.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "QVLib/Event/EventJson.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Log.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/Readers/FileReader.h"
#include "recorder/Recorder/Storage/Readers/RecordedPictures.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace QVLib::Recorder {

namespace {

// The direct child of a collection whose own Id (not one inherited from the
// collection, which keeps its last given id there) is `id`.
Container* findById(const Container* collection, int id) {
    if (collection == nullptr) return nullptr;
    const std::string wanted = std::to_string(id);
    for (Container* child : collection->getChildren()) {
        if (child != nullptr && child->hasParam(ParamName::Id, Inherit::No) &&
            child->getParam(ParamName::Id, Inherit::No) == wanted)
            return child;
    }
    return nullptr;
}

std::set<int> configuredCameraIds(const Container* root) {
    std::set<int> ids;
    const Container* cameras = root ? root->findNamedChild(ContainerType::Cameras) : nullptr;
    if (cameras == nullptr) return ids;
    for (const Container* camera : cameras->getChildren()) {
        if (camera != nullptr && camera->hasParam(ParamName::Id, Inherit::No))
            ids.insert(camera->getParamInt(ParamName::Id, Inherit::No));
    }
    return ids;
}

enum class ListKind { FromId, OfCamera };

// Turns table rows into event records: rows of cameras that are no longer
// configured are left out (the first row too), rectangles are read when
// asked for, and a camera's list merges each closing event into the opening
// event before it.
void appendRows(const DBEventList& rows, const std::set<int>& cameras, bool withRects, ListKind kind,
                std::vector<EventRecord>& out) {
    for (const DBEventRecord& row : rows) {
        // A removed camera's events are not listed, but for its removal in
        // the list of all events: clients learn from it that the camera went.
        if (cameras.count(row.channelKey) == 0 &&
            !(kind == ListKind::FromId && row.type == kEventCameraRemoved))
            continue;
        EventRecord record(row);
        if (withRects && !row.overlay.empty()) {
            try {
                EventJson::readRects(row.overlay, record);
            } catch (const std::exception&) {
                // The event is still listed, without its rectangles.
                record.clearRects();
                logError(__FILE__, __LINE__, "unreadable event rectangles", row.id);
            }
        }
        if (kind == ListKind::OfCamera)
            appendEvent(record, out);
        else
            out.push_back(std::move(record));
    }
}

}  // namespace

MediaOperations::MediaOperations(Catalogue& catalogue, Hooks hooks)
    : catalogue_(catalogue), hooks_(std::move(hooks)) {
    if (!hooks_.root) throw std::invalid_argument("MediaOperations needs the configuration root");
}

int MediaOperations::clampEventCount(int count) {
    return std::clamp(count, -kMaxEventsPerRequest, kMaxEventsPerRequest);
}

std::shared_ptr<ILiveSource> MediaOperations::findSource(int cameraId) const {
    return hooks_.liveSource ? hooks_.liveSource(cameraId) : nullptr;
}

Container* MediaOperations::findCamera(int cameraId) const {
    const Container* root = hooks_.root();
    return findById(root ? root->findNamedChild(ContainerType::Cameras) : nullptr, cameraId);
}

// ILiveImages

int MediaOperations::getLiveImage(int cameraId, AutoVideoSample& out, unsigned, unsigned, unsigned, float) {
    auto source = findSource(cameraId);
    if (!source) return kNoGraph;
    source->getLastPicture(out);
    return 0;
}

int MediaOperations::addLiveListener(int cameraId, const std::shared_ptr<ILiveVideoDelegate>& listener) {
    auto source = findSource(cameraId);
    if (!source) return kNoGraph;
    return source->addLiveListener(listener);
}

int MediaOperations::removeLiveListener(int cameraId, const std::shared_ptr<ILiveVideoDelegate>& listener) {
    auto source = findSource(cameraId);
    if (!source) return kNoGraph;
    return source->removeLiveListener(listener);
}

// IRecInfo

int MediaOperations::getRecordedSegments(int cameraId, Time start, Time end,
                                         std::vector<CRUD::RecordedInterval>& out) {
    return RecFileDB(catalogue_).getRecordedSegments(cameraId, start.getTicks(), end.getTicks(), out);
}

int MediaOperations::getOldestRecording(int cameraId, CRUD::RecordedInterval& out) {
    return RecFileDB(catalogue_).getOldestRecording(cameraId, out);
}

// IRecImage

void MediaOperations::readRecordedVideo(std::shared_ptr<ILiveVideoDelegate> sink, int cameraId, Time start,
                                        Time end) {
    if (!sink) {
        logError(__FILE__, __LINE__, "readRecordedVideo: no sink", cameraId);
        return;
    }
    Storage::FileReader reader(catalogue_, Storage::makeListenerSampleSink(std::move(sink)), cameraId,
                               start.getTicks(), end.getTicks(), Storage::RecordedAudio::kInclude);
}

int MediaOperations::readRecordedPictures(Storage::RecordedPictures& pictures, int cameraId, Time start,
                                          Time end) {
    return pictures.update(catalogue_, cameraId, start.getTicks(), end.getTicks());
}

int MediaOperations::listRecordedFiles(int cameraId, Time start, Time end,
                                       std::vector<CRUD::RecordedFileRef>& out) {
    out.clear();
    RecordedFileList files;
    const int rc = RecFileDB(catalogue_).selectFiles(cameraId, start.getTicks(), end.getTicks(), 0, 0, files);
    if (rc != 0) return rc;
    out.reserve(files.size());
    for (const RecordedFile& file : files) out.push_back({file.path, file.startTime, file.endTime});
    return 0;
}

int MediaOperations::deleteRecordings(int cameraId, Time start, Time end) {
    auto folders = hooks_.folders ? hooks_.folders() : nullptr;
    if (!folders) {
        logError(__FILE__, __LINE__, "deleteRecordings: no video folder manager", cameraId);
        return kNoFolderManager;
    }
    return folders->removeRecordings(cameraId, start, end);
}

std::shared_ptr<ScheduleTester> MediaOperations::getScheduleTester(int scheduleId) {
    const Container* root = hooks_.root();
    const Container* schedule =
        findById(root ? root->findNamedChild(ContainerType::Schedules) : nullptr, scheduleId);
    if (schedule == nullptr) return nullptr;
    return ScheduleTester::create(schedule->getParam(ParamName::Schedule, Inherit::No));
}

std::shared_ptr<Storage::IPullFileReader> MediaOperations::getLiveOutputReader(int cameraId, Time start) {
    auto source = findSource(cameraId);
    if (!source) return nullptr;
    return source->getLiveReader(start);
}

// IRecEvents

int MediaOperations::getEventImage(int eventId, AutoVideoSample& out) {
    return catalogue_.events().loadImage(eventId, out);
}

int MediaOperations::getEventsFromId(int firstId, int count, bool withRects, std::vector<EventRecord>& out) {
    // Below 0 the first id is itself a count: the newest -firstId events.
    if (firstId < 0) firstId = std::max(firstId, -kMaxEventsPerRequest);
    DBEventList rows;
    const int rc = catalogue_.events().selectEventsFromId(firstId, clampEventCount(count), rows);
    if (rc != 0) return rc;
    appendRows(rows, configuredCameraIds(hooks_.root()), withRects, ListKind::FromId, out);
    return 0;
}

int MediaOperations::getCameraEvents(int cameraId, Time start, Time end, int count, bool withRects,
                                     std::vector<EventRecord>& out) {
    // "All" is the first kMaxEventsPerRequest; a longer range is read in
    // several requests.
    const int bounded = count == 0 ? kMaxEventsPerRequest : clampEventCount(count);
    DBEventList rows;
    const int rc = catalogue_.events().selectEvents(cameraId, bounded, rows, start.getCFAbsoluteTime(),
                                                    end.getCFAbsoluteTime());
    if (rc != 0) return rc;
    appendRows(rows, configuredCameraIds(hooks_.root()), withRects, ListKind::OfCamera, out);
    return 0;
}

int MediaOperations::raiseCameraEvent(int cameraId, int type) {
    auto source = findSource(cameraId);
    if (!source) return kNoGraph;
    source->raiseUserEvent(type);
    return 0;
}

std::string MediaOperations::getCameraName(int cameraId) {
    const Container* camera = findCamera(cameraId);
    if (camera == nullptr) return kUnknownCameraName;
    return camera->getParam(ParamName::Name, Inherit::Yes);
}

}  // namespace QVLib::Recorder
