// JPEG and movie files replayed as cameras, with delays of milliseconds.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"
#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Services/AppInfo.h"
#include "support/LogCapture.h"
#include "media/QuickTime/MovieFileRegistration.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::Network::InputStreams {
namespace {

namespace fs = std::filesystem;
using QVTest::RecordingStreamDelegate;

const FileStreamDelays kFast{std::chrono::milliseconds(30), std::chrono::milliseconds(5)};

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class FileInputStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application registers the movie format at start; so do the tests.
        QVLib::QuickTime::registerMovieFileFormat();
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        root_ = QVTest::makeTempFolder("file-streams");
        media_ = root_ / "media";
        fs::create_directories(media_);
        folders_ = std::make_shared<const FileStreamFolders>(std::vector<std::string>{media_.string()});
    }
    void TearDown() override {
        if (stream_) stream_->close();
        stream_.reset();
        QVTest::drain(*io_, std::chrono::milliseconds(50));
        fs::remove_all(root_);
    }

    // A camera whose StreamUri is `path`; the stream made for it.
    template <class Stream>
    std::shared_ptr<Stream> makeStream(const fs::path& path) {
        AutoContainer camera = Container::create();
        camera->setParam(ParamName::StreamUri, path.string());
        auto stream = std::make_shared<Stream>(delegate_, camera.get(), kFast);
        stream->setIoService(io_);
        stream->setClock(loaders_->getClock());
        stream->setAllowedFolders(folders_);
        stream_ = stream;
        return stream;
    }

    fs::path copyFixture(const std::string& relative, const std::string& name) {
        const fs::path target = media_ / name;
        fs::copy_file(fs::path(QV_TEST_DATA) / relative, target, fs::copy_options::overwrite_existing);
        return target;
    }

    bool runUntil(const std::function<bool()>& condition) { return QVTest::runUntil(*io_, condition); }
    void runFor(std::chrono::milliseconds duration) {
        io_->restart();
        io_->run_for(duration);
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::shared_ptr<RecordingStreamDelegate> delegate_;
    IInputStreamPtr stream_;
    fs::path root_;
    fs::path media_;
    // What the streams made here may read (a stream factory's list).
    std::shared_ptr<const FileStreamFolders> folders_;
};

TEST_F(FileInputStreamTest, JpegFileRepeatsItsPicture) {
    const auto picture = QVTest::readFixture("jpeg/testsrc_320x240_420.jpg");
    auto stream = makeStream<JpegFileInputStream>(copyFixture("jpeg/testsrc_320x240_420.jpg", "cam.jpeg"));
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    EXPECT_EQ(stream->start(), 0);
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 4; }));
    EXPECT_EQ(stream->getState(), InputStreamStateConnected);
    EXPECT_EQ(delegate_->events[0], "connected");
    EXPECT_EQ(delegate_->count("connected"), 1);
    for (std::size_t i = 0; i < delegate_->samples.size(); ++i) {
        const AutoVideoSample& s = delegate_->samples[i];
        ASSERT_TRUE(s.getIsJpeg());
        EXPECT_EQ(std::vector<uint8_t>(s->getData(), s->getData() + s->getSize()), picture);
        if (i > 0) {
            EXPECT_NE(s.get(), delegate_->samples[i - 1].get());
            EXPECT_GE(s->getTime(), delegate_->samples[i - 1]->getTime());
        }
    }
    EXPECT_EQ(stream->stop(), 0);
    EXPECT_EQ(stream->getState(), InputStreamStateStopped);
    const std::size_t before = delegate_->events.size();
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate_->events.size(), before);
}

