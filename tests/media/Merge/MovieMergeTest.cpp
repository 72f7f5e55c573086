#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/Merge/MovieMerge.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "support/Peers.h"

using QVLib::AutoVideoSample;
using QVLib::MergeSource;
using QVLib::MovieMerge;
using QVLib::QVQTFileWriter;
using QVLib::QuickTime::QtFileFormat;
using QVLib::QuickTime::QtSampleEntry;
using namespace QVTest;

namespace {

constexpr double kT0 = 700000000.0;
const std::vector<std::string> kJpegs = {"jpeg/testsrc_320x240_420.jpg", "jpeg/testsrc_320x240_422.jpg"};

class MergeDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("merge");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A movie of the samples, written by the viewer's writer.
    std::string movie(const std::string& name, const std::vector<AutoVideoSample>& samples) {
        QVQTFileWriter writer;
        for (const auto& s : samples) EXPECT_EQ(writer.addSample(s), 0);
        const auto path = dir_ / name;
        EXPECT_EQ(writer.writeToFile(path), 0);
        return path.string();
    }
    MergeSource source(const std::string& path) {
        const auto read = MovieMerge::readSource(path);
        EXPECT_TRUE(read.source) << read.error;
        return read.source.value_or(MergeSource{});
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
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

TEST_F(MergeDir, SourceCarriesItsFirstAndLastSampleTimeAndLength) {
    const auto path = movie("a.mov", jpegSamples(kJpegs, 5, kT0, 0.5));
    const MergeSource s = source(path);
    EXPECT_EQ(s.filename, path);
    EXPECT_EQ(s.startTime, QVLib::Time::fromCFAbsoluteTime(kT0).getTicks());
    EXPECT_EQ(s.endTime, QVLib::Time::fromCFAbsoluteTime(kT0 + 2.0).getTicks());
    EXPECT_EQ(s.bytesInFile, std::filesystem::file_size(path));
}

TEST_F(MergeDir, UnreadableFilesAreRefusedByName) {
    const auto good = readBytes(movie("good.mov", jpegSamples(kJpegs, 3, kT0, 1.0)));
    // An atom whose size runs past the file, and a moov atom that claims
    // more than the index limit.
    std::vector<uint8_t> pastEnd = {0, 0, 0x10, 0, 'f', 't', 'y', 'p', 0, 0, 0, 0};
    std::vector<uint8_t> hugeMoov = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0x7F, 0, 0, 0, 'm', 'o', 'o', 'v'};
    hugeMoov.resize(hugeMoov.size() + 64);
    std::vector<uint8_t> cutHeader(good.begin(), good.begin() + 200);
    std::vector<uint8_t> garbage(4096, 0x5A);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty.mov", {}},          {"garbage.mov", garbage},     {"pastend.mov", pastEnd},
        {"hugemoov.mov", hugeMoov}, {"cutheader.mov", cutHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir_ / c.name;
        writeBytes(path, c.bytes);
        const auto read = MovieMerge::readSource(path);
        EXPECT_FALSE(read.source);
        EXPECT_NE(read.error.find(path.string()), std::string::npos) << read.error;
    }
    const auto missing = MovieMerge::readSource((dir_ / "missing.mov").string());
    EXPECT_FALSE(missing.source);
    EXPECT_NE(missing.error.find("missing.mov"), std::string::npos);
}

TEST(MovieMergeSort, ByStartTimeKeepingTheOrderOfEqualTimes) {
    std::vector<MergeSource> list = {
        {"c", 30, 0, 1}, {"a1", 10, 0, 1}, {"none", 0, 0, 1}, {"a2", 10, 0, 1}, {"b", 20, 0, 1}};
    MovieMerge::sortSources(list);
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s.filename);
    EXPECT_EQ(names, (std::vector<std::string>{"none", "a1", "a2", "b", "c"}));
}

TEST_F(MergeDir, MergesPicturesInListOrderWithoutSoundAndNamesADamagedSource) {
    // Three movies, added out of time order; the second carries sound.
    const auto late = movie("late.mov", jpegSamples(kJpegs, 4, kT0 + 100, 1.0));
    auto withSound = interleave(jpegSamples(kJpegs, 3, kT0, 1.0), {audioSample(400, kT0 + 0.5)});
    const auto early = movie("early.mov", withSound);
    const auto middle = movie("middle.mov", jpegSamples(kJpegs, 5, kT0 + 50, 1.0));
    const auto damaged = movie("damaged.mov", jpegSamples(kJpegs, 2, kT0 + 75, 1.0));
    std::vector<MergeSource> list = {source(late), source(early), source(middle), source(damaged)};
    // The file is damaged after it was listed.
    writeBytes(damaged, std::vector<uint8_t>(512, 0));
    MovieMerge::sortSources(list);

    std::vector<std::pair<size_t, size_t>> progress;
    const auto target = dir_ / "merged.mov";
    const auto result = MovieMerge::merge(
        list, target.string(), {}, [&](size_t done, size_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(result.writeResult, 0);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_NE(result.failures[0].find(damaged), std::string::npos) << result.failures[0];
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.videoSamples, 12);
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), (std::pair<size_t, size_t>{4, 4}));

    const auto entries = readBack(target);
    std::vector<double> times;
    for (const auto& e : entries) {
        EXPECT_FALSE(e.isAudio);
        times.push_back(QVLib::Time(e.ticks).getCFAbsoluteTime());
    }
    ASSERT_EQ(times.size(), 12u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_NEAR(times.front(), kT0, 1e-3);
    EXPECT_NEAR(times[3], kT0 + 50, 1e-3);
    EXPECT_NEAR(times.back(), kT0 + 103, 1e-3);
    // No spool or partial file is left beside the movie.
    EXPECT_EQ(files(),
              (std::vector<std::string>{"damaged.mov", "early.mov", "late.mov", "merged.mov", "middle.mov"}));
}

