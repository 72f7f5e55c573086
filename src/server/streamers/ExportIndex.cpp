#include "server/streamers/ExportIndex.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"

namespace QVLib::HttpServer::Streamers {

using QuickTime::QtSampleEntry;
using QuickTime::QtSampleInfo;
using Recorder::Storage::RecordedMovieIndex;

std::string LocalTimeSubtitles::getText(double sampleTime) {
    const Time time = Time::fromCFAbsoluteTime(sampleTime);
    const uint64_t second = time.getTicks() / Time::kTicksPerSecond;
    if (!text_.empty() && second == second_) return text_;
    second_ = second;
    text_ = time.toLocalString();
    return text_;
}

namespace {

std::string timeText(double time) {
    return Time::fromCFAbsoluteTime(time).to3339Z();
}

// Bytes an H.264 sample's key-frame test looks at: the first NAL unit's
// length, its header and the byte after it.
constexpr std::size_t kH264LeadBytes = 6;
// Bytes read at the start of an H.264 sample: enough for the key-frame test
// and for the leading user-data SEI test (QtFileFormat::leadingSeiBytes),
// so that one read a sample serves both.
constexpr std::size_t kH264HeadBytes = 8;
static_assert(kH264HeadBytes >= kH264LeadBytes);

}  // namespace

class ExportIndexBuilder {
  public:
    ExportIndexBuilder(const ExportLimits& limits, const std::shared_ptr<ExportMemory>& memory, int cameraId)
        : limits_(limits), cameraId_(cameraId), index_(std::make_shared<ExportIndex>()) {
        index_->lease_ = std::make_shared<MemoryLease>(memory, limits.maxIndexBytes);
    }

    std::shared_ptr<ExportIndex> run(const std::vector<ExportSourceFile>& files, double start, double end,
                                     const std::atomic<bool>* cancelled) {
        start_ = start;
        end_ = end;
        for (const ExportSourceFile& file : files) {
            if (cancelled && cancelled->load()) return nullptr;
            if (!readFile(file, cancelled)) break;
        }
        if (cancelled && cancelled->load()) return nullptr;
        lease().give(bufferHeld_);
        buffer_ = {};
        bufferHeld_ = 0;
        // Only the files the movie reads from are opened again.
        index_->files.resize(index_->locations.empty() ? 0 : index_->locations.back().file + 1);
        if (index_->samples.empty()) return index_;
        const QuickTime::QtMovieSizer& sizer = *sizer_;
        index_->movieBytes = sizer.fileSize();
        index_->layoutBytes = layoutBytes(sizer);
        return index_;
    }

  private:
    MemoryLease& lease() { return *index_->lease_; }

    // What laying the movie out will take: the header, the texts and the
    // writer's working lists.
    static int64_t layoutBytes(const QuickTime::QtMovieSizer& sizer) {
        return std::max<int64_t>(0, sizer.headerSize()) + sizer.textBytes() + ExportIndex::kLayoutSlackBytes +
               ExportIndex::kLayoutBytesPerPicture * sizer.videoCount() +
               ExportIndex::kLayoutBytesPerSound * sizer.audioCount();
    }

