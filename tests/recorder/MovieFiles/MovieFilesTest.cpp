#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "media/QuickTime/AtomTree.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/MovieFiles/GrowingMovie.h"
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

namespace {

using QVLib::QuickTime::QtSampleEntry;
using QVLib::Recorder::completeUnfinishedMovie;
using QVLib::Recorder::GrowingMovie;

std::vector<AutoVideoSample> h264WithSound(size_t pictures, size_t soundBlocks) {
    std::vector<AutoVideoSample> audio;
    for (size_t k = 0; k < soundBlocks; ++k)
        audio.push_back(audioSample(400, kT0 + 0.0625 * static_cast<double>(k), static_cast<uint8_t>(k)));
    return interleave(h264Samples("h264/baseline_640x480.h264", pictures, kT0, 1.0 / 30), audio);
}

struct ReadMovie {
    std::vector<uint8_t> bytes;
    std::vector<QtSampleEntry> entries;
    MediaTypePtr type;
};

ReadMovie readMovie(const std::filesystem::path& path) {
    ReadMovie m;
    m.bytes = readBytes(path);
    EXPECT_EQ(QVLib::QuickTime::QtFileFormat().readFile(m.bytes.data(), m.bytes.size(), m.entries, m.type), 0)
        << path;
    return m;
}

// The two movies hold the same samples: times, kinds and bytes.
void expectSameSamples(const ReadMovie& expected, const ReadMovie& actual) {
    ASSERT_EQ(actual.entries.size(), expected.entries.size());
    for (size_t i = 0; i < expected.entries.size(); ++i) {
        const QtSampleEntry& e = expected.entries[i];
        const QtSampleEntry& a = actual.entries[i];
        ASSERT_EQ(a.size, e.size) << i;
        EXPECT_EQ(a.ticks, e.ticks) << i;
        EXPECT_EQ(a.time, e.time) << i;
        EXPECT_EQ(a.isAudio, e.isAudio) << i;
        ASSERT_EQ(0, std::memcmp(actual.bytes.data() + a.offset, expected.bytes.data() + e.offset,
                                 static_cast<size_t>(e.size)))
            << i;
    }
    EXPECT_EQ(static_cast<bool>(actual.type), static_cast<bool>(expected.type));
}

// The movie a whole-movie writer makes of the samples.
ReadMovie wholeMovie(const std::filesystem::path& path, const std::vector<AutoVideoSample>& samples) {
    QTFileWriter writer;
    for (const auto& s : samples) EXPECT_EQ(writer.addSample(s), 0);
    EXPECT_EQ(writer.write(path.string()), 0);
    return readMovie(path);
}

}  // namespace

