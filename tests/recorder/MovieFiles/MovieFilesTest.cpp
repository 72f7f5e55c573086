#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <functional>
#include <thread>

#include "media/QuickTime/AtomTree.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "QVLib/Util/File.h"

using QVLib::AutoVideoSample;
using QVLib::FileWriterThread;
using QVLib::MediaTypePtr;
using QVLib::Recorder::QTFileInfo;
using QVLib::Recorder::QTFileWriter;
using namespace QVTest;

namespace {

constexpr double kT0 = 700000000.0;

class MovieFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("moviefiles");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

std::shared_ptr<QTFileWriter> jpegWriter(size_t pictures, size_t audioBlocks = 0) {
    auto writer = std::make_shared<QTFileWriter>();
    std::vector<AutoVideoSample> audio;
    for (size_t k = 0; k < audioBlocks; ++k)
        audio.push_back(audioSample(400, kT0 + 0.05 * static_cast<double>(k)));
    for (const auto& s : interleave(jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, pictures, kT0, 0.1), audio))
        EXPECT_EQ(writer->addSample(s), 0);
    return writer;
}

// Runs the I/O context on this thread until the condition holds.
void runUntil(boost::asio::io_context& io, const std::function<bool()>& done) {
    auto guard = boost::asio::make_work_guard(io);
    while (!done()) io.run_one();
}

}  // namespace

TEST_F(MovieFilesTest, WriteFileResults) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    const auto path = (dir_ / "a.bin").string();
    EXPECT_EQ(QVLib::File::writeFile(path, bytes.data(), bytes.data(), "wb"), -10);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(QVLib::File::writeFile((dir_ / "missing" / "a.bin").string(), bytes.data(),
                                     bytes.data() + bytes.size(), "wb"),
              -20);
    // A full disk: /dev/full takes nothing.
    const std::vector<uint8_t> big(1 << 16, 7);
    EXPECT_EQ(QVLib::File::writeFile("/dev/full", big.data(), big.data() + big.size(), "wb"), -30);
    EXPECT_EQ(QVLib::File::writeFile("/dev/full", bytes.data(), bytes.data() + bytes.size(), "wb"), -30);
    EXPECT_EQ(QVLib::File::writeFile(path, bytes.data(), bytes.data() + bytes.size(), "wb"), 0);
    EXPECT_EQ(readBytes(path), bytes);
}

TEST_F(MovieFilesTest, WriterLimitAndAccessors) {
    QTFileWriter limited(1000);
    EXPECT_EQ(limited.addSample(audioSample(600, kT0)), 0);
    EXPECT_EQ(limited.addSample(audioSample(600, kT0 + 1)), -1);
    EXPECT_EQ(limited.getSampleCount(), 1u);
    EXPECT_EQ(limited.getTotalBytes(), 600);
    // A null sample breaks the caller's contract: an assertion in debug
    // builds, refused with -1 otherwise.
    EXPECT_DEBUG_DEATH(EXPECT_EQ(limited.addSample(AutoVideoSample()), -1), "sample");

    QTFileWriter empty;
    EXPECT_EQ(empty.getDuration(), 0u);
    EXPECT_EQ(empty.getWidth(), 0);
    EXPECT_FALSE(empty.isH264());
    QTFileInfo info;
    EXPECT_EQ(empty.getFileInfo(info), -1);

    auto writer = jpegWriter(5, 10);
    EXPECT_EQ(writer->getSampleCount(), 15u);
    EXPECT_EQ(writer->getVideoSampleCount(), 5u);
    EXPECT_EQ(writer->getWidth(), 320);
    EXPECT_EQ(writer->getHeight(), 240);
    EXPECT_FALSE(writer->isH264());
    EXPECT_EQ(writer->getStartTime().getTicks(), QVLib::Time::fromCFAbsoluteTime(kT0).getTicks());
    EXPECT_EQ(writer->getDuration(), 4500000u);  // last audio block at +0.45 s

    QTFileWriter h264;
    for (const auto& s : h264Samples("h264/baseline_640x480.h264", 3, kT0, 0.25)) h264.addSample(s);
    EXPECT_TRUE(h264.isH264());
}

