#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recorder/Transcoding/InProcess/FileTranscoderQueue.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/RecFileDB.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

using QVLib::AutoVideoSample;
using QVLib::MediaTypePtr;
using QVLib::VideoSample;
using QVLib::Codecs::Video::VideoCodecFactory;
using QVLib::Recorder::AsyncFileTranscoder;
using QVLib::Recorder::FileTranscoderQueue;
using QVLib::Recorder::SampleList;

namespace {

constexpr double kT0 = 700000000.0;

// Stands in for an H.264 encoder: each picture becomes the next picture of
// an H.264 fixture, at the picture's time.
class FixtureEncoder final : public QVLib::Codecs::Video::IEncoder {
  public:
    FixtureEncoder() : pictures_(QVTest::h264Samples("h264/baseline_640x480.h264", 10, 0.0, 0.1)) {}
    int encode(const VideoSample* from, AutoVideoSample* to, double) override {
        const AutoVideoSample& p = pictures_[next_++ % pictures_.size()];
        *to = VideoSample::createH264Sample(p->getData(), p->getSize(), p->getMediaType().get());
        (*to)->copyTimeFrom(from);
        return 0;
    }
    void setFrameRate(double fps) override { frameRate = fps; }
    double frameRate = 0;

  private:
    std::vector<AutoVideoSample> pictures_;
    size_t next_ = 0;
};

class NumberedFiles final : public QVLib::Recorder::IFilenameGenerator {
  public:
    explicit NumberedFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
    int generateFileName(unsigned camera, uint64_t startTicks, int& outPathId,
                         std::string& outPath) override {
        outPathId = 1;
        outPath = QVLib::RecFileDB::makeFileName(folder_.string(), static_cast<int>(camera), startTicks);
        std::filesystem::create_directories(std::filesystem::path(outPath).parent_path());
        ++count;
        return 0;
    }
    int count = 0;

  private:
    std::filesystem::path folder_;
};

SampleList jpegList(double start, size_t pictures, size_t sounds) {
    auto video = QVTest::jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, pictures, start, 0.5);
    std::vector<AutoVideoSample> audio;
    for (size_t k = 0; k < sounds; ++k) audio.push_back(QVTest::audioSample(400, start + 0.25 + 0.5 * k));
    return std::make_shared<std::vector<AutoVideoSample>>(QVTest::interleave(video, audio));
}

struct Movie {
    MediaTypePtr type;
    size_t pictures = 0;
    size_t sounds = 0;
};

Movie readMovie(const std::string& path) {
    const auto bytes = QVTest::readBytes(path);
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    Movie m;
    QVLib::QuickTime::QtFileFormat format;
    EXPECT_EQ(format.readFile(bytes.data(), bytes.size(), entries, m.type), 0);
    for (const auto& e : entries) (e.isAudio ? m.sounds : m.pictures)++;
    return m;
}

class TranscodingTest : public QVLib::Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        std::filesystem::create_directories(root_ / "movies");
        ASSERT_EQ(QVLib::DBPath::insertPath(QVTest::testCatalogue(), (root_ / "movies").string(), ""), 0);
        names_ = std::make_unique<NumberedFiles>(root_ / "movies");
        turbo_ = VideoCodecFactory::isTurboJpegDecoderEnabled();
        VideoCodecFactory::setTurboJpegDecoderEnabled(true);
    }
    void TearDown() override {
        VideoCodecFactory::setTurboJpegDecoderEnabled(turbo_);
        CatalogueTest::TearDown();
    }
    std::shared_ptr<FileTranscoderQueue> makeQueue(bool withEncoder) {
        QVLib::Recorder::H264EncoderFactory factory;
        if (withEncoder) factory = [] { return std::make_shared<FixtureEncoder>(); };
        return FileTranscoderQueue::create(QVTest::testCatalogue(), io_, 3, names_.get(), factory,
                                           QVLib::makeSystemClock());
    }
    QVLib::RecordedFileList rows() {
        QVLib::RecordedFileList out;
        EXPECT_EQ(QVLib::RecFileDB(QVTest::testCatalogue()).selectAllFiles(out, 100), 0);
        return out;
    }
    boost::asio::io_context io_;
    std::unique_ptr<NumberedFiles> names_;
    bool turbo_ = false;
};

TEST_F(TranscodingTest, JpegListBecomesAnH264RecordingWithItsSound) {
    auto queue = makeQueue(true);
    EXPECT_EQ(queue->transcodeFile(jpegList(kT0, 6, 3)), 0);
    ASSERT_TRUE(QVTest::runUntil(io_, [&] { return names_->count == 1 && !queue->isTranscoding(); }));
    const auto files = rows();
    ASSERT_EQ(files.size(), 1u);
    const QVLib::RecordedFile& row = files.front();
    EXPECT_EQ(row.channelKey, 3);
    EXPECT_EQ(row.imagesCount, 6u);
    EXPECT_EQ(row.startTime, QVLib::Time::fromCFAbsoluteTime(kT0).getTicks());
    const Movie movie = readMovie(row.path);
    ASSERT_TRUE(movie.type);
    EXPECT_TRUE(movie.type->getIsH264());
    EXPECT_EQ(movie.pictures, 6u);
    EXPECT_EQ(movie.sounds, 3u);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(row.path)), row.size);
}