// A movie written as its samples come holds what the movie written at once
// of the same samples holds, through the page cache or past it, with syncs
// between samples (a partial block written again as it fills) or none, over
// several staging buffers. The info describes the file; nothing but the
// movie is left.
TEST_F(MovieFilesTest, GrowingMovieHoldsWhatTheWholeMovieHolds) {
    struct Case {
        const char* name;
        std::vector<AutoVideoSample> samples;
        size_t syncEvery;
        QTFileWriter::WriteMode mode;
    };
    std::vector<AutoVideoSample> jpegWithSound;
    {
        std::vector<AutoVideoSample> audio;
        for (int k = 0; k < 7; ++k) audio.push_back(audioSample(320, kT0 + 0.05 * k));
        jpegWithSound = interleave(jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 5, kT0, 0.1), audio);
    }
    const std::vector<Case> cases = {
        {"JPEG and sound, synced after each sample", jpegWithSound, 1, QTFileWriter::WriteMode::kDirect},
        {"one H.264 picture", h264WithSound(1, 0), 0, QTFileWriter::WriteMode::kDirect},
        {"H.264 and sound over many buffers", h264WithSound(4000, 2200), 37,
         QTFileWriter::WriteMode::kDirect},
        {"H.264 and sound, buffered", h264WithSound(300, 160), 11, QTFileWriter::WriteMode::kBuffered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadMovie expected = wholeMovie(dir_ / "whole.mov", c.samples);
        const auto path = dir_ / "grown.mov";
        GrowingMovie movie(path.string(), c.mode);
        for (size_t i = 0; i < c.samples.size(); ++i) {
            ASSERT_EQ(movie.append(c.samples[i]), 0);
            if (c.syncEvery != 0 && i % c.syncEvery == 0) {
                ASSERT_EQ(movie.sync(), 0);
            }
        }
        EXPECT_TRUE(std::filesystem::exists(path.string() + QTFileWriter::kUnfinishedSuffix));
        QTFileInfo info;
        ASSERT_EQ(movie.finish(info), 0);
        const ReadMovie grown = readMovie(path);
        expectSameSamples(expected, grown);
        EXPECT_EQ(info.fileSize, static_cast<int32_t>(grown.bytes.size()));
        EXPECT_EQ(info.firstSampleSize, static_cast<int32_t>(c.samples.front()->getSize()));
        if (c.samples.front().getIsJpeg()) {
            EXPECT_EQ(0, std::memcmp(&grown.bytes[static_cast<size_t>(info.dataOffset)],
                                     c.samples.front()->getData(), c.samples.front()->getSize()));
        }
        EXPECT_FALSE(std::filesystem::exists(path.string() + QTFileWriter::kUnfinishedSuffix));
        EXPECT_FALSE(std::filesystem::exists(path.string() + QTFileWriter::kUnfinishedSuffix +
                                             GrowingMovie::kIndexSuffix));
    }
}

// Sound alone makes no movie, and a movie that cannot be created reports it;
// neither leaves a file.
TEST_F(MovieFilesTest, GrowingMovieRefusesWhatItCannotWrite) {
    const auto path = dir_ / "sound.mov";
    GrowingMovie sound(path.string());
    ASSERT_EQ(sound.append(audioSample(100, kT0)), 0);
    ASSERT_EQ(sound.sync(), 0);
    QTFileInfo info;
    EXPECT_EQ(sound.finish(info), -1);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    GrowingMovie nowhere((dir_ / "missing" / "a.mov").string());
    EXPECT_EQ(nowhere.append(jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 1, kT0, 0.1).front()), -20);
    EXPECT_EQ(nowhere.finish(info), -20);
}

// A disk that fills up while the movie grows: the movie takes no more
// samples and, once room is made, is finished with what its last sync made
// durable, cut short (the minute is not lost). Without a synced picture
// nothing is left.
TEST_F(MovieFilesTest, GrowingMovieOnAFullDiskKeepsWhatWasSynced) {
    QVLib::Testing::TmpfsMount volume(dir_ / "volume", 1 << 20);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());
    const std::vector<AutoVideoSample> samples = h264WithSound(600, 300);
    for (const bool syncFirst : {true, false}) {
        SCOPED_TRACE(syncFirst ? "synced before the disk filled" : "never synced");
        // Something else leaves the movie about 200 kB.
        const auto ballast = volume.path() / "ballast";
        writeBytes(ballast,
                   std::vector<uint8_t>(std::filesystem::space(volume.path()).available - 200 * 1024));
        const auto path = volume.path() / "cam.mov";
        GrowingMovie movie(path.string(), QTFileWriter::WriteMode::kDirect);
        size_t given = 0;
        size_t synced = 0;
        bool failed = false;
        for (; given < samples.size() && !failed;) {
            failed = movie.append(samples[given]) != 0;
            if (failed) break;
            ++given;
            if (syncFirst && given % 20 == 0) {
                failed = movie.sync() != 0;
                if (!failed) synced = given;
            }
            if (!syncFirst && given == 60) {
                // The disk fills before the first sync.
                writeBytes(volume.path() / "more",
                           std::vector<uint8_t>(std::filesystem::space(volume.path()).available));
                failed = movie.sync() != 0;
            }
        }
        ASSERT_TRUE(failed) << given << " samples fitted";
        EXPECT_TRUE(movie.hasFailed());
        EXPECT_NE(movie.append(samples[given]), 0);
        // The next file's name makes room.
        std::filesystem::remove(ballast);
        std::filesystem::remove(volume.path() / "more");
        QTFileInfo info;
        if (!syncFirst) {
            EXPECT_EQ(movie.finish(info), -30);
            EXPECT_TRUE(std::filesystem::is_empty(volume.path()));
            continue;
        }
        ASSERT_GT(synced, 0u);
        ASSERT_EQ(movie.finish(info), 0);
        EXPECT_TRUE(movie.cutShort());
        const ReadMovie kept = readMovie(path);
        // What the last sync covered (the sync that failed may have made its
        // pictures durable before its index failed).
        ASSERT_GE(kept.entries.size(), synced);
        ASSERT_LE(kept.entries.size(), given);
        const std::vector<AutoVideoSample> first(samples.begin(),
                                                 samples.begin() + static_cast<long>(kept.entries.size()));
        expectSameSamples(wholeMovie(dir_ / "whole.mov", first), kept);
        EXPECT_EQ(info.fileSize, static_cast<int32_t>(kept.bytes.size()));
        EXPECT_EQ(movie.keptPictures(),
                  static_cast<size_t>(std::count_if(
                      first.begin(), first.end(), [](const AutoVideoSample& s) { return !s.getIsAudio(); })));
        double last = 0;
        for (const auto& s : first) last = std::max(last, s->getTime());
        EXPECT_EQ(movie.lastKeptTime(), last);
        EXPECT_FALSE(std::filesystem::exists(path.string() + QTFileWriter::kUnfinishedSuffix));
        EXPECT_FALSE(std::filesystem::exists(path.string() + QTFileWriter::kUnfinishedSuffix +
                                             GrowingMovie::kIndexSuffix));
        std::filesystem::remove(path);
    }
}