// getFileInfo describes the file write() produces: its size and where the
// first sample's bytes begin.
TEST_F(MovieFilesTest, WriterFileInfoMatchesTheWrittenMovie) {
    for (bool h264 : {false, true}) {
        SCOPED_TRACE(h264 ? "h264" : "jpeg");
        std::shared_ptr<QTFileWriter> writer = jpegWriter(4, 6);
        if (h264) {
            writer = std::make_shared<QTFileWriter>();
            for (const auto& s : h264Samples("h264/baseline_640x480.h264", 6, kT0, 0.25))
                writer->addSample(s);
        }
        QTFileInfo info;
        ASSERT_EQ(writer->getFileInfo(info), 0);
        const auto path = dir_ / "movie.mov";
        ASSERT_EQ(writer->write(path.string()), 0);
        const auto bytes = readBytes(path);
        EXPECT_EQ(info.fileSize, static_cast<int32_t>(bytes.size()));
        const AutoVideoSample& first = writer->getSamples().front();
        EXPECT_EQ(info.firstSampleSize, static_cast<int32_t>(first->getSize()));
        if (!h264) {
            EXPECT_EQ(0, std::memcmp(&bytes[static_cast<size_t>(info.dataOffset)], first->getData(),
                                     first->getSize()));
        } else {
            EXPECT_EQ(be32(&bytes[static_cast<size_t>(info.dataOffset)]),
                      first->getMediaType()->getH264MediaType()->sprop1.size());
        }

        std::vector<QVLib::QuickTime::QtSampleEntry> entries;
        MediaTypePtr mt;
        ASSERT_EQ(QVLib::QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, mt), 0);
        EXPECT_EQ(entries.size(), writer->getSampleCount());
        const uint32_t timescale = be32(&bytes[32 + 8 + 20]);  // mvhd
        EXPECT_EQ(timescale, h264 ? 90000u : 600u);
    }
}

TEST_F(MovieFilesTest, WriterRefusesWhatItCannotWrite) {
    QTFileWriter audioOnly;
    audioOnly.addSample(audioSample(100, kT0));
    const auto path = dir_ / "audio.mov";
    EXPECT_EQ(audioOnly.write(path.string()), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    QTFileInfo info;
    EXPECT_EQ(audioOnly.getFileInfo(info), -1);
    EXPECT_EQ(jpegWriter(1)->write((dir_ / "missing" / "a.mov").string()), -20);
    // A disk that takes nothing.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(jpegWriter(1)->write("/dev/full"), -30);
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
}

// A volume that fills up during the write: the failure is reported and no
// partial movie is left; the movie that fits is written and synced.
TEST_F(MovieFilesTest, FullVolumeFailsTheWriteAndLeavesNoPartialFile) {
    QVLib::Testing::TmpfsMount volume(dir_ / "volume", 64 * 1024);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());
    const auto big = (volume.path() / "big.mov").string();
    EXPECT_EQ(jpegWriter(40)->write(big), -30);
    EXPECT_FALSE(std::filesystem::exists(big));
    const auto small = (volume.path() / "small.mov").string();
    EXPECT_EQ(jpegWriter(2)->write(small), 0);
    EXPECT_GT(std::filesystem::file_size(small), 0u);
}

