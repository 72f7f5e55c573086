#include "media/QuickTime/QtFileFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "QVLib/Util/Log.h"

namespace QVLib::QuickTime {

namespace {

// Ticks (100 ns since 1601-01-01 UTC) at 2001-01-01 00:00:00 UTC.
constexpr int64_t kOffset2001Ticks = 126227808000000000LL;

// Fixed atom sizes of the layout (QuickTime File Format, "Movie atoms"), for
// sizing a movie before it is laid out (the size limit, getFileSize). The
// writer itself takes every size from the bytes it wrote and checks the
// total against these.
constexpr int64_t kFtypSize = 32;
constexpr int64_t kMvhdSize = 108;
constexpr int64_t kVideoTrakOverhead = 319;  // trak + tkhd + mdia + mdhd + hdlr + minf + vmhd + hdlr + dinf
constexpr int64_t kAudioTrakOverhead = 315;  // the same with smhd instead of vmhd
constexpr int64_t kVideoStblFixed = 108;     // stbl header, stts/stsc/stsz/stco/qvta headers
constexpr int64_t kAudioStblFixed = 160;     // stbl with a 52-byte stsd and the table headers
constexpr int64_t kJpegStsdSize = 102;
constexpr int64_t kAvc1StsdFixed = 121;  // plus the SPS and PPS bytes
constexpr int64_t kSampleEntrySize = 86;
// avcC atom header plus configuration version, profile, compatibility, level,
// NAL length size, SPS count and the first SPS length (ISO/IEC 14496-15, 5.3.3.1).
constexpr size_t kAvcCHeaderSize = 8 + 6 + 2;
constexpr int64_t kSubtitleTrakFixed = 401;

// Pictures of one constant size (an stsz with a sample size and no table)
// each become an entry with nothing in the file's tables behind it: a file
// holds at most one such picture per this many bytes. No picture of H.264 or
// JPEG that repeats at one size is smaller, and it keeps the entries' memory
// within the file's length however small the size a damaged table claims.
constexpr uint64_t kMinFileBytesPerPicture = 32;
static_assert(sizeof(QtSampleEntry) <= kMinFileBytesPerPicture);

// Offsets inside a visual sample entry (after its size and format).
constexpr size_t kEntryWidthOffset = 32;
constexpr size_t kEntryHeightOffset = 34;

const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

uint32_t clampToU32(double value) {
    if (!(value > 0.0)) return 0;  // also NaN
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

uint16_t clampToU16(int64_t value) {
    if (value < 0) return 0;
    if (value > 0xFFFF) return 0xFFFF;
    return static_cast<uint16_t>(value);
}

// Big-endian writer of nested atoms into a growing buffer. An atom is opened
// with a placeholder size that is filled in when it closes, so no atom's size
// is ever summed by hand.
class Boxes {
  public:
    explicit Boxes(std::vector<uint8_t>& out) : b_(out) {}

    size_t pos() const { return b_.size(); }
    void u8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void u64le(uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<uint32_t>(v >> (8 * i)));
    }
    void fourcc(const char* t) { bytes(reinterpret_cast<const uint8_t*>(t), 4); }
    void bytes(const uint8_t* p, size_t n) { b_.insert(b_.end(), p, p + n); }
    void zeros(size_t n) { b_.resize(b_.size() + n, 0); }
    void matrix(uint32_t yTranslation = 0) {
        for (int i = 0; i < 9; ++i) u32(i == 7 ? yTranslation : kMatrix[i]);
    }
    // Overwrites the 32-bit field at `at`.
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }

    // Writes an atom of the given type whose content is what body writes.
    template <class Body>
    void box(const char* type, Body&& body) {
        const size_t start = pos();
        u32(0);  // size, known when the atom closes
        fourcc(type);
        body();
        patch32(start, static_cast<uint32_t>(pos() - start));
    }

  private:
    std::vector<uint8_t>& b_;
};

// What a list of samples contributes to the file.
struct Plan {
    std::vector<const QtSampleInfo*> video;
    std::vector<const QtSampleInfo*> audio;
    std::vector<const std::string*> texts;  // one per video sample with a subtitle writer
    bool h264 = false;
    const H264MediaType* ps = nullptr;
    int64_t keyFrames = 0;
    int64_t videoBytes = 0;
    int64_t audioBytes = 0;
    int64_t textBytes = 0;
    int64_t headerSize = 0;
    int64_t fileSize = 0;
    // The first picture's and the first sound sample's sizes.
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t audioWidth = 0;
    int32_t audioHeight = 0;
};

// The counts that size a movie; sizes follow from them alone.
struct Counts {
    int64_t video = 0;
    int64_t audio = 0;
    int64_t keyFrames = 0;
    int64_t videoBytes = 0;
    int64_t audioBytes = 0;
    int64_t textBytes = 0;
};

// What the layout takes from the track format once.
struct FormatFacts {
    bool h264 = false;
    const H264MediaType* ps = nullptr;  // null when only sizes are wanted
    bool subtitles = false;
    int64_t parameterSetBytes = 0;
};

FormatFacts factsOf(const QtTrackFormat& format, bool subtitles) {
    FormatFacts f;
    f.subtitles = subtitles;
    const MediaTypePtr& mt = format.videoType;
    if (mt && mt->getIsH264() && mt->getH264MediaType()) {
        f.h264 = true;
        f.ps = mt->getH264MediaType();
        f.parameterSetBytes = static_cast<int64_t>(f.ps->sprop1.size() + f.ps->sprop2.size());
    }
    return f;
}

int64_t parameterSetBytes(const FormatFacts& f) {
    return f.h264 ? f.parameterSetBytes : 0;
}

// ftyp + moov; -1 without video.
int64_t headerSizeOf(const FormatFacts& f, const Counts& c) {
    if (c.video == 0) return -1;
    const int64_t stsd = f.h264 ? kAvc1StsdFixed + parameterSetBytes(f) : kJpegStsdSize;
    const int64_t stss = (f.h264 && c.keyFrames > 0) ? 16 + 4 * c.keyFrames : 0;
    const int64_t videoTrak = kVideoTrakOverhead + stsd + stss + 20 * c.video + kVideoStblFixed;
    const int64_t audioTrak = c.audio > 0 ? kAudioTrakOverhead + kAudioStblFixed + 20 * c.audio : 0;
    const int64_t subtitleTrak = f.subtitles ? kSubtitleTrakFixed + 12 * c.video : 0;
    return kFtypSize + 8 + kMvhdSize + videoTrak + audioTrak + subtitleTrak;
}

int64_t fileSizeOf(const FormatFacts& f, const Counts& c) {
    const int64_t header = headerSizeOf(f, c);
    if (header < 0) return -1;
    const int64_t inBandSets = f.h264 ? 8 + parameterSetBytes(f) : 0;
    return header + 8 + inBandSets + c.videoBytes + c.audioBytes + c.textBytes;
}

// The subtitle text of a sample, cut to what a 16-bit length can say.
std::string subtitleText(ISubtitleWriter& writer, double time) {
    std::string text = writer.getText(time);
    if (text.size() > QtFileFormat::kMaxSubtitleBytes) text.resize(QtFileFormat::kMaxSubtitleBytes);
    return text;
}

// Running totals over the whole list, so that any leading part can be sized in
// constant time while the size limit is searched.
struct Totals {
    std::vector<int64_t> videoCount, audioCount, videoBytes, audioBytes, keyFrames, textBytes;
    std::vector<std::string> texts;  // per video sample, in order
    FormatFacts facts;

