#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/Merge/MovieMerge.h"
#include "media/QuickTime/HostileIndex.h"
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

// An index may claim more than its file holds; the file is refused as
// damaged, by name, without the memory the claim would need: one-byte
// pictures filling a 64 MB file once took gigabytes and ended the merge with
// an uncaught std::bad_alloc.
TEST_F(MergeDir, IndexesClaimingMoreThanTheFileHoldsAreRefusedByName) {
    constexpr uint32_t kAll = 0x7FFFFFFF;
    constexpr uint32_t kData = 4096;
    struct Case {
        const char* name;
        HostileTrack track;
        uint64_t length;
    };
    const Case cases[] = {
        {"one-byte pictures in 64 MB", constantSizeTrack(1, kAll, {kData}, kAll), 64ull << 20},
        {"one-byte pictures in 1.5 GB", constantSizeTrack(1, kAll, {kData}, kAll), 1'500'000'000},
        {"overlapping chunks", constantSizeTrack(64, 1'000'000, {kData, kData, kData, kData}, 250'000),
         (16ull << 20) + kData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir_ / "hostile.mov";
        ASSERT_TRUE(writeSparseMovie(path, hostileMoov(c.track), c.length));
        // 0: refused as damaged, by name.
        const int read = runInMemoryBudget(256ull << 20, [&] {
            const auto r = MovieMerge::readSource(path.string());
            if (r.source) return 1;
            if (r.error.find(path.string()) == std::string::npos) return 2;
            return r.error.find("damaged") == std::string::npos ? 3 : 0;
        });
        EXPECT_EQ(read, 0);
        const int merged = runInMemoryBudget(256ull << 20, [&] {
            const auto r = MovieMerge::merge({MergeSource{path.string(), 0, 0, c.length}},
                                             (dir_ / "out.mov").string(), {});
            return r.writeResult == QVQTFileWriter::kNoSamples && r.failures.size() == 1 ? 0 : 1;
        });
        EXPECT_EQ(merged, 0);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out.mov"));
    }
}

// A picture larger than any camera's is not read into memory: its file is
// named as damaged and the others are merged.
TEST_F(MergeDir, APictureLargerThanAnyIsNotRead) {
    const auto good = movie("good.mov", jpegSamples(kJpegs, 3, kT0, 1.0));
    HostileTrack t;
    t.sampleCount = 2;
    t.sizes = {1000, static_cast<uint32_t>(MovieMerge::kMaxPictureBytes + 1)};
    t.runs = {{2, 1}};
    t.chunkRuns = {{1, 2}};
    t.chunkOffsets = {4096};
    const auto huge = dir_ / "huge.mov";
    ASSERT_TRUE(writeSparseMovie(huge, hostileMoov(t), 4096 + 1000 + MovieMerge::kMaxPictureBytes + 1));
    const auto target = dir_ / "merged.mov";
    const auto result = MovieMerge::merge({source(good), source(huge.string())}, target.string(), {});
    EXPECT_EQ(result.writeResult, 0);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_NE(result.failures[0].find(huge.string()), std::string::npos) << result.failures[0];
    EXPECT_EQ(readBack(target).size(), 3u);
}

// One video track describes every picture of a merged movie: sources whose
// codec, picture size or H.264 parameter sets differ from the first source's
// are refused by name, and nothing is written.
TEST_F(MergeDir, SourcesOfAnotherPictureFormatAreRefusedByName) {
    const auto jpeg = movie("jpeg320.mov", jpegSamples(kJpegs, 3, kT0, 1.0));
    const auto main640 = movie("main640.mov", h264Samples("h264/main_640x480.h264", 5, kT0 + 10, 0.1));
    const auto main640b = movie("main640b.mov", h264Samples("h264/main_640x480.h264", 5, kT0 + 20, 0.1));
    const auto base640 = movie("base640.mov", h264Samples("h264/baseline_640x480.h264", 5, kT0 + 30, 0.1));
    const auto main720 = movie("main720.mov", h264Samples("h264/main_1280x720.h264", 5, kT0 + 40, 0.1));
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> refused;
        std::string why;
    };
    const Case cases[] = {
        {"JPEG, then H.264", {jpeg, main640}, {main640}, "is H.264 640x480, unlike"},
        {"H.264, then JPEG", {main640, jpeg}, {jpeg}, "is JPEG 320x240, unlike"},
        {"another picture size", {main640, main640b, main720}, {main720}, "is H.264 1280x720, unlike"},
        {"other parameter sets at one size", {main640, base640}, {base640}, "coded with other settings"},
        {"several", {main640, jpeg, main640b, main720}, {jpeg, main720}, "unlike"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MergeSource> list;
        for (const auto& f : c.files) list.push_back(source(f));
        const auto before = files();
        const auto target = dir_ / "merged.mov";
        size_t progressCalls = 0;
        const auto result =
            MovieMerge::merge(list, target.string(), {}, [&](size_t, size_t) { ++progressCalls; });
        EXPECT_EQ(result.writeResult, MovieMerge::kDifferentFormats);
        EXPECT_FALSE(result.ok());
        ASSERT_EQ(result.failures.size(), c.refused.size());
        for (size_t i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(result.failures[i].rfind("\"" + c.refused[i] + "\" ", 0), 0u) << result.failures[i];
            EXPECT_NE(result.failures[i].find(c.why), std::string::npos) << result.failures[i];
            // The file it differs from is named too.
            EXPECT_NE(result.failures[i].find(c.files[0]), std::string::npos) << result.failures[i];
        }
        EXPECT_EQ(result.videoSamples, 0);
        EXPECT_EQ(progressCalls, 0u);
        EXPECT_EQ(files(), before);
    }
    // The same sources each with their own kind merge.
    EXPECT_TRUE(
        MovieMerge::merge({source(main640), source(main640b)}, (dir_ / "h264.mov").string(), {}).ok());
    EXPECT_EQ(readBack(dir_ / "h264.mov").size(), 10u);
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
    // No picture lasts nothing and none lasts years: the copy follows one of
    // its own frames (0.1 s) after the first file's last picture, at its own
    // spacing, so no two pictures share a frame slot.
    EXPECT_NEAR(times[10] - times[9], 0.1, 0.01);
    EXPECT_NEAR(times[19] - times[10], 0.9, 0.01);
    const ProbeResult probed = probe(target);
    const auto* v = streamOf(probed, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("nb_read_frames"), "20");
    EXPECT_EQ(decodeAll(target).err, "");
}

// Movies ffmpeg makes: an MJPEG export and an H.264 clip, or H.264 of two
// picture sizes, are refused by name and nothing is written; movies of one
// format merge into a movie that ffprobe reads and ffmpeg decodes whole.
TEST_F(MergePeerTest, OnlyMoviesOfOneFormatMergeAndTheResultDecodesWhole) {
    auto make = [&](const std::string& name, const std::string& source,
                    const std::vector<std::string>& codec) {
        const auto path = (dir_ / name).string();
        std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-v",   "error", "-y", "-f",
                                         "lavfi",           "-i",       source, "-t",    "2"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(path);
        EXPECT_EQ(runProgram(args).exitCode, 0) << name;
        return path;
    };
    const std::vector<std::string> mjpeg = {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"};
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p"};
    const auto export1 = make("export1.mov", "testsrc=s=320x240:r=10", mjpeg);
    const auto export2 = make("export2.mov", "smptebars=s=320x240:r=10", mjpeg);
    const auto clip320 = make("clip320.mov", "testsrc=s=320x240:r=10", h264);
    const auto clip320b = make("clip320b.mov", "smptebars=s=320x240:r=10", h264);
    const auto clip640 = make("clip640.mov", "testsrc=s=640x480:r=10", h264);

    struct Refused {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> refused;
    };
    const Refused refusals[] = {
        {"MJPEG export and H.264 clip", {export1, clip320}, {clip320}},
        {"H.264 of 320x240 and 640x480", {clip320, clip640}, {clip640}},
        {"three, two of them differing", {clip320, export1, clip640}, {export1, clip640}},
    };
    const auto target = dir_ / "merged.mov";
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.name);
        std::vector<MergeSource> list;
        for (const auto& f : c.files) list.push_back(source(f));
        const auto result = MovieMerge::merge(list, target.string(), {});
        EXPECT_EQ(result.writeResult, MovieMerge::kDifferentFormats);
        ASSERT_EQ(result.failures.size(), c.refused.size());
        for (size_t i = 0; i < c.refused.size(); ++i)
            EXPECT_EQ(result.failures[i].rfind("\"" + c.refused[i] + "\" ", 0), 0u) << result.failures[i];
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(files().size(), 5u);  // the sources alone: no partial file either
    }

    struct Matching {
        const char* name;
        std::vector<std::string> files;
        const char* codec;
    };
    const Matching matches[] = {
        {"two MJPEG exports", {export1, export2}, "mjpeg"},
        {"two H.264 clips", {clip320, clip320b}, "h264"},
    };
    for (const Matching& c : matches) {
        SCOPED_TRACE(c.name);
        std::vector<MergeSource> list;
        for (const auto& f : c.files) list.push_back(source(f));
        const auto result = MovieMerge::merge(list, target.string(), {});
        ASSERT_TRUE(result.ok()) << (result.failures.empty() ? "" : result.failures[0]);
        EXPECT_EQ(result.videoSamples, 40);
        const ProbeResult probed = probe(target);
        const auto* v = streamOf(probed, "video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->at("codec_name"), c.codec);
        EXPECT_EQ(v->at("width"), "320");
        EXPECT_EQ(v->at("nb_read_frames"), "40");
        const ProgramResult decoded = decodeAll(target);
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.err, "");
        std::filesystem::remove(target);
    }
}

}  // namespace