// The file holds exactly the movie the format lays into one buffer, also when
// it takes more gathered writes than one call can carry (pictures and sound
// well beyond IOV_MAX pieces).
// The movie gets its name only once it is whole: what a killed write leaves
// is never taken for a recording. A movie written over an older file of the
// same name, or over what an earlier write left unfinished, replaces both.
TEST_F(MovieFilesTest, MovieIsNamedOnlyOnceItIsWrittenAndSynced) {
    const auto path = dir_ / "time__10_00_00.mov";
    const auto unfinished = dir_ / ("time__10_00_00.mov" + std::string(QTFileWriter::kUnfinishedSuffix));
    std::ofstream(path) << "an older file";
    std::ofstream(unfinished) << "a write cut short";
    const auto writer = jpegWriter(3);
    QTFileInfo info;
    ASSERT_EQ(writer->getFileInfo(info), 0);
    ASSERT_EQ(writer->write(path.string()), 0);
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(info.fileSize));
    EXPECT_FALSE(std::filesystem::exists(unfinished));

    // A write that fails leaves neither name.
    QVLib::Testing::TmpfsMount volume(dir_ / "volume", 64 * 1024);
    if (!volume.ok()) GTEST_SKIP() << volume.reason();
    const auto big = volume.path() / "big.mov";
    EXPECT_EQ(jpegWriter(40)->write(big.string()), -30);
    EXPECT_FALSE(std::filesystem::exists(big));
    EXPECT_FALSE(std::filesystem::exists(big.string() + QTFileWriter::kUnfinishedSuffix));
}

// Both ways to the disk give the same bytes: past the page cache (whole
// blocks from a staging buffer, the padding cut off again) and through it;
// a movie smaller than one block, and one over several staging buffers.
TEST_F(MovieFilesTest, WrittenFileIsTheMovieByteForByte) {
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 2200; ++k)
        audio.push_back(audioSample(400, kT0 + 0.0625 * k, static_cast<uint8_t>(k)));
    QTFileWriter small;
    ASSERT_EQ(small.addSample(h264Samples("h264/baseline_640x480.h264", 1, kT0, 1.0 / 30).front()), 0);
    QTFileWriter large;
    for (const auto& s : interleave(h264Samples("h264/baseline_640x480.h264", 4000, kT0, 1.0 / 30), audio))
        ASSERT_EQ(large.addSample(s), 0);

    for (const QTFileWriter* writer : {&small, &large}) {
        QVLib::QuickTime::QtFileFormat format;
        std::vector<uint8_t> expected(static_cast<size_t>(format.getFileSize(writer->getSamples())));
        ASSERT_EQ(format.writeMovie(writer->getSamples(), expected.data(), expected.size()), 0);
        for (const auto mode : {QTFileWriter::WriteMode::kDirect, QTFileWriter::WriteMode::kBuffered}) {
            SCOPED_TRACE(testing::Message() << expected.size() << " bytes, mode " << static_cast<int>(mode));
            const auto path = dir_ / "movie.mov";
            writeBytes(path, std::vector<uint8_t>(10000, 0xAA));  // an older file is replaced
            ASSERT_EQ(writer->write(path.string(), mode), 0);
            const auto bytes = readBytes(path);
            ASSERT_EQ(bytes.size(), expected.size());
            EXPECT_TRUE(bytes == expected);
        }
    }
}

TEST_F(MovieFilesTest, ThreadWritesInOrderAndCompletesOnTheIoContext) {
    auto io = std::make_shared<boost::asio::io_context>();
    FileWriterThread thread(io);
    EXPECT_EQ(thread.start(), 0);
    EXPECT_EQ(thread.start(), -10);

    std::vector<std::pair<int, int32_t>> done;
    const std::thread::id ioThread = std::this_thread::get_id();
    std::vector<std::shared_ptr<FileWriterThread::Item>> items;
    for (int i = 0; i < 4; ++i) {
        auto item = std::make_shared<FileWriterThread::Item>();
        item->path =
            (i == 2 ? dir_ / "missing" / "x.mov" : dir_ / ("m" + std::to_string(i) + ".mov")).string();
        item->writer = jpegWriter(2);
        items.push_back(item);
        // The completion holds its item, as callers do.
        thread.enqueue(item, [item, i, &done, ioThread] {
            EXPECT_EQ(std::this_thread::get_id(), ioThread);
            done.emplace_back(i, item->result);
        });
    }
    runUntil(*io, [&] { return done.size() == 4; });
    EXPECT_EQ(done, (std::vector<std::pair<int, int32_t>>{{0, 0}, {1, 0}, {2, -20}, {3, 0}}));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "m3.mov"));
    thread.stop();
    // Each completion ran once and was released: nothing keeps the items alive.
    for (auto& item : items) EXPECT_FALSE(item->completion);
}