    Counts at(size_t count) const {
        return {videoCount[count], audioCount[count], keyFrames[count],
                videoBytes[count], audioBytes[count], textBytes[count]};
    }
};

// The sizes, times and kinds of the samples (null ones left out) and the
// format their first picture and first sound give the tracks.
void describe(std::span<const AutoVideoSample> samples, std::vector<QtSampleInfo>& infos,
              std::vector<const VideoSample*>& kept, QtTrackFormat& format) {
    bool video = false;
    bool audio = false;
    for (const auto& s : samples) {
        if (!s) continue;
        QtSampleInfo info;
        info.time = s->getTime();
        info.size = std::min<uint64_t>(s->getSize(), INT64_MAX / 4);
        info.isAudio = s->getType() == VideoSample::kAudio;
        info.isKeyFrame = s->getIsKeyFrame();
        if (!info.isAudio && !video) {
            video = true;
            format.videoType = s->getMediaType();
            format.videoWidth = s->getWidth();
            format.videoHeight = s->getHeight();
        }
        if (info.isAudio && !audio) {
            audio = true;
            format.audioWidth = s->getWidth();
            format.audioHeight = s->getHeight();
        }
        infos.push_back(info);
        kept.push_back(s.get());
    }
}

Totals makeTotals(std::span<const QtSampleInfo> samples, const FormatFacts& facts,
                  ISubtitleWriter* subtitles) {
    Totals t;
    const size_t n = samples.size();
    t.facts = facts;
    for (auto* v : {&t.videoCount, &t.audioCount, &t.videoBytes, &t.audioBytes, &t.keyFrames, &t.textBytes})
        v->assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const QtSampleInfo& s = samples[i];
        t.videoCount[i + 1] = t.videoCount[i];
        t.audioCount[i + 1] = t.audioCount[i];
        t.videoBytes[i + 1] = t.videoBytes[i];
        t.audioBytes[i + 1] = t.audioBytes[i];
        t.keyFrames[i + 1] = t.keyFrames[i];
        t.textBytes[i + 1] = t.textBytes[i];
        const auto size = static_cast<int64_t>(s.size);
        if (s.isAudio) {
            t.audioCount[i + 1] += 1;
            t.audioBytes[i + 1] += size;
        } else {
            t.videoCount[i + 1] += 1;
            t.videoBytes[i + 1] += size;
            if (facts.h264 && s.isKeyFrame) t.keyFrames[i + 1] += 1;
            if (subtitles) {
                std::string text = subtitleText(*subtitles, s.time);
                t.textBytes[i + 1] += static_cast<int64_t>(text.size()) + 2;
                t.texts.push_back(std::move(text));
            }
        }
    }
    return t;
}

// The longest leading part of the list that keeps the file within 2^31 - 1
// bytes, searched by halving steps. Returns the sample count (0: nothing fits).
size_t limitedCount(const Totals& t, size_t total) {
    size_t count = total;
    size_t step = total / 2;
    for (;;) {
        if (t.videoCount[count] == 0) return count;
        const int64_t size = fileSizeOf(t.facts, t.at(count));
        if (size > QtFileFormat::kMaxFileSize) {
            if (count >= step) {
                count -= step;
                step = std::max<size_t>(1, step / 2);
                continue;
            }
            return 0;
        }
        if (step == 1 || count == total) return count;
        count = std::min(total, count + step);
        step = std::max<size_t>(1, step / 2);
    }
}

bool parameterSetsWritable(const FormatFacts& f) {
    // avcC stores each parameter set's length in 16 bits (ISO/IEC 14496-15, 5.3.3.1).
    return !f.h264 || (f.ps->sprop1.size() <= 0xFFFF && f.ps->sprop2.size() <= 0xFFFF);
}

void finishPlan(Plan& p, const QtTrackFormat& format, const FormatFacts& f, const Counts& c) {
    p.videoWidth = format.videoWidth;
    p.videoHeight = format.videoHeight;
    p.audioWidth = format.audioWidth;
    p.audioHeight = format.audioHeight;
    p.h264 = f.h264;
    p.ps = f.ps;
    p.keyFrames = c.keyFrames;
    p.videoBytes = c.videoBytes;
    p.audioBytes = c.audioBytes;
    p.textBytes = c.textBytes;
    p.headerSize = headerSizeOf(f, c);
    p.fileSize = fileSizeOf(f, c);
}

Plan makePlan(std::span<const QtSampleInfo> samples, const QtTrackFormat& format, const Totals& t,
              size_t count) {
    Plan p;
    size_t textIndex = 0;
    for (size_t i = 0; i < count; ++i) {
        const QtSampleInfo* s = &samples[i];
        if (s->isAudio) {
            p.audio.push_back(s);
        } else {
            p.video.push_back(s);
            if (t.facts.subtitles) p.texts.push_back(&t.texts[textIndex++]);
        }
    }
    finishPlan(p, format, t.facts, t.at(count));
    return p;
}

// Per-sample durations: timescale / forcedFps, or the truncated time to the
// next sample of the same track; the last sample lasts 1/30 s. Times that go
// backwards give 0 rather than a wrapped 32-bit value.
std::vector<uint32_t> durations(const std::vector<const QtSampleInfo*>& list, int32_t timescale,
                                int32_t forcedFps) {
    std::vector<uint32_t> d(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (forcedFps != 0) {
            d[i] = static_cast<uint32_t>(timescale / forcedFps);
        } else if (i + 1 < list.size()) {
            d[i] = clampToU32(std::trunc((list[i + 1]->time - list[i]->time) * timescale));
        } else {
            d[i] = static_cast<uint32_t>(timescale / 30);
        }
    }
    return d;
}

uint64_t absoluteTicks(double referenceSeconds) {
    const double t = std::trunc(referenceSeconds * 1e7);
    int64_t ticks = 0;
    if (std::isfinite(t) && t > -9.0e18 && t < 9.0e18) ticks = static_cast<int64_t>(t);
    return static_cast<uint64_t>(ticks + kOffset2001Ticks);
}

// What every track's headers share.
struct TrackTimes {
    int32_t timescale = 0;
    uint32_t duration = 0;  // D
};

// Positions of the chunk-offset fields, filled in once the header's size is known.
struct ChunkOffsetFields {
    size_t video = 0;
    size_t audio = 0;
    size_t text = 0;
};

void writeFtyp(Boxes& o) {
    o.box("ftyp", [&] {
        o.fourcc("isom");
        o.u32(0x00000200);
        o.fourcc("mp41");
        o.fourcc("iso2");
        o.fourcc("isom");
        o.u32(0);
    });
}

void writeMvhd(Boxes& o, const TrackTimes& t, uint32_t nextTrackId) {
    o.box("mvhd", [&] {
        o.u32(0);  // version and flags
        o.u32(0);  // creation time
        o.u32(0);  // modification time
        o.u32(static_cast<uint32_t>(t.timescale));
        o.u32(t.duration);
        o.u32(0x00010000);  // preferred rate 1.0
        o.u16(0x0100);      // preferred volume 1.0
        o.zeros(10);
        o.matrix();
        o.zeros(24);  // preview, poster, selection and current times
        o.u32(nextTrackId);
    });
}

void writeTkhd(Boxes& o, uint32_t flags, uint32_t trackId, uint32_t duration, uint16_t layer,
               uint16_t alternateGroup, uint32_t matrixY, uint32_t width, uint32_t height) {
    o.box("tkhd", [&] {
        o.u32(flags);  // version 0
        o.u32(0);      // creation time
        o.u32(0);      // modification time
        o.u32(trackId);
        o.u32(0);  // reserved
        o.u32(duration);
        o.zeros(8);  // reserved
        o.u16(layer);
        o.u16(alternateGroup);
        o.u16(0);  // volume
        o.u16(0);  // reserved
        o.matrix(matrixY);
        o.u32(width);
        o.u32(height);
    });
}

void writeMdhd(Boxes& o, const TrackTimes& t, uint16_t language) {
    o.box("mdhd", [&] {
        o.u32(0);  // version and flags
        o.u32(0);  // creation time
        o.u32(0);  // modification time
        o.u32(static_cast<uint32_t>(t.timescale));
        o.u32(t.duration);
        o.u16(language);
        o.u16(0);  // quality
    });
}

// A handler reference atom with a counted name ("VideoHandler", "SoundHandler",
// or empty) followed by `padding` zero bytes. A null component type is
// written as four zero bytes.
void writeHdlr(Boxes& o, const char* componentType, const char* subtype, const char* name, size_t padding) {
    o.box("hdlr", [&] {
        o.u32(0);  // version and flags
        if (componentType) {
            o.fourcc(componentType);
        } else {
            o.u32(0);
        }
        o.fourcc(subtype);
        o.zeros(12);  // manufacturer, flags, flags mask
        const size_t len = std::strlen(name);
        o.u8(static_cast<uint32_t>(len));
        o.bytes(reinterpret_cast<const uint8_t*>(name), len);
        o.zeros(padding);
    });
}

void writeVmhd(Boxes& o) {
    o.box("vmhd", [&] {
        o.u32(1);    // version 0, flags 1
        o.zeros(8);  // graphics mode, opcolor
    });
}

