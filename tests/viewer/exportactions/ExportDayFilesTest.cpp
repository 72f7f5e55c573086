#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "viewer/exportactions/ExportDayFiles.h"

namespace {

namespace fs = std::filesystem;
using Viewer::ExportDayJob;
namespace Files = Viewer::ExportActionFiles;

const std::vector<std::string> kJpegs = {"jpeg/testsrc_320x240_420.jpg"};

double dayUtc(const char* day, int secondsIntoDay = 0) {
    return QVLib::Time::fromDayString(day).getCFAbsoluteTime() + secondsIntoDay;
}

struct MovieSummary {
    size_t video = 0;
    size_t audio = 0;
    double first = 0;  // reference seconds of the first and last picture
    double last = 0;
};

MovieSummary summarize(const fs::path& path) {
    MovieSummary out;
    const std::vector<uint8_t> bytes = QVTest::readBytes(path);
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    QVLib::MediaTypePtr type;
    QVLib::QuickTime::QtFileFormat format;
    if (format.readFile(bytes.data(), bytes.size(), entries, type) != 0) return out;
    for (const auto& e : entries) {
        if (e.isAudio) {
            ++out.audio;
            continue;
        }
        const double t = QVLib::Time::toCFAbsoluteTime(e.ticks);
        if (out.video == 0) out.first = t;
        out.last = t;
        ++out.video;
    }
    return out;
}

class ExportDayFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = QVTest::makeTempDir("exportday");
        ASSERT_FALSE(folder.empty());
        base = (folder / "3.mov").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    // The exporter's movie of a day: `count` pictures a second apart from
    // `start`.
    std::string dayMovie(double start, size_t count) {
        QVLib::QVQTFileWriter writer;
        for (const auto& s : QVTest::jpegSamples(kJpegs, count, start, 1.0)) writer.addSample(s);
        const std::string path = (folder / ("export-" + std::to_string(++movies) + ".mov")).string();
        EXPECT_EQ(writer.writeToFile(path), 0);
        return path;
    }