TEST_F(FileInputStreamTest, StopWithinTheFirstDelayDeliversNothing) {
    auto stream = makeStream<JpegFileInputStream>(copyFixture("jpeg/testsrc_320x240_420.jpg", "cam.jpg"));
    stream->start();
    stream->stop();
    runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(delegate_->events.empty());
    stream->start();
    stream->close();
    EXPECT_EQ(stream->getState(), InputStreamStateClosed);
    runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(FileInputStreamTest, StartAgainReadsTheFileAnew) {
    const fs::path path = copyFixture("quicktime/tiny_32x24_1.jpg", "cam.jpg");
    auto stream = makeStream<JpegFileInputStream>(path);
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 2; }));
    // A restart starts over: Connecting, the first delay, then "connected".
    copyFixture("quicktime/tiny_32x24_2.jpg", "cam.jpg");
    stream->start();
    EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
    const std::size_t mark = delegate_->events.size();
    ASSERT_TRUE(runUntil([&] { return delegate_->events.size() >= mark + 2; }));
    EXPECT_EQ(delegate_->events[mark], "connected");
    EXPECT_EQ(delegate_->samples.back()->getSize(), QVTest::readFixture("quicktime/tiny_32x24_2.jpg").size());

    // A file that went away: what was read before is shown on.
    stream->stop();
    fs::remove(path);
    stream->start();
    const std::size_t count = delegate_->samples.size();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= count + 2; }));
    EXPECT_EQ(delegate_->samples.back()->getSize(), QVTest::readFixture("quicktime/tiny_32x24_2.jpg").size());
}

TEST_F(FileInputStreamTest, UnusableFiles) {
    writeFile(media_ / "text.jpg", std::vector<uint8_t>(200, 'x'));
    writeFile(media_ / "empty.jpg", {});
    writeFile(media_ / "text.mov", std::vector<uint8_t>(200, 'x'));
    // Neither read into memory nor waited for: a 64 GiB file (sparse) and a
    // FIFO without a writer.
    writeFile(media_ / "huge.mov", {});
    fs::resize_file(media_ / "huge.mov", std::uintmax_t{64} << 30);
    // A picture file larger than any picture (sparse): not read at all.
    writeFile(media_ / "huge.jpg", {});
    fs::resize_file(media_ / "huge.jpg", std::uintmax_t{100} << 20);
    ASSERT_EQ(::mkfifo((media_ / "fifo.jpg").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool movie;
        const char* event;
    };
    const Case cases[] = {
        {"missing.jpg", false, "denied:401"}, {"empty.jpg", false, "denied:401"},
        {"text.jpg", false, "disconnected"},  {"missing.mov", true, "denied:401"},
        {"text.mov", true, "denied:401"},     {"huge.mov", true, "denied:401"},
        {"fifo.jpg", false, "denied:401"},    {"huge.jpg", false, "denied:401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        IInputStreamPtr stream = c.movie ? IInputStreamPtr(makeStream<MovFileInputStream>(media_ / c.name))
                                         : IInputStreamPtr(makeStream<JpegFileInputStream>(media_ / c.name));
        stream->start();
        ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
        runFor(std::chrono::milliseconds(60));
        // Reported once; the stream then stays silent.
        EXPECT_EQ(delegate_->events, std::vector<std::string>{c.event});
        EXPECT_EQ(stream->getState(), InputStreamStateConnecting);
        stream->close();
    }
}

TEST_F(FileInputStreamTest, PathsOutsideTheAllowedFoldersAreRefused) {
    fs::create_directories(root_ / "media2");
    const fs::path outside = root_ / "media2" / "cam.jpg";
    fs::copy_file(fs::path(QV_TEST_DATA) / "jpeg/testsrc_320x240_420.jpg", outside);
    fs::create_directories(media_ / "sub");
    fs::create_symlink(outside, media_ / "link.jpg");
    copyFixture("jpeg/testsrc_320x240_420.jpg", "ok.jpg");

    const std::string cases[] = {
        outside.string(),                                                // a sibling whose name extends it
        (media_ / ".." / "media2" / "cam.jpg").string(),                 // climbing out
        (media_ / "sub" / ".." / ".." / "media2" / "cam.jpg").string(),  // climbing out further down
        (media_ / "link.jpg").string(),                                  // a link that leads out
        (fs::path(QV_TEST_DATA) / "jpeg/testsrc_320x240_420.jpg").string(),
        "relative/cam.jpg",
        "",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        QVLib::Testing::ScopedLogCapture log;
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        auto stream = makeStream<JpegFileInputStream>(path);
        stream->start();
        ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
        EXPECT_EQ(delegate_->events, std::vector<std::string>{"denied:401"});
        bool logged = false;
        for (const auto& call : log.calls()) {
            logged = logged || call.message.find("outside the allowed folders") != std::string::npos ||
                     call.message.find("without a path") != std::string::npos;
        }
        EXPECT_TRUE(logged);
        stream->close();
    }

    // Inside: a plain name, and a path that leaves and comes back.
    for (const fs::path& path : {media_ / "ok.jpg", media_ / "sub" / ".." / "ok.jpg"}) {
        delegate_ = std::make_shared<RecordingStreamDelegate>();
        auto stream = makeStream<JpegFileInputStream>(path);
        stream->start();
        ASSERT_TRUE(runUntil([&] { return !delegate_->samples.empty(); }));
        stream->close();
    }

    // With no folder allowed, nothing is read.
    folders_ = std::make_shared<const FileStreamFolders>(std::vector<std::string>{});
    delegate_ = std::make_shared<RecordingStreamDelegate>();
    auto stream = makeStream<JpegFileInputStream>(media_ / "ok.jpg");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return !delegate_->events.empty(); }));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"denied:401"});
}