void writeSmhd(Boxes& o) {
    o.box("smhd", [&] { o.zeros(8); });  // version, flags, balance, reserved
}

void writeNmhd(Boxes& o) {
    o.box("nmhd", [&] { o.u32(0); });
}

void writeDinf(Boxes& o, const char* referenceType) {
    o.box("dinf", [&] {
        o.box("dref", [&] {
            o.u32(0);  // version and flags
            o.u32(1);  // entry count
            o.box(referenceType, [&] {
                o.u32(1);  // version 0, flags 1: the data is in this file
            });
        });
    });
}

// The avcC decoder configuration record (ISO/IEC 14496-15, 5.3.3.1).
void writeAvcC(Boxes& o, const H264MediaType& ps) {
    const std::vector<uint8_t>& sps = ps.sprop1;
    const std::vector<uint8_t>& pps = ps.sprop2;
    o.box("avcC", [&] {
        o.u8(1);  // configurationVersion
        o.u8(sps.size() > 1 ? sps[1] : 0);
        o.u8(sps.size() > 2 ? sps[2] : 0);
        o.u8(sps.size() > 3 ? sps[3] : 0);
        o.u8(0xFF);  // four-byte NAL lengths
        o.u8(0xE1);  // one SPS
        o.u16(static_cast<uint32_t>(sps.size()));
        o.bytes(sps.data(), sps.size());
        o.u8(1);  // one PPS
        o.u16(static_cast<uint32_t>(pps.size()));
        o.bytes(pps.data(), pps.size());
    });
}

// Sample description of the video: one "avc1" (with its avcC) or "jpeg" entry.
void writeVideoStsd(Boxes& o, const Plan& p, int32_t width, int32_t height) {
    o.box("stsd", [&] {
        o.u32(0);
        o.u32(1);
        o.box(p.h264 ? "avc1" : "jpeg", [&] {
            o.zeros(6);
            o.u16(1);  // data reference index
            o.u16(0);  // version
            o.u16(0);  // revision
            o.u32(0);  // vendor
            o.u32(0);  // temporal quality
            o.u32(0);  // spatial quality
            o.u16(clampToU16(width));
            o.u16(clampToU16(height));
            o.u32(0x00480000);  // 72 dpi
            o.u32(0x00480000);
            o.u32(0);       // data size
            o.u16(1);       // frame count
            o.zeros(32);    // compressor name
            o.u16(24);      // depth
            o.u16(0xFFFF);  // colour table id: none
            if (p.h264) writeAvcC(o, *p.ps);
        });
    });
}

// G.711 mu-law, 8000 Hz, mono.
void writeAudioStsd(Boxes& o) {
    o.box("stsd", [&] {
        o.u32(0);
        o.u32(1);
        o.box("ulaw", [&] {
            o.zeros(6);
            o.u16(1);           // data reference index
            o.u16(0);           // version
            o.u16(0);           // revision
            o.u32(0);           // vendor
            o.u16(1);           // channels
            o.u16(16);          // sample size
            o.u16(0xFFFE);      // compression id
            o.u16(0);           // packet size
            o.u32(0x1F400000);  // 8000.0 in 16.16
        });
    });
}

// 3GPP timed text (3GPP TS 26.245, 5.16): centred white text at the bottom.
void writeTextStsd(Boxes& o, int32_t width, int32_t height) {
    o.box("stsd", [&] {
        o.u32(0);
        o.u32(1);
        o.box("tx3g", [&] {
            o.zeros(6);
            o.u16(1);    // data reference index
            o.u32(0);    // display flags
            o.u8(1);     // horizontal justification: centre
            o.u8(0xFF);  // vertical justification: bottom
            o.u32(0);    // background colour
            o.u16(0);    // text box top
            o.u16(0);    // left
            o.u16(clampToU16(static_cast<int64_t>(std::trunc(0.15 * width))));     // bottom
            o.u16(clampToU16(width));                                              // right
            o.u16(0);                                                              // style: start character
            o.u16(0);                                                              // end character
            o.u16(1);                                                              // font id
            o.u8(0);                                                               // face style
            o.u8(std::min<uint32_t>(255, clampToU32(std::trunc(0.05 * height))));  // font size
            o.u32(0xFFFFFFFF);                                                     // text colour
            o.box("ftab", [&] {
                o.u16(1);  // entry count
                o.u16(1);  // font id
                o.u8(5);
                o.bytes(reinterpret_cast<const uint8_t*>("Serif"), 5);
            });
        });
    });
}

void writeStts(Boxes& o, const std::vector<uint32_t>& d) {
    o.box("stts", [&] {
        o.u32(0);
        o.u32(static_cast<uint32_t>(d.size()));
        for (uint32_t delta : d) {
            o.u32(1);
            o.u32(delta);
        }
    });
}

// The 1-based numbers of the key frames.
void writeStss(Boxes& o, const std::vector<const QtSampleInfo*>& video, int64_t keyFrames) {
    o.box("stss", [&] {
        o.u32(0);
        o.u32(static_cast<uint32_t>(keyFrames));
        for (size_t i = 0; i < video.size(); ++i)
            if (video[i]->isKeyFrame) o.u32(static_cast<uint32_t>(i + 1));
    });
}

// One chunk holding every sample.
void writeStsc(Boxes& o, size_t samplesPerChunk) {
    o.box("stsc", [&] {
        o.u32(0);
        o.u32(1);  // entry count
        o.u32(1);  // first chunk
        o.u32(static_cast<uint32_t>(samplesPerChunk));
        o.u32(1);  // sample description id
    });
}

// One chunk; returns the position of its offset, which is written later.
size_t writeStco(Boxes& o) {
    size_t field = 0;
    o.box("stco", [&] {
        o.u32(0);
        o.u32(1);
        field = o.pos();
        o.u32(0);
    });
    return field;
}

void writeStsz(Boxes& o, const std::vector<const QtSampleInfo*>& list, int64_t firstExtra) {
    o.box("stsz", [&] {
        o.u32(0);
        o.u32(0);  // sample size 0: sizes follow
        o.u32(static_cast<uint32_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i)
            o.u32(static_cast<uint32_t>(static_cast<int64_t>(list[i]->size) + (i == 0 ? firstExtra : 0)));
    });
}

// This system's own atom: the absolute time of each sample, little-endian.
void writeQvta(Boxes& o, const std::vector<const QtSampleInfo*>& list) {
    o.box("qvta", [&] {
        o.u32(0);
        o.u32(static_cast<uint32_t>(list.size()));
        for (const QtSampleInfo* s : list) o.u64le(absoluteTicks(s->time));
    });
}

void writeVideoTrak(Boxes& o, const Plan& p, const TrackTimes& t, const std::vector<uint32_t>& durations,
                    size_t& chunkOffsetField) {
    const int32_t width = p.videoWidth;
    const int32_t height = p.videoHeight;
    o.box("trak", [&] {
        writeTkhd(o, 0x0000000F, 1, t.duration, 0, 0, 0, static_cast<uint32_t>(clampToU16(width)) << 16,
                  static_cast<uint32_t>(clampToU16(height)) << 16);
        o.box("mdia", [&] {
            writeMdhd(o, t, 0);
            writeHdlr(o, "mhlr", "vide", "VideoHandler", 13);
            o.box("minf", [&] {
                writeVmhd(o);
                writeHdlr(o, "dhlr", "alis", "VideoHandler", 12);
                writeDinf(o, "alis");
                o.box("stbl", [&] {
                    writeVideoStsd(o, p, width, height);
                    writeStts(o, durations);
                    if (p.h264 && p.keyFrames > 0) writeStss(o, p.video, p.keyFrames);
                    writeStsc(o, p.video.size());
                    // The parameter sets lead the first sample in the media data.
                    const int64_t inBand =
                        p.h264 ? static_cast<int64_t>(p.ps->sprop1.size() + p.ps->sprop2.size()) + 8 : 0;
                    writeStsz(o, p.video, inBand);
                    chunkOffsetField = writeStco(o);
                    writeQvta(o, p.video);
                });
            });
        });
    });
}