TEST_F(MergeDir, TheByteLimitStopsBeforeTheSourceThatWouldPassIt) {
    std::vector<MergeSource> list;
    for (int k = 0; k < 3; ++k)
        list.push_back(
            source(movie("m" + std::to_string(k) + ".mov", jpegSamples(kJpegs, 3, kT0 + 10 * k, 1.0))));
    MovieMerge::Options options;
    options.limitBytes = static_cast<int64_t>(list[0].bytesInFile + list[1].bytesInFile);
    const auto target = dir_ / "limited.mov";
    const auto result = MovieMerge::merge(list, target.string(), options);
    EXPECT_EQ(result.writeResult, 0);
    EXPECT_TRUE(result.limitReached);
    EXPECT_EQ(result.sourcesTaken, 2u);
    EXPECT_EQ(readBack(target).size(), 6u);
}

TEST_F(MergeDir, NothingReadableWritesNothing) {
    const auto bad = dir_ / "bad.mov";
    writeBytes(bad, std::vector<uint8_t>(64, 1));
    const auto result =
        MovieMerge::merge({MergeSource{bad.string(), 0, 0, 64}}, (dir_ / "out.mov").string(), {});
    EXPECT_EQ(result.writeResult, QVQTFileWriter::kNoSamples);
    EXPECT_EQ(result.failures.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.mov"));
}

class MergePeerTest : public MergeDir {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(
            std::filesystem::exists("/usr/bin/ffprobe") && std::filesystem::exists("/usr/bin/ffmpeg"),
            "ffmpeg package not installed");
        MergeDir::SetUp();
    }
};

const std::map<std::string, std::string>* streamOf(const ProbeResult& probed, const std::string& type) {
    for (const auto& s : probed.streams)
        if (s.at("codec_type") == type) return &s;
    return nullptr;
}

TEST_F(MergePeerTest, FrameCountIsTheSumAndDurationFollowsTheRate) {
    // H.264 at 10 pictures a second, with sound in the first file; the
    // second file starts 2 s after the first ends.
    auto first = interleave(h264Samples("h264/main_640x480.h264", 30, kT0, 0.1),
                            {audioSample(800, kT0 + 0.05), audioSample(800, kT0 + 1.05)});
    const auto a = movie("a.mov", first);
    const auto b = movie("b.mov", h264Samples("h264/main_640x480.h264", 20, kT0 + 5.0, 0.1));
    std::vector<MergeSource> list = {source(b), source(a)};
    MovieMerge::sortSources(list);
    EXPECT_EQ(list[0].filename, a);

    struct Case {
        const char* name;
        int32_t fps;
        double duration;
    };
    // Own timing: from the first picture to the last plus its frame; forced:
    // 50 pictures at 20 a second.
    const Case cases[] = {{"own timing", 0, 5.0 + 1.9 + 0.1}, {"forced 20 fps", 20, 50 / 20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = dir_ / (std::string(c.fps ? "forced" : "own") + ".mov");
        MovieMerge::Options options;
        options.forcedFps = c.fps;
        const auto result = MovieMerge::merge(list, target.string(), options);
        ASSERT_TRUE(result.ok());
        const ProbeResult probed = probe(target);
        const auto* v = streamOf(probed, "video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->at("codec_name"), "h264");
        EXPECT_EQ(v->at("nb_read_frames"), "50");
        EXPECT_NEAR(std::stod(v->at("duration")), c.duration, 0.15);
        EXPECT_EQ(streamOf(probed, "audio"), nullptr);
        // ffprobe decoded every picture to count them.
    }
}

TEST_F(MergePeerTest, AFileWithoutAbsoluteTimesFollowsThePicturesBefore) {
    // ffmpeg's copy of one of our movies keeps the pictures and their
    // spacing but not our absolute times.
    const auto a = movie("a.mov", h264Samples("h264/main_640x480.h264", 10, kT0, 0.1));
    const auto plain = (dir_ / "plain.mov").string();
    ASSERT_EQ(runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", a, "-map", "0:v", "-c",
                          "copy", plain})
                  .exitCode,
              0);
    const MergeSource untimed = source(plain);
    EXPECT_EQ(untimed.startTime, 0u);

    const auto target = dir_ / "merged.mov";
    ASSERT_TRUE(MovieMerge::merge({source(a), untimed}, target.string(), {}).ok());
    const auto entries = readBack(target);
    ASSERT_EQ(entries.size(), 20u);
    std::vector<double> times;
    for (const auto& e : entries) times.push_back(QVLib::Time(e.ticks).getCFAbsoluteTime());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // No picture lasts nothing and none lasts years: the copy follows a
    // frame after the first file's last picture, at its own spacing.
    EXPECT_NEAR(times[10] - times[9], 0.04, 0.01);
    EXPECT_NEAR(times[19] - times[10], 0.9, 0.01);
    const ProbeResult probed = probe(target);
    const auto* v = streamOf(probed, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("nb_read_frames"), "20");
}

}  // namespace
