#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/Codecs/FfmpegMovieReader.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

using QVLib::AutoVideoSample;
using QVLib::MediaTypePtr;
using QVLib::VideoSample;
using QVLib::Codecs::FfmpegMovieReader;
using namespace QVTest;

namespace {

class MovieDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("ffreader");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

size_t countVideo(const std::vector<AutoVideoSample>& samples) {
    size_t n = 0;
    for (const auto& s : samples) n += !s.getIsAudio();
    return n;
}

// Movies of our own writer carry what the reader must clean: a user-data SEI
// of extended size in front of a picture, and a picture whose unit length
// runs past its end.
TEST_F(MovieDir, DropsUserDataSeiAndSkipsBrokenPictures) {
    QVLib::Testing::ScopedLogCapture log;
    MediaTypePtr type;
    std::vector<AutoVideoSample> pictures = h264Samples("h264/baseline_640x480.h264", 6, 100.0, 0.5, &type);
    ASSERT_EQ(pictures.size(), 6u);
    const std::vector<uint8_t> original(pictures[2]->getData(),
                                        pictures[2]->getData() + pictures[2]->getSize());
    // Picture 2 gets a leading SEI: 06 05 FF FF, then its payload.
    std::vector<uint8_t> sei = {0, 0, 0, 8, 0x06, 0x05, 0xFF, 0xFF, 1, 2, 3, 0x80};
    sei.insert(sei.end(), original.begin(), original.end());
    pictures[2] = VideoSample::createH264Sample(sei.data(), sei.size(), type.get());
    pictures[2]->setTime(101.0);
    // Picture 4's second unit claims more bytes than there are.
    std::vector<uint8_t> broken(pictures[4]->getData(), pictures[4]->getData() + pictures[4]->getSize());
    broken.insert(broken.end(), {0, 0, 1, 0, 0x41, 0x9A});
    pictures[4] = VideoSample::createH264Sample(broken.data(), broken.size(), type.get());
    pictures[4]->setTime(102.0);

    QVLib::QuickTime::QtFileFormat format;
    std::vector<uint8_t> movie(static_cast<size_t>(format.getFileSize(pictures)));
    ASSERT_EQ(format.writeMovie(pictures, movie.data(), movie.size()), 0);
    const auto path = dir_ / "ours.mov";
    writeBytes(path, movie);

    std::vector<AutoVideoSample> samples;
    MediaTypePtr read;
    ASSERT_EQ(FfmpegMovieReader::read(path, samples, read), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getWidth(), 640);
    EXPECT_EQ(read->getHeight(), 480);
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_TRUE(log.logged("NAL unit past the packet's end"));
    const AutoVideoSample& cleaned = samples[2];
    EXPECT_EQ(std::vector<uint8_t>(cleaned->getData(), cleaned->getData() + cleaned->getSize()), original);
    EXPECT_EQ(cleaned->getMediaType().get(), read.get());
    EXPECT_NEAR(samples[0]->getTime(), 0.0, 1e-9);
    EXPECT_NEAR(samples[1]->getTime(), 0.5, 1e-3);
}

TEST_F(MovieDir, RefusesWhatItCannotRead) {
    QVLib::Testing::ScopedLogCapture log;
    std::vector<AutoVideoSample> samples;
    MediaTypePtr type;
    EXPECT_LT(FfmpegMovieReader::read(dir_ / "missing.mov", samples, type), 0);
    EXPECT_TRUE(log.logged("avformat_open_input"));
    writeBytes(dir_ / "text.mov", std::vector<uint8_t>(1000, 'x'));
    EXPECT_LT(FfmpegMovieReader::read(dir_ / "text.mov", samples, type), 0);
    EXPECT_TRUE(samples.empty());
}

class FfmpegMovieReaderPeer : public MovieDir {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(
            std::filesystem::exists("/usr/bin/ffmpeg") && std::filesystem::exists("/usr/bin/ffprobe"),
            "ffmpeg package not installed");
        MovieDir::SetUp();
    }
    void make(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramResult r = runProgram(all);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

TEST_F(FfmpegMovieReaderPeer, ReadsMoviesFfmpegWrote) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        bool h264;
        bool sound;
    };
    const std::string fixture = dataPath("h264/main_640x480.h264").string();
    const Case cases[] = {
        {"H.264 with mu-law sound in QuickTime",
         {"-f",       "h264", "-r",        "10",  "-i",
          fixture,    "-f",   "lavfi",     "-i",  "sine=sample_rate=8000:duration=3",
          "-map",     "0:v",  "-map",      "1:a", "-c:v",
          "copy",     "-c:a", "pcm_mulaw", "-ac", "1",
          "-shortest"},
         "a.mov",
         true,
         true},
        {"H.264 in Matroska",
         {"-f", "h264", "-r", "10", "-i", fixture, "-c:v", "copy"},
         "b.mkv",
         true,
         false},
        {"MJPEG in AVI",
         {"-f", "lavfi", "-i", "testsrc=s=320x240:r=5:d=2", "-c:v", "mjpeg"},
         "c.avi",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        const auto path = dir_ / c.file;
        args.push_back(path.string());
        make(args);
        const auto packets = probePackets(path);
        size_t videoPackets = 0;
        for (const auto& p : packets) videoPackets += p.at("codec_type") == "video";

        std::vector<AutoVideoSample> samples;
        MediaTypePtr type;
        ASSERT_EQ(FfmpegMovieReader::read(path, samples, type), 0);
        EXPECT_EQ(countVideo(samples), videoPackets);
        EXPECT_EQ(countVideo(samples) != samples.size(), c.sound);
        EXPECT_EQ(static_cast<bool>(type), c.h264);
        for (const auto& s : samples) {
            if (s.getIsAudio()) continue;
            ASSERT_EQ(s.getIsH264(), c.h264);
            if (c.h264) {
                EXPECT_EQ(s->getMediaType().get(), type.get());
            }
        }
        ASSERT_FALSE(samples.empty());
        if (c.h264) {
            EXPECT_EQ(type->getWidth(), 640);
            EXPECT_EQ(type->getHeight(), 480);
        } else {
            EXPECT_EQ(samples.front()->getWidth(), 320);
        }
    }

    // Sound alone is no movie.
    make({"-f", "lavfi", "-i", "sine=sample_rate=8000:duration=1", "-c:a", "pcm_mulaw",
          (dir_ / "d.wav").string()});
    QVLib::Testing::ScopedLogCapture log;
    std::vector<AutoVideoSample> samples;
    MediaTypePtr type;
    EXPECT_EQ(FfmpegMovieReader::read(dir_ / "d.wav", samples, type), FfmpegMovieReader::kNoVideo);
    EXPECT_TRUE(log.logged("no JPEG or H264 found"));
}

}  // namespace