void writeAudioTrak(Boxes& o, const Plan& p, const TrackTimes& t, int32_t forcedFps,
                    size_t& chunkOffsetField) {
    o.box("trak", [&] {
        writeTkhd(o, 0x0000000F, 2, t.duration, 0, 0, 0,
                  static_cast<uint32_t>(clampToU16(p.audioWidth)) << 16,
                  static_cast<uint32_t>(clampToU16(p.audioHeight)) << 16);
        o.box("mdia", [&] {
            writeMdhd(o, t, 0);
            writeHdlr(o, "mhlr", "soun", "SoundHandler", 13);
            o.box("minf", [&] {
                writeSmhd(o);
                writeHdlr(o, "dhlr", "alis", "SoundHandler", 12);
                writeDinf(o, "alis");
                o.box("stbl", [&] {
                    writeAudioStsd(o);
                    writeStsc(o, p.audio.size());
                    writeStts(o, durations(p.audio, t.timescale, forcedFps));
                    writeStsz(o, p.audio, 0);
                    chunkOffsetField = writeStco(o);
                    writeQvta(o, p.audio);
                });
            });
        });
    });
}

// One text per picture, shown for as long as the picture.
void writeSubtitleTrak(Boxes& o, const Plan& p, const TrackTimes& t, uint32_t trackId,
                       const std::vector<uint32_t>& durations, size_t& chunkOffsetField) {
    const int32_t width = p.videoWidth;
    const int32_t height = p.videoHeight;
    o.box("trak", [&] {
        writeTkhd(o, 0x00000003, trackId, t.duration, 0xFFFF, 2, clampToU32(std::trunc(0.85 * height)) << 16,
                  static_cast<uint32_t>(clampToU16(width)) << 16,
                  clampToU32(std::trunc(0.15 * height)) << 16);
        o.box("mdia", [&] {
            writeMdhd(o, t, 0x15C7);
            writeHdlr(o, nullptr, "sbtl", "", 0);
            o.box("minf", [&] {
                writeNmhd(o);
                writeDinf(o, "url ");
                o.box("stbl", [&] {
                    writeTextStsd(o, width, height);
                    writeStsc(o, p.video.size());
                    chunkOffsetField = writeStco(o);
                    writeStts(o, durations);
                    o.box("stsz", [&] {
                        o.u32(0);
                        o.u32(0);
                        o.u32(static_cast<uint32_t>(p.video.size()));
                        for (const std::string* text : p.texts)
                            o.u32(static_cast<uint32_t>(text->size() + 2));
                    });
                });
            });
        });
    });
}

// ---------------------------------------------------------------- reading

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct Atom {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
    size_t body() const { return begin + 8; }
};

struct TrackResult {
    std::vector<QtSampleEntry> entries;
    MediaTypePtr mediaType;
    bool isAudio = false;
    bool isText = false;
    size_t trakEnd = 0;
};

class Reader {
  public:
    // The atoms lie in [0, length) of data; samples lie in a file of
    // fileLength bytes, which may hold more than the atoms.
    Reader(const uint8_t* data, size_t length, uint64_t fileLength)
        : d_(data), n_(length), fileLength_(fileLength) {}

    // Scans sibling atoms in [from, end) for `type`. Every atom must fit inside
    // the range; a size of 0, one with its top bit set or one below the 8-byte
    // header ends the scan.
    bool find(size_t from, size_t end, const char* type, Atom& out) const {
        size_t pos = from;
        while (pos < end && end - pos > 8) {
            const uint32_t size = be32(d_ + pos);
            if (size == 0 || (size & 0x80000000u) != 0) {
                logError(__FILE__, __LINE__, "atom len missing", static_cast<int>(size));
                return false;
            }
            if (size < 8 || size > end - pos) {
                logError(__FILE__, __LINE__, "atom outside its parent", static_cast<int>(size));
                return false;
            }
            if (std::memcmp(d_ + pos + 4, type, 4) == 0) {
                out.begin = pos;
                out.end = pos + size;
                return true;
            }
            pos += size;
        }
        return false;
    }

    int32_t readTrack(size_t from, size_t end, TrackResult& track) const;

    const uint8_t* d_;
    size_t n_;
    uint64_t fileLength_;

  private:
    int32_t readSampleDescription(const Atom& stbl, TrackResult& track) const;
};

int32_t Reader::readSampleDescription(const Atom& stbl, TrackResult& track) const {
    Atom stsd;
    if (!find(stbl.body(), stbl.end, "stsd", stsd) || stsd.size() < 16 + 8) {
        logError(__FILE__, __LINE__, "atom stsd missing", QtError::kMissingStsd);
        return QtError::kMissingStsd;
    }
    const size_t entry = stsd.begin + 16;
    const uint32_t entrySize = be32(d_ + entry);
    if (entrySize < 8 || entrySize > stsd.end - entry) {
        logError(__FILE__, __LINE__, "sample description outside stsd", static_cast<int>(entrySize));
        return QtError::kMissingStsd;
    }
    const size_t entryEnd = entry + entrySize;
    const uint8_t* format = d_ + entry + 4;
    const bool visual = std::memcmp(format, "avc1", 4) == 0 || std::memcmp(format, "jpeg", 4) == 0;
    if (visual && entrySize < kSampleEntrySize) {
        logError(__FILE__, __LINE__, "visual sample entry too small", static_cast<int>(entrySize));
        return QtError::kUnknownFormat;
    }
    if (std::memcmp(format, "avc1", 4) == 0) {
        // The avcC decoder configuration record (ISO/IEC 14496-15, 5.3.3.1)
        // follows the 86-byte visual sample entry.
        Atom avcC;
        if (!find(entry + kSampleEntrySize, entryEnd, "avcC", avcC)) {
            logError(__FILE__, __LINE__, "atom avcC missing", QtError::kMissingAvcC);
            return QtError::kMissingAvcC;
        }
        const size_t size = avcC.size();
        const uint8_t* c = d_ + avcC.body();
        // Every fixed field up to and including the SPS length must lie inside
        // the atom before any of them is read.
        if (size < kAvcCHeaderSize) {
            logError(__FILE__, __LINE__, "atom avcC is too small", static_cast<int>(size));
            return QtError::kAvcCTooSmall;
        }
        if (c[0] != 1) {
            logError(__FILE__, __LINE__, "atom avcC: wrong field1", c[0]);
            return QtError::kAvcCVersion;
        }
        // 8 header bytes, 6 fixed bytes, the SPS length, the SPS, then the PPS
        // count byte and the PPS length.
        const size_t spsLength = be16(c + 6);
        if (spsLength == 0 || 16 + spsLength + 3 > size) {
            logError(__FILE__, __LINE__, "atom avcC: wrong field1len", static_cast<int>(spsLength));
            return QtError::kAvcCSpsLength;
        }
        const uint8_t* sps = c + 8;
        const uint8_t* ppsHeader = sps + spsLength;
        if (ppsHeader[0] != 1) {
            logError(__FILE__, __LINE__, "atom avcC: invalid field2 version", ppsHeader[0]);
            return QtError::kAvcCPpsCount;
        }
        const size_t ppsLength = be16(ppsHeader + 1);
        if (ppsLength == 0 || 16 + spsLength + 3 + ppsLength > size) {
            logError(__FILE__, __LINE__, "atom avcC: wrong field2len", static_cast<int>(ppsLength));
            return QtError::kAvcCPpsLength;
        }
        H264MediaType h264;
        h264.width = be16(d_ + entry + kEntryWidthOffset);
        h264.height = be16(d_ + entry + kEntryHeightOffset);
        h264.sprop1.assign(sps, sps + spsLength);
        h264.sprop2.assign(ppsHeader + 3, ppsHeader + 3 + ppsLength);
        track.mediaType = MediaType::createH264(h264);
        if (!track.mediaType) {
            logError(__FILE__, __LINE__, "atom avcC: not an SPS and a PPS", QtError::kAvcCParameterSets);
            return QtError::kAvcCParameterSets;
        }
        return 0;
    }
    if (std::memcmp(format, "jpeg", 4) == 0) {
        track.mediaType = MediaType::create(be16(d_ + entry + kEntryWidthOffset),
                                            be16(d_ + entry + kEntryHeightOffset), MediaType::kKindJpeg);
        return 0;
    }
    if (std::memcmp(format, "ulaw", 4) == 0) {
        track.isAudio = true;
        return 0;
    }
    if (std::memcmp(format, "tx3g", 4) == 0) {
        track.isText = true;
        return 0;
    }
    std::string name(reinterpret_cast<const char*>(format), 4);
    for (char& c : name)
        if (c < 0x20 || c > 0x7E) c = '?';
    logError(__FILE__, __LINE__, "unsupported sample format", name);
    return QtError::kUnknownFormat;
}