TEST_F(TranscodingTest, WhatCannotBeTranscodedIsWrittenAsItIs) {
    // No encoder: the JPEG pictures stay JPEG.
    auto plain = makeQueue(false);
    EXPECT_EQ(plain->transcodeFile(jpegList(kT0, 4, 0)), 0);
    // H.264 already: written unchanged.
    auto queue = makeQueue(true);
    auto h264 = std::make_shared<std::vector<AutoVideoSample>>(
        QVTest::h264Samples("h264/baseline_640x480.h264", 5, kT0 + 100, 0.2));
    // (Two queues of one camera: their lists start at different times.)
    EXPECT_EQ(queue->transcodeFile(h264), 0);
    EXPECT_EQ(queue->transcodeFile(nullptr), -1);
    ASSERT_TRUE(QVTest::runUntil(io_, [&] { return names_->count == 2 && !queue->isTranscoding(); }));
    const auto files = rows();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& row : files) {
        const Movie movie = readMovie(row.path);
        ASSERT_TRUE(movie.type);
        EXPECT_EQ(movie.type->getIsH264(), row.imagesCount == 5u) << row.path;
        EXPECT_EQ(movie.pictures, row.imagesCount);
    }
}

TEST_F(TranscodingTest, BacklogIsWrittenUntranscodedAndNothingIsDropped) {
    QVLib::Testing::ScopedLogCapture log;
    auto queue = makeQueue(true);
    // The first list is being transcoded while twelve more arrive.
    for (int k = 0; k < 13; ++k) queue->transcodeFile(jpegList(kT0 + 60.0 * k, 3, 0));
    EXPECT_TRUE(queue->isTranscoding());
    EXPECT_EQ(queue->getWaiting(), 11u);
    // The last one found eleven waiting: written at once, as it is.
    EXPECT_EQ(names_->count, 1);
    ASSERT_TRUE(QVTest::runUntil(io_, [&] { return names_->count == 13 && !queue->isTranscoding(); }));
    EXPECT_EQ(queue->getWaiting(), 0u);
    size_t transcoded = 0;
    for (const auto& row : rows()) transcoded += readMovie(row.path).type->getIsH264();
    EXPECT_EQ(transcoded, 1u);
    int tooMany = 0, backlog = 0;
    for (const auto& c : log.calls()) {
        tooMany += c.message == "too many files to transcode, skipping";
        backlog += c.message == "reduce number of cameras transcoding video to H.264";
    }
    EXPECT_EQ(tooMany, 1);
    EXPECT_EQ(backlog, 1);
}

TEST_F(TranscodingTest, TranscoderRefusesAnEmptyList) {
    bool completed = false;
    auto transcoder = std::make_shared<AsyncFileTranscoder>(
        io_, nullptr, [&] { completed = true; }, QVLib::makeSystemClock());
    EXPECT_EQ(transcoder->start(nullptr), AsyncFileTranscoder::kEmptyList);
    EXPECT_EQ(transcoder->start(std::make_shared<std::vector<AutoVideoSample>>()),
              AsyncFileTranscoder::kEmptyList);
    EXPECT_EQ(transcoder->start(jpegList(kT0, 2, 0)), AsyncFileTranscoder::kNoCodec);
    io_.run();
    EXPECT_FALSE(completed);
}

TEST_F(TranscodingTest, EmptyEntriesAtEitherEndOfTheListAreSkipped) {
    // Four pictures half a second apart between empty entries: the rate
    // comes from the held samples' span and every picture is transcoded.
    auto list = jpegList(kT0, 4, 0);
    list->insert(list->begin(), AutoVideoSample());
    list->push_back(AutoVideoSample());
    std::shared_ptr<FixtureEncoder> encoder;
    bool completed = false;
    auto transcoder = std::make_shared<AsyncFileTranscoder>(
        io_,
        [&] {
            encoder = std::make_shared<FixtureEncoder>();
            return encoder;
        },
        [&] { completed = true; }, QVLib::makeSystemClock());
    ASSERT_EQ(transcoder->start(list), 0);
    ASSERT_TRUE(encoder);
    EXPECT_DOUBLE_EQ(encoder->frameRate, 4 / 1.5);
    ASSERT_TRUE(QVTest::runUntil(io_, [&] { return completed; }));
    ASSERT_TRUE(transcoder->getResult());
    EXPECT_EQ(transcoder->getResult()->size(), 4u);
}

class ReaderOverTranscoder final : public QVLib::Recorder::Storage::TranscoderPullFileReader {
  public:
    using TranscoderPullFileReader::TranscoderPullFileReader;
    void close() override {}
    bool hasFailed() const override { return true; }
    MediaTypePtr getMediaType() const override { return {}; }
    bool hasTranscoder() const { return static_cast<bool>(transcoder_); }
};

TEST_F(TranscodingTest, TranscodingReaderReadsNothing) {
    const MediaTypePtr jpeg = QVLib::MediaType::create(320, 240, QVLib::MediaType::kKindJpeg);
    auto reader = std::make_shared<ReaderOverTranscoder>(
        nullptr, jpeg.get(), [] {}, QVLib::makeSystemClock());
    EXPECT_TRUE(reader->hasTranscoder());
    AutoVideoSample out;
    EXPECT_EQ(reader->read(out, 0), -1);
    EXPECT_FALSE(out);
}

}  // namespace
