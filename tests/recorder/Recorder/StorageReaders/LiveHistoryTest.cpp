#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/MovieFiles/GrowingMovie.h"
#include "recorder/MovieFiles/WrittenSamples.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/Readers/LiveHistory.h"
#include "recorder/Recorder/Storage/Readers/OutputStreamReader.h"

namespace QVLib::Testing {
namespace {

using Recorder::GrowingMovie;
using Recorder::LiveHistory;
using Recorder::OutputStreamReader;
using Recorder::QTFileInfo;
using Recorder::WrittenSamples;

constexpr double kHistoryT0 = 810000000.0;
constexpr double kStep = 0.1;  // ten pictures a second

// The service thread of the test: what the history posts waits here until
// the test runs it.
class Posted {
  public:
    LiveHistory::Post post() {
        return [this](std::function<void()> run) {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(run));
            wake_.notify_all();
        };
    }
    // Runs what was posted; waits up to a second for something to come.
    bool runSome() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return !queue_.empty(); })) return false;
        std::deque<std::function<void()>> runs = std::move(queue_);
        queue_.clear();
        lock.unlock();
        for (auto& run : runs) run();
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

// An H.264 picture of the tiny fixture, key frame every tenth, made unique by
// a filler NAL unit (type 12) that carries its number, so a sample read from
// the wrong place shows.
AutoVideoSample pictureNumber(int k, size_t extraBytes = 0) {
    AutoVideoSample base = h264At(kHistoryT0 + kStep * k, k % 10 == 0);
    std::vector<uint8_t> bytes(base->getData(), base->getData() + base->getSize());
    const std::string filler =
        "picture " + std::to_string(k) + std::string(static_cast<size_t>(k % 7) * 50 + extraBytes, 'x');
    const auto length = static_cast<uint32_t>(filler.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
    bytes.push_back(12);
    bytes.insert(bytes.end(), filler.begin(), filler.end());
    AutoVideoSample s = VideoSample::create(bytes.data(), bytes.size(), VideoSample::kH264,
                                            base->getMediaType().get(), base->getWidth(), base->getHeight());
    s->setTime(kHistoryT0 + kStep * k);
    s->setSn(static_cast<uint32_t>(1000 + k));
    return s;
}

class LiveHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = LogCapture::install();
        dir_ = QVTest::makeTempDir("livehistory");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        setLogSink(nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::shared_ptr<GrowingMovie> movie(const std::string& name) {
        auto m = std::make_shared<GrowingMovie>((dir_ / name).string(),
                                                Recorder::QTFileWriter::WriteMode::kDirect);
        m->publishTo(written_);
        return m;
    }

    // Everything a reader from the oldest sample hands out, fetches waited for.
    std::vector<AutoVideoSample> readAll(const std::shared_ptr<LiveHistory>& history) {
        auto reader = OutputStreamReader::create(history, Time(kHistoryT0));
        std::vector<AutoVideoSample> out;
        for (;;) {
            AutoVideoSample s;
            const int32_t rc = reader->read(s, -1);
            if (rc == 0) {
                out.push_back(s);
                continue;
            }
            if (rc != OutputStreamReader::kNotYet) break;
            // The newest is served only once another follows it.
            if (out.size() + 1 >= history->size() || !posted_.runSome()) break;
        }
        return out;
    }

    static void expectSame(const std::vector<AutoVideoSample>& got,
                           const std::vector<AutoVideoSample>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const VideoSample& a = *got[i];
            const VideoSample& b = *want[i];
            EXPECT_EQ(a.getTime(), b.getTime());
            EXPECT_EQ(a.getType(), b.getType());
            EXPECT_EQ(a.getSn(), b.getSn());
            EXPECT_EQ(a.getIsKeyFrame(), b.getIsKeyFrame());
            EXPECT_EQ(a.getWidth(), b.getWidth());
            EXPECT_EQ(a.getHeight(), b.getHeight());
            EXPECT_EQ(a.getMediaType().get(), b.getMediaType().get());
            ASSERT_EQ(a.getSize(), b.getSize());
            EXPECT_EQ(std::memcmp(a.getData(), b.getData(), a.getSize()), 0);
        }
    }

    LiveHistory::Options options() const {
        LiveHistory::Options o;
        o.memorySeconds = 1.0;
        o.confirmSeconds = 1.0;
        return o;
    }

    std::shared_ptr<LogCapture> log_;
    std::filesystem::path dir_;
    std::shared_ptr<WrittenSamples> written_ = std::make_shared<WrittenSamples>();
    Posted posted_;
};