    // Serves one file; false once a sample lies beyond the end.
    bool readFile(const ExportSourceFile& file, const std::atomic<bool>* cancelled) {
        RecordedMovieIndex movie;
        // The leading SEI of each picture is looked for below, in the one
        // read that also tells its key frames, and only for the pictures of
        // the stretch: not with a read of every sample of the file here.
        if (const int32_t rc = movie.open(file.path, QuickTime::LeadingSei::kLeftToCaller); rc != 0) {
            logError(__FILE__, __LINE__, "export: recorded file skipped",
                     file.path + ": " + std::to_string(rc));
            return true;
        }
        // The file's tables are held while it is read.
        const auto tables = static_cast<int64_t>(movie.tableBytes());
        lease().take(tables);
        struct GiveBack {
            MemoryLease& lease;
            int64_t bytes;
            ~GiveBack() { lease.give(bytes); }
        } giveBack{lease(), tables};

        if (index_->files.size() >= std::numeric_limits<uint32_t>::max()) return false;
        const auto fileNumber = static_cast<uint32_t>(index_->files.size());
        index_->files.push_back({file.path, movie.identity()});
        const double fileStart = Time::toCFAbsoluteTime(file.startTicks);
        const MediaTypePtr& fileType = movie.mediaType();
        const bool h264 = fileType && fileType->getIsH264();
        bool skipLogged = false;
        for (const QtSampleEntry& entry : movie.entries()) {
            if (cancelled && cancelled->load()) return false;
            // The sound track's clock starts at its own first sample: its
            // samples take their absolute time from the file where it
            // carries one.
            const double time = entry.isAudio && entry.ticks != 0 ? Time::toCFAbsoluteTime(entry.ticks)
                                                                  : fileStart + entry.time;
            if (time > end_) {
                // A sample of the SEI alone is not one of the file's samples
                // (the whole-file reader leaves it out): the file goes on.
                if (h264 && !entry.isAudio && seiAlone(movie, entry)) continue;
                return false;
            }
            if (time < start_ - ExportIndex::kStartSlackSeconds) continue;
            if (entry.offset < 0 || entry.size < 0) continue;
            QtSampleInfo info;
            info.time = time;
            info.size = static_cast<uint64_t>(entry.size);
            info.isAudio = entry.isAudio;
            ExportIndex::Location location{fileNumber, static_cast<uint32_t>(entry.offset)};
            bool usable = true;
            if (entry.isAudio) {
                // Sound before the first picture would start its track early.
                if (!sawPicture_) continue;
            } else if (h264) {
                const H264Head head = describeH264(movie, entry, fileType, info, location);
                if (head == H264Head::kSeiAlone) continue;
                usable = head == H264Head::kUsable;
            } else {
                usable = describeJpeg(movie, entry, info, location);
            }
            if (!usable) {
                if (!skipLogged) {
                    skipLogged = true;
                    logError(__FILE__, __LINE__, "export: recorded sample skipped",
                             file.path + " size " + std::to_string(entry.size));
                }
                continue;
            }
            if (!entry.isAudio && !accept(info, h264 ? fileType : MediaTypePtr())) continue;
            add(info, location);
        }
        return true;
    }

    enum class H264Head {
        kUsable,
        kUnusable,
        kSeiAlone,  // the sample holds a leading SEI and nothing else
    };

    // Whether the entry is an H.264 sample of a leading user-data SEI alone
    // (one the whole-file reader leaves out); false when that is not known.
    static bool seiAlone(const RecordedMovieIndex& movie, const QtSampleEntry& entry) {
        if (!entry.leadingSeiUnchecked || entry.offset < 0 || entry.size < 0) return false;
        const auto size = static_cast<uint64_t>(entry.size);
        uint8_t head[kH264HeadBytes] = {};
        const std::size_t count = std::min<std::size_t>(kH264HeadBytes, static_cast<std::size_t>(size));
        if (!movie.read(static_cast<uint64_t>(entry.offset), head, count)) return false;
        const uint64_t sei = QuickTime::QtFileFormat::leadingSeiBytes(head, size);
        return sei != 0 && sei >= size;
    }

