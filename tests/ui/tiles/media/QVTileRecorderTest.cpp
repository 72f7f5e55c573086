#include "ui/tiles/media/QVTileRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Clock.h"
#include "media/Codecs/LibjpegTurbo.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "ui/tiles/QVSampleBuffer.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::QVQTFileWriter;
using QVLib::VideoSample;
using Ui::QVSampleBuffer;
using Ui::TileMedia::ITileRecordingHost;
using Ui::TileMedia::QVTileRecorder;

constexpr double kNow = 850000000.0;  // seconds since 2001
constexpr uint64_t kPlentyFree = 100ULL << 30;

AutoVideoSample jpeg(double time, uint64_t size = 100) {
    AutoVideoSample sample = VideoSample::create(nullptr, size, VideoSample::kJpeg, nullptr, 8, 8);
    sample->setTime(time);
    return sample;
}

class FakeTile : public ITileRecordingHost {
  public:
    QVLib::Container* camera() const override { return camera_; }
    const QVSampleBuffer& sampleBuffer() const override { return buffer; }
    std::optional<uint64_t> moviesFolderFreeBytes() const override { return freeBytes; }
    void setRecordButton(bool on, const QString& toolTip) override {
        recordOn = on;
        recordToolTip = toolTip.toStdString();
    }
    void setViewRecording(bool recording) override { viewRecording = recording; }
    AutoVideoSample displayedSample() const override { return onScreen; }
    void setSaveImageButtonEnabled(bool enabled) override { saveImageEnabled = enabled; }
    void saveMovie(std::unique_ptr<QVQTFileWriter> movie) override { movies.push_back(std::move(movie)); }
    void saveImage(const AutoVideoSample& picture) override { images.push_back(picture); }

    QVLib::Container* camera_ = nullptr;
    QVSampleBuffer buffer;
    std::optional<uint64_t> freeBytes = kPlentyFree;
    bool recordOn = false;
    std::string recordToolTip;
    bool viewRecording = false;
    AutoVideoSample onScreen;
    bool saveImageEnabled = true;
    std::vector<std::unique_ptr<QVQTFileWriter>> movies;
    std::vector<AutoVideoSample> images;
};

class TileRecorder : public ::testing::Test {
  protected:
    TileRecorder() { tile.camera_ = camera.get(); }
    void enableBuffer() {
        tile.buffer.setEnabled(true);
        tile.buffer.setMaxBytes(QVSampleBuffer::kTileMaxBytes);
        tile.buffer.setMaxDuration(QVSampleBuffer::kTileMaxSeconds);
    }

    std::shared_ptr<QVLib::ManualClock> clock =
        std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(kNow));
    QVLib::AutoContainer camera = QVLib::Container::create();
    FakeTile tile;
};

