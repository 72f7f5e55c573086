// A stretch of a camera's recorded video as one movie file, sent as a
// single HTTP reply ("video/mp4"), or the times the stretch covers as JSON.
//
// The Recorder fills the streamer with every stored sample of the stretch;
// `start` then answers, any number of times. The movie has the layout of
// the recorder's own movie files: a video track, a sound track when sound
// was recorded, and a subtitle track that shows each picture's local date
// and time.
//
// What is kept: the movie begins with a picture that decodes on its own (a
// JPEG or an H.264 key frame); sound before that picture is left out, so the
// tracks start together. Pictures of another format than the first (the
// camera changed codec or resolution within the stretch) cannot share its
// track and are left out, as is anything that is neither picture nor sound;
// each kind is logged once.
//
// A movie larger than the byte limit is cut at its beginning, at a key
// frame, until it fits. The movie is laid out over the samples' own bytes
// and copied once, into the connection's send queue.
//
// Threads: filled and used on the recorder service thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "recorder/Recorder/Graph/ILiveVideoDelegate.h"
#include "server/common/Responder.h"

namespace QVLib::HttpServer::Streamers {

class VideoExportStreamer : public Recorder::ILiveVideoDelegate {
  public:
    // The largest movie sent; a longer stretch loses its oldest pictures.
    static constexpr int64_t kMaxMovieBytes = 1'000'000'000;

    enum class Reply { kMovie, kTimesOnly };

    // `cameraId` only names the camera in log lines; `maxMovieBytes` is
    // kMaxMovieBytes but for tests.
    explicit VideoExportStreamer(int cameraId = 0, int64_t maxMovieBytes = kMaxMovieBytes)
        : cameraId_(cameraId), maxMovieBytes_(maxMovieBytes) {}
    VideoExportStreamer(const VideoExportStreamer&) = delete;
    VideoExportStreamer& operator=(const VideoExportStreamer&) = delete;

    int32_t kind() const override { return 8; }
    void onLiveSample(const AutoVideoSample& sample) override;
    void onEOS() override {}

    // Sends the movie (with a Content-Disposition attachment header when
    // `fileName` is not empty) or, with kTimesOnly, {"start":…,"end":…}: the
    // times of the first and last sample collected. Sends nothing and
    // returns false when no movie can be made (no picture collected, or not
    // even the last key frame fits the limit). The caller finishes the
    // connection.
    bool start(Responder& responder, Reply reply, const std::string& fileName) const;

    const std::vector<AutoVideoSample>& getSamples() const { return samples_; }

    // The first sample of the movie: the latest key frame from which the
    // rest of `samples` fits `maxBytes` as a movie; -1 when none does. Sizes
    // are those of `format`. Exposed for tests.
    template <class Format>
    static int64_t firstFitting(const Format& format, std::span<const AutoVideoSample> samples,
                                int64_t maxBytes);

  private:
    int cameraId_;
    int64_t maxMovieBytes_;
    std::vector<AutoVideoSample> samples_;
    // Format of the first picture; null until one is kept.
    MediaTypePtr videoType_;
    bool otherFormatLogged_ = false;
    bool otherKindLogged_ = false;
};

template <class Format>
int64_t VideoExportStreamer::firstFitting(const Format& format, std::span<const AutoVideoSample> samples,
                                          int64_t maxBytes) {
    // Where the movie may begin: at a picture that decodes on its own.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] && (samples[i].getIsJpeg() || (samples[i].getIsH264() && samples[i].getIsKeyFrame())))
            starts.push_back(i);
    const auto fits = [&](std::size_t k) {
        const int64_t size = format.getFileSize(samples.subspan(starts[k]));
        return size > 0 && size <= maxBytes;
    };
    if (starts.empty()) return -1;
    if (fits(0)) return static_cast<int64_t>(starts[0]);
    // The size only shrinks as the beginning moves later: halve the range
    // of candidates rather than dropping one picture at a time.
    std::size_t low = 1;
    std::size_t high = starts.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (fits(mid)) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low < starts.size() ? static_cast<int64_t>(starts[low]) : -1;
}

}  // namespace QVLib::HttpServer::Streamers