// Whatever holds a picture's bytes - memory, the movie being written, the
// movie already cut and renamed, nothing written at all - a reader gets the
// samples the camera gave, in order, with their times, kinds and bytes.
TEST_F(LiveHistoryTest, ReadersSeeTheSameSamplesFromMemoryOrDisk) {
    constexpr int kPictures = 80;  // 8 s
    struct Case {
        const char* name;
        int cutAt;      // the first movie is finished and a second begun here; 0: no cut
        int syncEvery;  // pictures between syncs; 0: never synced
        bool writable;  // the movie's folder exists
        bool expectOnDisk;
    };
    const Case cases[] = {
        {"one movie", 0, 10, true, true},
        {"across a cut", 35, 10, true, true},
        {"before the first sync", 0, 0, true, false},
        {"a movie that failed to open", 0, 10, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto history = std::make_shared<LiveHistory>(30, written_, posted_.post(), options());
        std::vector<AutoVideoSample> given;
        std::shared_ptr<GrowingMovie> current =
            movie(c.writable ? std::string(c.name) + ".mov" : std::string("missing/") + c.name + ".mov");
        for (int k = 0; k < kPictures; ++k) {
            AutoVideoSample s = pictureNumber(k);
            given.push_back(s);
            if (c.cutAt != 0 && k == c.cutAt) {
                QTFileInfo info;
                EXPECT_EQ(current->finish(info), 0);
                current = movie(std::string(c.name) + " second.mov");
            }
            current->append(s);
            if (c.syncEvery != 0 && k % c.syncEvery == c.syncEvery - 1) current->sync();
            history->addSample(s);
        }
        const uint64_t allBytes = history->byteCount();
        if (c.expectOnDisk) {
            // Only about the newest second (plus the last unsynced pictures)
            // stays in memory.
            EXPECT_LT(history->memoryBytes(), allBytes / 3);
        } else {
            EXPECT_EQ(history->memoryBytes(), allBytes);
        }
        expectSame(readAll(history), std::vector<AutoVideoSample>(given.begin(), given.end() - 1));
        if (c.cutAt != 0) {
            EXPECT_TRUE(std::filesystem::exists(dir_ / (std::string(c.name) + ".mov")));
        }
        current->abandon();
        history->clear();
        EXPECT_EQ(written_->size(), 0u);
    }
}

// A picture whose bytes can no longer be read (its file was cut short) is
// skipped, logged once; the others still come.
TEST_F(LiveHistoryTest, UnreadablePicturesAreSkippedWithOneLogLine) {
    auto history = std::make_shared<LiveHistory>(30, written_, posted_.post(), options());
    auto m = movie("short.mov");
    std::vector<AutoVideoSample> given;
    for (int k = 0; k < 40; ++k) {
        AutoVideoSample s = pictureNumber(k);
        given.push_back(s);
        m->append(s);
        if (k % 10 == 9) m->sync();
        history->addSample(s);
    }
    ASSERT_LT(history->memoryBytes(), history->byteCount());
    // Everything from the 6th picture's place on is gone from the file.
    std::filesystem::resize_file(dir_ / "short.mov.unfinished", 200);
    const auto got = readAll(history);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), given.size() - 1);
    // Those served are still the right ones, in order: the newest seconds.
    EXPECT_EQ(got.back()->getTime(), given[given.size() - 2]->getTime());
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1]->getTime(), got[i]->getTime());
    const auto lines = log_->lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("could not be read back") != std::string::npos; }),
              1);
    m->abandon();
}

// A recording deleted while the history still keeps places of its pictures
// (the oldest recordings deleted to make room on a full disk) gives its space
// back at once; those pictures are skipped, and a later file under the same
// name is never read in their place.
TEST_F(LiveHistoryTest, DeletedMovieGivesItsSpaceBackAtOnce) {
    Testing::TmpfsMount volume(dir_ / "volume", 8 << 20);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());
    const auto available = [&] { return std::filesystem::space(volume.path()).available; };
    auto history = std::make_shared<LiveHistory>(30, written_, posted_.post(), options());
    const std::string path = (volume.path() / "big.mov").string();
    auto m = std::make_shared<GrowingMovie>(path, Recorder::QTFileWriter::WriteMode::kDirect);
    m->publishTo(written_);
    std::vector<AutoVideoSample> given;
    for (int k = 0; k < 40; ++k) {
        // About 50 kB each: 2 MB in all.
        AutoVideoSample s = pictureNumber(k, 50000);
        given.push_back(s);
        m->append(s);
        if (k % 10 == 9) m->sync();
        history->addSample(s);
    }
    QTFileInfo info;
    ASSERT_EQ(m->finish(info), 0);
    m.reset();
    ASSERT_LT(history->memoryBytes(), history->byteCount() / 2);

    const uint64_t before = available();
    std::filesystem::remove(path);
    EXPECT_GE(available(), before + static_cast<uint64_t>(info.fileSize) - 64 * 1024);

    // Another file under the movie's name, of the same length.
    std::vector<uint8_t> other(static_cast<size_t>(info.fileSize), 0x5A);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    }
    const auto got = readAll(history);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), given.size() - 1);
    for (const AutoVideoSample& s : got) {
        const auto same = std::find_if(given.begin(), given.end(), [&](const AutoVideoSample& g) {
            return g->getTime() == s->getTime();
        });
        ASSERT_NE(same, given.end());
        ASSERT_EQ(s->getSize(), (*same)->getSize());
        EXPECT_EQ(std::memcmp(s->getData(), (*same)->getData(), s->getSize()), 0);
    }
    history->clear();
}

// The history keeps the same samples as the queue it stands for: by age
// (exactly maxAge older goes), by count and by bytes, whatever sits on disk.
TEST_F(LiveHistoryTest, KeepsWhatTheRecentQueueKeeps) {
    RecentSampleQueue queue(3, 20000);
    LiveHistory::Options o = options();
    o.maxBytes = 20000;
    auto history = std::make_shared<LiveHistory>(3, written_, posted_.post(), o);
    auto m = movie("same.mov");
    for (int k = 0; k < 120; ++k) {
        AutoVideoSample s = pictureNumber(k);
        m->append(s);
        if (k % 5 == 4) m->sync();
        queue.addSample(s);
        history->addSample(s);
        ASSERT_EQ(history->size(), queue.size()) << k;
        ASSERT_EQ(history->byteCount(), queue.byteCount()) << k;
        ASSERT_EQ(history->timeAt(history->firstSeq()), queue.getNextSample(nullptr)->getTime()) << k;
    }
    m->abandon();
}

}  // namespace
}  // namespace QVLib::Testing
