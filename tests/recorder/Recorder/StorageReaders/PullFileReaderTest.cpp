#include <sys/stat.h>
#include <unistd.h>

#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/Readers/PullFileReader.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {
namespace {

using Recorder::Storage::PullFileReader;
using Recorder::Storage::ReadDirection;
namespace fs = std::filesystem;

constexpr double kPullT0 = 800000000.0;

// Every sample the reader gives until it stops, as times relative to kPullT0.
std::vector<double> drain(PullFileReader& reader, int limit = 1000, double minEndTime = -1) {
    std::vector<double> times;
    AutoVideoSample s;
    while (limit-- > 0 && reader.read(s, minEndTime) == 0) {
        times.push_back(s->getTime() - kPullT0);
        s.release();
    }
    return times;
}

using PullFileReaderTest = RecordingsTest;

// Three JPEG files of five pictures, one second apart: seeking into the
// middle of the second positions at the picture nearest at or after the
// time and reads on across the file boundary until the recordings end.
TEST_F(PullFileReaderTest, ForwardReadsFromTheMiddleAcrossFiles) {
    record(jpegRun(kPullT0, 5));
    record(jpegRun(kPullT0 + 10, 5));
    record(jpegRun(kPullT0 + 20, 5));
    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kPullT0 + 11.4), ReadDirection::Forward), 0);  // 10.9 or later: 11
    ASSERT_TRUE(reader->getMediaType());
    EXPECT_TRUE(reader->getMediaType()->getIsJpeg());
    EXPECT_EQ(drain(*reader), (std::vector<double>{11, 12, 13, 14, 20, 21, 22, 23, 24}));
    EXPECT_TRUE(reader->hasFailed());
    AutoVideoSample s;
    EXPECT_EQ(reader->read(s, -1), PullFileReader::kFailed);
    EXPECT_FALSE(s);
    // Reading through catalogued files takes nothing away.
    EXPECT_EQ(rowCount(), 3u);
}

// A minimum end time passes over the files that end before it.
TEST_F(PullFileReaderTest, MinimumEndTimeSkipsEarlierFiles) {
    record(jpegRun(kPullT0, 2));
    record(jpegRun(kPullT0 + 10, 2));
    record(jpegRun(kPullT0 + 20, 2));
    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kPullT0), ReadDirection::Forward), 0);
    EXPECT_EQ(drain(*reader, 2, kPullT0 + 20.5), (std::vector<double>{0, 1}));
    EXPECT_EQ(drain(*reader, 10, kPullT0 + 20.5), (std::vector<double>{20, 21}));
}

// Backwards an H.264 recording yields its key frames only, newest first,
// from the seek point into the earlier file, and ends after the oldest.
TEST_F(PullFileReaderTest, BackwardReadsKeyFramesAcrossFiles) {
    auto gop = [](double start) {
        std::vector<AutoVideoSample> out;
        for (int k = 0; k < 6; ++k) out.push_back(h264At(start + k, k % 3 == 0));
        return out;
    };
    record(gop(kPullT0));       // key frames at 0 and 3
    record(gop(kPullT0 + 10));  // key frames at 10 and 13
    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kPullT0 + 14.2), ReadDirection::Backward), 0);
    EXPECT_TRUE(reader->getMediaType()->getIsH264());
    EXPECT_EQ(drain(*reader), (std::vector<double>{13, 10, 3, 0}));
    EXPECT_TRUE(reader->hasFailed());
}

TEST_F(PullFileReaderTest, BackwardJpegGivesEveryPicture) {
    record(jpegRun(kPullT0, 3));
    record(jpegRun(kPullT0 + 10, 3));
    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kPullT0 + 11.0), ReadDirection::Backward), 0);
    EXPECT_EQ(drain(*reader), (std::vector<double>{11, 10, 2, 1, 0}));
}

// After the last recording the latest file is taken, but it has nothing at
// or after the time: the seek fails and the reader stays failed. Without
// any recording the seek fails too.
TEST_F(PullFileReaderTest, SeekWithoutRecordingAtTheTimeFails) {
    auto none = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    EXPECT_EQ(none->seek(Time(kPullT0), ReadDirection::Forward), PullFileReader::kFailed);
    EXPECT_TRUE(none->hasFailed());

    record(jpegRun(kPullT0, 3));
    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    EXPECT_EQ(reader->seek(Time(kPullT0 + 100), ReadDirection::Forward), PullFileReader::kFailed);
    EXPECT_TRUE(reader->hasFailed());
    EXPECT_EQ(reader->seek(Time(kPullT0), ReadDirection::Forward), PullFileReader::kFailed);
    // Backwards the latest file's last picture is where playback starts.
    auto back = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(back->seek(Time(kPullT0 + 100), ReadDirection::Backward), 0);
    EXPECT_EQ(drain(*back), (std::vector<double>{2, 1, 0}));
    // Another camera's files are never served.
    auto other = PullFileReader::create(QVTest::testCatalogue(), kCamera + 1, nullptr);
    EXPECT_NE(other->seek(Time(kPullT0), ReadDirection::Forward), 0);
}