// Walks a time-to-sample table (stts) run by run.
class DurationCursor {
  public:
    DurationCursor(const uint8_t* table, uint32_t runs) : t_(table), runs_(runs) { load(); }

    // Elapsed media units before the current sample.
    uint64_t elapsed() const { return elapsed_; }

    // Moves past `count` samples.
    void advance(uint64_t count) {
        while (count > 0 && run_ < runs_) {
            const uint64_t step = std::min(count, left_);
            elapsed_ += step * delta_;
            left_ -= step;
            count -= step;
            if (left_ == 0) {
                ++run_;
                load();
            }
        }
    }

  private:
    void load() {
        while (run_ < runs_) {
            left_ = be32(t_ + 8 * run_);
            delta_ = be32(t_ + 8 * run_ + 4);
            if (left_ > 0) return;
            ++run_;
        }
    }
    const uint8_t* t_;
    uint32_t runs_;
    uint32_t run_ = 0;
    uint64_t left_ = 0;
    uint64_t delta_ = 0;
    uint64_t elapsed_ = 0;
};

int32_t Reader::readTrack(size_t from, size_t end, TrackResult& track) const {
    Atom trak, mdia, mdhd, minf, stbl;
    if (!find(from, end, "trak", trak)) {
        logError(__FILE__, __LINE__, "atom trak missing", QtError::kMissingTrak);
        return QtError::kMissingTrak;
    }
    track.trakEnd = trak.end;
    if (!find(trak.body(), trak.end, "mdia", mdia)) {
        logError(__FILE__, __LINE__, "atom mdia missing", QtError::kMissingMdia);
        return QtError::kMissingMdia;
    }
    if (!find(mdia.body(), mdia.end, "mdhd", mdhd)) {
        logError(__FILE__, __LINE__, "atom mdhd missing", QtError::kMissingMdhdOrMinf);
        return QtError::kMissingMdhdOrMinf;
    }
    uint32_t timescale = 0;
    const uint8_t version = mdhd.size() > 8 ? d_[mdhd.body()] : 0xFF;
    if (version == 0 && mdhd.size() >= 24) timescale = be32(d_ + mdhd.begin + 20);
    if (version == 1 && mdhd.size() >= 32) timescale = be32(d_ + mdhd.begin + 28);
    if (!find(mdia.body(), mdia.end, "minf", minf) || timescale == 0) {
        logError(__FILE__, __LINE__, "atom minf missing", QtError::kMissingMdhdOrMinf);
        return QtError::kMissingMdhdOrMinf;
    }
    if (!find(minf.body(), minf.end, "stbl", stbl)) {
        logError(__FILE__, __LINE__, "atom stbl missing", QtError::kMissingStbl);
        return QtError::kMissingStbl;
    }
    if (int32_t rc = readSampleDescription(stbl, track); rc != 0) {
        logError(__FILE__, __LINE__, "readSampleDescriptionsAtom", rc);
        return rc;
    }
    if (track.isText) return 0;

    Atom stts, stsz, stsc, stco, qvta;
    if (!find(stbl.body(), stbl.end, "stts", stts)) {
        logError(__FILE__, __LINE__, "atom stts missing", QtError::kMissingStts);
        return QtError::kMissingStts;
    }
    if (!find(stbl.body(), stbl.end, "stsz", stsz)) {
        logError(__FILE__, __LINE__, "atom stsz missing", QtError::kMissingStsz);
        return QtError::kMissingStsz;
    }
    // Each table's entry count must fit its atom.
    auto tableFits = [](const Atom& a, size_t header, uint64_t count, size_t entrySize) {
        return a.size() >= header && count <= (a.size() - header) / entrySize;
    };
    const uint32_t sttsRuns = stts.size() >= 16 ? be32(d_ + stts.begin + 12) : 0;
    if (!tableFits(stts, 16, sttsRuns, 8)) {
        logError(__FILE__, __LINE__, "stts table larger than its atom", static_cast<int>(sttsRuns));
        return QtError::kBadTable;
    }
    if (stsz.size() < 20) {
        logError(__FILE__, __LINE__, "stsz atom too small", static_cast<int>(stsz.size()));
        return QtError::kBadTable;
    }
    const uint32_t constantSize = be32(d_ + stsz.begin + 12);
    const uint32_t sampleCount = be32(d_ + stsz.begin + 16);
    if (constantSize == 0 && !tableFits(stsz, 20, sampleCount, 4)) {
        logError(__FILE__, __LINE__, "stsz table larger than its atom", static_cast<int>(sampleCount));
        return QtError::kBadTable;
    }
    uint64_t sttsTotal = 0;
    for (uint32_t i = 0; i < sttsRuns; ++i) sttsTotal += be32(d_ + stts.begin + 16 + 8 * i);
    if (sttsTotal != sampleCount) {
        logError(__FILE__, __LINE__, "sample count mismatch", static_cast<int>(sampleCount));
        return QtError::kSampleCountMismatch;
    }
    if (!find(stbl.body(), stbl.end, "stsc", stsc)) {
        logError(__FILE__, __LINE__, "atom stsc missing", QtError::kMissingStsc);
        return QtError::kMissingStsc;
    }
    if (!find(stbl.body(), stbl.end, "stco", stco)) {
        logError(__FILE__, __LINE__, "atom stco missing", QtError::kMissingStco);
        return QtError::kMissingStco;
    }
    const uint32_t stscCount = stsc.size() >= 16 ? be32(d_ + stsc.begin + 12) : 0;
    const uint32_t chunkCount = stco.size() >= 16 ? be32(d_ + stco.begin + 12) : 0;
    if (!tableFits(stsc, 16, stscCount, 12) || !tableFits(stco, 16, chunkCount, 4)) {
        logError(__FILE__, __LINE__, "stsc or stco table larger than its atom", static_cast<int>(chunkCount));
        return QtError::kBadTable;
    }
    if (chunkCount < stscCount) {
        logError(__FILE__, __LINE__, "chunk mismatch", static_cast<int>(chunkCount));
        return QtError::kChunkMismatch;
    }
    const uint8_t* qvtaTable = nullptr;
    uint64_t qvtaCount = 0;
    if (find(stbl.body(), stbl.end, "qvta", qvta) && qvta.size() >= 16) {
        qvtaTable = d_ + qvta.begin + 16;
        qvtaCount = std::min<uint64_t>(be32(d_ + qvta.begin + 12), (qvta.size() - 16) / 8);
    }

    const uint8_t* stszTable = d_ + stsz.begin + 20;
    const uint8_t* stscTable = d_ + stsc.begin + 16;
    const uint8_t* stcoTable = d_ + stco.begin + 16;
    auto sizeOf = [&](uint64_t j) -> uint64_t {
        return constantSize ? constantSize : be32(stszTable + 4 * j);
    };

    // Constant-size audio (uncompressed audio as other writers store it, one
    // table entry per byte) is read as one entry per chunk.
    const bool coalesce = track.isAudio && constantSize != 0;
    // The most entries the track can give, known before any is allocated:
    // one per chunk for coalesced audio, one per size in a table of sizes,
    // and for samples of one constant size (no table entry behind each) as
    // many as lie end to end in the file. More than that means chunks that
    // overlap, which no writer produces.
    uint64_t maxEntries = sampleCount;
    if (coalesce) {
        maxEntries = std::min<uint64_t>(sampleCount, chunkCount);
    } else if (constantSize != 0) {
        maxEntries = std::min<uint64_t>(sampleCount, fileLength_ / constantSize);
        if (maxEntries > fileLength_ / kMinFileBytesPerPicture) {
            logError(__FILE__, __LINE__, "more pictures of one size than the file holds",
                     static_cast<int>(constantSize));
            return QtError::kBadTable;
        }
    }
    std::vector<QtSampleEntry>& out = track.entries;
    out.reserve(static_cast<size_t>(maxEntries));

    DurationCursor cursor(d_ + stts.begin + 16, sttsRuns);
    uint64_t j = 0;  // sample number across chunks
    uint64_t dropped = 0;
    uint32_t previousFirst = 0;
    for (uint32_t i = 0; i < stscCount && j < sampleCount; ++i) {
        // ISO/IEC 14496-12, 8.7.4: each entry covers the chunks from its first
        // chunk up to the next entry's first chunk.
        const uint32_t first = be32(stscTable + 12 * i);
        const uint32_t perChunk = be32(stscTable + 12 * i + 4);
        if (first == 0 || first <= previousFirst || first > chunkCount) {
            logError(__FILE__, __LINE__, "chunk mismatch", static_cast<int>(first));
            return QtError::kChunkMismatch;
        }
        previousFirst = first;
        uint64_t next = i + 1 < stscCount ? be32(stscTable + 12 * (i + 1)) : uint64_t{chunkCount} + 1;
        next = std::clamp<uint64_t>(next, first, uint64_t{chunkCount} + 1);
        if (perChunk == 0 || (perChunk & 0x80000000u) != 0) continue;
        for (uint64_t chunk = first; chunk < next && j < sampleCount; ++chunk) {
            uint64_t offset = be32(stcoTable + 4 * (chunk - 1));
            const uint64_t inChunk = std::min<uint64_t>(perChunk, sampleCount - j);
            if (coalesce) {
                const uint64_t fit = offset < fileLength_ ? (fileLength_ - offset) / constantSize : 0;
                const uint64_t take = std::min(inChunk, fit);
                const uint64_t bytes = take * constantSize;
                if (take > 0 && offset + bytes <= static_cast<uint64_t>(QtFileFormat::kMaxFileSize)) {
                    if (out.size() >= maxEntries) {
                        logError(__FILE__, __LINE__, "more chunks than the table holds",
                                 static_cast<int>(out.size()));
                        return QtError::kBadTable;
                    }
                    QtSampleEntry e;
                    e.time = static_cast<double>(cursor.elapsed()) / timescale;
                    e.ticks = j < qvtaCount ? le64(qvtaTable + 8 * j) : 0;
                    e.offset = static_cast<int32_t>(offset);
                    e.size = static_cast<int32_t>(bytes);
                    e.isAudio = true;
                    out.push_back(e);
                }
                if (take < inChunk) dropped += inChunk - take;
                cursor.advance(inChunk);
                j += inChunk;
                continue;
            }
            for (uint64_t s = 0; s < inChunk; ++s, ++j) {
                const uint64_t size = sizeOf(j);
                if (offset > fileLength_ || size > fileLength_ - offset ||
                    offset + size > static_cast<uint64_t>(QtFileFormat::kMaxFileSize)) {
                    // The rest of this chunk lies beyond the bytes we hold.
                    dropped += inChunk - s;
                    cursor.advance(inChunk - s);
                    j += inChunk - s;
                    break;
                }
                if (out.size() >= maxEntries) {
                    logError(__FILE__, __LINE__, "more samples than the file holds",
                             static_cast<int>(out.size()));
                    return QtError::kBadTable;
                }
                QtSampleEntry e;
                e.time = static_cast<double>(cursor.elapsed()) / timescale;
                e.ticks = j < qvtaCount ? le64(qvtaTable + 8 * j) : 0;
                e.offset = static_cast<int32_t>(offset);
                e.size = static_cast<int32_t>(size);
                e.isAudio = track.isAudio;
                out.push_back(e);
                cursor.advance(1);
                offset += size;
            }
        }
    }
    if (dropped > 0)
        logError(__FILE__, __LINE__, "samples beyond the end of the file",
                 static_cast<int>(std::min<uint64_t>(dropped, INT32_MAX)));
    return 0;
}

