// The settings panes' rules without widgets: the schedule grid's templates,
// geometry and painting; the cameras list's size, age and schedule texts on
// a fixed "now"; the e-mail providers; the FTP history's cells.
#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "ui/settings/SettingsRules.h"

namespace {

using namespace Ui::Settings;
using QVLib::ParamName;
using QVLib::Time;

std::string day(const std::string& text, int d) {
    return text.substr(d * 24, 24);
}

TEST(ScheduleTemplates, EachTemplateSwitchesOnItsDaysAndHours) {
    const auto& t = scheduleTemplates();
    const std::string on(24, '1'), off(24, '0');
    const std::string business = std::string(8, '0') + std::string(10, '1') + std::string(6, '0');
    struct Case {
        int index;
        const char* title;
        std::string sunday, weekday, saturday;
    };
    for (const Case& c : {Case{0, "Always", on, on, on}, Case{1, "Never", off, off, off},
                          Case{2, "Business Hours", off, business, off}, Case{3, "Weekdays", off, on, off},
                          Case{4, "Weekend", on, off, on}}) {
        SCOPED_TRACE(c.title);
        EXPECT_STREQ(t[c.index].title, c.title);
        ASSERT_EQ(t[c.index].text.size(), 168u);
        EXPECT_EQ(day(t[c.index].text, 0), c.sunday);
        for (int d = 1; d <= 5; ++d) EXPECT_EQ(day(t[c.index].text, d), c.weekday) << d;
        EXPECT_EQ(day(t[c.index].text, 6), c.saturday);
    }
}

TEST(ScheduleGeometry, GridIsWholeHoursWideFlushRightWithSundayOnTop) {
    // 320 x 130: inset 310 x 120; 240 points for the hours, 7 rows of 8.
    const ScheduleGeometry g(320, 130);
    EXPECT_EQ(g.mainArea(), (GridRect{75, 55, 240, 56}));
    EXPECT_EQ(g.rowRect(0), (GridRect{75, 55 + 6 * 8, 240, 7}));
    EXPECT_EQ(g.rowRect(6), (GridRect{75, 55, 240, 7}));
    EXPECT_FLOAT_EQ(g.xForTime(3600), 85.0f);
    const auto labels = g.hourLabels();
    EXPECT_DOUBLE_EQ(labels[0].lineX - g.mainArea().x, 10.5);
    EXPECT_EQ(labels[0].labelRect, (GridRect{80, g.mainArea().top(), 10, 14}));
    // 24-hour labels: no hour is named twice.
    EXPECT_EQ(labels[0].text, "01");
    EXPECT_EQ(labels[11].text, "12");
    EXPECT_EQ(labels[12].text, "13");
    EXPECT_EQ(labels[22].text, "23");

    // Leftover width goes to the left so the grid stays flush right.
    const ScheduleGeometry wider(330, 130);
    EXPECT_EQ(wider.mainArea().width, 240);
    EXPECT_EQ(wider.mainArea().right(), 330 - 5);
}

TEST(ScheduleGeometry, HitsRowsButNotGapsDayColumnOrRightEdge) {
    const ScheduleGeometry g(320, 130);
    const GridRect monday = g.rowRect(1);
    struct Case {
        double x, y;
        std::optional<int> day;
    };
    for (const Case& c : {
             Case{monday.x, monday.y, 1},                       // left and bottom edges are in
             Case{monday.right() - 0.01, monday.y + 3, 1},      // last hour column
             Case{monday.right(), monday.y + 3, std::nullopt},  // right edge is out
             Case{monday.x + 5, monday.top(), std::nullopt},    // the 1-point gap above
             Case{40, monday.y + 3, std::nullopt},              // the day names
             Case{monday.x + 5, 10, std::nullopt},              // below the grid
         }) {
        EXPECT_EQ(g.dayAt(c.x, c.y), c.day) << c.x << "," << c.y;
    }
}

TEST(ScheduleGrid, ClickFlipsAndTheStrokeOnlyPaintsThatWay) {
    const ScheduleGeometry g(320, 130);
    const auto at = [&](int d, int hour) {
        const GridRect row = g.rowRect(d);
        return std::pair{row.x + hour * 10 + 5, row.y + 3};
    };
    ScheduleGrid grid(scheduleTemplates()[1].text);  // never
    // Monday 10:00 and 12:00 on beforehand.
    grid.flipTime(10 * 3600, 1);
    grid.flipTime(12 * 3600 + 1, 1);
    ASSERT_TRUE(grid.isOn(1, 10));

    // A stroke that starts on an off cell (Monday 9) switches on, across
    // into Tuesday, and leaves on cells on.
    auto [x, y] = at(1, 9);
    EXPECT_TRUE(grid.mouseDown(g, x, y));
    EXPECT_TRUE(grid.isDragSetting());
    for (int h = 10; h <= 13; ++h) {
        auto [dx, dy] = at(1, h);
        grid.mouseDragged(g, dx, dy);
    }
    auto [tx, ty] = at(2, 13);
    EXPECT_TRUE(grid.mouseDragged(g, tx, ty));
    grid.mouseUp();
    EXPECT_EQ(day(grid.text(), 1), std::string(9, '0') + "11111" + std::string(10, '0'));
    EXPECT_EQ(day(grid.text(), 2), std::string(13, '0') + "1" + std::string(10, '0'));

    // A stroke that starts on an on cell switches off only.
    std::tie(x, y) = at(1, 11);
    EXPECT_TRUE(grid.mouseDown(g, x, y));
    EXPECT_TRUE(grid.isDragReleasing());
    for (int h = 11; h >= 7; --h) {
        auto [dx, dy] = at(1, h);
        grid.mouseDragged(g, dx, dy);
    }
    grid.mouseUp();
    EXPECT_EQ(day(grid.text(), 1), std::string(12, '0') + "11" + std::string(10, '0'));

    // Moves with no button after mouse up paint nothing; a click outside
    // every row changes nothing.
    std::tie(x, y) = at(3, 3);
    EXPECT_FALSE(grid.mouseDragged(g, x, y));
    const std::string before = grid.text();
    EXPECT_FALSE(grid.mouseDown(g, 40, at(1, 0).second));
    EXPECT_EQ(grid.text(), before);
}

TEST(ScheduleGrid, OtherCharactersCountAsOnAndStrokesLeaveThemAlone) {
    const ScheduleGeometry g(320, 130);
    const GridRect monday = g.rowRect(1);
    std::string text(168, '0');
    text[24 + 5] = '2';
    text[24 + 6] = '2';
    ScheduleGrid grid(text);
    EXPECT_TRUE(grid.isOn(1, 5));
    // A stroke switching on over a "2" leaves it.
    grid.mouseDown(g, monday.x + 45, monday.y + 1);  // hour 4: on
    EXPECT_FALSE(grid.mouseDragged(g, monday.x + 55, monday.y + 1));
    grid.mouseUp();
    // A stroke switching off (from an on "1") over a "2" leaves it too.
    grid.mouseDown(g, monday.x + 45, monday.y + 1);  // hour 4: off again
    EXPECT_FALSE(grid.mouseDragged(g, monday.x + 65, monday.y + 1));
    grid.mouseUp();
    EXPECT_EQ(grid.text()[24 + 6], '2');
    // A click on it writes "0".
    grid.mouseDown(g, monday.x + 55, monday.y + 1);
    EXPECT_EQ(grid.text()[24 + 5], '0');
    EXPECT_TRUE(grid.isDragSetting() == false && grid.isDragReleasing());
}

TEST(ScheduleGrid, ShortTextsAreFilledAndLongOnesKeepTheirTail) {
    ScheduleGrid shortText("111");
    EXPECT_EQ(shortText.text(), "111" + std::string(165, '0'));
    ScheduleGrid longText(std::string(168, '1') + "xyz");
    longText.flipTime(23 * 3600 + 3599, 6);
    EXPECT_EQ(longText.text().substr(167), "0xyz");
}

// A fixed "now" for the cameras list's ages.
const Time kNow = *Time::from3339("2026-03-10T12:00:00.000Z");

QVariantList usedSpaceReply(const QString& total, const QString& oldest, const QString& bytes,
                            const QString& start) {
    return {
        QVariantMap{{"id", "7"}, {"total", "1"}, {"bytes", "1"}},
        QVariantMap{{"id", "12"}, {"total", total}, {"oldest", oldest}, {"bytes", bytes}, {"start", start}}};
}

TEST(CameraCells, TotalAndSpaceTexts) {
    const QString gib104 = QString::number(1.04 * 1024 * 1024 * 1024, 'f', 0);
    const QString gib2 = QString::number(2.0 * 1024 * 1024 * 1024, 'f', 0);
    struct Case {
        const char* name;
        QString total, oldest, bytes, start;
        QString totalText, spaceText;
    };
    for (const Case& c : {
             Case{"36 hours, 40 minutes", gib104, "2026-03-09T00:00:00.000Z", gib2, "2026-03-10T11:20:00Z",
                  "1.1 GB\n2 Days", "2.0 GB\n1 Hour"},
             Case{"11 hours, span rounds to a day", gib104, "2026-03-10T01:00:00.000Z", gib2,
                  "2026-03-09T12:20:00Z", "1.1 GB\n0 Days", "2.0 GB\n"},
             Case{"12 hours is one day, 5 hours", gib104, "2026-03-10T00:00:00Z", gib2,
                  "2026-03-10T07:00:00Z", "1.1 GB\n1 Day", "2.0 GB\n5 Hours"},
             Case{"nothing recorded", "0", "2026-03-10T00:00:00Z", "-1", "2026-03-10T07:00:00Z", "n/a",
                  "n/a"},
         }) {
        SCOPED_TRACE(c.name);
        const QVariant reply = usedSpaceReply(c.total, c.oldest, c.bytes, c.start);
        const UsedSpace space = usedSpaceFor(reply, "12");
        EXPECT_EQ(totalCellText(space, kNow), c.totalText);
        EXPECT_EQ(spaceCellText(space, kNow), c.spaceText);
    }
    // No entry for the camera, or a reply that is not a list.
    EXPECT_EQ(totalCellText(usedSpaceFor(usedSpaceReply("5", "", "5", ""), "99"), kNow), "n/a");
    EXPECT_EQ(spaceCellText(usedSpaceFor(QVariantMap{{"id", "12"}}, "12"), kNow), "n/a");
}

TEST(CameraCells, ScheduleNames) {
    QVLib::AutoContainer schedules = QVLib::Container::create();
    EXPECT_EQ(scheduleName(schedules.get(), 1), "Loading");
    EXPECT_EQ(scheduleName(nullptr, 1), "Loading");
    for (const auto& [id, name] : {std::pair{"1", "Always"}, {"2", "Never"}, {"5", "Nights"}}) {
        QVLib::Container* s = schedules->createChild();
        s->setParam(ParamName::Id, id);
        s->setParam(ParamName::Name, name);
    }
    EXPECT_EQ(scheduleName(schedules.get(), 5), "Nights");
    EXPECT_EQ(scheduleName(schedules.get(), 4), "UNK");
}

TEST(SchedulesListCells, UsersAreJoinedWithASpace) {
    for (const auto& [comment, shown] : {std::pair{"", ""},
                                         {"Gate", "Gate"},
                                         {"Gate,Front Door,Yard", "Gate, Front Door, Yard"},
                                         {"Gate, Yard", "Gate, Yard"},
                                         {",Gate,,", "Gate"}})
        EXPECT_EQ(scheduleUsersText(comment), shown) << comment;
}

TEST(MailProviders, AccountsLoadAsTheirProviderOnlyOnPort587) {
    struct Case {
        QString host;
        int port;
        int type;
    };
    for (const Case& c : {Case{providerHost(1), 587, 1}, Case{providerHost(1), 465, 4},
                          Case{providerHost(0), 587, 0}, Case{providerHost(2), 587, 2},
                          Case{providerHost(3), 587, 3}, Case{"mail.example.org", 587, 4}, Case{"", 0, 4}}) {
        EXPECT_EQ(serverTypeFor(c.host, c.port), c.type) << c.host.toStdString() << ":" << c.port;
    }
    for (int type = 0; type < 4; ++type) EXPECT_FALSE(providerHost(type).isEmpty()) << type;
    EXPECT_TRUE(providerHost(4).isEmpty());
    EXPECT_EQ(workaroundFor(1)->message, "Setup Gmail Workaround");
    EXPECT_TRUE(workaroundFor(1)->url.endsWith("/u/1/lesssecureapps"));
    EXPECT_EQ(workaroundFor(3)->message, "Setup iCloud Workaround");
    EXPECT_TRUE(workaroundFor(3)->url.endsWith("/en-us/HT204397"));
    for (int type : {0, 2, 4}) EXPECT_FALSE(workaroundFor(type)) << type;
}

TEST(FtpHistory, CellsByStateAndColumn) {
    QVLib::AutoContainer cameras = QVLib::Container::create();
    QVLib::Container* camera = cameras->createChild();
    camera->setParam(ParamName::Id, "3");
    camera->setParam(ParamName::Name, "Gate");
    const QVariantMap times{{"startTime", "2026-03-10T08:00:00.000Z"},
                            {"endTime", "2026-03-10T08:01:30.700Z"}};
    const auto with = [&](QVariantMap more) {
        QVariantMap entry = times;
        for (auto it = more.begin(); it != more.end(); ++it) entry.insert(it.key(), it.value());
        return entry;
    };
    struct Case {
        const char* name;
        QVariantMap entry;
        QString status, comment;
        CellColour colour;
        QString camera;
    };
    for (const Case& c : {
             Case{"uploaded", with({{"error", "0"}, {"uploadDuration", "4.9"}, {"camera", "3"}}), "Uploaded",
                  "Uploaded in 4 seconds", CellColour::Green, "Gate"},
             Case{"no error member", with({{"uploadDuration", "12"}, {"camera", "3"}}), "Uploaded",
                  "Uploaded in 12 seconds", CellColour::Green, "Gate"},
             Case{"failed",
                  with({{"error", "-1"}, {"errorMessage", "530 Login incorrect."}, {"camera", "3"}}),
                  "Failed", "530 Login incorrect.", CellColour::Red, "Gate"},
             Case{"failed without message, camera gone", with({{"error", "-1"}, {"camera", "9"}}), "Failed",
                  "", CellColour::Red, ""},
             Case{"uploading", with({{"error", "1"}, {"camera", "3"}}), "Uploading", "", CellColour::None,
                  "Gate"},
             Case{"queued", with({{"error", "2"}, {"camera", "3"}}), "In Queue", "", CellColour::None,
                  "Gate"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(historyCellText(c.entry, "Status", cameras.get()), c.status);
        EXPECT_EQ(historyCellText(c.entry, "Comment", cameras.get()), c.comment);
        EXPECT_EQ(historyCellColour(c.entry, "Status"), c.colour);
        EXPECT_EQ(historyCellColour(c.entry, "Comment"), CellColour::None);
        EXPECT_EQ(historyCellText(c.entry, "Camera", cameras.get()), c.camera);
        EXPECT_EQ(historyCellText(c.entry, "VideoDuration", cameras.get()), "90 seconds");
        // TZ=UTC in the tests.
        EXPECT_TRUE(historyCellText(c.entry, "Time", cameras.get())->contains("8:00:00"));
        EXPECT_FALSE(historyCellText(c.entry, "Bytes", cameras.get()));
    }
    EXPECT_EQ(historyCellText(with({}), "Camera", nullptr), "");
}

}  // namespace
