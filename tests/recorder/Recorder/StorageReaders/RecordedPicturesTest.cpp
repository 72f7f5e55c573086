#include "recorder/Recorder/Storage/Readers/RecordedPictures.h"

#include "recorder/Recorder/Storage/Readers/FileReader.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {
namespace {

using Recorder::Storage::FileReader;
using Recorder::Storage::RecordedPictures;
namespace fs = std::filesystem;

constexpr double kPicturesT0 = 800000000.0;

struct PictureCollector {
    void onLiveSample(const AutoVideoSample& sample) { samples.push_back(sample); }
    void onEOS() {}
    std::vector<AutoVideoSample> samples;
};

std::string bytesOf(const AutoVideoSample& s) {
    return std::string(reinterpret_cast<const char*>(s->getData()), s->getSize());
}

class RecordedPicturesTest : public RecordingsTest {
  protected:
    static uint64_t ticks(double offset) { return Time(kPicturesT0 + offset).getTicks(); }
    std::vector<double> times(const RecordedPictures& set) const {
        std::vector<double> out;
        for (std::size_t i = 0; i < set.size(); ++i) out.push_back(set.timeAt(i) - kPicturesT0);
        return out;
    }
};

// A set holds what the range reader gives for the same stretch, its
// fallbacks included, and each picture read back has the same bytes.
TEST_F(RecordedPicturesTest, HoldsThePicturesTheRangeReaderGives) {
    record(jpegRun(kPicturesT0, 5));
    record(jpegRun(kPicturesT0 + 10, 5));
    record(jpegRun(kPicturesT0 + 200, 2));
    const std::pair<double, double> stretches[] = {{2.6, 21.3}, {2.4, 3.2}, {100, 150}, {1000, 1100}};
    for (const auto& [from, to] : stretches) {
        SCOPED_TRACE(from);
        auto collector = std::make_shared<PictureCollector>();
        FileReader(QVTest::testCatalogue(), Recorder::Storage::makeListenerSampleSink(collector), kCamera,
                   ticks(from), ticks(to));
        RecordedPictures set;
        ASSERT_EQ(set.update(QVTest::testCatalogue(), kCamera, ticks(from), ticks(to)), 0);
        ASSERT_EQ(set.size(), collector->samples.size());
        for (std::size_t i = 0; i < set.size(); ++i) {
            EXPECT_DOUBLE_EQ(set.timeAt(i), collector->samples[i]->getTime());
            EXPECT_FALSE(set.isH264(i));
            const AutoVideoSample picture = set.read(i);
            ASSERT_TRUE(picture.getIsJpeg());
            EXPECT_DOUBLE_EQ(picture->getTime(), set.timeAt(i));
            EXPECT_EQ(bytesOf(picture), bytesOf(collector->samples[i]));
        }
    }
}

// Ten minutes of pictures take a few dozen bytes each in the set, not
// their own size.
TEST_F(RecordedPicturesTest, PicturesAreLocatedNotHeld) {
    std::vector<AutoVideoSample> pictures;
    for (int k = 0; k < 600; ++k) pictures.push_back(jpegAt(kPicturesT0 + k));
    record(pictures);
    RecordedPictures set;
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(600));
    ASSERT_EQ(set.size(), 600u);
    EXPECT_LT(set.byteSize(), 600u * 64);
    EXPECT_LT(set.byteSize() * 100, 600u * pictures[0]->getSize());
}

// While a stretch is being recorded only the files catalogued since are
// read; any other change of its files reads it again from the start.
TEST_F(RecordedPicturesTest, UpdateReadsOnlyFilesAddedAtTheEnd) {
    record(jpegRun(kPicturesT0, 3));
    const RecordedFile second = record(jpegRun(kPicturesT0 + 10, 3));
    RecordedPictures set;
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(60));
    EXPECT_EQ(times(set), (std::vector<double>{0, 1, 2, 10, 11, 12}));
    EXPECT_EQ(set.moviesRead(), 2u);

    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(60));
    EXPECT_EQ(set.moviesRead(), 2u);
    record(jpegRun(kPicturesT0 + 20, 2));
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(60));
    EXPECT_EQ(times(set), (std::vector<double>{0, 1, 2, 10, 11, 12, 20, 21}));
    EXPECT_EQ(set.moviesRead(), 3u);

    // A file removed from the middle: read again, without it.
    ASSERT_EQ(RecFileDB(QVTest::testCatalogue()).deleteFile(second.id), 0);
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(60));
    EXPECT_EQ(times(set), (std::vector<double>{0, 1, 2, 20, 21}));
    EXPECT_EQ(set.moviesRead(), 5u);
    // Another stretch: read from the start.
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(5));
    EXPECT_EQ(times(set), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(set.moviesRead(), 6u);
}

// An H.264 recording gives its pictures as H.264 samples with the file's
// media type; its sound is left out.
TEST_F(RecordedPicturesTest, H264PicturesWithoutSound) {
    std::vector<AutoVideoSample> video;
    for (int k = 0; k < 3; ++k) video.push_back(h264At(kPicturesT0 + k, k == 0));
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 6; ++k) audio.push_back(QVTest::audioSample(320, kPicturesT0 + 0.5 * k + 0.25));
    record(QVTest::interleave(video, audio));
    RecordedPictures set;
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(10));
    ASSERT_EQ(times(set), (std::vector<double>{0, 1, 2}));
    for (std::size_t i = 0; i < set.size(); ++i) {
        EXPECT_TRUE(set.isH264(i));
        const AutoVideoSample picture = set.read(i);
        ASSERT_TRUE(picture.getIsH264());
        ASSERT_TRUE(picture->getMediaType());
        EXPECT_EQ(picture.getIsKeyFrame(), i == 0);
        EXPECT_EQ(bytesOf(picture), bytesOf(video[i]));
    }
}

// A picture whose file has gone since is not there to read: null, logged;
// the other pictures are still read.
TEST_F(RecordedPicturesTest, PictureOfARemovedFileCannotBeRead) {
    const RecordedFile first = record(jpegRun(kPicturesT0, 2));
    record(jpegRun(kPicturesT0 + 10, 2));
    RecordedPictures set;
    set.update(QVTest::testCatalogue(), kCamera, ticks(0), ticks(60));
    ASSERT_EQ(set.size(), 4u);
    fs::remove(first.path);
    EXPECT_FALSE(set.read(0));
    EXPECT_TRUE(set.read(2));
    EXPECT_EQ(logCount("recorded picture unreadable"), 1u);
}

}  // namespace
}  // namespace QVLib::Testing
