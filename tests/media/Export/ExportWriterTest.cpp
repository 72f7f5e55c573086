#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "support/Peers.h"

using QVLib::AutoVideoSample;
using QVLib::QVQTFileInfo;
using QVLib::QVQTFileWriter;
using QVLib::VideoSample;
using QVLib::QuickTime::QtFileFormat;
using QVLib::QuickTime::QtSampleEntry;
using namespace QVTest;

namespace {

constexpr double kT0 = 700000000.0;
const std::vector<std::string> kJpegs = {"jpeg/testsrc_320x240_420.jpg", "jpeg/testsrc_320x240_422.jpg"};

class ExportDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("export");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The files the folder holds, by name.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
        return out;
    }
    std::filesystem::path dir_;
};

std::vector<QtSampleEntry> readBack(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    std::vector<QtSampleEntry> entries;
    QVLib::MediaTypePtr type;
    QtFileFormat format;
    EXPECT_EQ(format.readFile(bytes.data(), bytes.size(), entries, type), 0);
    return entries;
}

TEST(ExportWriter, RefusesTheSampleThatWouldPassTheLimit) {
    QVQTFileWriter writer;
    EXPECT_EQ(writer.limitInBytes(), 2'000'000'000);
    const auto jpegs = jpegSamples({kJpegs[0]}, 6, kT0, 1.0);
    const int64_t size = static_cast<int64_t>(jpegs[0]->getSize());

    struct Case {
        const char* name;
        int64_t limit;
        size_t accepted;
    };
    const Case cases[] = {
        {"limit between samples", 2 * size + size / 2, 2},
        {"limit exactly at a sample's end", 3 * size, 3},
        {"limit below the first sample", size - 1, 0},
        {"no limit", 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVQTFileWriter w;
        w.setLimitInBytes(c.limit);
        size_t accepted = 0;
        for (const auto& s : jpegs) {
            const int32_t rc = w.addSample(s);
            EXPECT_EQ(rc, accepted < c.accepted ? 0 : -1);
            if (rc == 0) ++accepted;
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(w.isFull(), c.accepted < jpegs.size());
        EXPECT_EQ(w.numSamples(), static_cast<int32_t>(c.accepted));
        EXPECT_EQ(w.totalLen(), static_cast<int64_t>(c.accepted) * size);
    }
    EXPECT_EQ(writer.addSample(AutoVideoSample()), -1);
    EXPECT_EQ(writer.numSamples(), 0);
}

TEST_F(ExportDir, MovieOfALimitedWriterIsComplete) {
    QVQTFileWriter writer;
    const auto jpegs = jpegSamples({kJpegs[0]}, 10, kT0, 0.5);
    writer.setLimitInBytes(static_cast<int64_t>(jpegs[0]->getSize()) * 4);
    for (const auto& s : jpegs) writer.addSample(s);
    ASSERT_EQ(writer.numSamples(), 4);
    const auto path = dir_ / "limited.mov";
    ASSERT_EQ(writer.writeToFile(path), 0);
    const auto entries = readBack(path);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(files(), std::vector<std::string>{"limited.mov"});
}

TEST_F(ExportDir, NothingToWriteMakesNoFile) {
    QVQTFileWriter empty;
    EXPECT_EQ(empty.duration(), 0.0);
    EXPECT_EQ(empty.writeToFile(dir_ / "empty.mov"), QVQTFileWriter::kNoSamples);

    QVQTFileWriter soundOnly;
    soundOnly.addSample(audioSample(240, kT0));
    soundOnly.addSample(audioSample(240, kT0 + 0.03));
    QVQTFileInfo info;
    EXPECT_EQ(soundOnly.getFileInfo(&info), -1);
    EXPECT_EQ(soundOnly.writeToFile(dir_ / "sound.mov"), QVQTFileWriter::kNoMovie);
    EXPECT_TRUE(files().empty());
}

TEST_F(ExportDir, FailedWriteLeavesNoFile) {
    QVQTFileWriter writer;
    for (const auto& s : jpegSamples(kJpegs, 3, kT0, 1.0)) writer.addSample(s);
    EXPECT_EQ(writer.writeToFile(dir_ / "missing" / "out.mov"), QVQTFileWriter::kWriteFailed);
    // A folder in the movie's place cannot be replaced: the bytes written
    // beside it are removed again.
    std::filesystem::create_directory(dir_ / "taken.mov");
    EXPECT_EQ(writer.writeToFile(dir_ / "taken.mov"), QVQTFileWriter::kWriteFailed);
    EXPECT_EQ(files(), std::vector<std::string>{"taken.mov"});
    EXPECT_EQ(writer.numSamples(), 3);
}

TEST_F(ExportDir, FilesBesideTheMovieAreNeverTouched) {
    // A file and a link under the name a fixed temporary name would take:
    // neither a written nor a failed movie truncates, removes or renames them.
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    writeBytes(dir_ / "out.mov.partial", kept);
    writeBytes(dir_ / "victim", kept);
    std::filesystem::create_symlink(dir_ / "victim", dir_ / "taken.mov.partial");
    std::filesystem::create_directory(dir_ / "taken.mov");
    const std::vector<std::string> before = {"out.mov.partial", "taken.mov", "taken.mov.partial", "victim"};

    for (const bool spooled : {false, true}) {
        SCOPED_TRACE(spooled ? "spooled" : "held");
        QVQTFileWriter writer;
        if (spooled) {
            ASSERT_EQ(writer.spoolTo(dir_), 0);
        }
        for (const auto& s : jpegSamples(kJpegs, 3, kT0, 1.0)) ASSERT_EQ(writer.addSample(s), 0);
        EXPECT_EQ(writer.writeToFile(dir_ / "taken.mov"), QVQTFileWriter::kWriteFailed);
        auto names = files();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, before);
        ASSERT_EQ(writer.writeToFile(dir_ / "out.mov"), 0);
        EXPECT_EQ(readBack(dir_ / "out.mov").size(), 3u);
        names = files();
        std::sort(names.begin(), names.end());
        auto expected = before;
        expected.insert(expected.begin(), "out.mov");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(readBytes(dir_ / "out.mov.partial"), kept);
        EXPECT_EQ(readBytes(dir_ / "victim"), kept);
        EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "taken.mov.partial"));
        std::filesystem::remove(dir_ / "out.mov");
    }
}

