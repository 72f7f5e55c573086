// A recorded stretch as an exported movie holds it, without its bytes: the
// description of every sample (time, size, kind) and where its bytes lie in
// the recorded files, built from the files' tables. The export streamer
// lays the movie's header out from it and copies the bytes from the files
// in pieces, so no export holds more than its tables and a few pieces.
//
// What is kept: the movie begins with a picture that decodes on its own (a
// JPEG or an H.264 key frame); sound before that picture is left out, so the
// tracks start together. Pictures of another format than the first (the
// camera changed codec or resolution within the stretch) cannot share its
// track and are left out; each case is logged once.
//
// A stretch whose movie would pass the byte limit, or whose tables would
// pass the export's memory budget, ends before the key frame at which it no
// longer fits: the movie holds the first part, and the index says where and
// why it stops.
//
// Memory: what the index holds is counted on its own lease of the export
// memory, and given back when the index goes.
//
// Threads: built on the export's worker thread; read-only afterwards, from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovieIndex.h"
#include "server/streamers/ExportMemory.h"

namespace QVLib::HttpServer::Streamers {

// The subtitle of each picture: its local date, time and zone. Pictures of
// the same second share the text, so it is formatted once per second.
class LocalTimeSubtitles final : public ISubtitleWriter {
  public:
    std::string getText(double sampleTime) override;

  private:
    uint64_t second_ = 0;
    std::string text_;
};

// A recorded movie file of the stretch, oldest first.
struct ExportSourceFile {
    std::string path;
    // When the file's first picture was taken (100-ns ticks since 1601).
    uint64_t startTicks = 0;
};

class ExportIndex {
  public:
    // A sample this much before the start still belongs to the stretch, as
    // for every recorded-stretch read.
    static constexpr double kStartSlackSeconds = 0.5;
    // Bytes the index counts for the movie header and subtitles it will be
    // laid out into, per picture and per sound sample, besides the header
    // and the texts themselves: the writer's working lists.
    static constexpr int64_t kLayoutBytesPerPicture = 24;
    static constexpr int64_t kLayoutBytesPerSound = 12;
    // And the mdat header, the parameter sets and the allocator's rounding.
    static constexpr int64_t kLayoutSlackBytes = 4096;

    enum class Cut {
        kNone,
        kMovieBytes,  // the movie would pass the movie byte limit
        kIndexBytes,  // the tables would pass the export's memory budget
    };

    struct Location {
        uint32_t file = 0;
        uint32_t offset = 0;
    };

    struct File {
        std::string path;
        Recorder::Storage::FileIdentity identity;
    };

    // Reads the stretch [start, end] (seconds since 2001) from the files.
    // `cancelled` (may be null) stops the reading: the result is then null.
    // `cameraId` only names the camera in log lines.
    static std::shared_ptr<ExportIndex> build(const std::vector<ExportSourceFile>& files, double start,
                                              double end, const ExportLimits& limits,
                                              const std::shared_ptr<ExportMemory>& memory, int cameraId,
                                              const std::atomic<bool>* cancelled);

    // No picture that starts a movie was found.
    bool hasNoPicture() const { return samples.empty() && !firstGroupTooLarge; }

    // The movie's samples in time order, pictures and sound, and where each
    // one's bytes are.
    std::vector<QuickTime::QtSampleInfo> samples;
    std::vector<Location> locations;
    std::vector<File> files;
    QuickTime::QtTrackFormat format;

    // Times of the first and last sample collected over the whole stretch,
    // also when the movie stops early. Valid when a picture was found.
    double firstTime = 0.0;
    double lastTime = 0.0;

    Cut cut = Cut::kNone;
    // With a cut: the time of the first picture left out (a key frame), from
    // which a next export goes on.
    double cutTime = 0.0;
    // The limit that cut it, in bytes.
    int64_t cutLimitBytes = 0;
    // Not even the first group of pictures fits: no movie.
    bool firstGroupTooLarge = false;
    // The movie's exact size (as laid out) and its header and subtitle
    // bytes.
    int64_t movieBytes = 0;
    int64_t layoutBytes = 0;

    int64_t heldBytes() const { return lease_ ? lease_->held() : 0; }

  private:
    friend class ExportIndexBuilder;
    std::shared_ptr<MemoryLease> lease_;
};

}  // namespace QVLib::HttpServer::Streamers