// A crash leaves the unfinished movie and its index: what was synced is
// completed into a readable movie (samples appended after the last sync are
// lost with the process). An index cut short or damaged gives the samples up
// to the damage; pictures whose bytes the data file lacks are left out;
// without a usable index, or an index whose movie is gone, the files are
// removed.
TEST_F(MovieFilesTest, UnfinishedMovieIsCompletedFromWhatReachedTheDisk) {
    const std::vector<AutoVideoSample> samples = h264WithSound(90, 48);
    constexpr size_t kSynced = 100;
    const auto path = dir_ / "cam.mov";
    const std::string unfinished = path.string() + QTFileWriter::kUnfinishedSuffix;
    const std::string index = unfinished + GrowingMovie::kIndexSuffix;
    struct Case {
        const char* name;
        std::function<void()> damage;
        int32_t result;
        size_t minSamples, maxSamples;
    };
    const auto cut = [](const std::string& file, uintmax_t bytes) {
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - bytes);
    };
    const std::vector<Case> cases = {
        {"intact", [] {}, 0, kSynced, kSynced},
        {"index cut inside its last record", [&] { cut(index, 5); }, 0, kSynced - 1, kSynced - 1},
        {"index damaged in its middle",
         [&] {
             auto bytes = readBytes(index);
             bytes[bytes.size() / 2] ^= 0x5A;
             writeBytes(index, bytes);
         },
         0, 2, kSynced - 2},
        {"data cut inside the last pictures", [&] { cut(unfinished, 30000); }, 0, 2, kSynced - 2},
        {"index missing", [&] { std::filesystem::remove(index); }, -1, 0, 0},
        {"index cut inside its format record", [&] { std::filesystem::resize_file(index, 12); }, -1, 0, 0},
        {"movie missing, index left", [&] { std::filesystem::remove(unfinished); }, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            GrowingMovie movie(path.string());
            for (size_t i = 0; i < samples.size(); ++i) {
                ASSERT_EQ(movie.append(samples[i]), 0);
                if (i + 1 == kSynced) {
                    ASSERT_EQ(movie.sync(), 0);
                }
            }
            // Dropped without finish(), as by a killed process.
        }
        c.damage();
        EXPECT_EQ(completeUnfinishedMovie(unfinished), c.result);
        EXPECT_FALSE(std::filesystem::exists(unfinished));
        EXPECT_FALSE(std::filesystem::exists(index));
        if (c.result != 0) {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        const ReadMovie recovered = readMovie(path);
        EXPECT_GE(recovered.entries.size(), c.minSamples);
        EXPECT_LE(recovered.entries.size(), c.maxSamples);
        // Every recovered sample is the one recorded at its time.
        const std::vector<AutoVideoSample> first(samples.begin(), samples.begin() + kSynced);
        const ReadMovie whole = wholeMovie(dir_ / "whole.mov", first);
        for (const QtSampleEntry& e : recovered.entries) {
            const auto match = std::find_if(
                whole.entries.begin(), whole.entries.end(),
                [&](const QtSampleEntry& w) { return w.ticks == e.ticks && w.isAudio == e.isAudio; });
            ASSERT_NE(match, whole.entries.end());
            ASSERT_EQ(match->size, e.size);
            EXPECT_EQ(0, std::memcmp(recovered.bytes.data() + e.offset, whole.bytes.data() + match->offset,
                                     static_cast<size_t>(e.size)));
        }
        // The movie begins with its first picture.
        EXPECT_FALSE(recovered.entries.front().isAudio);
        std::filesystem::remove(path);
    }
}

