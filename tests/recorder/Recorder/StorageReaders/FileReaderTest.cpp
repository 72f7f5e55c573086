#include "recorder/Recorder/Storage/Readers/FileReader.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {
namespace {

using Recorder::Storage::FileReader;
namespace fs = std::filesystem;

constexpr double kT0 = 800000000.0;

// Collects like the streamers that gather a stretch: a live-sample listener.
struct Collector {
    void onLiveSample(const AutoVideoSample& sample) {
        EXPECT_EQ(ends, 0) << "sample after the end";
        samples.push_back(sample);
    }
    void onEOS() { ++ends; }
    std::vector<double> times() const {
        std::vector<double> out;
        for (const auto& s : samples) out.push_back(s->getTime() - kT0);
        return out;
    }
    std::vector<AutoVideoSample> samples;
    int ends = 0;
};

class FileReaderTest : public RecordingsTest {
  protected:
    std::shared_ptr<Collector> readRange(
        double from, double to,
        Recorder::Storage::RecordedAudio audio = Recorder::Storage::RecordedAudio::kSkip) {
        auto collector = std::make_shared<Collector>();
        FileReader reader(QVTest::testCatalogue(), Recorder::Storage::makeListenerSampleSink(collector),
                          kCamera, Time(kT0 + from).getTicks(), Time(kT0 + to).getTicks(), audio);
        EXPECT_EQ(collector->ends, 1);
        return collector;
    }
};

// Every picture from 0.5 s before the start through the end, across files,
// in order; then the end.
TEST_F(FileReaderTest, PushesTheRangeAcrossFiles) {
    record(jpegRun(kT0, 5));
    record(jpegRun(kT0 + 10, 5));
    record(jpegRun(kT0 + 20, 5));
    EXPECT_EQ(readRange(2.6, 21.3)->times(), (std::vector<double>{3, 4, 10, 11, 12, 13, 14, 20, 21}));
    EXPECT_EQ(readRange(2.6, 3.2)->times(), (std::vector<double>{3}));
    EXPECT_EQ(readRange(2.4, 3.2)->times(), (std::vector<double>{2, 3}));
}

// Without a recording in the range, the files after it are read to the end
// of the last of them; failing those, the last files before it. Without any
// file only the end arrives.
TEST_F(FileReaderTest, EmptyRangeFallsBackToNearbyFiles) {
    EXPECT_TRUE(readRange(0, 100)->samples.empty());
    EXPECT_TRUE(log_->contains("no files"));

    record(jpegRun(kT0, 2));
    record(jpegRun(kT0 + 200, 2));
    record(jpegRun(kT0 + 300, 2));
    EXPECT_EQ(readRange(100, 150)->times(), (std::vector<double>{200, 201, 300, 301}));
    EXPECT_EQ(readRange(1000, 1100)->times(), (std::vector<double>{}));
}

TEST_F(FileReaderTest, EarlierFilesWhenNothingFollows) {
    record(jpegRun(kT0, 2));
    record(jpegRun(kT0 + 10, 2));
    // Nothing ends after 100: the files starting before the end are listed,
    // and their samples lie before the range start.
    EXPECT_TRUE(readRange(100, 200)->samples.empty());
    EXPECT_EQ(readRange(10.8, 11.2)->times(), (std::vector<double>{11}));
}

// A damaged file is passed over; the rest of the range is still served and
// nothing is deleted, not even the row of a file that is gone.
TEST_F(FileReaderTest, DamagedFilesAreSkippedAndKept) {
    record(jpegRun(kT0, 2));
    const RecordedFile garbage = record(jpegRun(kT0 + 10, 2));
    const RecordedFile gone = record(jpegRun(kT0 + 20, 2));
    record(jpegRun(kT0 + 30, 2));
    QVTest::writeBytes(garbage.path, std::vector<uint8_t>(1000, 0x33));
    fs::remove(gone.path);
    EXPECT_EQ(readRange(0, 40)->times(), (std::vector<double>{0, 1, 30, 31}));
    EXPECT_EQ(rowCount(), 4u);
    EXPECT_TRUE(fs::exists(garbage.path));
    EXPECT_EQ(logCount("recorded file skipped"), 2u);
}

// An H.264 recording with sound gives its pictures with the file's media
// type; the sound is no picture and is passed over, logged once.
TEST_F(FileReaderTest, H264WithAudioGivesOnlyPictures) {
    std::vector<AutoVideoSample> video;
    for (int k = 0; k < 4; ++k) video.push_back(h264At(kT0 + k, k == 0));
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 8; ++k) audio.push_back(QVTest::audioSample(320, kT0 + 0.5 * k + 0.25));
    record(QVTest::interleave(video, audio));
    auto c = readRange(0, 10);
    ASSERT_EQ(c->times(), (std::vector<double>{0, 1, 2, 3}));
    for (const auto& s : c->samples) {
        ASSERT_TRUE(s.getIsH264());
        ASSERT_TRUE(s->getMediaType());
        EXPECT_TRUE(s->getMediaType()->getIsH264());
    }
    EXPECT_TRUE(c->samples[0].getIsKeyFrame());
    EXPECT_EQ(logCount("recorded sample skipped"), 1u);
}

// Asked for, the sound comes among the pictures in time order, with its
// bytes, and nothing is logged as skipped.
TEST_F(FileReaderTest, H264WithAudioIncludedGivesSoundInTimeOrder) {
    std::vector<AutoVideoSample> video;
    for (int k = 0; k < 3; ++k) video.push_back(h264At(kT0 + k, k == 0));
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 4; ++k) audio.push_back(QVTest::audioSample(320, kT0 + 0.5 * k + 0.25, k));
    record(QVTest::interleave(video, audio));
    auto c = readRange(0, 10, Recorder::Storage::RecordedAudio::kInclude);
    const std::vector<double> expected{0, 0.25, 0.75, 1, 1.25, 1.75, 2};
    const std::vector<double> times = c->times();
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-6) << i;
    std::vector<uint8_t> firstSound(c->samples[1]->getData(),
                                    c->samples[1]->getData() + c->samples[1]->getSize());
    std::vector<uint8_t> recorded(audio[0]->getData(), audio[0]->getData() + audio[0]->getSize());
    EXPECT_EQ(c->samples[1]->getType(), VideoSample::kAudio);
    EXPECT_EQ(firstSound, recorded);
    EXPECT_TRUE(c->samples[2]->getType() == VideoSample::kAudio && c->samples[3].getIsH264());
    EXPECT_EQ(logCount("recorded sample skipped"), 0u);
}

}  // namespace
}  // namespace QVLib::Testing