// A folder on the way to the file is swapped, again and again, with a link
// that leads out of the allowed folder. Whatever moment the name is checked
// and the file opened, what is read comes from inside.
TEST_F(FileInputStreamTest, SwappedFolderNeverLeadsOut) {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    writeFile(outside / "cam.jpg", std::vector<uint8_t>(16, 'O'));
    fs::create_directories(media_ / "sub");
    writeFile(media_ / "sub" / "cam.jpg", std::vector<uint8_t>(16, 'I'));
    fs::create_directory_symlink(outside, media_ / "swap");
    const std::string sub = (media_ / "sub").string();
    const std::string swap = (media_ / "swap").string();
    if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0 ||
        ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system cannot exchange names atomically";

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    int inside = 0;
    int refused = 0;
    int escaped = 0;
    {
        QVLib::Testing::ScopedLogCapture quiet;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end) {
            QVLib::File::FileDescriptor file;
            const auto result = folders_->openAllowed((media_ / "sub" / "cam.jpg").string(), file);
            if (result == FileStreamFolders::OpenResult::Refused) ++refused;
            if (result != FileStreamFolders::OpenResult::Opened) continue;
            std::vector<uint8_t> bytes;
            ASSERT_EQ(QVLib::File::readFile(file, "cam", bytes), 0);
            (bytes.front() == 'I' ? inside : escaped)++;
        }
    }
    done = true;
    swapper.join();
    EXPECT_EQ(escaped, 0);
    EXPECT_GT(inside, 0);
    // Both ways of the swap were met (a check on the name alone is not enough).
    EXPECT_GT(refused, 0);
}

TEST(FileStreamFolders, DefaultIsTheRecordersMediaFolder) {
    const std::string app = AppInfo::getBundleName();
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(FileStreamFolders::defaultMediaFolder(), "/srv/data/" + app + "/qv_storage");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(FileStreamFolders::defaultMediaFolder(),
                  "/home/someone/.local/share/" + app + "/qv_storage");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(FileStreamFolders::defaultMediaFolder(),
                  "/home/someone/.local/share/" + app + "/qv_storage");
        EXPECT_EQ(FileStreamFolders().getAllowedFolders(),
                  std::vector<std::string>{"/home/someone/.local/share/" + app + "/qv_storage"});
        EXPECT_EQ(FileStreamFolders({"/a", "/b"}).getAllowedFolders(),
                  (std::vector<std::string>{"/a", "/b"}));
    }
}