// The thread makes what open movies hold durable every interval without a
// cut, and at its stop leaves them to be completed at the next start.
TEST_F(MovieFilesTest, ThreadSyncsOpenMoviesAndLeavesThemAtStop) {
    auto io = std::make_shared<boost::asio::io_context>();
    FileWriterThread thread(io, FileWriterThread::kMaxWaitingItems, std::chrono::milliseconds(20));
    ASSERT_EQ(thread.start(), 0);
    const auto path = dir_ / "open.mov";
    const std::string index = path.string() + QTFileWriter::kUnfinishedSuffix + GrowingMovie::kIndexSuffix;
    auto movie = std::make_shared<GrowingMovie>(path.string());
    for (const auto& s : jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 5, kT0, 0.1)) thread.append(movie, s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(std::filesystem::exists(index) && std::filesystem::file_size(index) > 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(std::filesystem::file_size(index), 0u);
    for (const auto& s : jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 2, kT0 + 1, 0.1))
        thread.append(movie, s);
    thread.stop();
    movie.reset();
    ASSERT_EQ(completeUnfinishedMovie(path.string() + QTFileWriter::kUnfinishedSuffix), 0);
    EXPECT_EQ(readMovie(path).entries.size(), 7u);
}

// Once the thread has synced a growing movie, the place of each picture is
// published and reads back the picture's bytes, after the cut's rename too.
TEST_F(MovieFilesTest, ThreadPublishesWherePicturesLie) {
    auto io = std::make_shared<boost::asio::io_context>();
    FileWriterThread thread(io, FileWriterThread::kMaxWaitingItems, std::chrono::milliseconds(20));
    ASSERT_EQ(thread.start(), 0);
    const auto path = dir_ / "placed.mov";
    auto movie = std::make_shared<GrowingMovie>(path.string());
    const auto samples =
        jpegSamples({"jpeg/testsrc_320x240_420.jpg", "jpeg/mandelbrot_640x480_420.jpg"}, 6, kT0, 0.1);
    for (const auto& s : samples) thread.append(movie, s);
    const auto& written = thread.writtenSamples();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (written->size() < samples.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(written->size(), samples.size());

    auto item = std::make_shared<FileWriterThread::Item>();
    item->movie = movie;
    bool done = false;
    thread.enqueue(item, [&] { done = true; });
    runUntil(*io, [&] { return done; });
    ASSERT_EQ(item->result, 0);
    ASSERT_TRUE(std::filesystem::exists(path));
    for (const auto& s : samples) {
        const auto place = written->take(s.get());
        ASSERT_TRUE(place && place->file);
        std::vector<uint8_t> bytes(place->size);
        ASSERT_EQ(place->size, s->getSize());
        ASSERT_TRUE(place->file->read(place->offset, bytes.data(), bytes.size()));
        EXPECT_EQ(std::memcmp(bytes.data(), s->getData(), bytes.size()), 0);
    }
    EXPECT_EQ(written->size(), 0u);
    thread.stop();
}

// Samples wait for the thread's next batch, but not behind a cut: the cut
// takes what waits before it at once. A full batch is taken before it is due.
TEST_F(MovieFilesTest, ThreadTakesSamplesInBatchesButACutAtOnce) {
    auto io = std::make_shared<boost::asio::io_context>();
    // Batches a quarter of a sync interval apart: 15 s.
    FileWriterThread thread(io, FileWriterThread::kMaxWaitingItems, std::chrono::minutes(1));
    ASSERT_EQ(thread.start(), 0);
    const auto began = std::chrono::steady_clock::now();

    const auto cut = dir_ / "cut.mov";
    auto movie = std::make_shared<GrowingMovie>(cut.string());
    for (const auto& s : jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 5, kT0, 0.1)) thread.append(movie, s);
    auto item = std::make_shared<FileWriterThread::Item>();
    item->movie = movie;
    bool done = false;
    thread.enqueue(item, [&] { done = true; });
    runUntil(*io, [&] { return done; });
    ASSERT_TRUE(done);
    EXPECT_EQ(item->result, 0);
    EXPECT_EQ(readMovie(cut).entries.size(), 5u);

    // About 2.8 MB of 34 KB pictures: two full batches, which fill the
    // movie's staging buffer and reach the file.
    const auto open = dir_ / "open.mov";
    const auto data = open.string() + QTFileWriter::kUnfinishedSuffix;
    auto growing = std::make_shared<GrowingMovie>(open.string());
    for (const auto& s : jpegSamples({"jpeg/mandelbrot_640x480_420.jpg"}, 80, kT0, 0.1))
        thread.append(growing, s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (
        !(std::filesystem::exists(data) && std::filesystem::file_size(data) >= GrowingMovie::kStagingBytes) &&
        std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::filesystem::file_size(data), GrowingMovie::kStagingBytes);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(12))
        << "not before the batch was due";
    thread.stop();
}

