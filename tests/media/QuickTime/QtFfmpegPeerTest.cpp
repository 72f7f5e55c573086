// ffprobe and ffmpeg (Debian's ffmpeg package) as real peers: every movie we
// write must be accepted and decode cleanly, and movies ffmpeg writes must be
// read correctly or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "media/QuickTime/AtomTree.h"
#include "media/QuickTime/HostileIndex.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "support/Peers.h"

using QVLib::AutoVideoSample;
using QVLib::MediaTypePtr;
using QVLib::QuickTime::QtFileFormat;
using QVLib::QuickTime::QtSampleEntry;
namespace QtError = QVLib::QuickTime::QtError;
using namespace QVTest;

namespace {

constexpr double kT0 = 700000000.0;

class ClockText : public QVLib::ISubtitleWriter {
  public:
    std::string getText(double t) override { return "frame at " + std::to_string(t - kT0); }
};

class PeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(
            std::filesystem::exists("/usr/bin/ffprobe") && std::filesystem::exists("/usr/bin/ffmpeg"),
            "ffmpeg package not installed");
        dir_ = makeTempDir("qtpeer");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

std::vector<uint8_t> writeMovie(QtFileFormat& format, const std::vector<AutoVideoSample>& samples) {
    std::vector<uint8_t> buffer(static_cast<size_t>(format.getFileSize(samples)));
    EXPECT_EQ(format.writeMovie(samples, buffer.data(), buffer.size()), 0);
    return buffer;
}

std::vector<AutoVideoSample> audioEvery(double step, size_t bytes, size_t count) {
    std::vector<AutoVideoSample> out;
    for (size_t k = 0; k < count; ++k)
        out.push_back(audioSample(bytes, kT0 + step * static_cast<double>(k), static_cast<uint8_t>(k)));
    return out;
}

const std::map<std::string, std::string>* streamOf(
    const std::vector<std::map<std::string, std::string>>& streams, const std::string& type) {
    for (const auto& s : streams)
        if (s.count("codec_type") && s.at("codec_type") == type) return &s;
    return nullptr;
}

}  // namespace

// Each movie the system writes: ffprobe sees the codecs, sizes, frame counts
// and duration we wrote, and ffmpeg decodes every frame without an error.
TEST_F(PeerTest, WrittenMoviesAreAcceptedAndDecode) {
    struct Case {
        const char* name;
        std::vector<AutoVideoSample> video;
        std::vector<AutoVideoSample> audio;
        int forcedFps;
        bool subtitles;
        const char* codec;
        int width, height;
    };
    const std::vector<std::string> jpegs = {"jpeg/testsrc_320x240_420.jpg", "jpeg/testsrc_320x240_422.jpg"};
    std::vector<Case> cases = {
        {"h264 baseline with audio", h264Samples("h264/baseline_640x480.h264", 20, kT0, 0.0625, nullptr),
         audioEvery(0.0625, 500, 20), 0, false, "h264", 640, 480},
        {"h264 high 1080p",
         h264Samples("h264/high_1920x1080.h264", 9, kT0, 0.125, nullptr),
         {},
         0,
         false,
         "h264",
         1920,
         1080},
        {"h264 sliced pictures", h264Samples("h264/main_640x480_slices.h264", 6, kT0, 0.25, nullptr),
         audioEvery(0.125, 1000, 12), 0, false, "h264", 640, 480},
        {"jpeg with audio", jpegSamples(jpegs, 10, kT0, 0.125), audioEvery(0.0625, 500, 20), 0, false,
         "mjpeg", 320, 240},
        {"jpeg export with subtitles", jpegSamples(jpegs, 25, kT0, 0.5), {}, 10, true, "mjpeg", 320, 240},
    };
    ClockText clock;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtFileFormat format;
        format.setForcedFps(c.forcedFps);
        if (c.subtitles) format.setSubtitleWriter(&clock);
        const auto bytes = writeMovie(format, interleave(c.video, c.audio));
        const auto path = dir_ / "out.mov";
        writeBytes(path, bytes);

        const ProbeResult probed = probe(path);
        const auto& streams = probed.streams;
        const auto* v = streamOf(streams, "video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->at("codec_name"), c.codec);
        EXPECT_EQ(v->at("width"), std::to_string(c.width));
        EXPECT_EQ(v->at("height"), std::to_string(c.height));
        EXPECT_EQ(v->at("nb_read_frames"), std::to_string(c.video.size()));
        const auto* a = streamOf(streams, "audio");
        if (c.audio.empty()) {
            EXPECT_EQ(a, nullptr);
        } else {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->at("codec_name"), "pcm_mulaw");
            EXPECT_EQ(a->at("sample_rate"), "8000");
            EXPECT_EQ(a->at("channels"), "1");
            EXPECT_EQ(a->at("nb_read_frames"), std::to_string(c.audio.size()));
        }
        EXPECT_EQ(streamOf(streams, "subtitle") != nullptr, c.subtitles);

        // Duration: D / timescale, D = trunc(timescale x seconds) + timescale / 30.
        const int ts = format.getTimescale();
        const double seconds = c.forcedFps ? static_cast<double>(c.video.size()) / c.forcedFps
                                           : c.video.back()->getTime() - c.video.front()->getTime();
        const double expected = (std::trunc(ts * seconds) + ts / 30) / ts;
        ASSERT_TRUE(probed.format.count("duration"));
        EXPECT_NEAR(std::stod(probed.format.at("duration")), expected, 1e-3);
        // The video stream lasts the sum of its sample durations.
        const double videoSeconds = c.forcedFps ? seconds : seconds + 1.0 / 30;
        EXPECT_NEAR(std::stod(v->at("duration")), videoSeconds, 1e-3);

        const ProgramResult decoded = decodeAll(path);
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.err, "");
    }
}