TEST_F(FileInputStreamTest, JpegMovieLoopsOverItsSamples) {
    // Three pictures of different sizes, written as a movie.
    std::vector<AutoVideoSample> pictures;
    for (int n = 1; n <= 3; ++n) {
        const auto bytes = QVTest::readFixture("quicktime/tiny_32x24_" + std::to_string(n) + ".jpg");
        AutoVideoSample sample = VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
        ASSERT_TRUE(sample);
        sample->setTime(QVTest::kJan2018 + 0.2 * n);
        pictures.push_back(sample);
    }
    QuickTime::QtFileFormat format;
    std::vector<uint8_t> movie(static_cast<std::size_t>(format.getFileSize(pictures)));
    ASSERT_EQ(format.writeMovie(pictures, movie.data(), movie.size()), 0);
    writeFile(media_ / "three.mov", movie);

    auto stream = makeStream<MovFileInputStream>(media_ / "three.mov");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 7; }));
    EXPECT_EQ(delegate_->events[0], "connected");
    EXPECT_EQ(delegate_->count("connected"), 1);
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const AutoVideoSample& s = delegate_->samples[i];
        ASSERT_TRUE(s.getIsJpeg());
        EXPECT_EQ(s->getSize(), pictures[i % 3]->getSize());
        if (i > 0) {
            EXPECT_GE(s->getTime(), delegate_->samples[i - 1]->getTime());
        }
    }
    // Movie times are not used: samples carry the time of their delivery.
    EXPECT_GT(delegate_->samples[0]->getTime(), QVTest::kJan2018 + 1e8);
}

// A movie of 1 GiB (three pictures, then a sparse tail) is played from the
// file: only its tables and the sample due are in memory at any time.
TEST_F(FileInputStreamTest, LargeMovieIsReadInPieces) {
    std::vector<AutoVideoSample> pictures;
    for (int n = 1; n <= 3; ++n) {
        const auto bytes = QVTest::readFixture("quicktime/tiny_32x24_" + std::to_string(n) + ".jpg");
        AutoVideoSample sample = VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
        ASSERT_TRUE(sample);
        sample->setTime(QVTest::kJan2018 + 0.2 * n);
        pictures.push_back(sample);
    }
    QuickTime::QtFileFormat format;
    std::vector<uint8_t> movie(static_cast<std::size_t>(format.getFileSize(pictures)));
    ASSERT_EQ(format.writeMovie(pictures, movie.data(), movie.size()), 0);
    writeFile(media_ / "large.mov", movie);
    fs::resize_file(media_ / "large.mov", std::uintmax_t{1} << 30);

    const auto peakKiB = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<long>(usage.ru_maxrss);
    };
    const long before = peakKiB();
    auto stream = makeStream<MovFileInputStream>(media_ / "large.mov");
    stream->start();
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 6; }));
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(delegate_->samples[i].getIsJpeg());
        EXPECT_EQ(delegate_->samples[i]->getSize(), pictures[i % 3]->getSize());
    }
    EXPECT_LT(peakKiB() - before, 64 * 1024) << "the movie was read whole";
}

TEST_F(FileInputStreamTest, H264MovieWithAudio) {
    const fs::path path = copyFixture("quicktime/golden_h264_audio.mov", "cam.mov");
    const auto bytes = QVTest::readFixture("quicktime/golden_h264_audio.mov");
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr mediaType;
    ASSERT_EQ(QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mediaType), 0);
    ASSERT_TRUE(mediaType && mediaType->getIsH264());
    int audioEntries = 0;
    for (const auto& entry : entries) audioEntries += entry.isAudio;
    ASSERT_GT(audioEntries, 0);

    auto stream = makeStream<MovFileInputStream>(path);
    stream->start();
    const std::size_t total = entries.size() + 2;
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= total; }));
    for (std::size_t i = 0; i < total; ++i) {
        SCOPED_TRACE(i);
        const auto& entry = entries[i % entries.size()];
        const AutoVideoSample& s = delegate_->samples[i];
        EXPECT_EQ(s.getIsAudio(), entry.isAudio);
        EXPECT_EQ(s->getSize(), static_cast<uint64_t>(entry.size));
        if (!entry.isAudio) {
            ASSERT_TRUE(s.getIsH264());
            EXPECT_TRUE(MediaType::isEqual(s->getMediaType().get(), mediaType.get()));
        }
    }
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
