// The viewer's movie writer: collects samples and writes them as one
// QuickTime movie whose subtitle track shows each picture's local date and
// time. Used for recordings made from a live view, saved movies, video
// exports, merged files and time-lapses.
//
// By default it holds the samples themselves. After spoolTo it keeps only
// each sample's size, time and kind and appends the bytes to unnamed files
// in a folder as they come, so a long export takes little memory; the movie
// is laid out the same, byte for byte.
//
// Not thread-safe: one owner fills and writes it, on any one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

// Where the pieces of the movie writeToFile would write lie.
struct QVQTFileInfo {
    int32_t dataOffset = 0;       // header size + 8: file offset of the first sample's bytes
    int32_t firstSampleSize = 0;  // byte size of the first sample
    int64_t fileSize = 0;         // the size writeToFile will produce
    double firstSampleTime = 0;   // seconds since 2001-01-01
    double lastSampleTime = 0;
};

class QVQTFileWriter {
  public:
    // The byte limit after construction: movies stay well below the 2^31
    // bytes their 32-bit offsets can address.
    static constexpr int64_t kDefaultLimitInBytes = 2'000'000'000;

    // Result codes of writeToFile.
    static constexpr int32_t kNoSamples = -10;    // nothing to write; no file is made
    static constexpr int32_t kNoMovie = -20;      // no video sample: no movie can be laid out
    static constexpr int32_t kOutOfMemory = -30;  // the movie's header could not be built
    static constexpr int32_t kWriteFailed = -40;  // the file could not be written; none is left

    // What writeToFile does with the samples' bytes once it is done with them.
    enum class AfterWrite { kKeepSamples, kFreeSampleData };

    QVQTFileWriter();
    ~QVQTFileWriter();
    QVQTFileWriter(QVQTFileWriter&&) noexcept;
    QVQTFileWriter& operator=(QVQTFileWriter&&) noexcept;

    // From now on the samples' bytes go to unnamed files in folder (removed
    // by the system when the writer goes, whatever happens) instead of
    // memory, in large aligned writes past the page cache as the samples
    // come; writeToFile copies them into the movie the same way. Best in the
    // movie's own folder or at least on a local disk.
    // Only before the first sample: 0, or -1 (logged) when the writer holds
    // samples, already spools, or the folder takes no file.
    int32_t spoolTo(const std::string& folder);
    bool isSpooling() const { return spool_ != nullptr; }

    // Appends the sample: 0; -1 when the limit is set (not 0) and the total
    // with this sample would pass it, or for a null sample (not kept).
    // Spooling, also -1 when the movie would pass maxFileSize() bytes, or
    // once a write to the spool has failed (logged; writeToFile then fails
    // too).
    int32_t addSample(const AutoVideoSample& sample);
    // A sample was refused for the size (the limit, or the largest movie):
    // the samples taken before it make a complete movie, which a later,
    // smaller sample would extend only past a gap.
    bool isFull() const { return full_; }
    int32_t numSamples() const;
    // Time of the first sample; the writer must hold samples.
    double startTimeSinceReferenceTime() const;
    // Time of the last sample minus that of the first; 0 when empty.
    double duration() const;
    // -1 for a null pointer or without a video sample; else fills info, 0.
    int32_t getFileInfo(QVQTFileInfo* info) const;

    // Writes the movie to path: 0, or one of the codes above (each logged
    // with the path). The bytes go to a new file of the writer's own beside
    // path that is renamed to it once complete, so a failed write never
    // leaves a movie cut short and no other file beside it is touched.
    // kFreeSampleData releases every sample's bytes afterwards (the samples
    // stay in the list, empty), whatever the result. A spooling writer keeps
    // its spool either way, so a failed write can be tried again elsewhere.
    int32_t writeToFile(const std::string& path, AfterWrite after = AfterWrite::kKeepSamples);

    int64_t limitInBytes() const { return limitInBytes_; }
    // 0: no limit of our own (the movie format still stops below 2^31 bytes).
    void setLimitInBytes(int64_t limit) { limitInBytes_ = limit; }
    int32_t forcedFps() const { return forcedFps_; }
    // 0: frame durations come from the sample times; otherwise every picture
    // lasts 1 / forcedFps seconds.
    void setForcedFps(int32_t fps) { forcedFps_ = fps; }
    // The largest movie a spooling writer lays out, header and subtitle
    // texts included: the format's limit (its 32-bit offsets address no
    // more), or less where the owner lowers it.
    int64_t maxFileSize() const { return maxFileSize_; }
    void setMaxFileSize(int64_t bytes);
    // The samples held; empty while spooling.
    const std::vector<AutoVideoSample>& samples() const { return samples_; }
    int64_t totalLen() const { return totalLen_; }

  private:
    struct Spool;

    int32_t writeSpooled(const std::string& path);

    std::vector<AutoVideoSample> samples_;
    std::unique_ptr<Spool> spool_;
    int64_t totalLen_ = 0;
    int64_t limitInBytes_ = kDefaultLimitInBytes;
    int32_t forcedFps_ = 0;
    int64_t maxFileSize_;
    bool full_ = false;
};

}  // namespace QVLib