// Leading bytes of samples, for the few checks that look into them. False
// when the bytes cannot be had.
using SampleBytes = QtFileFormat::ByteReader;

// Skips a leading SEI NAL unit of user data with an extended payload size
// (QtFileFormat::leadingSeiBytes). False when the sample holds nothing else
// and must be left out.
bool skipLeadingSei(QtSampleEntry& e, const SampleBytes& read, bool& failed) {
    if (e.size < 8) return true;
    uint8_t p[8];
    if (!read(static_cast<uint64_t>(e.offset), p, sizeof p)) {
        failed = true;
        return true;
    }
    const uint64_t skip = QtFileFormat::leadingSeiBytes(p, static_cast<uint64_t>(e.size));
    if (skip >= static_cast<uint64_t>(e.size)) return false;
    e.offset += static_cast<int32_t>(skip);
    e.size -= static_cast<int32_t>(skip);
    return true;
}

// Removes a leading user-data SEI from H.264 samples (or, with
// kLeftToCaller, from those up to the first it keeps, marking the others),
// and the parameter sets stored in front of the first sample. False when
// sample bytes could not be read.
bool trimH264(std::vector<QtSampleEntry>& entries, const SampleBytes& read, const H264MediaType& ps,
              LeadingSei leadingSei) {
    bool failed = false;
    std::vector<QtSampleEntry> kept;
    kept.reserve(entries.size());
    for (QtSampleEntry e : entries) {
        if (leadingSei == LeadingSei::kLeftToCaller && !kept.empty()) {
            e.leadingSeiUnchecked = true;
            kept.push_back(e);
            continue;
        }
        if (skipLeadingSei(e, read, failed)) kept.push_back(e);
        if (failed) return false;
    }
    entries.swap(kept);
    if (entries.empty()) return true;
    QtSampleEntry& e = entries.front();
    std::vector<uint8_t> p;
    auto skipSet = [&](const std::vector<uint8_t>& set) {
        const uint64_t need = 4 + set.size();
        if (static_cast<uint64_t>(e.size) < need) return false;
        p.resize(need);
        if (!read(static_cast<uint64_t>(e.offset), p.data(), p.size())) {
            failed = true;
            return false;
        }
        if (be32(p.data()) != set.size() || std::memcmp(p.data() + 4, set.data(), set.size()) != 0)
            return false;
        e.offset += static_cast<int32_t>(need);
        e.size -= static_cast<int32_t>(need);
        return true;
    };
    if (skipSet(ps.sprop1)) skipSet(ps.sprop2);
    // Other writers keep the SEI that followed the parameter sets in front of
    // the first picture as well.
    if (!failed && !skipLeadingSei(e, read, failed)) entries.erase(entries.begin());
    return !failed;
}

// Reads the tables of the movie whose moov atom lies in [0, length) of
// `data`; samples are checked against `fileLength`. Allocations may throw.
int32_t readTablesOrThrow(const uint8_t* data, size_t length, uint64_t fileLength, const SampleBytes& read,
                          std::vector<QtSampleEntry>& entries, MediaTypePtr& mediaType,
                          LeadingSei leadingSei) {
    if (!data) length = 0;
    Reader r(data, length, fileLength);
    Atom moov, mvhd;
    if (!r.find(0, length, "moov", moov)) {
        logError(__FILE__, __LINE__, "missing moov atom", QtError::kMissingMoov);
        return QtError::kMissingMoov;
    }
    if (!r.find(moov.body(), moov.end, "mvhd", mvhd)) {
        logError(__FILE__, __LINE__, "missing mvhd atom", QtError::kMissingMvhd);
        logError(__FILE__, __LINE__, "readMovieHeaderAtom", QtError::kMissingMvhd);
        return QtError::kMissingMvhd;
    }
    // Next track id: 3 means a video and an audio track.
    uint32_t nextTrackId = 0;
    const uint8_t version = mvhd.size() > 8 ? data[mvhd.body()] : 0xFF;
    if (version == 0 && mvhd.size() >= 108) nextTrackId = be32(data + mvhd.begin + 104);
    if (version == 1 && mvhd.size() >= 120) nextTrackId = be32(data + mvhd.begin + 116);
    const bool twoTracks = nextTrackId == 3;

    TrackResult first;
    if (int32_t rc = r.readTrack(mvhd.end, moov.end, first); rc != 0) {
        logError(__FILE__, __LINE__, "readTrakAtom", rc);
        return QtError::kFirstTrack;
    }
    TrackResult second;
    if (twoTracks) {
        if (int32_t rc = r.readTrack(first.trakEnd, moov.end, second); rc != 0) {
            logError(__FILE__, __LINE__, "readTrakAtom", rc);
            return QtError::kSecondTrack;
        }
        // One track of pictures and one of sound: two of a kind would be
        // interleaved into one list and misread.
        const bool firstVideo = !first.isAudio && !first.isText;
        const bool secondVideo = !second.isAudio && !second.isText;
        if ((firstVideo && secondVideo) || (first.isAudio && second.isAudio)) {
            logError(__FILE__, __LINE__, "readTrakAtom", QtError::kTrackKinds);
            return QtError::kSecondTrack;
        }
    }

    for (TrackResult* t : {&first, &second}) {
        if (t->mediaType && t->mediaType->getIsH264() &&
            !trimH264(t->entries, read, *t->mediaType->getH264MediaType(), leadingSei)) {
            logError(__FILE__, __LINE__, "sample bytes unreadable", QtError::kUnreadableSample);
            return QtError::kUnreadableSample;
        }
    }
    MediaTypePtr videoType = first.mediaType ? first.mediaType : second.mediaType;
    std::vector<QtSampleEntry> all = std::move(first.entries);
    all.reserve(all.size() + second.entries.size());
    all.insert(all.end(), second.entries.begin(), second.entries.end());
    second.entries = {};
    if (twoTracks) {
        std::stable_sort(all.begin(), all.end(),
                         [](const QtSampleEntry& a, const QtSampleEntry& b) { return a.time < b.time; });
    }
    if (entries.empty()) {
        entries = std::move(all);
    } else {
        entries.insert(entries.end(), all.begin(), all.end());
    }
    mediaType = videoType;
    return 0;
}

