// The QuickTime movie layout of every recording and exported movie, and the
// reader of those files.
//
// The writer lays out a whole movie (ftyp, moov with one chunk per track,
// mdat) as the header bytes it builds followed by the samples' own bytes, so
// that a file can be written without copying the media data; it can also
// fill one caller-owned buffer.
// The reader works on a whole file held in memory and checks every atom size,
// table count, chunk entry and sample range against the bytes it was given:
// files cut short by a crash are normal input.
//
// A QtFileFormat object is not shared between threads; make one per movie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib {

// Source of the text shown under each picture in a subtitle track.
class ISubtitleWriter {
  public:
    virtual ~ISubtitleWriter() = default;
    // The text to show from the sample at sampleTime (seconds since
    // 2001-01-01) on. Texts of 32,768 bytes or more are cut to 32,767.
    virtual std::string getText(double sampleTime) = 0;
};

}  // namespace QVLib

namespace QVLib::QuickTime {

// One sample of a movie as found by the reader.
struct QtSampleEntry {
    // Absolute time from the qvta atom (100-ns ticks since 1601-01-01 UTC);
    // 0 when the file carries none for this sample.
    uint64_t ticks = 0;
    // Seconds from the start of the track, from the sample-duration table.
    double time = 0.0;
    // File offset and byte count of the sample's bytes.
    int32_t offset = 0;
    int32_t size = 0;
    // True for samples of a G.711 mu-law ("ulaw") track.
    bool isAudio = false;
    // Left by readIndex with LeadingSei::kLeftToCaller: the H.264 sample may
    // still begin with the user-data SEI that readFile leaves out
    // (QtFileFormat::leadingSeiBytes).
    bool leadingSeiUnchecked = false;
};

// Whether readIndex looks into every H.264 sample for a leading user-data
// SEI (a small read a sample), or leaves that to a caller that reads the
// samples' bytes anyway (it still does so for the first picture, whose
// parameter sets depend on it).
enum class LeadingSei { kTrimmed, kLeftToCaller };

// Result codes. 0 is success; every failure is negative.
namespace QtError {
// Writer
inline constexpr int32_t kNoVideo = -1;         // no video sample in the (size-limited) list
inline constexpr int32_t kBadHeaderSize = -2;   // header size not positive / not representable
inline constexpr int32_t kBufferTooSmall = -3;  // buffer smaller than getFileSize
// Reader, top level
inline constexpr int32_t kMissingMoov = -10;
inline constexpr int32_t kFirstTrack = -11;
inline constexpr int32_t kSecondTrack = -12;
inline constexpr int32_t kMissingMvhd = -20;
// Reader, inside a track
inline constexpr int32_t kMissingTrak = -30;
inline constexpr int32_t kMissingMdia = -40;
inline constexpr int32_t kMissingMdhdOrMinf = -50;
inline constexpr int32_t kMissingStbl = -60;
inline constexpr int32_t kMissingStts = -62;
inline constexpr int32_t kMissingStsz = -63;
inline constexpr int32_t kSampleCountMismatch = -64;
inline constexpr int32_t kMissingStco = -65;
inline constexpr int32_t kMissingStsd = -70;
inline constexpr int32_t kUnknownFormat = -71;
inline constexpr int32_t kMissingAvcC = -72;
inline constexpr int32_t kAvcCTooSmall = -73;
inline constexpr int32_t kAvcCVersion = -74;
inline constexpr int32_t kAvcCSpsLength = -75;
inline constexpr int32_t kAvcCParameterSets = -76;  // parameter sets are not an SPS and a PPS
inline constexpr int32_t kBadTable = -77;           // a table's count does not fit its atom
inline constexpr int32_t kMissingStsc = -163;
inline constexpr int32_t kChunkMismatch = -165;
inline constexpr int32_t kAvcCPpsLength = -179;
inline constexpr int32_t kAvcCPpsCount = -180;
inline constexpr int32_t kTrackKinds = -181;        // two video or two audio tracks
inline constexpr int32_t kUnreadableSample = -182;  // readIndex: a sample's leading bytes unreadable
inline constexpr int32_t kOutOfMemory = -183;       // the entries could not be allocated
}  // namespace QtError

// A movie ready to be written: `head`, then every span of `samples`, then
// `tail`, in this order, make the file.
struct MovieLayout {
    // ftyp, moov, the mdat header and, for H.264, the parameter sets that
    // lead the first picture.
    std::vector<uint8_t> head;
    // The samples' bytes in file order: pictures, then sound. They point into
    // the samples given to layoutMovie and are valid while those live.
    std::vector<std::span<const uint8_t>> samples;
    // The subtitle texts, each with its 16-bit length; empty without subtitles.
    std::vector<uint8_t> tail;