TEST_F(TileRecorder, ARecordingNeedsTenGibibytesFree) {
    struct Case {
        std::optional<uint64_t> freeBytes;
        bool starts;
    };
    const std::vector<Case> cases = {
        {10'737'418'240ULL, true},
        {10'737'418'239ULL, false},
        {0, false},
        {std::nullopt, false},  // the file system could not be asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeBytes ? std::to_string(*c.freeBytes) : "unknown");
        QVLib::Testing::ScopedLogCapture log;
        QVTileRecorder recorder(tile, clock, std::string());
        tile.freeBytes = c.freeBytes;
        recorder.onRecord();
        EXPECT_EQ(recorder.isRecording(), c.starts);
        EXPECT_EQ(tile.recordOn, c.starts);
        EXPECT_EQ(tile.viewRecording, c.starts);
        EXPECT_EQ(tile.recordToolTip, c.starts ? "Stop Recording Movie" : "Record Movie");
        EXPECT_EQ(log.logged(QVTileRecorder::kLowSpaceMessage), !c.starts);
        tile.viewRecording = false;
    }
}

TEST_F(TileRecorder, PressingRecordTwiceHandsOverOneMovieWhenItHoldsPictures) {
    QVTileRecorder recorder(tile, clock, std::string());
    recorder.onRecord();
    recorder.onRecord();  // nothing arrived: dropped silently
    EXPECT_TRUE(tile.movies.empty());
    EXPECT_FALSE(recorder.isRecording());

    recorder.onRecord();
    recorder.addPicture(jpeg(kNow + 0.1));
    recorder.addPicture(VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("\xff\xff"), 2));
    recorder.addPicture(jpeg(kNow + 0.2));
    recorder.onRecord();
    ASSERT_EQ(tile.movies.size(), 1u);
    EXPECT_EQ(tile.movies[0]->numSamples(), 2);  // audio is not recorded
    EXPECT_FALSE(tile.recordOn);
    EXPECT_EQ(tile.recordToolTip, "Record Movie");
    EXPECT_FALSE(tile.viewRecording);

    // Pictures outside a recording go nowhere; stop drops a recording.
    recorder.addPicture(jpeg(kNow + 0.3));
    recorder.onRecord();
    recorder.addPicture(jpeg(kNow + 0.4));
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(tile.movies.size(), 1u);

    // Without a camera nothing is handed over.
    tile.camera_ = nullptr;
    recorder.onRecord();
    recorder.addPicture(jpeg(kNow + 0.5));
    recorder.writeMovie();
    EXPECT_EQ(tile.movies.size(), 1u);
}

TEST_F(TileRecorder, APictureBeyondTheByteLimitEndsTheRecordingWithoutIt) {
    // The default is the writer's 2,000,000,000 bytes; a small limit shows the rule.
    EXPECT_EQ(QVTileRecorder::kDefaultMovieLimitBytes, QVQTFileWriter::kDefaultLimitInBytes);
    QVTileRecorder recorder(tile, clock, std::string(), 250);
    recorder.onRecord();
    recorder.addPicture(jpeg(kNow + 0.1));
    recorder.addPicture(jpeg(kNow + 0.2));
    EXPECT_TRUE(recorder.isRecording());
    recorder.addPicture(jpeg(kNow + 0.3));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(tile.recordOn);
    ASSERT_EQ(tile.movies.size(), 1u);
    EXPECT_EQ(tile.movies[0]->numSamples(), 2);
}

TEST_F(TileRecorder, AJpegRecordingStartsWithTheBufferedPicturesOfTheLastTwoSeconds) {
    // Disabled (the default): the movie starts empty.
    for (int i = 0; i < 10; ++i) tile.buffer.addSample(jpeg(kNow - 4.5 + 0.5 * i));
    QVTileRecorder recorder(tile, clock, std::string());
    recorder.onRecord();
    EXPECT_EQ(recorder.fileWriter()->numSamples(), 0);
    recorder.stop();

    // Enabled: pictures every 0.5 s from 4.5 s ago to now.
    enableBuffer();
    for (int i = 0; i < 10; ++i) tile.buffer.addSample(jpeg(kNow - 4.5 + 0.5 * i));
    recorder.onRecord();
    const auto& held = recorder.fileWriter()->samples();
    ASSERT_EQ(held.size(), 5u);  // -2.0, -1.5, -1.0, -0.5, 0
    EXPECT_DOUBLE_EQ(held.front()->getTime(), kNow - 2.0);
    EXPECT_DOUBLE_EQ(held.back()->getTime(), kNow);
    recorder.stop();

    // A buffer younger than two seconds gives all it holds.
    tile.buffer.clear();
    for (int i = 0; i < 3; ++i) tile.buffer.addSample(jpeg(kNow - 1.0 + 0.5 * i));
    recorder.onRecord();
    EXPECT_EQ(recorder.fileWriter()->numSamples(), 3);
    recorder.stop();

    // One whose pictures are all older than two seconds gives none.
    clock->advance(std::chrono::seconds(10));
    recorder.onRecord();
    EXPECT_EQ(recorder.fileWriter()->numSamples(), 0);
}

TEST_F(TileRecorder, H264RecordingsStartAtTheNextLiveKeyFrame) {
    enableBuffer();
    const std::vector<AutoVideoSample> stream =
        QVTest::h264Samples("h264/baseline_640x480.h264", 40, kNow - 1.9, 0.05);
    ASSERT_FALSE(stream.empty());
    for (const AutoVideoSample& s : stream) tile.buffer.addSample(s);
    ASSERT_GT(tile.buffer.count(), 0u);
    QVTileRecorder recorder(tile, clock, std::string());
    recorder.onRecord();
    EXPECT_EQ(recorder.fileWriter()->numSamples(), 0);

    // Live pictures before the first key frame could not be decoded.
    size_t firstKey = 1;
    while (firstKey < stream.size() && !stream[firstKey].getIsKeyFrame()) ++firstKey;
    for (size_t i = 1; i < stream.size(); ++i) recorder.addPicture(stream[i]);
    if (firstKey < stream.size()) {
        ASSERT_EQ(recorder.fileWriter()->numSamples(), static_cast<int32_t>(stream.size() - firstKey));
        EXPECT_TRUE(recorder.fileWriter()->samples().front().getIsKeyFrame());
    } else {
        EXPECT_EQ(recorder.fileWriter()->numSamples(), 0);
    }
}

TEST_F(TileRecorder, ASnapshotIsTheJpegOnScreenElseTheButtonGoesOff) {
    QVTileRecorder recorder(tile, clock, std::string());
    const std::vector<AutoVideoSample> pictures =
        QVTest::jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 1, kNow, 0.1);
    tile.onScreen = pictures[0];
    recorder.onSaveImage();
    ASSERT_EQ(tile.images.size(), 1u);
    EXPECT_TRUE(tile.saveImageEnabled);
    // A JPEG of the picture's size.
    AutoVideoSample decoded;
    QVLib::Codecs::Video::LibjpegTurboDecoder decoder;
    ASSERT_EQ(decoder.decode(tile.images[0].get(), &decoded), 0);
    EXPECT_EQ(decoded->getWidth(), 320);
    EXPECT_EQ(decoded->getHeight(), 240);
    EXPECT_EQ(tile.images[0]->getWidth(), 320);
    EXPECT_EQ(tile.images[0]->getHeight(), 240);

    const uint8_t rgb[3 * 4] = {};
    struct Case {
        const char* what;
        AutoVideoSample onScreen;
        bool camera;
    };
    const std::vector<Case> refused = {
        {"a decoded picture", VideoSample::createRgb24Sample(2, 2, rgb), true},
        {"nothing on screen", AutoVideoSample(), true},
        {"no camera", pictures[0], false},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        tile.saveImageEnabled = true;
        tile.onScreen = c.onScreen;
        tile.camera_ = c.camera ? camera.get() : nullptr;
        recorder.onSaveImage();
        EXPECT_FALSE(tile.saveImageEnabled);
        EXPECT_EQ(tile.images.size(), 1u);
    }
}