// readTablesOrThrow for callers that take an error code: a failed allocation
// (entries of a large file on a small machine) is QtError::kOutOfMemory, and
// the caller's list is left as it was.
int32_t readTables(const uint8_t* data, size_t length, uint64_t fileLength, const SampleBytes& read,
                   std::vector<QtSampleEntry>& entries, MediaTypePtr& mediaType,
                   LeadingSei leadingSei = LeadingSei::kTrimmed) {
    const size_t before = entries.size();
    try {
        return readTablesOrThrow(data, length, fileLength, read, entries, mediaType, leadingSei);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (entries.size() > before) entries.resize(before);
    logError(__FILE__, __LINE__, "movie tables: out of memory", QtError::kOutOfMemory);
    return QtError::kOutOfMemory;
}

}  // namespace

// ---------------------------------------------------------------- writer

int64_t MovieLayout::size() const {
    int64_t total = static_cast<int64_t>(head.size() + tail.size());
    for (const auto& s : samples) total += static_cast<int64_t>(s.size());
    return total;
}

namespace {

// Writes ftyp, moov, the mdat header with the in-band parameter sets into
// `head` and the subtitle texts into `tail`; the samples' bytes go between
// them, pictures first. With moovLast the moov goes at the end of `tail`
// instead (ftyp, mdat, moov: a movie whose media data is written before its
// tables are known). False (both left empty) when the sizes written differ
// from those the plan computed.
bool writeHeadAndTail(const Plan& p, int32_t timescale, int32_t forcedFps, bool subtitles,
                      std::vector<uint8_t>& head, std::vector<uint8_t>& tail, bool moovLast = false) {
    const double seconds = forcedFps != 0 ? static_cast<double>(p.video.size()) / forcedFps
                                          : p.video.back()->time - p.video.front()->time;
    TrackTimes times;
    times.timescale = timescale;
    times.duration = clampToU32(std::trunc(timescale * seconds) + static_cast<double>(timescale / 30));
    const std::vector<uint32_t> videoDurations = durations(p.video, timescale, forcedFps);

    const size_t inBand = p.h264 ? 8 + p.ps->sprop1.size() + p.ps->sprop2.size() : 0;
    head.reserve((moovLast ? static_cast<size_t>(kFtypSize) : static_cast<size_t>(p.headerSize)) + 8 +
                 inBand);
    Boxes o(head);
    writeFtyp(o);
    const int64_t ftypSize = static_cast<int64_t>(o.pos());
    std::vector<uint8_t> moov;
    moov.reserve(static_cast<size_t>(p.headerSize - ftypSize));
    Boxes m(moov);
    ChunkOffsetFields chunks;
    m.box("moov", [&] {
        writeMvhd(m, times, 2 + (p.audio.empty() ? 0 : 1) + (subtitles ? 1 : 0));
        writeVideoTrak(m, p, times, videoDurations, chunks.video);
        if (!p.audio.empty()) writeAudioTrak(m, p, times, forcedFps, chunks.audio);
        if (subtitles) writeSubtitleTrak(m, p, times, p.audio.empty() ? 2 : 3, videoDurations, chunks.text);
    });
    const int64_t headerSize = ftypSize + static_cast<int64_t>(moov.size());

    // mdat: the parameter sets, the pictures, the sound, then the texts, each
    // track's samples forming one chunk.
    const int64_t mdatOffset = moovLast ? ftypSize : headerSize;
    const int64_t videoChunk = mdatOffset + 8;
    const int64_t audioChunk = videoChunk + static_cast<int64_t>(inBand) + p.videoBytes;
    m.patch32(chunks.video, static_cast<uint32_t>(videoChunk));
    if (chunks.audio) m.patch32(chunks.audio, static_cast<uint32_t>(audioChunk));
    if (chunks.text) m.patch32(chunks.text, static_cast<uint32_t>(audioChunk + p.audioBytes));
    if (!moovLast) o.bytes(moov.data(), moov.size());

    const int64_t mdatSize = 8 + static_cast<int64_t>(inBand) + p.videoBytes + p.audioBytes + p.textBytes;
    o.u32(static_cast<uint32_t>(mdatSize));
    o.fourcc("mdat");
    if (p.h264) {
        o.u32(static_cast<uint32_t>(p.ps->sprop1.size()));
        o.bytes(p.ps->sprop1.data(), p.ps->sprop1.size());
        o.u32(static_cast<uint32_t>(p.ps->sprop2.size()));
        o.bytes(p.ps->sprop2.data(), p.ps->sprop2.size());
    }
    tail.reserve(static_cast<size_t>(p.textBytes) + (moovLast ? moov.size() : 0));
    Boxes texts(tail);
    for (const std::string* text : p.texts) {
        texts.u16(static_cast<uint32_t>(text->size()));
        texts.bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    }
    if (moovLast) texts.bytes(moov.data(), moov.size());
    const int64_t fileSize = static_cast<int64_t>(head.size() + tail.size()) + p.videoBytes + p.audioBytes;

    // getHeaderSize and getFileSize promise these sizes to callers that size
    // buffers and catalogue rows by them.
    if (headerSize != p.headerSize || fileSize != p.fileSize || mdatOffset + mdatSize > fileSize) {
        logError(__FILE__, __LINE__, "movie layout differs from its computed size",
                 static_cast<int>(headerSize));
        head.clear();
        tail.clear();
        return false;
    }
    return true;
}

}  // namespace

int32_t QtFileFormat::getHeaderSize(std::span<const AutoVideoSample> samples) const {
    std::vector<QtSampleInfo> infos;
    std::vector<const VideoSample*> kept;
    QtTrackFormat format;
    describe(samples, infos, kept, format);
    // Sizes only: the subtitle texts themselves are not needed here.
    const Totals t = makeTotals(infos, factsOf(format, subtitleWriter_ != nullptr), nullptr);
    const int64_t size = headerSizeOf(t.facts, t.at(infos.size()));
    if (size < 0 || size > INT32_MAX) return -1;
    return static_cast<int32_t>(size);
}

int64_t QtFileFormat::getFileSize(std::span<const AutoVideoSample> samples) const {
    std::vector<QtSampleInfo> infos;
    std::vector<const VideoSample*> kept;
    QtTrackFormat format;
    describe(samples, infos, kept, format);
    const Totals t = makeTotals(infos, factsOf(format, subtitleWriter_ != nullptr), subtitleWriter_);
    if (!parameterSetsWritable(t.facts)) return -1;
    const size_t count = limitedCount(t, infos.size());
    return fileSizeOf(t.facts, t.at(count));
}

int32_t QtFileFormat::layoutMovie(std::span<const AutoVideoSample> samples, MovieLayout& layout) {
    layout = MovieLayout();
    std::vector<QtSampleInfo> infos;
    std::vector<const VideoSample*> kept;
    QtTrackFormat format;
    describe(samples, infos, kept, format);
    const Totals t = makeTotals(infos, factsOf(format, subtitleWriter_ != nullptr), subtitleWriter_);
    const size_t count = limitedCount(t, infos.size());
    if (t.videoCount[count] == 0) return QtError::kNoVideo;
    if (!parameterSetsWritable(t.facts)) return QtError::kBadHeaderSize;
    const Plan p = makePlan(infos, format, t, count);
    if (p.headerSize <= 0 || p.headerSize > INT32_MAX) return QtError::kBadHeaderSize;
    const int32_t timescale = p.h264 ? kH264Timescale : timescale_;
    if (!writeHeadAndTail(p, timescale, forcedFps_, subtitleWriter_ != nullptr, layout.head, layout.tail)) {
        layout = MovieLayout();
        return QtError::kBadHeaderSize;
    }
    timescale_ = timescale;
    layout.samples.reserve(p.video.size() + p.audio.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < count; ++i) {
            if (infos[i].isAudio != (pass == 1)) continue;
            layout.samples.emplace_back(kept[i]->getData(), static_cast<size_t>(kept[i]->getSize()));
        }
    }
    headerSize_ = static_cast<int32_t>(p.headerSize);
    return 0;
}

