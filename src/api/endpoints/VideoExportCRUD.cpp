#include "api/endpoints/VideoExportCRUD.h"

#include <algorithm>

#include "QVLib/Util/Log.h"
#include "api/endpoints/RecordedStretchQuery.h"
#include "recorder/Recorder/CRUD/IRecImage.h"
#include "recorder/Recorder/CRUD/IRecInfo.h"
#include "server/streamers/VideoExportStreamer.h"

namespace QVLib::HttpServer {

namespace Query = RecordedStretchQuery;
using Streamers::VideoExportStreamer;

VideoExportCRUD::VideoExportCRUD(Recorder::CRUD::IRecImage* recImage, Recorder::CRUD::IRecInfo* recInfo)
    : recImage_(recImage), recInfo_(recInfo) {}

VideoExportCRUD::~VideoExportCRUD() = default;

std::string VideoExportCRUD::fileNameFor(const std::string& startText) {
    std::string name = startText;
    std::replace(name.begin(), name.end(), ':', '_');
    return name + ".mp4";
}

std::vector<std::string> VideoExportCRUD::keptKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : exports_) keys.push_back(entry.second);
    return keys;
}

void VideoExportCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<Query::Stretch> stretch =
        Query::readStretch(request, *responder, id, kMaxDurationSeconds);
    if (!stretch) return;
    const auto& [cameraId, startText, start, seconds, end] = *stretch;
    const bool download = Query::valueOr<int64_t>(request, "download", 0) == 1;
    const bool info = Query::valueOr<int64_t>(request, "info", 0) == 1;

    const std::string key = Query::stretchKey(std::to_string(cameraId), startText, seconds);
    std::shared_ptr<VideoExportStreamer> streamer;
    const auto kept = std::find_if(exports_.begin(), exports_.end(),
                                   [&](const auto& entry) { return entry.second == key; });
    if (kept != exports_.end()) {
        streamer = kept->first;
    } else {
        // Only a stretch with recordings is read: the storage reader would
        // otherwise serve the files after it, which is not what was asked.
        std::vector<Recorder::CRUD::RecordedInterval> recorded;
        const int rc =
            recInfo_ && recImage_ ? recInfo_->getRecordedSegments(cameraId, start, end, recorded) : -1;
        if (rc != 0 || recorded.empty()) {
            logError(__FILE__, __LINE__, "export: no recording in the stretch",
                     "camera " + std::to_string(cameraId) + " from " + start.to3339Z() + " to " +
                         end.to3339Z() + ": " + std::to_string(rc));
            responder->sendError(kNoVideo);
            return;
        }
        streamer = std::make_shared<VideoExportStreamer>(cameraId);
        recImage_->readRecordedVideo(streamer, cameraId, start, end);
    }

    const std::string fileName = download ? fileNameFor(startText) : std::string();
    const bool sent = streamer->start(
        *responder, info ? VideoExportStreamer::Reply::kTimesOnly : VideoExportStreamer::Reply::kMovie,
        fileName);
    if (!sent) {
        // Recordings without a picture that starts a movie.
        responder->sendError(kNoVideo);
        return;
    }
    responder->finish();

    if (exports_.size() >= kKeptExports) exports_.erase(exports_.begin());
    exports_.emplace_back(streamer, key);
}

}  // namespace QVLib::HttpServer