    int64_t size() const;
};

// A sample as a movie's tables describe it, without its bytes: what a movie
// built from bytes that stay elsewhere (in recorded files) needs.
struct QtSampleInfo {
    // Seconds since 2001-01-01, as VideoSample::getTime.
    double time = 0.0;
    uint64_t size = 0;
    bool isAudio = false;
    // An H.264 picture that decodes on its own.
    bool isKeyFrame = false;
};

// What the tracks' descriptions take from the first picture and the first
// sound sample.
struct QtTrackFormat {
    // H.264 with its parameter sets; anything else (or null) writes a JPEG track.
    MediaTypePtr videoType;
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t audioWidth = 0;
    int32_t audioHeight = 0;
};

// A movie laid out from sample descriptions: the file is `head`, then the
// bytes of every picture in order, then those of every sound sample in
// order, then `tail`; fileSize counts them all.
// Where the moov atom goes: before the media data (kFirst: ftyp, moov,
// mdat), or after it (kLast: ftyp, mdat, moov), for a movie whose media data
// reaches the disk as it comes and whose tables are written only once it
// ends. With kLast, `head` is ftyp and the mdat header with the in-band
// parameter sets, and `tail` ends with the moov.
enum class MoovPlacement { kFirst, kLast };
struct IndexedMovieLayout {
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    int64_t fileSize = 0;
};

// The exact size of a movie (as layoutIndex lays it out) while its samples
// are added one at a time, so a long stretch can be cut before it is laid
// out.
class QtMovieSizer {
  public:
    QtMovieSizer(const QtTrackFormat& format, bool subtitles);
    // subtitleBytes: the length of the picture's subtitle text (ignored for
    // sound and without subtitles).
    void add(const QtSampleInfo& sample, size_t subtitleBytes);
    // The file size, ftyp to the last text; -1 without a picture or when the
    // parameter sets cannot be written.
    int64_t fileSize() const;
    // ftyp + moov; -1 without a picture.
    int64_t headerSize() const;
    int64_t videoCount() const { return video_; }
    int64_t audioCount() const { return audio_; }
    // The subtitle texts with their length fields.
    int64_t textBytes() const { return textBytes_; }

  private:
    bool h264_ = false;
    bool subtitles_ = false;
    bool writable_ = true;
    int64_t parameterSetBytes_ = 0;
    int64_t video_ = 0;
    int64_t audio_ = 0;
    int64_t keyFrames_ = 0;
    int64_t videoBytes_ = 0;
    int64_t audioBytes_ = 0;
    int64_t textBytes_ = 0;
};

class QtFileFormat {
  public:
    static constexpr int32_t kDefaultTimescale = 600;
    static constexpr int32_t kH264Timescale = 90000;
    // Files are below 2^31 bytes: every offset and size is a 32-bit field.
    static constexpr int64_t kMaxFileSize = 2147483647;
    // Subtitle lengths are written as 16-bit fields and must stay below this.
    static constexpr size_t kMaxSubtitleBytes = 32767;

    QtFileFormat() = default;

    // Time units per second of the movie and every track: 600, or 90000 after
    // writeMovie was given a list whose first video sample is H.264.
    int32_t getTimescale() const { return timescale_; }
    // ftyp + moov size of the last writeMovie.
    int32_t getWrittenHeaderSize() const { return headerSize_; }
    // 0: sample durations come from the sample times; otherwise every sample
    // lasts timescale / forcedFps.
    // A rate below 0 counts as 0.
    void setForcedFps(int32_t forcedFps) { forcedFps_ = forcedFps > 0 ? forcedFps : 0; }
    int32_t getForcedFps() const { return forcedFps_; }
    // Not owned; null for no subtitle track.
    void setSubtitleWriter(ISubtitleWriter* writer) { subtitleWriter_ = writer; }