// Monday to Friday, 08:00 to 18:00: a Saturday file is passed over by seek
// and by forward reading.
TEST_F(PullFileReaderTest, ScheduleSkipsFilesOutsideIt) {
    ScopedZone zone("UTC");
    std::string week(168, '0');
    for (int day = 1; day <= 5; ++day)
        for (int hour = 8; hour < 18; ++hour) week[static_cast<size_t>(day * 24 + hour)] = '1';
    auto schedule = ScheduleTester::create(week);
    ASSERT_TRUE(schedule);

    const double friday = at("2026-03-06T17:59:58Z");
    const double saturday = at("2026-03-07T10:00:00Z");
    const double monday = at("2026-03-09T08:00:00Z");
    record(jpegRun(friday, 2));
    record(jpegRun(saturday, 2));
    record(jpegRun(monday, 2));

    auto times = [](PullFileReader& reader) {
        std::vector<double> out;
        AutoVideoSample s;
        while (reader.read(s, -1) == 0) out.push_back(s->getTime());
        return out;
    };
    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, schedule);
    ASSERT_EQ(reader->seek(Time(friday), ReadDirection::Forward), 0);
    EXPECT_EQ(times(*reader), (std::vector<double>{friday, friday + 1, monday, monday + 1}));

    auto fromSaturday = PullFileReader::create(QVTest::testCatalogue(), kCamera, schedule);
    ASSERT_EQ(fromSaturday->seek(Time(saturday), ReadDirection::Forward), 0);
    EXPECT_EQ(times(*fromSaturday), (std::vector<double>{monday, monday + 1}));

    // Without a schedule the Saturday file is played.
    auto all = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(all->seek(Time(saturday), ReadDirection::Forward), 0);
    EXPECT_EQ(times(*all), (std::vector<double>{saturday, saturday + 1, monday, monday + 1}));
}

// The middle one of three files is damaged in several ways. Reading passes
// over it in both directions, and from a seek that lands on it. Only a file
// that is verifiably gone loses its row; nothing is ever removed from disk.
TEST_F(PullFileReaderTest, DamagedFilesArePassedOverAndKept) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool rowRemoved;
    };
    std::vector<Case> cases = {
        {"deleted", [](const fs::path& p) { fs::remove(p); }, true},
        {"garbage", [](const fs::path& p) { QVTest::writeBytes(p, std::vector<uint8_t>(4096, 0x5A)); },
         false},
        {"empty", [](const fs::path& p) { QVTest::writeBytes(p, {}); }, false},
        {"folder in its place",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         false},
        // A volume that is not mounted: the day folder is gone with it.
        {"folder gone",
         [](const fs::path& p) { fs::rename(p.parent_path(), p.parent_path().string() + ".away"); }, false},
    };
    // Root reads a file of mode 000 anyway.
    if (::geteuid() != 0)
        cases.push_back({"mode 000", [](const fs::path& p) { ::chmod(p.c_str(), 0); }, false});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRows();
        fs::remove_all(movies_);
        fs::create_directories(movies_);
        // Each file in a day folder of its own, so that "folder gone" takes one.
        record(jpegRun(kPullT0, 2));
        const RecordedFile bad = record(jpegRun(kPullT0 + 86400, 2));
        record(jpegRun(kPullT0 + 2 * 86400, 2));
        c.damage(bad.path);

        auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
        ASSERT_EQ(reader->seek(Time(kPullT0), ReadDirection::Forward), 0);
        EXPECT_EQ(drain(*reader), (std::vector<double>{0, 1, 2 * 86400, 2 * 86400 + 1}));

        auto landing = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
        ASSERT_EQ(landing->seek(Time(kPullT0 + 86400), ReadDirection::Forward), 0);
        EXPECT_EQ(drain(*landing), (std::vector<double>{2 * 86400, 2 * 86400 + 1}));

        auto backward = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
        ASSERT_EQ(backward->seek(Time(kPullT0 + 2 * 86400), ReadDirection::Backward), 0);
        EXPECT_EQ(drain(*backward), (std::vector<double>{2 * 86400, 1, 0}));

        EXPECT_EQ(rowCount(), c.rowRemoved ? 2u : 3u);
        if (!c.rowRemoved) {
            std::error_code ec;
            EXPECT_TRUE(fs::exists(bad.path, ec) ||
                        fs::exists(fs::path(bad.path).parent_path().string() + ".away"));
        }
        EXPECT_TRUE(
            log_->contains(c.rowRemoved ? "recorded file missing, row removed" : "recorded file skipped"));
    }
}