QtMovieSizer::QtMovieSizer(const QtTrackFormat& format, bool subtitles) {
    const FormatFacts f = factsOf(format, subtitles);
    h264_ = f.h264;
    subtitles_ = subtitles;
    parameterSetBytes_ = parameterSetBytes(f);
    writable_ = parameterSetsWritable(f);
}

void QtMovieSizer::add(const QtSampleInfo& sample, size_t subtitleBytes) {
    const auto size = static_cast<int64_t>(std::min<uint64_t>(sample.size, INT64_MAX / 4));
    if (sample.isAudio) {
        ++audio_;
        audioBytes_ += size;
        return;
    }
    ++video_;
    videoBytes_ += size;
    if (h264_ && sample.isKeyFrame) ++keyFrames_;
    if (subtitles_)
        textBytes_ += static_cast<int64_t>(std::min(subtitleBytes, QtFileFormat::kMaxSubtitleBytes)) + 2;
}

int64_t QtMovieSizer::fileSize() const {
    if (!writable_) return -1;
    const FormatFacts f{h264_, nullptr, subtitles_, parameterSetBytes_};
    return fileSizeOf(f, {video_, audio_, keyFrames_, videoBytes_, audioBytes_, textBytes_});
}

int64_t QtMovieSizer::headerSize() const {
    const FormatFacts f{h264_, nullptr, subtitles_, parameterSetBytes_};
    return headerSizeOf(f, {video_, audio_, keyFrames_, videoBytes_, audioBytes_, textBytes_});
}

int32_t QtFileFormat::layoutIndex(std::span<const QtSampleInfo> samples, const QtTrackFormat& format,
                                  IndexedMovieLayout& layout, MoovPlacement placement) {
    layout = IndexedMovieLayout();
    const FormatFacts facts = factsOf(format, subtitleWriter_ != nullptr);
    if (!parameterSetsWritable(facts)) return QtError::kBadHeaderSize;
    Plan p;
    Counts c;
    // Neighbouring pictures share their text (a clock shows the same second
    // for many of them): each distinct run is kept once.
    std::vector<std::string> texts;
    std::vector<uint32_t> textOf;
    for (const QtSampleInfo& s : samples) {
        const auto size = static_cast<int64_t>(std::min<uint64_t>(s.size, INT64_MAX / 4));
        if (s.isAudio) {
            p.audio.push_back(&s);
            ++c.audio;
            c.audioBytes += size;
            continue;
        }
        p.video.push_back(&s);
        ++c.video;
        c.videoBytes += size;
        if (facts.h264 && s.isKeyFrame) ++c.keyFrames;
        if (subtitleWriter_) {
            std::string text = subtitleText(*subtitleWriter_, s.time);
            c.textBytes += static_cast<int64_t>(text.size()) + 2;
            if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
            textOf.push_back(static_cast<uint32_t>(texts.size() - 1));
        }
    }
    if (c.video == 0) return QtError::kNoVideo;
    p.texts.reserve(textOf.size());
    for (uint32_t index : textOf) p.texts.push_back(&texts[index]);
    textOf = {};
    finishPlan(p, format, facts, c);
    if (p.headerSize <= 0 || p.headerSize > INT32_MAX || p.fileSize > kMaxFileSize)
        return QtError::kBadHeaderSize;
    const int32_t timescale = p.h264 ? kH264Timescale : timescale_;
    if (!writeHeadAndTail(p, timescale, forcedFps_, subtitleWriter_ != nullptr, layout.head, layout.tail,
                          placement == MoovPlacement::kLast))
        return QtError::kBadHeaderSize;
    timescale_ = timescale;
    headerSize_ = static_cast<int32_t>(p.headerSize);
    layout.fileSize = p.fileSize;
    return 0;
}

int32_t QtFileFormat::writeMovie(std::span<const AutoVideoSample> samples, uint8_t* buffer,
                                 size_t bufferSize) {
    const int32_t timescale = timescale_;
    const int32_t headerSize = headerSize_;
    MovieLayout layout;
    if (const int32_t rc = layoutMovie(samples, layout); rc != 0) return rc;
    if (!buffer || bufferSize < static_cast<uint64_t>(layout.size())) {
        timescale_ = timescale;
        headerSize_ = headerSize;
        return QtError::kBufferTooSmall;
    }
    uint8_t* out = buffer;
    auto put = [&](const uint8_t* p, size_t n) {
        if (n) std::memcpy(out, p, n);
        out += n;
    };
    put(layout.head.data(), layout.head.size());
    for (const auto& s : layout.samples) put(s.data(), s.size());
    put(layout.tail.data(), layout.tail.size());
    return 0;
}

// ---------------------------------------------------------------- reader

int32_t QtFileFormat::readFile(const uint8_t* data, size_t length, std::vector<QtSampleEntry>& entries,
                               MediaTypePtr& mediaType) {
    if (!data) length = 0;
    // Every entry lies inside the bytes held before any of its bytes is read.
    const ByteReader inMemory = [data, length](uint64_t offset, uint8_t* out, size_t count) {
        if (offset > length || count > length - offset) return false;
        std::memcpy(out, data + offset, count);
        return true;
    };
    return readTables(data, length, length, inMemory, entries, mediaType);
}

int32_t QtFileFormat::readIndex(const uint8_t* moov, size_t moovLength, uint64_t fileLength,
                                const ByteReader& read, std::vector<QtSampleEntry>& entries,
                                MediaTypePtr& mediaType, LeadingSei leadingSei) {
    return readTables(moov, moov ? moovLength : 0, fileLength, read, entries, mediaType, leadingSei);
}

uint64_t QtFileFormat::leadingSeiBytes(const uint8_t* head, uint64_t size) {
    if (size < 8 || head == nullptr) return 0;
    if (head[4] != 0x06 || head[5] != 0x05 || head[6] != 0xFF || head[7] != 0xFF) return 0;
    return uint64_t{be32(head)} + 4;
}

AutoVideoSample QtFileFormat::createSample(const QtSampleEntry& entry, const MediaTypePtr& mediaType,
                                           const uint8_t* data, size_t length) {
    if (!data || entry.offset < 0 || entry.size < 0 || static_cast<uint64_t>(entry.offset) > length ||
        static_cast<uint64_t>(entry.size) > length - static_cast<uint64_t>(entry.offset)) {
        return {};
    }
    const uint8_t* bytes = data + entry.offset;
    const auto size = static_cast<uint64_t>(entry.size);
    if (entry.isAudio) return VideoSample::createAudioSample(bytes, size);
    if (mediaType && mediaType->getIsH264())
        return VideoSample::createH264Sample(bytes, size, mediaType.get());
    return VideoSample::createJpegFromBuffer(bytes, size);
}

AutoVideoSample QtFileFormat::adoptSample(const QtSampleEntry& entry, const MediaTypePtr& mediaType,
                                          std::unique_ptr<uint8_t[]> bytes) {
    if (entry.offset < 0 || entry.size < 0 || (!bytes && entry.size != 0)) return {};
    const auto size = static_cast<uint64_t>(entry.size);
    const bool h264 = !entry.isAudio && mediaType && mediaType->getIsH264();
    if (!entry.isAudio && !h264) {
        QtSampleEntry whole = entry;
        whole.offset = 0;
        return createSample(whole, mediaType, bytes.get(), size);
    }
    // Made empty, then given the bytes: what create() would copy.
    AutoVideoSample sample = h264 ? VideoSample::createH264Sample(nullptr, 0, mediaType.get())
                                  : VideoSample::create(nullptr, 0, VideoSample::kAudio, nullptr, 0, 0);
    if (sample) sample->adoptData(std::move(bytes), size);
    return sample;
}

}  // namespace QVLib::QuickTime