    // ftyp + moov size for the whole list (no size limit applied); -1 when the
    // list holds no video sample.
    int32_t getHeaderSize(std::span<const AutoVideoSample> samples) const;
    // Exact size writeMovie will produce for the longest leading part of the
    // list that keeps the file below 2^31 bytes; -1 when no video sample remains.
    int64_t getFileSize(std::span<const AutoVideoSample> samples) const;
    // Lays out the movie of the longest leading part of the list that keeps
    // the file below 2^31 bytes (layout.size() == getFileSize). 0 on success,
    // QtError::kNoVideo or kBadHeaderSize (layout left empty).
    int32_t layoutMovie(std::span<const AutoVideoSample> samples, MovieLayout& layout);
    // Lays out the movie of the described samples (pictures and sound in
    // time order) as layoutMovie would for samples of those sizes, times and
    // kinds: the same bytes, with the samples' own bytes left to the caller.
    // 0; QtError::kNoVideo; kBadHeaderSize also for a file of 2^31 bytes or
    // more (layout left empty).
    int32_t layoutIndex(std::span<const QtSampleInfo> samples, const QtTrackFormat& format,
                        IndexedMovieLayout& layout, MoovPlacement placement = MoovPlacement::kFirst);
    // Lays the complete movie into buffer (at least getFileSize bytes).
    // 0 on success, QtError::kNoVideo, kBadHeaderSize or kBufferTooSmall.
    int32_t writeMovie(std::span<const AutoVideoSample> samples, uint8_t* buffer, size_t bufferSize);

    // Reads the sample tables of a movie held in memory: appends one entry per
    // sample (sorted by time when the movie has a video and an audio track)
    // and sets mediaType to the video track's type (H.264 with its parameter
    // sets, or JPEG; reset for an audio-only movie). 0 or a negative QtError
    // code (logged); on an error nothing is appended. Samples whose bytes lie
    // beyond `length` (a file cut short) are left out.
    // The entries are counted from the tables and checked against the file's
    // length before any is allocated: their memory follows the file's length
    // and its tables' size, never a count a table merely claims (a table
    // that claims more than the file holds is refused). A failed allocation
    // gives QtError::kOutOfMemory, never an exception.
    int32_t readFile(const uint8_t* data, size_t length, std::vector<QtSampleEntry>& entries,
                     MediaTypePtr& mediaType);

    // Copies `count` bytes at a file offset into out; false when they cannot
    // be read.
    using ByteReader = std::function<bool(uint64_t offset, uint8_t* out, size_t count)>;
    // readFile for a movie that is not held whole: `moov` holds its moov atom
    // alone, the file is fileLength bytes long, and `read` gives the few
    // leading bytes of H.264 samples that the reader looks at (a user-data
    // SEI, parameter sets in front of the first picture). Entries are those
    // readFile gives for the whole file. QtError::kUnreadableSample when
    // `read` fails.
    // With LeadingSei::kLeftToCaller, the entries after the first picture
    // are not looked into: they keep their leading SEI, marked
    // leadingSeiUnchecked, and one that holds nothing else is not left out.
    int32_t readIndex(const uint8_t* moov, size_t moovLength, uint64_t fileLength, const ByteReader& read,
                      std::vector<QtSampleEntry>& entries, MediaTypePtr& mediaType,
                      LeadingSei leadingSei = LeadingSei::kTrimmed);
    // The bytes of the user-data SEI NAL unit with an extended payload size
    // (H.264 D.1: payload type 5, size bytes FF FF) that begins a sample of
    // `size` bytes, of which `head` holds the first 8 (all when fewer): 0
    // when there is none; `size` or more when the sample holds nothing else,
    // and readFile leaves it out.
    static uint64_t leadingSeiBytes(const uint8_t* head, uint64_t size);

    // A new sample of the entry's bytes: audio for an audio entry, H.264 with
    // mediaType when that is H.264, otherwise the JPEG picture found in the
    // bytes. Null when the entry lies outside data or nothing can be made.
    // The caller sets the sample's time.
    static AutoVideoSample createSample(const QtSampleEntry& entry, const MediaTypePtr& mediaType,
                                        const uint8_t* data, size_t length);
    // createSample for an entry whose bytes alone (entry.size of them) were
    // read into `bytes`: the same sample, but an H.264 or audio sample takes
    // the buffer over instead of copying it. Null as createSample, and when
    // `bytes` is null while the entry has bytes.
    static AutoVideoSample adoptSample(const QtSampleEntry& entry, const MediaTypePtr& mediaType,
                                       std::unique_ptr<uint8_t[]> bytes);

  private:
    int32_t timescale_ = kDefaultTimescale;
    int32_t headerSize_ = 0;
    int32_t forcedFps_ = 0;
    ISubtitleWriter* subtitleWriter_ = nullptr;
};

}  // namespace QVLib::QuickTime