TEST(TileRecorderPaths, FreeSpaceIsReadFromTheMoviesFolder) {
    EXPECT_TRUE(QVTileRecorder::freeBytesAt("/tmp").has_value());
    EXPECT_FALSE(QVTileRecorder::freeBytesAt("/nonexistent/qv-movies").has_value());
    EXPECT_FALSE(QVTileRecorder::freeBytesAt("").has_value());
}

// The clips a tile hands over, written the way its owner writes them and
// read back by ffprobe and ffmpeg.
class TileRecordingPeer : public TileRecorder {
  protected:
    void SetUp() override {
        QV_REQUIRE_PROGRAMS("ffprobe", "ffmpeg");
        folder = QVTest::makeTempDir("tile-clip");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    std::filesystem::path writeOnlyMovie() {
        EXPECT_EQ(tile.movies.size(), 1u);
        if (tile.movies.empty()) return {};
        const std::filesystem::path path = folder / "clip.mov";
        EXPECT_EQ(tile.movies[0]->writeToFile(path.string()), 0);
        return path;
    }
    // ffprobe's description of the movie's video stream; empty when none.
    static std::map<std::string, std::string> videoStream(const std::filesystem::path& path) {
        const QVTest::ProbeResult probe = QVTest::probe(path);
        for (const auto& stream : probe.streams)
            if (stream.count("codec_type") && stream.at("codec_type") == "video") return stream;
        return {};
    }
    std::filesystem::path folder;
};

TEST_F(TileRecordingPeer, AJpegClipWithItsPreRollIsAMovieFfprobeReads) {
    enableBuffer();
    const std::vector<AutoVideoSample> pictures =
        QVTest::jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 30, kNow - 1.75, 0.25);
    for (size_t i = 0; i < 8; ++i) tile.buffer.addSample(pictures[i]);  // up to now
    QVTileRecorder recorder(tile, clock, std::string());
    recorder.onRecord();
    ASSERT_EQ(recorder.fileWriter()->numSamples(), 8);
    for (size_t i = 8; i < pictures.size(); ++i) recorder.addPicture(pictures[i]);
    recorder.onRecord();

    const std::filesystem::path path = writeOnlyMovie();
    const std::map<std::string, std::string> video = videoStream(path);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.at("codec_name"), "mjpeg");
    EXPECT_EQ(video.at("width"), "320");
    EXPECT_EQ(video.at("height"), "240");
    EXPECT_EQ(video.at("nb_read_frames"), "30");
    EXPECT_EQ(QVTest::decodeAll(path).err, "");
}

TEST_F(TileRecordingPeer, AnH264ClipJoinedMidStreamDecodesCleanly) {
    const std::vector<AutoVideoSample> stream =
        QVTest::h264Samples("h264/main_640x480.h264", 60, kNow, 1.0 / 30);
    ASSERT_GT(stream.size(), 3u);
    ASSERT_TRUE(stream[1].getIsDeltaFrame());  // joined after the key frame
    QVTileRecorder recorder(tile, clock, std::string());
    recorder.onRecord();
    for (size_t i = 1; i < stream.size(); ++i) recorder.addPicture(stream[i]);
    recorder.onRecord();

    const std::filesystem::path path = writeOnlyMovie();
    const std::map<std::string, std::string> video = videoStream(path);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(tile.movies[0]->numSamples(), 57);  // from the fixture's second key frame
    EXPECT_EQ(video.at("width"), "640");
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(tile.movies[0]->numSamples()));
    EXPECT_EQ(QVTest::decodeAll(path).err, "");
}

}  // namespace
