#include "server/streamers/VideoExportStreamer.h"

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::HttpServer::Streamers {

namespace {

// The subtitle of each picture: its local date, time and zone. Pictures of
// the same second share the text, so it is formatted once per second.
class SubtitleWriter final : public ISubtitleWriter {
  public:
    std::string getText(double sampleTime) override {
        const Time time = Time::fromCFAbsoluteTime(sampleTime);
        const uint64_t second = time.getTicks() / Time::kTicksPerSecond;
        if (!text_.empty() && second == second_) return text_;
        second_ = second;
        text_ = time.toLocalString();
        return text_;
    }

  private:
    uint64_t second_ = 0;
    std::string text_;
};

std::string timeText(const AutoVideoSample& sample) {
    return Time::fromCFAbsoluteTime(sample->getTime()).to3339Z();
}

}  // namespace

void VideoExportStreamer::onLiveSample(const AutoVideoSample& sample) {
    if (!sample) return;
    if (sample.getIsAudio()) {
        // Sound before the first picture would start its track early.
        if (videoType_) samples_.push_back(sample);
        return;
    }
    if (!sample.getIsJpeg() && !sample.getIsH264()) {
        if (!otherKindLogged_) {
            otherKindLogged_ = true;
            logError(__FILE__, __LINE__, "export: sample of an unexpected kind left out",
                     "camera " + std::to_string(cameraId_) + ", kind " + std::to_string(sample->getType()));
        }
        return;
    }
    if (!videoType_) {
        // The movie starts with a picture that decodes on its own.
        if (sample.getIsH264() && !sample.getIsKeyFrame()) return;
        videoType_ = MediaType::createForSample(sample.get());
        if (!videoType_) return;
        samples_.push_back(sample);
        return;
    }
    if (!MediaType::matchesSample(videoType_.get(), sample.get())) {
        if (!otherFormatLogged_) {
            otherFormatLogged_ = true;
            logError(__FILE__, __LINE__, "export: pictures of another format left out",
                     "camera " + std::to_string(cameraId_) + " at " + timeText(sample));
        }
        return;
    }
    samples_.push_back(sample);
}

bool VideoExportStreamer::start(Responder& responder, Reply reply, const std::string& fileName) const {
    if (samples_.empty()) return false;
    SubtitleWriter subtitles;
    QuickTime::QtFileFormat format;
    format.setSubtitleWriter(&subtitles);
    const std::span<const AutoVideoSample> all(samples_);
    const int64_t first = firstFitting(format, all, maxMovieBytes_);
    if (first < 0) {
        logError(__FILE__, __LINE__, "export: no movie fits the limit",
                 "camera " + std::to_string(cameraId_));
        return false;
    }
    if (first > 0)
        logError(__FILE__, __LINE__, "export: stretch cut at its beginning to fit the limit",
                 "camera " + std::to_string(cameraId_) + ", from " + timeText(samples_[first]));

    if (reply == Reply::kTimesOnly) {
        responder.sendJson("{\"start\":\"" + timeText(samples_.front()) + "\",\"end\":\"" +
                           timeText(samples_.back()) + "\"}");
        return true;
    }

    QuickTime::MovieLayout layout;
    if (const int32_t rc = format.layoutMovie(all.subspan(static_cast<std::size_t>(first)), layout);
        rc != 0) {
        logError(__FILE__, __LINE__, "export: movie layout failed",
                 "camera " + std::to_string(cameraId_) + ": " + std::to_string(rc));
        return false;
    }
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(layout.size()) +
        "\r\n";
    if (!fileName.empty()) head += "Content-Disposition: attachment; filename=" + fileName + "\r\n";
    head += "\r\n";

    // The head and the movie as one send: the connection copies the ranges
    // once, so the movie is never assembled in a buffer of its own.
    std::vector<ByteRange> ranges;
    ranges.reserve(layout.samples.size() + 3);
    ranges.emplace_back(head);
    ranges.emplace_back(layout.head.data(), layout.head.size());
    for (const auto& bytes : layout.samples) ranges.emplace_back(bytes.data(), bytes.size());
    ranges.emplace_back(layout.tail.data(), layout.tail.size());
    if (const std::error_code error = responder.getConnection()->send(ranges))
        logError(__FILE__, __LINE__, "export: movie not sent",
                 "camera " + std::to_string(cameraId_) + ": " + error.message());
    return true;
}

}  // namespace QVLib::HttpServer::Streamers