namespace {

// The video entries of our reader against ffprobe's packets of the same file:
// same count, and the same bytes except what the reader strips in front of
// the first picture (parameter sets, user-data SEI).
void expectVideoMatchesPackets(const std::filesystem::path& path, const std::vector<QtSampleEntry>& entries) {
    const auto packets = probePackets(path);
    std::vector<std::pair<int64_t, int64_t>> video;
    for (const auto& p : packets)
        if (p.at("codec_type") == "video")
            video.emplace_back(std::stoll(p.at("pos")), std::stoll(p.at("size")));
    std::vector<QtSampleEntry> ours;
    for (const auto& e : entries)
        if (!e.isAudio) ours.push_back(e);
    ASSERT_EQ(ours.size(), video.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i].offset + ours[i].size, video[i].first + video[i].second);
        if (i > 0) {
            EXPECT_EQ(ours[i].offset, video[i].first);
        } else {
            EXPECT_GE(ours[i].offset, video[i].first);
        }
    }
}

int64_t audioPacketBytes(const std::filesystem::path& path) {
    int64_t total = 0;
    for (const auto& p : probePackets(path))
        if (p.at("codec_type") == "audio") total += std::stoll(p.at("size"));
    return total;
}

}  // namespace

// ffmpeg's own layout: media data before the index, several chunks per track
// described by stsc runs, constant-size uncompressed audio.
TEST_F(PeerTest, MoviesRemuxedByFfmpegAreReadCorrectly) {
    MediaTypePtr mt;
    const auto video = h264Samples("h264/baseline_640x480.h264", 12, kT0, 0.125, &mt);
    const auto audio = audioEvery(0.0625, 500, 24);
    QtFileFormat writer;
    writeBytes(dir_ / "ours.mov", writeMovie(writer, interleave(video, audio)));

    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool hasAudio;
    };
    const std::vector<Case> cases = {
        {"interleaved chunks", {}, true},
        {"one chunk per picture", {"-chunk_size", "1"}, true},
        {"video only, one chunk", {"-an"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir_ / "remux.mov";
        std::vector<std::string> args = {"/usr/bin/ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-i",
                                         (dir_ / "ours.mov").string(),
                                         "-c",
                                         "copy"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(out.string());
        ASSERT_EQ(runProgram(args).exitCode, 0);

        const auto bytes = readBytes(out);
        std::vector<QtSampleEntry> entries;
        MediaTypePtr readType;
        ASSERT_EQ(QtFileFormat().readFile(bytes.data(), bytes.size(), entries, readType), 0);
        ASSERT_TRUE(readType);
        EXPECT_TRUE(QVLib::MediaType::isEqual(readType.get(), mt.get()));
        expectVideoMatchesPackets(out, entries);

        // The pictures come back byte for byte, the first one as a key frame.
        size_t vi = 0;
        int64_t audioBytes = 0;
        for (const auto& e : entries) {
            if (e.isAudio) {
                audioBytes += e.size;
                continue;
            }
            AutoVideoSample s = QtFileFormat::createSample(e, readType, bytes.data(), bytes.size());
            ASSERT_TRUE(s);
            ASSERT_EQ(s->getSize(), video[vi]->getSize());
            EXPECT_EQ(0, std::memcmp(s->getData(), video[vi]->getData(), s->getSize()));
            EXPECT_NEAR(e.time, 0.125 * static_cast<double>(vi), 1e-6);
            if (vi == 0) {
                EXPECT_TRUE(s.getIsKeyFrame());
            }
            ++vi;
        }
        EXPECT_EQ(vi, video.size());
        EXPECT_EQ(audioBytes, c.hasAudio ? 24 * 500 : 0);
        EXPECT_EQ(audioBytes, audioPacketBytes(out));
        // Audio entries are in time order among the pictures.
        for (size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].time, entries[i].time);
    }
}

// Movies ffmpeg makes from a raw H.264 stream and a tone: read when the audio
// is G.711 mu-law, refused with a track error for any other audio codec.
TEST_F(PeerTest, MoviesMadeByFfmpegAreReadOrRefused) {
    const std::string h264 = dataPath("h264/main_640x480.h264").string();
    struct Case {
        const char* name;
        std::vector<std::string> audioCodec;
        bool audioFirst;
        int32_t rc;
    };
    const std::vector<Case> cases = {
        {"h264 and mu-law", {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"}, false, 0},
        {"mu-law track first", {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"}, true, 0},
        {"h264 and aac", {"-c:a", "aac", "-ar", "8000", "-ac", "1"}, false, QtError::kSecondTrack},
        {"aac track first", {"-c:a", "aac", "-ar", "8000", "-ac", "1"}, true, QtError::kFirstTrack},
        {"16-bit pcm", {"-c:a", "pcm_s16be", "-ar", "8000", "-ac", "1"}, false, QtError::kSecondTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir_ / "made.mov";
        std::vector<std::string> args = {"/usr/bin/ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "h264",
                                         "-i",
                                         h264,
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=f=1000:r=8000:d=0.6"};
        if (c.audioFirst) {
            args.insert(args.end(), {"-map", "1:a", "-map", "0:v"});
        }
        args.insert(args.end(), {"-c:v", "copy"});
        args.insert(args.end(), c.audioCodec.begin(), c.audioCodec.end());
        args.push_back(out.string());
        ASSERT_EQ(runProgram(args).exitCode, 0);

        const auto bytes = readBytes(out);
        std::vector<QtSampleEntry> entries;
        MediaTypePtr mt;
        ASSERT_EQ(QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt), c.rc);
        if (c.rc != 0) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_TRUE(mt);
        EXPECT_TRUE(mt->getIsH264());
        EXPECT_EQ(mt->getWidth(), 640);
        expectVideoMatchesPackets(out, entries);
        int64_t audioBytes = 0;
        for (const auto& e : entries) {
            if (e.isAudio)
                audioBytes += e.size;
            else
                EXPECT_TRUE(QtFileFormat::createSample(e, mt, bytes.data(), bytes.size()));
        }
        EXPECT_EQ(audioBytes, audioPacketBytes(out));
        EXPECT_EQ(audioBytes, 4800);
        // The first picture starts with its IDR slice once the parameter sets
        // and SEI in front of it are skipped.
        for (const auto& e : entries) {
            if (e.isAudio) continue;
            EXPECT_TRUE(QtFileFormat::createSample(e, mt, bytes.data(), bytes.size()).getIsKeyFrame());
            break;
        }
    }
}

// A JPEG movie remuxed by ffmpeg gives back the same pictures.
TEST_F(PeerTest, JpegMovieRemuxedByFfmpeg) {
    const auto pictures =
        jpegSamples({"jpeg/testsrc_320x240_420.jpg", "quicktime/tiny_32x24_1.jpg"}, 6, kT0, 0.5);
    QtFileFormat writer;
    writeBytes(dir_ / "ours.mov", writeMovie(writer, pictures));
    const auto out = dir_ / "remux.mov";
    ASSERT_EQ(runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                          (dir_ / "ours.mov").string(), "-c", "copy", out.string()})
                  .exitCode,
              0);
    const auto bytes = readBytes(out);
    std::vector<QtSampleEntry> entries;
    MediaTypePtr mt;
    ASSERT_EQ(QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt), 0);
    ASSERT_TRUE(mt);
    EXPECT_TRUE(mt->getIsJpeg());
    ASSERT_EQ(entries.size(), pictures.size());
    expectVideoMatchesPackets(out, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        AutoVideoSample s = QtFileFormat::createSample(entries[i], mt, bytes.data(), bytes.size());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getSize(), pictures[i]->getSize());
        EXPECT_EQ(0, std::memcmp(s->getData(), pictures[i]->getData(), s->getSize()));
    }
}

// A 16 MB movie ffmpeg makes with nothing but constant-size tables: one JPEG
// picture repeated (every picture the same size) and mu-law sound (one byte
// a sample). Its entries are one per picture and one per sound chunk, and
// reading it takes memory of the order of the file, not 64 bytes per byte.
TEST_F(PeerTest, ConstantSizeTablesReadWithinTheFilesMemory) {
    const auto out = dir_ / "still.mov";
    ASSERT_EQ(runProgram({"/usr/bin/ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-loop",
                          "1",
                          "-framerate",
                          "25",
                          "-i",
                          dataPath("jpeg/mandelbrot_640x480_420.jpg").string(),
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=f=1000:r=8000:d=20",
                          "-t",
                          "20",
                          "-c:v",
                          "copy",
                          "-c:a",
                          "pcm_mulaw",
                          out.string()})
                  .exitCode,
              0);
    const auto bytes = readBytes(out);
    ASSERT_GT(bytes.size(), 16u << 20);
    const auto tree = atomTree(bytes);
    for (const char* track : {"moov/trak1/mdia/minf/stbl/stsz", "moov/trak2/mdia/minf/stbl/stsz"}) {
        const AtomNode* stsz = findAtom(tree, track);
        ASSERT_NE(stsz, nullptr) << track;
        EXPECT_NE(be32(&bytes[stsz->offset + 12]), 0u) << track << ": not a constant size";
    }

    const int videoEntries = runInMemoryBudget(64ull << 20, [&] {
        std::vector<QtSampleEntry> entries;
        MediaTypePtr mt;
        const int32_t rc = QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt);
        if (rc != 0) return rc;
        return static_cast<int>(
            std::count_if(entries.begin(), entries.end(), [](const QtSampleEntry& e) { return !e.isAudio; }));
    });
    EXPECT_EQ(videoEntries, 20 * 25);

    std::vector<QtSampleEntry> entries;
    MediaTypePtr mt;
    ASSERT_EQ(QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt), 0);
    ASSERT_TRUE(mt);
    EXPECT_TRUE(mt->getIsJpeg());
    expectVideoMatchesPackets(out, entries);
    int64_t audioBytes = 0;
    size_t audioEntries = 0;
    for (const auto& e : entries) {
        if (!e.isAudio) continue;
        audioBytes += e.size;
        ++audioEntries;
    }
    EXPECT_EQ(audioBytes, 20 * 8000);
    EXPECT_LT(audioEntries, 1000u);
}
