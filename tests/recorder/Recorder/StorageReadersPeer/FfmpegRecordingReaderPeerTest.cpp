// A recording made by ffmpeg (Debian's ffmpeg package), catalogued like our
// own: the readers serve the frames ffprobe lists, in order, with the key
// frames where ffprobe marks them.
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "recorder/Recorder/Storage/Readers/FileReader.h"
#include "recorder/Recorder/Storage/Readers/PullFileReader.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "support/Peers.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {
namespace {

using Recorder::Storage::FileReader;
using Recorder::Storage::PullFileReader;
using Recorder::Storage::ReadDirection;

constexpr double kT0 = 800000000.0;

struct Collector : Recorder::Storage::IRecordedSampleSink {
    void onRecordedSample(const AutoVideoSample& sample) override { samples.push_back(sample); }
    void onRecordedEnd() override { ++ends; }
    std::vector<AutoVideoSample> samples;
    int ends = 0;
};

class FfmpegRecordingTest : public RecordingsTest {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(
            std::filesystem::exists("/usr/bin/ffmpeg") && std::filesystem::exists("/usr/bin/ffprobe"),
            "ffmpeg package not installed");
        RecordingsTest::SetUp();
    }
};

TEST_F(FfmpegRecordingTest, ReadersServeTheFramesFfprobeLists) {
    // H.264 with a mu-law sound track, as a camera
    // recording of ours would carry it.
    RecordedFile row;
    row.startTime = Time(kT0).getTicks();
    row.channelKey = kCamera;
    row.pathKey = 1;
    row.path = RecFileDB::makeFileName(movies_.string(), kCamera, row.startTime);
    std::filesystem::create_directories(std::filesystem::path(row.path).parent_path());
    // Two seconds at 10 frames a second, a key frame every fifth, no
    // B-frames (a camera's stream has none).
    const auto made = QVTest::runProgram({"/usr/bin/ffmpeg",
                                          "-nostdin",
                                          "-v",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc=s=160x120:r=10:d=2",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=f=1000:r=8000:d=2",
                                          "-c:v",
                                          "libx264",
                                          "-g",
                                          "5",
                                          "-bf",
                                          "0",
                                          "-pix_fmt",
                                          "yuv420p",
                                          "-c:a",
                                          "pcm_mulaw",
                                          "-ar",
                                          "8000",
                                          "-ac",
                                          "1",
                                          "-f",
                                          "mov",
                                          row.path});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    std::vector<bool> keys;     // of the video packets, in order
    std::vector<double> times;  // their decoding times in the file
    int64_t audioBytes = 0;
    for (const auto& p : QVTest::probePackets(row.path)) {
        if (p.at("codec_type") == "video") {
            keys.push_back(p.at("flags").find('K') != std::string::npos);
            times.push_back(std::stod(p.at("dts_time")));
        }
        if (p.at("codec_type") == "audio") audioBytes += std::stoll(p.at("size"));
    }
    ASSERT_EQ(keys.size(), 20u);
    ASSERT_EQ(std::count(keys.begin(), keys.end(), true), 4);
    const double last = times.back();
    row.endTime = Time(kT0 + last).getTicks();
    ASSERT_EQ(RecFileDB(QVTest::testCatalogue()).insertFile(row, &row.id), 0);

    // Forward: every frame at its time from the file's start, and the sound.
    auto forward = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(forward->seek(Time(kT0), ReadDirection::Forward), 0);
    ASSERT_TRUE(forward->getMediaType());
    EXPECT_TRUE(forward->getMediaType()->getIsH264());
    EXPECT_EQ(forward->getMediaType()->getWidth(), 160);
    std::vector<bool> readKeys;
    int64_t readAudio = 0;
    AutoVideoSample s;
    while (forward->read(s, -1) == 0) {
        if (s.getIsAudio()) {
            readAudio += static_cast<int64_t>(s->getSize());
            continue;
        }
        ASSERT_TRUE(s.getIsH264());
        ASSERT_LT(readKeys.size(), times.size());
        EXPECT_NEAR(s->getTime(), kT0 + times[readKeys.size()], 1e-3);
        readKeys.push_back(s.getIsKeyFrame());
    }
    EXPECT_EQ(readKeys, keys);
    EXPECT_EQ(readAudio, audioBytes);

    // Backward from the end: the key frames only, newest first.
    auto backward = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(backward->seek(Time(kT0 + last), ReadDirection::Backward), 0);
    size_t keyFrames = 0;
    double previous = kT0 + last + 1;
    while (backward->read(s, -1) == 0) {
        if (s.getIsAudio()) continue;
        EXPECT_TRUE(s.getIsKeyFrame());
        EXPECT_LT(s->getTime(), previous);
        previous = s->getTime();
        ++keyFrames;
    }
    EXPECT_EQ(keyFrames, static_cast<size_t>(std::count(keys.begin(), keys.end(), true)));

    // The whole stretch at once: every picture, no sound.
    auto sink = std::make_shared<Collector>();
    FileReader(QVTest::testCatalogue(), sink, kCamera, Time(kT0).getTicks(), Time(kT0 + last + 1).getTicks());
    EXPECT_EQ(sink->ends, 1);
    ASSERT_EQ(sink->samples.size(), keys.size());
    for (const auto& sample : sink->samples) EXPECT_TRUE(sample.getIsH264());
    EXPECT_EQ(rowCount(), 1u);
}

}  // namespace
}  // namespace QVLib::Testing