// 25 items waiting when the thread starts: the oldest are dropped until only
// 20 wait behind the one taken. Once the owner drains the queue at its stop
// (every camera's last movie behind those of the last cut), all are written.
TEST_F(MovieFilesTest, ThreadDropsTheOldestOnBacklogUnlessDraining) {
    for (const bool draining : {false, true}) {
        SCOPED_TRACE(draining ? "draining" : "running");
        const auto folder = dir_ / (draining ? "draining" : "running");
        std::filesystem::create_directories(folder);
        auto io = std::make_shared<boost::asio::io_context>();
        FileWriterThread thread(io);
        std::vector<std::pair<int, int32_t>> done;
        for (int i = 0; i < 25; ++i) {
            auto item = std::make_shared<FileWriterThread::Item>();
            item->path = (folder / ("m" + std::to_string(i) + ".mov")).string();
            item->writer = jpegWriter(1);
            thread.enqueue(item, [item, i, &done] { done.emplace_back(i, item->result); });
        }
        if (draining) thread.drain();
        ASSERT_EQ(thread.start(), 0);
        runUntil(*io, [&] { return done.size() == 25; });
        const int dropped = draining ? 0 : 4;
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(done[i].first, i);
            EXPECT_EQ(done[i].second, i < dropped ? FileWriterThread::kDroppedForBacklog : 0) << i;
            EXPECT_EQ(std::filesystem::exists(folder / ("m" + std::to_string(i) + ".mov")), i >= dropped)
                << i;
        }
    }
}

// Stop while a movie is being written: that one is finished, the queued ones
// complete with -10 and are not written; items given after stop too.
TEST_F(MovieFilesTest, StopAbandonsQueuedItems) {
    auto io = std::make_shared<boost::asio::io_context>();
    FileWriterThread thread(io);
    ASSERT_EQ(thread.start(), 0);
    // The first movie goes into a FIFO larger than the pipe's buffer, so the
    // thread stays inside its write until this test reads it.
    const auto fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::pair<int, int32_t>> done;
    auto enqueue = [&](int i, const std::filesystem::path& path, std::shared_ptr<QTFileWriter> writer) {
        auto item = std::make_shared<FileWriterThread::Item>();
        item->path = path.string();
        item->writer = std::move(writer);
        thread.enqueue(item, [item, i, &done] { done.emplace_back(i, item->result); });
    };
    enqueue(0, fifo, jpegWriter(30));
    const int reader = ::open(fifo.c_str(), O_RDONLY);  // returns once the thread has opened it
    ASSERT_GE(reader, 0);
    for (int i = 1; i <= 3; ++i) enqueue(i, dir_ / ("m" + std::to_string(i) + ".mov"), jpegWriter(1));
    std::thread stopper([&] { thread.stop(); });
    while (thread.isRunning()) std::this_thread::yield();
    std::vector<uint8_t> drained;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) drained.insert(drained.end(), buf, buf + n);
    ::close(reader);
    stopper.join();
    enqueue(4, dir_ / "late.mov", jpegWriter(1));
    io->run();

    EXPECT_EQ(done, (std::vector<std::pair<int, int32_t>>{{0, 0}, {1, -10}, {2, -10}, {3, -10}, {4, -10}}));
    EXPECT_GT(drained.size(), 65536u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(std::filesystem::exists(dir_ / ("m" + std::to_string(i) + ".mov")));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "late.mov"));
}

// Items given to a thread that never ran still get their completion.
TEST_F(MovieFilesTest, DestroyingAnUnstartedThreadCompletesItsItems) {
    auto io = std::make_shared<boost::asio::io_context>();
    int32_t result = 0;
    {
        FileWriterThread thread(io);
        auto item = std::make_shared<FileWriterThread::Item>();
        item->path = (dir_ / "never.mov").string();
        item->writer = jpegWriter(1);
        thread.enqueue(item, [item, &result] { result = item->result; });
    }
    io->run();
    EXPECT_EQ(result, FileWriterThread::kAbandonedAtStop);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.mov"));
}