    // Tells a picture's key frame and size from its first bytes. A leading
    // user-data SEI the file's tables left unchecked is left out of the
    // sample here, as the whole-file reader leaves it out: `info` and
    // `location` then describe the rest.
    H264Head describeH264(const RecordedMovieIndex& movie, const QtSampleEntry& entry,
                          const MediaTypePtr& type, QtSampleInfo& info, ExportIndex::Location& location) {
        uint64_t offset = static_cast<uint64_t>(entry.offset);
        uint64_t size = static_cast<uint64_t>(entry.size);
        uint8_t head[kH264HeadBytes] = {};
        std::size_t count = std::min<std::size_t>(kH264HeadBytes, static_cast<std::size_t>(size));
        if (!movie.read(offset, head, count)) return H264Head::kUnusable;
        if (entry.leadingSeiUnchecked) {
            const uint64_t sei = QuickTime::QtFileFormat::leadingSeiBytes(head, size);
            if (sei != 0 && sei >= size) return H264Head::kSeiAlone;
            if (sei != 0) {
                offset += sei;
                size -= sei;
                count = std::min<std::size_t>(kH264HeadBytes, static_cast<std::size_t>(size));
                if (!movie.read(offset, head, count)) return H264Head::kUnusable;
                info.size = size;
                location.offset = static_cast<uint32_t>(offset);
            }
        }
        // The same test every H.264 sample makes of itself, on the bytes it
        // looks at.
        const AutoVideoSample probe =
            VideoSample::createH264Sample(head, std::min<std::size_t>(kH264LeadBytes, count), type.get());
        if (!probe) return H264Head::kUnusable;
        info.isKeyFrame = probe->getIsKeyFrame();
        pictureWidth_ = probe->getWidth();
        pictureHeight_ = probe->getHeight();
        return H264Head::kUsable;
    }

    bool describeJpeg(const RecordedMovieIndex& movie, const QtSampleEntry& entry, QtSampleInfo& info,
                      ExportIndex::Location& location) {
        const auto size = static_cast<std::size_t>(entry.size);
        if (size > buffer_.size()) {
            const auto more = static_cast<int64_t>(size - buffer_.size());
            if (!lease().tryTake(more)) return false;
            bufferHeld_ += more;
            buffer_.resize(size);
        }
        if (!movie.read(static_cast<uint64_t>(entry.offset), buffer_.data(), size)) return false;
        uint64_t first = 0;
        uint64_t past = 0;
        const AutoVideoSample picture =
            VideoSample::createJpegFromBuffer(buffer_.data(), size, &first, &past);
        if (!picture) return false;
        location.offset += static_cast<uint32_t>(first);
        info.size = past - first;
        jpeg_ = picture;
        return true;
    }

    // The format rules of the movie's picture track, for a picture just
    // described (the H.264 type of its file, or its JPEG).
    bool accept(const QtSampleInfo& info, const MediaTypePtr& h264Type) {
        const VideoSample* picture = h264Type ? nullptr : jpeg_.get();
        if (!videoType_) {
            // The movie starts with a picture that decodes on its own.
            if (h264Type && !info.isKeyFrame) return false;
            videoType_ = h264Type ? MediaType::createH264(*h264Type->getH264MediaType())
                                  : MediaType::createForSample(picture);
            if (!videoType_) return false;
            index_->format.videoType = h264Type ? videoType_ : MediaTypePtr();
            index_->format.videoWidth = h264Type ? pictureWidth_ : picture->getWidth();
            index_->format.videoHeight = h264Type ? pictureHeight_ : picture->getHeight();
            sawPicture_ = true;
            sizer_.emplace(index_->format, true);
            return true;
        }
        const bool same = h264Type ? MediaType::isEqual(videoType_.get(), h264Type.get())
                                   : MediaType::matchesSample(videoType_.get(), picture);
        if (!same) {
            if (!otherFormatLogged_) {
                otherFormatLogged_ = true;
                logError(__FILE__, __LINE__, "export: pictures of another format left out",
                         "camera " + std::to_string(cameraId_) + " at " + timeText(info.time));
            }
            return false;
        }
        return true;
    }

    void add(const QtSampleInfo& info, const ExportIndex::Location& location) {
        ExportIndex& x = *index_;
        if (!collected_) x.firstTime = info.time;
        collected_ = true;
        x.lastTime = info.time;
        if (x.cut != ExportIndex::Cut::kNone || x.firstGroupTooLarge) return;

        const bool startsMovie = !info.isAudio && (info.isKeyFrame || !x.format.videoType);
        if (startsMovie) lastStart_ = x.samples.size();
        QuickTime::QtMovieSizer next = *sizer_;
        next.add(info, info.isAudio ? 0 : subtitles_.getText(info.time).size());
        if (next.fileSize() > limits_.maxMovieBytes || next.fileSize() < 0) {
            stop(ExportIndex::Cut::kMovieBytes, limits_.maxMovieBytes, info);
            return;
        }
        if (!room(next)) {
            stop(ExportIndex::Cut::kIndexBytes, limits_.maxIndexBytes, info);
            return;
        }
        *sizer_ = next;
        x.samples.push_back(info);
        x.locations.push_back(location);
    }