TEST_F(ExportDir, FileInfoDescribesTheWrittenFile) {
    QVQTFileWriter writer;
    EXPECT_EQ(writer.getFileInfo(nullptr), -1);
    const auto video = h264Samples("h264/baseline_640x480.h264", 12, kT0, 0.25);
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 12; ++k) audio.push_back(audioSample(500, kT0 + 0.25 * k + 0.1));
    for (const auto& s : interleave(video, audio)) ASSERT_EQ(writer.addSample(s), 0);
    writer.setForcedFps(10);

    QVQTFileInfo info;
    ASSERT_EQ(writer.getFileInfo(&info), 0);
    EXPECT_DOUBLE_EQ(writer.startTimeSinceReferenceTime(), kT0);
    EXPECT_NEAR(writer.duration(), 0.25 * 11 + 0.1, 1e-6);
    EXPECT_DOUBLE_EQ(info.firstSampleTime, kT0);
    EXPECT_NEAR(info.lastSampleTime, kT0 + 0.25 * 11 + 0.1, 1e-6);
    EXPECT_EQ(info.firstSampleSize, static_cast<int32_t>(video[0]->getSize()));

    const auto path = dir_ / "info.mov";
    ASSERT_EQ(writer.writeToFile(path, QVQTFileWriter::AfterWrite::kFreeSampleData), 0);
    const auto bytes = readBytes(path);
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(bytes.size()));
    // The first picture's bytes start where the info says (after the mdat
    // header and the parameter sets that lead the first picture).
    // (Our reader reads the picture and text tracks of an export; ffprobe
    // checks the sound track below.)
    const auto entries = readBack(path);
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_FALSE(entries[0].isAudio);
    EXPECT_GE(entries[0].offset, info.dataOffset);
    // The samples' bytes are released once written; the samples stay.
    EXPECT_EQ(writer.numSamples(), 24);
    for (const auto& s : writer.samples()) EXPECT_EQ(s->getSize(), 0u);
}