    Viewer::ExportDayResult write(const char* day, size_t count, bool daily, bool monthly,
                                  int64_t limit = 0) {
        ExportDayJob job;
        job.movie = dayMovie(dayUtc(day, 3600), count);
        job.base = base;
        job.isDaily = daily;
        job.isMonthly = monthly;
        job.dayStart = QVLib::Time::fromDayString(day);
        if (limit > 0) job.volumeLimitBytes = limit;
        auto result = Viewer::writeExportDay(job);
        EXPECT_FALSE(fs::exists(job.movie)) << "the exporter's movie is consumed";
        return result;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder;
    std::string base;
    int movies = 0;
};

TEST_F(ExportDayFilesTest, DailyFilesAndTheFirstVolumeGrowDayByDay) {
    auto first = write("20260110", 5, true, true);
    ASSERT_TRUE(first.complete);
    EXPECT_EQ(summarize(folder / "3.mov").video, 5u);
    EXPECT_EQ(summarize(folder / "3_day_20260110.mov").video, 5u);
    ASSERT_EQ(first.history.size(), 2u);
    EXPECT_EQ(first.history[0].rfind("Saved 5 images to " + (folder / "3_day_20260110.mov").string(), 0), 0u);

    ASSERT_TRUE(write("20260111", 4, true, true).complete);
    const MovieSummary volume = summarize(folder / "3.mov");
    EXPECT_EQ(volume.video, 9u);
    EXPECT_DOUBLE_EQ(volume.first, dayUtc("20260110", 3600));
    EXPECT_DOUBLE_EQ(volume.last, dayUtc("20260111", 3603));
    EXPECT_EQ(names(), (std::vector<std::string>{"3.mov", "3_day_20260110.mov", "3_day_20260111.mov"}));
    EXPECT_EQ(Viewer::lastDownloadedSampleTicks(base), QVLib::Time(dayUtc("20260111", 3603)).getTicks());
}

TEST_F(ExportDayFilesTest, DailyOnlyNeverMakesTheBaseFile) {
    ASSERT_TRUE(write("20260110", 3, true, false).complete);
    EXPECT_EQ(names(), (std::vector<std::string>{"3_day_20260110.mov"}));
    EXPECT_EQ(Viewer::lastDownloadedSampleTicks(base), 0u);
}

TEST_F(ExportDayFilesTest, VolumesSplitAtTheByteLimitAndLaterDaysAppendToTheNewest) {
    const uint64_t pictureBytes = fs::file_size(QVTest::dataPath(kJpegs[0]));
    const int64_t limit = static_cast<int64_t>(pictureBytes * 4);  // four pictures a volume
    ASSERT_TRUE(write("20260110", 6, false, true, limit).complete);
    EXPECT_EQ(summarize(folder / "3.mov").video, 4u);
    EXPECT_EQ(summarize(folder / "3_volume_0002.mov").video, 2u);
    ASSERT_TRUE(write("20260111", 3, false, true, limit).complete);
    EXPECT_EQ(summarize(folder / "3.mov").video, 4u);
    const MovieSummary second = summarize(folder / "3_volume_0002.mov");
    EXPECT_EQ(second.video, 4u);
    EXPECT_DOUBLE_EQ(second.last, dayUtc("20260111", 3601));
    const MovieSummary third = summarize(folder / "3_volume_0003.mov");
    EXPECT_EQ(third.video, 1u);
    EXPECT_DOUBLE_EQ(third.first, dayUtc("20260111", 3602));
}

TEST_F(ExportDayFilesTest, ANewMonthClosesTheOldVolumesInTheirOrder) {
    const uint64_t pictureBytes = fs::file_size(QVTest::dataPath(kJpegs[0]));
    const int64_t limit = static_cast<int64_t>(pictureBytes * 2);
    ASSERT_TRUE(write("20260131", 3, false, true, limit).complete);  // volumes 1 (2) and 2 (1)
    ASSERT_TRUE(write("20260201", 2, false, true, limit).complete);
    EXPECT_EQ(names(), (std::vector<std::string>{"3.mov", "3_month_2026_01_volume_0001.mov",
                                                 "3_month_2026_01_volume_0002.mov"}));
    EXPECT_EQ(summarize(folder / "3_month_2026_01_volume_0001.mov").video, 2u);
    EXPECT_EQ(summarize(folder / "3_month_2026_01_volume_0002.mov").video, 1u);
    const MovieSummary february = summarize(folder / "3.mov");
    EXPECT_EQ(february.video, 2u);
    EXPECT_DOUBLE_EQ(february.first, dayUtc("20260201", 3600));
}

TEST_F(ExportDayFilesTest, AFailedWriteLeavesTheVolumeAsItWasAndTheDayIncomplete) {
    ASSERT_TRUE(write("20260110", 3, false, true).complete);
    const auto before = QVTest::readBytes(folder / "3.mov");
    // The temporary name is taken by a folder: the volume cannot be written.
    fs::create_directory(folder / "3.mov.writing");
    const auto result = write("20260111", 2, false, true);
    EXPECT_FALSE(result.complete);
    ASSERT_FALSE(result.history.empty());
    EXPECT_EQ(result.history.back(), "Failed to save video to " + base);
    EXPECT_EQ(QVTest::readBytes(folder / "3.mov"), before);
    for (const auto& name : names()) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

TEST_F(ExportDayFilesTest, AResumedDayKeepsItsEarlierDailyFile) {
    ASSERT_TRUE(write("20260110", 5, true, false).complete);
    ExportDayJob job;
    job.movie = dayMovie(dayUtc("20260110", 7200), 1);
    job.base = base;
    job.isDaily = true;
    job.isMonthly = false;
    job.dayStart = QVLib::Time::fromDayString("20260110");
    job.resumed = true;
    ASSERT_TRUE(Viewer::writeExportDay(job).complete);
    EXPECT_EQ(summarize(folder / "3_day_20260110.mov").video, 5u);
    EXPECT_EQ(names(), (std::vector<std::string>{"3_day_20260110.mov"}));
}

TEST_F(ExportDayFilesTest, AnUnreadableNewestVolumeIsLeftAloneAndAnswersNoLastSample) {
    QVTest::writeBytes(folder / "3.mov", {0, 0, 0, 8, 'j', 'u', 'n', 'k'});
    EXPECT_EQ(Viewer::lastDownloadedSampleTicks(base), 0u);
    const auto result = write("20260110", 2, true, true);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(fs::file_size(folder / "3.mov"), 8u);
    EXPECT_EQ(summarize(folder / "3_day_20260110.mov").video, 2u);
}

}  // namespace