// A full batch wakes the thread once and is taken whole, not only down to
// below the batch size (the next sample would then fill it again and wake
// the thread once a sample).
TEST_F(MovieFilesTest, AFullBatchIsTakenWhole) {
    auto io = std::make_shared<boost::asio::io_context>();
    // Batches a quarter of a sync interval apart: 15 s.
    FileWriterThread thread(io, FileWriterThread::kMaxWaitingItems, std::chrono::minutes(1));
    ASSERT_EQ(thread.start(), 0);
    auto growing = std::make_shared<GrowingMovie>((dir_ / "batch.mov").string());
    // The last sample fills the batch.
    size_t given = 0;
    for (const auto& s : jpegSamples({"jpeg/mandelbrot_640x480_420.jpg"}, 100, kT0, 0.1)) {
        thread.append(growing, s);
        given += s->getSize();
        if (given >= FileWriterThread::kSampleBatchBytes) break;
    }
    ASSERT_GE(given, FileWriterThread::kSampleBatchBytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread.getWaitingSampleBytes() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(thread.getWaitingSampleBytes(), 0u);
    thread.stop();
}

// What the thread has taken leaves the process without waiting for a sync:
// the pictures and the index records that describe them are in the files, so
// a process that ends however it ends leaves a movie holding every sample.
TEST_F(MovieFilesTest, TakenSamplesReachTheFilesLongBeforeTheirSync) {
    auto io = std::make_shared<boost::asio::io_context>();
    // No sync within the test: one an hour, batches a quarter of an hour apart.
    FileWriterThread thread(io, FileWriterThread::kMaxWaitingItems, std::chrono::hours(1));
    ASSERT_EQ(thread.start(), 0);
    const auto path = dir_ / "open.mov";
    const std::string data = path.string() + QTFileWriter::kUnfinishedSuffix;
    const std::string index = data + GrowingMovie::kIndexSuffix;
    auto movie = std::make_shared<GrowingMovie>(path.string());
    // A full batch, which the thread takes at once.
    size_t given = 0;
    size_t bytes = 0;
    for (const auto& s : jpegSamples({"jpeg/mandelbrot_640x480_420.jpg"}, 100, kT0, 0.1)) {
        thread.append(movie, s);
        ++given;
        bytes += s->getSize();
        if (bytes >= FileWriterThread::kSampleBatchBytes) break;
    }
    // What a process killed now would leave: the index copied before the
    // data, which holds at least what the copied index describes.
    const auto copy = dir_ / "killed.mov";
    const std::string copyData = copy.string() + QTFileWriter::kUnfinishedSuffix;
    size_t recovered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recovered < given && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ec;
        std::filesystem::copy_file(index, copyData + GrowingMovie::kIndexSuffix,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        std::filesystem::copy_file(data, copyData, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || completeUnfinishedMovie(copyData) != 0) continue;
        recovered = readMovie(copy).entries.size();
        std::filesystem::remove(copy);
    }
    EXPECT_EQ(recovered, given) << "the samples taken wait in the process for the sync";
    thread.stop();
}

namespace {

// An ext4 file system in an image file, loop-mounted. crashImage() copies
// the image as the device holds it at that moment: what was synced is
// there, what still sits in the page cache is not - the disk a power cut
// leaves.
class LoopVolume {
  public:
    LoopVolume(const std::filesystem::path& image, const std::filesystem::path& mountPoint, bool format)
        : image_(image), mount_(mountPoint) {
        std::filesystem::create_directories(mountPoint);
        if (format) {
            std::filesystem::resize_file((std::ofstream(image).close(), image), 32 << 20);
            if (run("/usr/sbin/mkfs.ext4 -q -F '" + image.string() + "'") != 0) {
                reason_ = "mkfs.ext4 is not available";
                return;
            }
        }
        if (run("mount -o loop '" + image.string() + "' '" + mountPoint.string() + "' 2>/dev/null") != 0) {
            reason_ = "this user may not loop-mount a file system here";
            return;
        }
        mounted_ = true;
    }
    ~LoopVolume() {
        if (mounted_) run("umount '" + mount_.string() + "'");
    }
    bool ok() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return mount_; }
    void crashImage(const std::filesystem::path& copy) const {
        std::filesystem::copy_file(image_, copy, std::filesystem::copy_options::overwrite_existing);
    }

  private:
    static int run(const std::string& command) { return std::system(command.c_str()); }
    std::filesystem::path image_;
    std::filesystem::path mount_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace

// A power cut while a movie is recorded: the disk keeps what was synced and
// drops what was only written. The movie completed from that disk holds
// every sample up to the last sync, whole.
TEST_F(MovieFilesTest, PowerCutKeepsEverySampleUpToTheLastSync) {
    const std::vector<AutoVideoSample> samples = h264WithSound(150, 80);
    constexpr size_t kSynced = 140;
    {
        LoopVolume volume(dir_ / "disk.img", dir_ / "disk", true);
        if (!volume.ok()) GTEST_SKIP() << volume.reason();
        GrowingMovie movie((volume.path() / "cam.mov").string());
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(movie.append(samples[i]), 0);
            if (i + 1 == kSynced) {
                ASSERT_EQ(movie.sync(), 0);
            }
        }
        // Written past the sync, never synced: lost with the power.
        volume.crashImage(dir_ / "after-cut.img");
        movie.abandon();
    }
    LoopVolume after(dir_ / "after-cut.img", dir_ / "after", false);
    if (!after.ok()) GTEST_SKIP() << after.reason();
    const std::string unfinished = (after.path() / "cam.mov").string() + QTFileWriter::kUnfinishedSuffix;
    ASSERT_TRUE(std::filesystem::exists(unfinished));
    ASSERT_EQ(completeUnfinishedMovie(unfinished), 0);
    const ReadMovie recovered = readMovie(after.path() / "cam.mov");
    const std::vector<AutoVideoSample> synced(samples.begin(), samples.begin() + kSynced);
    expectSameSamples(wholeMovie(dir_ / "synced.mov", synced), recovered);
}