    // Whether the tables, grown for one more sample, and the layout still
    // to come stay within the export's budget.
    bool room(const QuickTime::QtMovieSizer& next) {
        ExportIndex& x = *index_;
        int64_t growth = 0;
        std::size_t capacity = x.samples.capacity();
        if (x.samples.size() == capacity) {
            capacity += std::max<std::size_t>(capacity / 2, 1024);
            growth = static_cast<int64_t>((capacity - x.samples.capacity()) *
                                          (sizeof(QtSampleInfo) + sizeof(ExportIndex::Location)));
        }
        const int64_t layout = layoutBytes(next);
        if (lease().held() + growth + layout > limits_.maxIndexBytes) return false;
        if (growth == 0) return true;
        if (!lease().tryTake(growth)) return false;
        x.samples.reserve(capacity);
        x.locations.reserve(capacity);
        return true;
    }

    // Ends the movie before the latest picture that starts one: that is
    // where a next export picks up.
    void stop(ExportIndex::Cut cut, int64_t limitBytes, const QtSampleInfo& current) {
        ExportIndex& x = *index_;
        x.cut = cut;
        x.cutLimitBytes = limitBytes;
        if (lastStart_ == 0) {
            // The first group of pictures alone does not fit.
            x.firstGroupTooLarge = true;
            x.cutTime = x.samples.empty() ? current.time : x.samples.front().time;
            x.samples.clear();
            x.locations.clear();
            logError(__FILE__, __LINE__, "export: the first group of pictures passes a limit",
                     "camera " + std::to_string(cameraId_) + ", limit " + std::to_string(limitBytes));
            return;
        }
        x.cutTime = lastStart_ < x.samples.size() ? x.samples[lastStart_].time : current.time;
        x.samples.resize(lastStart_);
        x.locations.resize(lastStart_);
        // The sizer describes what is kept.
        QuickTime::QtMovieSizer kept(x.format, true);
        for (const QtSampleInfo& s : x.samples)
            kept.add(s, s.isAudio ? 0 : subtitles_.getText(s.time).size());
        *sizer_ = kept;
        logError(__FILE__, __LINE__, "export: stretch ends early to fit a limit",
                 "camera " + std::to_string(cameraId_) + ", before " + timeText(x.cutTime) + ", limit " +
                     std::to_string(limitBytes));
    }

    const ExportLimits& limits_;
    const int cameraId_;
    std::shared_ptr<ExportIndex> index_;
    double start_ = 0.0;
    double end_ = 0.0;
    MediaTypePtr videoType_;
    std::optional<QuickTime::QtMovieSizer> sizer_;
    LocalTimeSubtitles subtitles_;
    AutoVideoSample jpeg_;
    int32_t pictureWidth_ = 0;
    int32_t pictureHeight_ = 0;
    bool sawPicture_ = false;
    bool collected_ = false;
    bool otherFormatLogged_ = false;
    std::size_t lastStart_ = 0;
    std::vector<uint8_t> buffer_;
    int64_t bufferHeld_ = 0;
};

std::shared_ptr<ExportIndex> ExportIndex::build(const std::vector<ExportSourceFile>& files, double start,
                                                double end, const ExportLimits& limits,
                                                const std::shared_ptr<ExportMemory>& memory, int cameraId,
                                                const std::atomic<bool>* cancelled) {
    ExportIndexBuilder builder(limits, memory, cameraId);
    return builder.run(files, start, end, cancelled);
}

}  // namespace QVLib::HttpServer::Streamers
