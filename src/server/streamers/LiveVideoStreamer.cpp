#include "server/streamers/LiveVideoStreamer.h"

#include <utility>

#include "QVLib/Util/Log.h"
#include "server/streamers/MultipartStream.h"

namespace QVLib::HttpServer::Streamers {

LiveVideoStreamer::LiveVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool audioEnabled,
                                     std::string uuid, std::shared_ptr<IClock> clock)
    : responder_(std::move(responder)),
      audioEnabled_(audioEnabled),
      cameraId_(cameraId),
      uuid_(std::move(uuid)),
      clock_(QVLib::requireClock(std::move(clock), "LiveVideoStreamer")),
      lastSampleTime_(clock_->now()) {}

LiveVideoStreamer::~LiveVideoStreamer() {
    close();
}

void LiveVideoStreamer::onLiveSample(const AutoVideoSample& sample) {
    if (!sample || closed_) return;
    lastSampleTime_ = clock_->now();
    const std::size_t queue = responder_->getConnection()->getSendQueueLength();
    if (queue > kMaxQueueForStalledClient) {
        logError(__FILE__, __LINE__, "live client stalled",
                 "camera " + std::to_string(cameraId_) + ", " + std::to_string(queue) + " items queued");
        close();
        return;
    }

    switch (sample->getType()) {
        case VideoSample::kAudio:
            // Audio never precedes the stream head, which the first video
            // sample writes.
            if (!audioEnabled_ || !mediaType_) return;
            if (queue > kMaxQueueForAudio) {
                noteDropped();
                return;
            }
            // A broken connection shows at the next video write.
            Multipart::writeSample(*responder_, sample);
            return;
        case VideoSample::kH264:
            switch (decideH264(*sample, queue)) {
                case Decision::kWrite:
                    break;
                case Decision::kDrop:
                    noteDropped();
                    return;
                case Decision::kIgnore:
                    return;
            }
            break;
        case VideoSample::kJpeg:
            if (queue > kMaxQueueForJpeg) {
                noteDropped();
                return;
            }
            // The stream replaces the picture's start-of-image code with its
            // own (ISO/IEC 10918-1 B.2.1): one without it cannot be framed.
            // It is the camera's fault, not this client's, so the stream goes
            // on with the next picture.
            if (sample->getSize() < 2 || sample->getData()[0] != 0xFF || sample->getData()[1] != 0xD8) {
                noteSkipped();
                return;
            }
            break;
        default:
            return;
    }
    writeVideo(sample);
}

LiveVideoStreamer::Decision LiveVideoStreamer::decideH264(const VideoSample& sample, std::size_t queue) {
    const bool keyFrame = sample.getIsKeyFrame();
    if (!skipUntil_) {
        // The client is far behind: this key frame goes out, then everything
        // up to the first key frame after queue / 2 seconds of sample time.
        if (keyFrame && queue >= kQueueStartingSkip)
            skipUntil_ = sample.getTime() + static_cast<double>(queue / 2);
        return Decision::kWrite;
    }
    if (!keyFrame) return Decision::kDrop;
    if (sample.getTime() > *skipUntil_) {
        skipUntil_.reset();
        return Decision::kWrite;
    }
    return queue > kMaxQueueForKeyFrameInSkip ? Decision::kDrop : Decision::kWrite;
}

void LiveVideoStreamer::writeVideo(const AutoVideoSample& sample) {
    if (mediaType_) {
        if (!MediaType::isEqual(mediaType_.get(), sample->getMediaType().get())) {
            // The client reconnects to get a head for the new format.
            logError(__FILE__, __LINE__, "live mediatype changed", "");
            close();
            return;
        }
    } else {
        MediaTypePtr mediaType = MediaType::createForSample(sample.get());
        if (!mediaType) {
            // An H.264 frame without parameter sets cannot open a stream: a
            // reader could not decode anything after it.
            if (!formatlessLogged_) {
                formatlessLogged_ = true;
                logError(__FILE__, __LINE__, "live sample without media type", cameraId_);
            }
            return;
        }
        mediaType_ = std::move(mediaType);
        std::error_code error = Multipart::startStream(*responder_);
        if (!error && mediaType_->getIsH264())
            error = Multipart::writeMediaType(*responder_, *mediaType_->getH264MediaType());
        if (error) {
            close();
            return;
        }
    }
    const std::error_code error = Multipart::writeSample(*responder_, sample);
    // The writer refuses a sample it cannot frame before queuing anything:
    // that sample is passed over. Any other failure is the connection's.
    if (error == std::errc::invalid_argument) {
        noteSkipped();
    } else if (error) {
        close();
    }
}

void LiveVideoStreamer::note(LeftOut& counter) {
    ++counter.total;
    ++counter.sinceLog;
    const auto now = clock_->monotonicNow();
    if (counter.lastLog && now - *counter.lastLog < kDropLogPeriod) return;
    counter.lastLog = now;
    log(counter);
}

void LiveVideoStreamer::log(LeftOut& counter) {
    logError(__FILE__, __LINE__, counter.message,
             "camera " + std::to_string(cameraId_) + ": " + std::to_string(counter.sinceLog) + " (" +
                 std::to_string(counter.total) + " in all), " + counter.reason);
    counter.sinceLog = 0;
}

void LiveVideoStreamer::onEOS() {
    close();
}

void LiveVideoStreamer::close() {
    closed_ = true;
    if (!responder_) return;
    if (dropped_.sinceLog > 0) log(dropped_);
    if (skipped_.sinceLog > 0) log(skipped_);
    responder_->finish();
    responder_.reset();
    mediaType_.reset();
}

void LiveVideoStreamer::closeIfIdle(int seconds) {
    if (closed_ || seconds < 0) return;
    const uint64_t now = clock_->now().getTicks();
    const uint64_t last = lastSampleTime_.getTicks();
    if (now > last && now - last > static_cast<uint64_t>(seconds) * Time::kTicksPerSecond) close();
}

}  // namespace QVLib::HttpServer::Streamers