// A spooling writer keeps only the samples' descriptions and lays out the
// same movie as one holding the samples, byte for byte.
TEST_F(ExportDir, SpooledMovieIsTheHeldMovieByteForByte) {
    const auto video = h264Samples("h264/main_640x480.h264", 40, kT0, 0.1);
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 40; ++k) audio.push_back(audioSample(800, kT0 + 0.1 * k + 0.05));
    auto soundFirst = interleave(video, audio);
    soundFirst.insert(soundFirst.begin(), audioSample(320, kT0 - 0.5));
    int64_t fifty = 0;
    for (size_t i = 0; i < 50; ++i) fifty += static_cast<int64_t>(soundFirst[i]->getSize());

    struct Case {
        const char* name;
        std::vector<AutoVideoSample> samples;
        int32_t forcedFps;
        int64_t limit;
    };
    const Case cases[] = {
        {"JPEG time-lapse", jpegSamples(kJpegs, 30, kT0, 1.0), 25, QVQTFileWriter::kDefaultLimitInBytes},
        {"H.264 with sound before the first picture, cut by the limit", soundFirst, 0, fifty},
        {"H.264 with sound, no limit", interleave(video, audio), 10, 0},
        // Megabytes of pictures: the spool is written and read back in
        // several large pieces.
        {"JPEG over several spool buffers", jpegSamples(kJpegs, 500, kT0, 0.04), 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVQTFileWriter held;
        QVQTFileWriter spooled;
        ASSERT_EQ(spooled.spoolTo(dir_), 0);
        EXPECT_TRUE(spooled.isSpooling());
        for (QVQTFileWriter* w : {&held, &spooled}) {
            w->setForcedFps(c.forcedFps);
            w->setLimitInBytes(c.limit);
        }
        for (const auto& s : c.samples) ASSERT_EQ(spooled.addSample(s), held.addSample(s));
        EXPECT_EQ(spooled.numSamples(), held.numSamples());
        EXPECT_EQ(spooled.totalLen(), held.totalLen());
        EXPECT_TRUE(spooled.samples().empty());
        EXPECT_DOUBLE_EQ(spooled.startTimeSinceReferenceTime(), held.startTimeSinceReferenceTime());
        EXPECT_DOUBLE_EQ(spooled.duration(), held.duration());
        QVQTFileInfo a, b;
        ASSERT_EQ(held.getFileInfo(&a), 0);
        ASSERT_EQ(spooled.getFileInfo(&b), 0);
        EXPECT_EQ(b.dataOffset, a.dataOffset);
        EXPECT_EQ(b.firstSampleSize, a.firstSampleSize);
        EXPECT_EQ(b.fileSize, a.fileSize);
        EXPECT_DOUBLE_EQ(b.lastSampleTime, a.lastSampleTime);

        const auto heldPath = dir_ / ("held" + std::to_string(n) + ".mov");
        const auto spooledPath = dir_ / ("spooled" + std::to_string(n) + ".mov");
        ++n;
        ASSERT_EQ(held.writeToFile(heldPath), 0);
        ASSERT_EQ(spooled.writeToFile(spooledPath), 0);
        const auto bytes = readBytes(spooledPath);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), b.fileSize);
        EXPECT_TRUE(bytes == readBytes(heldPath));
    }
    // The spool has no name in the folder: only the movies are there.
    EXPECT_EQ(files().size(), 2u * n);
}

TEST_F(ExportDir, SpoolingWriterLeavesNothingBehindAndCanWriteAgain) {
    QVQTFileWriter writer;
    EXPECT_EQ(writer.spoolTo(dir_ / "missing"), -1);
    EXPECT_FALSE(writer.isSpooling());
    const auto jpegs = jpegSamples(kJpegs, 3, kT0, 1.0);
    ASSERT_EQ(writer.addSample(jpegs[0]), 0);
    EXPECT_EQ(writer.spoolTo(dir_), -1);

    QVQTFileWriter empty;
    ASSERT_EQ(empty.spoolTo(dir_), 0);
    EXPECT_EQ(empty.spoolTo(dir_), -1);
    EXPECT_EQ(empty.duration(), 0.0);
    EXPECT_EQ(empty.writeToFile(dir_ / "empty.mov"), QVQTFileWriter::kNoSamples);
    QVQTFileWriter soundOnly;
    ASSERT_EQ(soundOnly.spoolTo(dir_), 0);
    soundOnly.addSample(audioSample(240, kT0));
    QVQTFileInfo info;
    EXPECT_EQ(soundOnly.getFileInfo(&info), -1);
    EXPECT_EQ(soundOnly.writeToFile(dir_ / "sound.mov"), QVQTFileWriter::kNoMovie);
    EXPECT_TRUE(files().empty());

    QVQTFileWriter spooled;
    ASSERT_EQ(spooled.spoolTo(dir_), 0);
    for (const auto& s : jpegs) ASSERT_EQ(spooled.addSample(s), 0);
    EXPECT_EQ(spooled.writeToFile(dir_ / "missing" / "out.mov"), QVQTFileWriter::kWriteFailed);
    std::filesystem::create_directory(dir_ / "taken.mov");
    EXPECT_EQ(spooled.writeToFile(dir_ / "taken.mov"), QVQTFileWriter::kWriteFailed);
    EXPECT_EQ(files(), std::vector<std::string>{"taken.mov"});
    // The spool outlives a failed write, and samples added after a write
    // join the next one.
    ASSERT_EQ(spooled.writeToFile(dir_ / "first.mov"), 0);
    EXPECT_EQ(readBack(dir_ / "first.mov").size(), 3u);
    for (const auto& s : jpegSamples(kJpegs, 2, kT0 + 3, 1.0)) ASSERT_EQ(spooled.addSample(s), 0);
    ASSERT_EQ(spooled.writeToFile(dir_ / "second.mov"), 0);
    EXPECT_EQ(readBack(dir_ / "second.mov").size(), 5u);
}