// A picture whose bytes are damaged is passed over, logged once per file,
// and playback goes on.
TEST_F(PullFileReaderTest, UnmakeableSampleIsSkippedAndLoggedOnce) {
    const RecordedFile file = record(jpegRun(kPullT0, 5));
    std::vector<uint8_t> bytes = QVTest::readBytes(file.path);
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr type;
    ASSERT_EQ(QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, type), 0);
    ASSERT_EQ(entries.size(), 5u);
    for (int k : {1, 3})  // no JPEG start left in these pictures
        std::fill_n(bytes.begin() + entries[static_cast<size_t>(k)].offset,
                    entries[static_cast<size_t>(k)].size, 0);
    QVTest::writeBytes(file.path, bytes);

    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kPullT0), ReadDirection::Forward), 0);
    EXPECT_EQ(drain(*reader), (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(logCount("recorded sample skipped"), 1u);
}

// A file cut short after it was opened (its samples are read as they are
// played): the samples past its new end are passed over, logged once, and
// playback goes on with the next file.
TEST_F(PullFileReaderTest, FileCutShortWhilePlayedLosesOnlyTheSamplesPastItsEnd) {
    const RecordedFile first = record(jpegRun(kT0, 5));
    record(jpegRun(kT0 + 10, 2));
    std::vector<uint8_t> bytes = QVTest::readBytes(first.path);
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr type;
    ASSERT_EQ(QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, type), 0);
    ASSERT_EQ(entries.size(), 5u);

    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kT0), ReadDirection::Forward), 0);
    // Into the fourth picture.
    ASSERT_EQ(::truncate(first.path.c_str(), entries[3].offset + entries[3].size / 2), 0);
    EXPECT_EQ(drain(*reader), (std::vector<double>{0, 1, 2, 10, 11}));
    EXPECT_EQ(logCount("recorded sample skipped"), 1u);
    // The row stays: the file is there.
    EXPECT_EQ(rowCount(), 2u);
}

// An H.264 sample whose bytes begin with a user-data SEI with an extended
// payload size (H.264 D.1), as other writers leave in front of pictures;
// without `picture`, the SEI alone.
AutoVideoSample withLeadingSei(const AutoVideoSample& picture, double time) {
    const AutoVideoSample like = h264At(time, true);
    std::vector<uint8_t> bytes = {0, 0, 0x02, 0x09, 0x06, 0x05, 0xFF, 0xFF, 0x07};
    bytes.resize(4 + 0x209, 0x5A);
    bytes.back() = 0x80;
    if (picture) bytes.insert(bytes.end(), picture->getData(), picture->getData() + picture->getSize());
    AutoVideoSample s = VideoSample::createH264Sample(bytes.data(), bytes.size(), like->getMediaType().get());
    s->setTime(time);
    return s;
}

// What the recorded file gives when read whole: every sample's time and
// bytes, the leading SEI the reader leaves out already gone.
std::vector<std::pair<double, std::string>> wholeFile(const RecordedFile& file) {
    Recorder::Storage::RecordedMovie movie;
    EXPECT_EQ(movie.load(file.path), 0);
    std::vector<std::pair<double, std::string>> out;
    for (const auto& e : movie.entries) {
        const AutoVideoSample s =
            QuickTime::QtFileFormat::createSample(e, movie.mediaType, movie.bytes.data(), movie.bytes.size());
        const double time =
            e.ticks != 0 ? Time::toCFAbsoluteTime(e.ticks) : Time::toCFAbsoluteTime(file.startTime) + e.time;
        out.emplace_back(time - kT0, std::string(reinterpret_cast<const char*>(s->getData()), s->getSize()));
    }
    return out;
}

// Samples are looked into for a leading user-data SEI only as they are
// read: what the reader gives is what the file read whole gives, pictures
// that carried the SEI without it and samples of the SEI alone left out, at
// the start of a file too; backwards, a picture is known as a key frame once
// its SEI is gone.
TEST_F(PullFileReaderTest, LeadingSeiIsLeftOutAsTheWholeFileReaderDoes) {
    const RecordedFile first =
        record({withLeadingSei({}, kT0), h264At(kT0 + 1, true), withLeadingSei(h264At(0, false), kT0 + 2),
                withLeadingSei({}, kT0 + 3), h264At(kT0 + 4, false), withLeadingSei(h264At(0, true), kT0 + 5),
                withLeadingSei(h264At(0, false), kT0 + 6)});
    const RecordedFile second = record(
        {withLeadingSei(h264At(0, true), kT0 + 10), withLeadingSei({}, kT0 + 11), h264At(kT0 + 12, false)});
    auto expected = wholeFile(first);
    const auto more = wholeFile(second);
    expected.insert(expected.end(), more.begin(), more.end());
    ASSERT_EQ(expected.size(), 7u);

    auto reader = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(reader->seek(Time(kT0), ReadDirection::Forward), 0);
    std::vector<std::pair<double, std::string>> got;
    AutoVideoSample s;
    while (reader->read(s, -1) == 0) {
        got.emplace_back(s->getTime() - kT0,
                         std::string(reinterpret_cast<const char*>(s->getData()), s->getSize()));
        s.release();
    }
    EXPECT_EQ(got, expected);

    auto backward = PullFileReader::create(QVTest::testCatalogue(), kCamera, nullptr);
    ASSERT_EQ(backward->seek(Time(kT0 + 12), ReadDirection::Backward), 0);
    EXPECT_EQ(drain(*backward), (std::vector<double>{10, 5, 1}));
    EXPECT_EQ(logCount("recorded sample skipped"), 0u);
}

}  // namespace
}  // namespace QVLib::Testing
