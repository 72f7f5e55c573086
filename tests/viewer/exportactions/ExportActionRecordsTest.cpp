#include <gtest/gtest.h>

#include <QVariantList>

#include <filesystem>

#include "QVLib/Util/Clock.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "platform/core/Settings.h"
#include "viewer/exportactions/ExportAction.h"
#include "viewer/exportactions/ExportActionFiles.h"

namespace {

using Viewer::QVExportAction;
namespace Files = Viewer::ExportActionFiles;

QVariantMap dictOf(std::initializer_list<std::pair<const char*, QVariant>> items) {
    QVariantMap dict;
    for (const auto& [key, value] : items) dict.insert(QString::fromLatin1(key), value);
    return dict;
}

TEST(ExportActionRecord, ReadsDefaultsTextsAndWrongKinds) {
    struct Case {
        const char* name;
        QVariantMap dict;
        int timelapse, framerate, tzId, lastDay;
        bool daily, monthly;
    };
    const std::vector<Case> cases = {
        {"empty: both kinds of files", {}, 0, 0, 0, 0, true, true},
        {"numbers as texts",
         dictOf({{"timelapseInSeconds", "10"},
                 {"framerate", " 25"},
                 {"tzId", "3"},
                 {"lastExportedDay", "5000"},
                 {"daily", "0"},
                 {"monthly", "1"}}),
         10, 25, 3, 5000, false, true},
        {"text that is no number reads 0", dictOf({{"framerate", "fast"}, {"tzId", "7.9"}}), 0, 0, 7, 0, true,
         true},
        {"booleans as numbers", dictOf({{"daily", 1}, {"monthly", 0}, {"lastExportedDay", 12.0}}), 0, 0, 0,
         12, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVExportAction action(c.dict);
        EXPECT_EQ(action.timelapse.count(), c.timelapse);
        EXPECT_EQ(action.framerate, c.framerate);
        EXPECT_EQ(action.tzId, c.tzId);
        EXPECT_EQ(action.lastExportedDay, c.lastDay);
        EXPECT_EQ(action.isDaily, c.daily);
        EXPECT_EQ(action.isMonthly, c.monthly);
        EXPECT_TRUE(action.history().empty());
    }
}

TEST(ExportActionRecord, RoundTripsThroughTheUserDefaults) {
    const auto folder = QVTest::makeTempDir("exportactions-store");
    const QString path = QString::fromStdString((folder / "viewer.conf").string());
    QVLib::ManualClock clock(QVLib::Time(uint64_t{133'000'000'000'000'000ULL}));

    auto first = std::make_shared<QVExportAction>();
    first->cameraUuid = "6f1c-uuid";
    first->filename = "/home/u/Videos/Export/Action/6f1c-uuid/3.mov";
    first->timelapse = std::chrono::seconds{10};
    first->framerate = 25;
    first->tzId = 2;
    first->lastExportedDay = 5790;
    first->isDaily = true;
    first->isMonthly = false;
    first->downloadProgress = 0.5;
    first->addHistory(clock, "Started download");
    clock.advance(std::chrono::seconds(90));
    first->addHistory(clock, "Saved 3 images to x. From a to b");
    auto second = std::make_shared<QVExportAction>();
    second->cameraUuid = "other";
    {
        Platform::Settings settings(path);
        ASSERT_TRUE(Viewer::saveExportActions(settings, {first, second}));
    }
    Platform::Settings reopened(path);
    const auto loaded = Viewer::loadExportActions(reopened);
    ASSERT_EQ(loaded.size(), 2u);
    const QVExportAction& a = *loaded[0];
    EXPECT_EQ(a.cameraUuid, first->cameraUuid);
    EXPECT_EQ(a.filename, first->filename);
    EXPECT_EQ(a.timelapse, std::chrono::seconds{10});
    EXPECT_EQ(a.framerate, 25);
    EXPECT_EQ(a.tzId, 2);
    EXPECT_EQ(a.lastExportedDay, 5790);
    EXPECT_TRUE(a.isDaily);
    EXPECT_FALSE(a.isMonthly);
    EXPECT_EQ(a.downloadProgress, 0.0);  // never stored
    EXPECT_EQ(a.history(), first->history());
    EXPECT_EQ(a.history()[1].time - a.history()[0].time, 90 * QVLib::Time::kTicksPerSecond);
    EXPECT_EQ(loaded[1]->cameraUuid, "other");
    std::filesystem::remove_all(folder);
}

TEST(ExportActionRecord, MissingOrForeignValueLoadsNothing) {
    const auto folder = QVTest::makeTempDir("exportactions-foreign");
    {
        // The store writes its file as it goes: gone before the folder is.
        Platform::Settings settings(QString::fromStdString((folder / "viewer.conf").string()));
        EXPECT_TRUE(Viewer::loadExportActions(settings).empty());
        settings.setValue(QString::fromLatin1(Viewer::kExportActionsKey), QString::fromLatin1("garbage"));
        EXPECT_TRUE(Viewer::loadExportActions(settings).empty());
    }
    std::filesystem::remove_all(folder);
}

TEST(ExportActionFileNames, FollowTheBaseFile) {
    const QVLib::Time day = QVLib::Time::fromDayString("20260131");
    struct Case {
        std::string base;
        std::string daily, volume1, volume2, volume12, closed;
    };
    const std::vector<Case> cases = {
        {"/m/cam/3.mov", "/m/cam/3_day_20260131.mov", "/m/cam/3.mov", "/m/cam/3_volume_0002.mov",
         "/m/cam/3_volume_0012.mov", "/m/cam/3_month_2026_01_volume_0002.mov"},
        // A dot in a folder's name is no extension.
        {"/m/cam.v1/front", "/m/cam.v1/front_day_20260131.mov", "/m/cam.v1/front",
         "/m/cam.v1/front_volume_0002.mov", "/m/cam.v1/front_volume_0012.mov",
         "/m/cam.v1/front_month_2026_01_volume_0002.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(Files::dailyFileName(c.base, day), c.daily);
        EXPECT_EQ(Files::volumeFileName(c.base, 1), c.volume1);
        EXPECT_EQ(Files::volumeFileName(c.base, 2), c.volume2);
        EXPECT_EQ(Files::volumeFileName(c.base, 12), c.volume12);
        EXPECT_EQ(Files::closedVolumeFileName(c.base, 2026, 1, 2), c.closed);
    }
    // The day's UTC date, whatever the hour.
    EXPECT_EQ(
        Files::dailyFileName("/a/b.mov", QVLib::Time(day.getTicks() + 86399 * QVLib::Time::kTicksPerSecond)),
        "/a/b_day_20260131.mov");
}

TEST(ExportActionFileNames, LastVolumeStopsAtTheFirstGap) {
    const std::string base = "/m/3.mov";
    struct Case {
        std::vector<std::string> present;
        std::optional<int> last;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"/m/3_volume_0002.mov"}, std::nullopt},  // no base file: no volume
        {{"/m/3.mov"}, 1},
        {{"/m/3.mov", "/m/3_volume_0002.mov", "/m/3_volume_0003.mov"}, 3},
        {{"/m/3.mov", "/m/3_volume_0002.mov", "/m/3_volume_0004.mov"}, 2},
    };
    for (const Case& c : cases) {
        auto exists = [&](const std::string& name) {
            return std::find(c.present.begin(), c.present.end(), name) != c.present.end();
        };
        const auto last = Files::findLastVolume(base, exists);
        ASSERT_EQ(last.has_value(), c.last.has_value());
        if (last) {
            EXPECT_EQ(last->number, *c.last);
            EXPECT_EQ(last->filename, Files::volumeFileName(base, *c.last));
        }
    }
}

double utc(const char* day, int secondsIntoDay = 0) {
    return QVLib::Time::fromDayString(day).getCFAbsoluteTime() + secondsIntoDay;
}

TEST(ExportActionVolumes, SplitAtTheLimitAndCloseMonthsInUtc) {
    using Step = Files::VolumeSplitter::Step;
    struct Add {
        double time;
        uint64_t bytes;
        Step step;
        int volume;
    };
    struct Case {
        const char* name;
        int firstVolume;
        int64_t limit;
        std::vector<Add> adds;
    };
    const std::vector<Case> cases = {
        {"exactly the limit fits, one byte more opens the next volume",
         2,
         100,
         {{utc("20260110"), 60, Step::kAdd, 2},
          {utc("20260110", 1), 40, Step::kAdd, 2},
          {utc("20260110", 2), 1, Step::kNextVolume, 3},
          {utc("20260110", 3), 99, Step::kAdd, 3},
          {utc("20260110", 4), 5, Step::kNextVolume, 4}}},
        {"the last second of January and the first of February",
         3,
         1000,
         {{utc("20260131", 86399), 10, Step::kAdd, 3},
          {utc("20260201"), 10, Step::kCloseMonth, 1},
          {utc("20260201", 1), 10, Step::kAdd, 1}}},
        {"the same month of the next year is another month",
         1,
         1000,
         {{utc("20250315"), 10, Step::kAdd, 1}, {utc("20260315"), 10, Step::kCloseMonth, 1}}},
        {"a sample larger than the limit still goes somewhere",
         1,
         100,
         {{utc("20260110"), 500, Step::kAdd, 1}, {utc("20260110", 1), 500, Step::kNextVolume, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files::VolumeSplitter splitter(c.firstVolume, c.limit);
        for (size_t i = 0; i < c.adds.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(splitter.add(c.adds[i].time, c.adds[i].bytes), c.adds[i].step);
            EXPECT_EQ(splitter.volume(), c.adds[i].volume);
        }
    }
    Files::VolumeSplitter splitter(1, 1000);
    splitter.add(utc("20260131", 86399), 1);
    ASSERT_EQ(splitter.add(utc("20260201"), 1), Step::kCloseMonth);
    EXPECT_EQ(splitter.closedMonth(), (Files::YearMonth{2026, 1}));
    EXPECT_EQ(splitter.month(), (Files::YearMonth{2026, 2}));
}

}  // namespace