// The file size limit stands in for a full disk: writes past it fail.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        set(bytes);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    void set(rlim_t bytes) {
        rlimit limit = saved_;
        limit.rlim_cur = std::min(bytes, saved_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

  private:
    rlimit saved_{};
    void (*handler_)(int) = nullptr;
};

TEST_F(ExportDir, SpoolingWriterThatCannotWriteLeavesNoMovie) {
    const auto jpegs = jpegSamples(kJpegs, 500, kT0, 0.04);
    int64_t total = 0;
    for (const auto& s : jpegs) total += static_cast<int64_t>(s->getSize());
    {
        // The spool itself cannot take the samples: they are refused from
        // the failed write on, and no movie is made of what was taken.
        FileSizeLimit limit(1 << 20);
        QVQTFileWriter writer;
        ASSERT_EQ(writer.spoolTo(dir_), 0);
        size_t refused = 0;
        for (const auto& s : jpegs) refused += writer.addSample(s) != 0;
        EXPECT_GT(refused, 0u);
        // A failed write, not a full movie.
        EXPECT_FALSE(writer.isFull());
        EXPECT_EQ(writer.writeToFile(dir_ / "out.mov"), QVQTFileWriter::kWriteFailed);
        EXPECT_TRUE(files().empty());
    }
    {
        // The spool takes them, the movie (header and texts besides) does
        // not fit: nothing is left, and the spool serves a second try.
        FileSizeLimit limit(static_cast<rlim_t>((total + 4095) / 4096 * 4096 + 4096));
        QVQTFileWriter writer;
        ASSERT_EQ(writer.spoolTo(dir_), 0);
        for (const auto& s : jpegs) ASSERT_EQ(writer.addSample(s), 0);
        EXPECT_EQ(writer.writeToFile(dir_ / "out.mov"), QVQTFileWriter::kWriteFailed);
        EXPECT_TRUE(files().empty());
        limit.set(RLIM_INFINITY);
        ASSERT_EQ(writer.writeToFile(dir_ / "out.mov"), 0);
        EXPECT_EQ(readBack(dir_ / "out.mov").size(), jpegs.size());
    }
}

class ExportPeerTest : public ExportDir {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(
            std::filesystem::exists("/usr/bin/ffprobe") && std::filesystem::exists("/usr/bin/ffmpeg"),
            "ffmpeg package not installed");
        ExportDir::SetUp();
    }
};

const std::map<std::string, std::string>* streamOf(const ProbeResult& probed, const std::string& type) {
    for (const auto& s : probed.streams)
        if (s.at("codec_type") == type) return &s;
    return nullptr;
}

// The subtitle track's texts in order, as ffmpeg reads them.
std::vector<std::string> subtitleTexts(const std::filesystem::path& path) {
    const ProgramResult r = runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path.string(),
                                        "-map", "0:s:0", "-f", "srt", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // srt: number, timing line, text, blank line.
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    int row = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            row = 0;
            continue;
        }
        // ffmpeg wraps each text in the track's font: keep the text alone.
        if (++row == 3) out.push_back(std::regex_replace(line, std::regex("<[^>]*>"), ""));
    }
    return out;
}

TEST_F(ExportPeerTest, ForcedRateMovieCarriesEachFramesOwnTime) {
    // A time-lapse: one picture a second played at 25 frames a second.
    constexpr size_t kFrames = 30;
    QVQTFileWriter writer;
    writer.setForcedFps(25);
    const auto jpegs = jpegSamples(kJpegs, kFrames, kT0, 1.0);
    for (const auto& s : jpegs) ASSERT_EQ(writer.addSample(s), 0);
    const auto path = dir_ / "timelapse.mov";
    ASSERT_EQ(writer.writeToFile(path), 0);

    const ProbeResult probed = probe(path);
    const auto* v = streamOf(probed, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("nb_read_frames"), std::to_string(kFrames));
    EXPECT_NEAR(std::stod(v->at("duration")), kFrames / 25.0, 1e-3);
    ASSERT_NE(streamOf(probed, "subtitle"), nullptr);

    const auto texts = subtitleTexts(path);
    ASSERT_EQ(texts.size(), kFrames);
    for (size_t k = 0; k < kFrames; ++k)
        EXPECT_EQ(texts[k], QVLib::Time(jpegs[k]->getTime()).toLocalString()) << k;
    // Under TZ=UTC, in the C locale, the first picture's time
    // (2023-03-08 20:26:40) reads as:
    EXPECT_EQ(texts[0], "03/08/23 08:26:40 PM UTC");
    EXPECT_EQ(decodeAll(path).err, "");
}

