#include "server/streamers/RecImageStreamer.h"

#include <algorithm>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"

namespace QVLib::HttpServer::Streamers {

namespace {

std::string imageTimeText(double time) {
    return Time::fromCFAbsoluteTime(time).to3339Z();
}

}  // namespace

void RecImageStreamer::onLiveSample(const AutoVideoSample& sample) {
    if (!sample) return;
    if (sample.getIsJpeg() || sample.getIsH264()) {
        pictures_.add(sample);
        return;
    }
    // Sound is part of a recording but no picture to step through.
    if (sample->getType() == VideoSample::kAudio) return;
    if (!otherKindLogged_) {
        otherKindLogged_ = true;
        logError(__FILE__, __LINE__, "recorded picture of an unexpected kind left out",
                 "camera " + std::to_string(cameraId_) + ", kind " + std::to_string(sample->getType()));
    }
}

std::string RecImageStreamer::attachmentName(double time) {
    std::string name = Time::fromCFAbsoluteTime(time).to3339Z();
    std::replace(name.begin(), name.end(), ':', '_');
    return name + ".jpg";
}

std::error_code RecImageStreamer::sendImage(int64_t index, Responder& responder, bool asAttachment) const {
    if (!contains(index)) return responder.sendNoImage();
    const AutoVideoSample sample = pictures_.read(static_cast<std::size_t>(index));
    if (!sample) return responder.sendNoImage();
    const std::string name = asAttachment ? attachmentName(sample->getTime()) : std::string();
    return responder.sendJpeg(sample->getData(), sample->getSize(), name);
}

std::error_code RecImageStreamer::sendIndex(int64_t index, Responder& responder) const {
    if (!contains(index)) return responder.sendError(kInvalidIndex);
    const std::size_t size = pictures_.size();
    const std::string count = std::to_string(size);
    // Every value is a string; the times hold no character JSON escapes.
    std::string json = "{\"index\":\"" + std::to_string(index) + "\",\"time\":\"" +
                       imageTimeText(pictures_.timeAt(static_cast<std::size_t>(index))) +
                       "\",\"starttime\":\"" + imageTimeText(pictures_.timeAt(0)) + "\",\"lasttime\":\"" +
                       imageTimeText(pictures_.timeAt(size - 1)) + "\",\"lastindex\":\"" + count + "\"";
    if (pictures_.isH264(0)) {
        json += ",\"codec\":\"H264\"}";
    } else {
        json += ",\"endindex\":\"" + count + "\",\"timestamps\":[";
        for (std::size_t i = 0; i < size; ++i) {
            if (i != 0) json += ",";
            json += "\"" + imageTimeText(pictures_.timeAt(i)) + "\"";
        }
        json += "]}";
    }
    return responder.sendJson(json);
}

}  // namespace QVLib::HttpServer::Streamers