TEST_F(ExportPeerTest, H264ExportWithSoundAndALimitIsReadable) {
    const auto video = h264Samples("h264/main_640x480.h264", 40, kT0, 0.1);
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 40; ++k) audio.push_back(audioSample(800, kT0 + 0.1 * k + 0.05));
    const auto all = interleave(video, audio);
    int64_t total = 0;
    for (size_t i = 0; i < 50; ++i) total += static_cast<int64_t>(all[i]->getSize());

    QVQTFileWriter writer;
    writer.setLimitInBytes(total);
    size_t refused = 0;
    for (const auto& s : all) refused += writer.addSample(s) != 0;
    ASSERT_EQ(writer.numSamples(), 50);
    EXPECT_EQ(refused, all.size() - 50);
    const auto path = dir_ / "export.mov";
    ASSERT_EQ(writer.writeToFile(path), 0);

    size_t pictures = 0;
    for (const auto& s : writer.samples()) pictures += !s.getIsAudio();
    const ProbeResult probed = probe(path);
    const auto* v = streamOf(probed, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("codec_name"), "h264");
    EXPECT_EQ(v->at("nb_read_frames"), std::to_string(pictures));
    const auto* a = streamOf(probed, "audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->at("nb_read_frames"), std::to_string(50 - pictures));
    const auto texts = subtitleTexts(path);
    ASSERT_EQ(texts.size(), pictures);
    EXPECT_EQ(texts.back(), QVLib::Time(video[pictures - 1]->getTime()).toLocalString());
    EXPECT_EQ(decodeAll(path).err, "");
}

// A spooling writer ends its movie at the largest size: the sample that
// would pass it is refused as a full movie, not as a failed write, and the
// samples taken make a complete movie of at most that size, which ffprobe
// reads whole. The size is lowered here; at the format's own 2^31 - 1
// bytes, which its 32-bit offsets address, the rule is the same.
TEST_F(ExportPeerTest, SpoolingWriterEndsItsMovieAtTheLargestSize) {
    QVQTFileWriter defaults;
    EXPECT_EQ(defaults.maxFileSize(), QtFileFormat::kMaxFileSize);
    defaults.setMaxFileSize(INT64_MAX);
    EXPECT_EQ(defaults.maxFileSize(), QtFileFormat::kMaxFileSize);

    const auto video = h264Samples("h264/main_640x480.h264", 40, kT0, 0.1);
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 40; ++k) audio.push_back(audioSample(800, kT0 + 0.1 * k + 0.05));
    const auto all = interleave(video, audio);
    int64_t total = 0;
    for (const auto& s : all) total += static_cast<int64_t>(s->getSize());
    const int64_t largest = total / 2;

    QVQTFileWriter writer;
    writer.setLimitInBytes(0);
    writer.setMaxFileSize(largest);
    ASSERT_EQ(writer.spoolTo(dir_), 0);
    size_t taken = 0;
    while (taken < all.size() && writer.addSample(all[taken]) == 0) ++taken;
    ASSERT_GT(taken, 0u);
    ASSERT_LT(taken, all.size());
    EXPECT_TRUE(writer.isFull());
    QVQTFileInfo info;
    ASSERT_EQ(writer.getFileInfo(&info), 0);
    EXPECT_LE(info.fileSize, largest);
    // The refused sample would have added its bytes and a few of the index.
    EXPECT_GT(info.fileSize + static_cast<int64_t>(all[taken]->getSize()) + 256, largest);

    const auto path = dir_ / "full.mov";
    ASSERT_EQ(writer.writeToFile(path), 0);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), info.fileSize);
    size_t pictures = 0;
    for (size_t k = 0; k < taken; ++k) pictures += !all[k].getIsAudio();
    const ProbeResult probed = probe(path);
    const auto* v = streamOf(probed, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("nb_read_frames"), std::to_string(pictures));
    const auto* a = streamOf(probed, "audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->at("nb_read_frames"), std::to_string(taken - pictures));
    EXPECT_EQ(decodeAll(path).err, "");
}

}  // namespace
