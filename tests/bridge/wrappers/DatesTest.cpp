#include "bridge/wrappers/Dates.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "support/LogCapture.h"

namespace {

using Bridge::Date;

// 2019-03-05T10:00:00Z in seconds since 2001-01-01.
constexpr Date kMarch5 = 573472800.0;

TEST(Dates, ReferenceEpochAndWrittenForms) {
    EXPECT_EQ(Bridge::string3339ZWithMillisecondsFromDate(0), "2001-01-01T00:00:00.000Z");
    EXPECT_EQ(Bridge::string3339ZFromDate(0), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Bridge::string3339ZWithMillisecondsFromDate(kMarch5 + 0.25), "2019-03-05T10:00:00.250Z");
    EXPECT_EQ(Bridge::string2822FromDate(kMarch5 + 0.25), "Tue, 05 Mar 2019 10:00:00.250Z");
    // Before the reference date, and a fraction that must not round up.
    EXPECT_EQ(Bridge::string3339ZWithMillisecondsFromDate(-0.001), "2000-12-31T23:59:59.999Z");
    EXPECT_EQ(Bridge::string3339ZFromDate(kMarch5 + 0.9999), "2019-03-05T10:00:00Z");
    EXPECT_EQ(Bridge::stringFromDate(kMarch5 + 13 * 3600 + 0.123, "EEEE d MMMM yy, h:mm a 'o''clock' S"),
              "Tuesday 5 March 19, 11:00 PM o'clock 1");
}

TEST(Dates, ReadingTheRfc3339Forms) {
    struct Case {
        const char* text;
        std::optional<Date> plain;   // dateFrom3339Z
        std::optional<Date> millis;  // dateFrom3339ZWithMilliseconds
    };
    const Case cases[] = {
        {"2019-03-05T10:00:00Z", kMarch5, std::nullopt},
        {"2019-03-05T10:00:00", kMarch5, std::nullopt},
        {"  2019-03-05T10:00:00Z\r\n", kMarch5, std::nullopt},
        {"2019-03-05T10:00:00.250Z", kMarch5 + 0.25, kMarch5 + 0.25},
        {" \t2019-03-05T10:00:00.250Z\n", kMarch5 + 0.25, kMarch5 + 0.25},
        {"2001-01-01T00:00:00.000Z", 0.0, 0.0},
        {"2019-03-05T10:00:00ZZ", std::nullopt, std::nullopt},  // one "Z" is removed, once
        {"2019-02-29T10:00:00Z", std::nullopt, std::nullopt},   // no such day
        {"2019-03-05T24:00:00Z", std::nullopt, std::nullopt},
        {"2019-03-05 10:00:00Z", std::nullopt, std::nullopt},
        {"2019-03-05T10:00:00.Z", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Bridge::dateFrom3339Z(c.text), c.plain);
        EXPECT_EQ(Bridge::dateFrom3339ZWithMilliseconds(c.text), c.millis);
    }
}

TEST(Dates, FailedReadsOfTheMillisecondAndRfc2822FormsAreLogged) {
    auto sink = std::make_shared<QVLib::Testing::CapturingSink>();
    QVLib::setLogSink(sink);
    EXPECT_FALSE(Bridge::dateFrom3339ZWithMilliseconds(" 2019-03-05 \n"));
    EXPECT_FALSE(Bridge::dateFrom2822("Tue, 05 Foo 2019 10:00:00.250Z"));
    EXPECT_EQ(sink->countContaining("failed 3339ms time conversion from + 2019-03-05"), 1);
    EXPECT_EQ(sink->countContaining("failed 2822 time conversion from + Tue, 05 Foo"), 1);
    QVLib::setLogSink(nullptr);
    EXPECT_EQ(Bridge::dateFrom2822(" Tue, 05 Mar 2019 10:00:00.250Z\n"), kMarch5 + 0.25);
    const Date any = 700000000.5;
    EXPECT_EQ(Bridge::dateFrom2822(Bridge::string2822FromDate(any)), any);
    EXPECT_EQ(Bridge::dateFrom3339ZWithMilliseconds(Bridge::string3339ZWithMillisecondsFromDate(any)), any);
}

TEST(Dates, CompactFormReadsTheFirstFourteenCharacters) {
    EXPECT_EQ(Bridge::dateFromCompact("20190305100000123"), kMarch5);
    EXPECT_EQ(Bridge::dateFromCompact(" 20190305100000 "), kMarch5);
    EXPECT_FALSE(Bridge::dateFromCompact("2019030510000"));
    EXPECT_FALSE(Bridge::dateFromCompact("2019030510000x"));
}

TEST(Dates, Utf8Texts) {
    EXPECT_EQ(Bridge::textFromUtf8("Caf\xc3\xa9"), QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_FALSE(Bridge::textFromUtf8(nullptr));
    EXPECT_FALSE(Bridge::textFromUtf8("bad \xc3("));
    EXPECT_FALSE(Bridge::textFromUtf8("\xed\xa0\x80"));  // an encoded surrogate
}

// Rounding follows the local calendar; these run in a named zone with
// daylight saving time and go back to UTC afterwards.
class LocalCalendar : public ::testing::Test {
  protected:
    void SetUp() override { setZone("Europe/Berlin"); }
    void TearDown() override { setZone("UTC"); }
    static void setZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    static Date utc(const char* text) { return *Bridge::dateFrom3339Z(text); }
};

TEST_F(LocalCalendar, RoundingToMinutesAndDays) {
    // 10:47:31 local (09:47:31 UTC in winter) with 15 minutes gives 10:45:00.
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-03-05T09:47:31.500Z"), 15), utc("2019-03-05T09:45:00Z"));
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-03-05T09:47:31Z"), 1), utc("2019-03-05T09:47:00Z"));
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-03-05T09:47:31Z"), 0), utc("2019-03-05T09:47:00Z"));
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-03-05T09:47:31Z"), 60), utc("2019-03-05T09:00:00Z"));
    // Local midnight is 23:00 UTC the day before in winter, 22:00 in summer.
    EXPECT_EQ(Bridge::roundDateToDay(utc("2019-03-05T09:47:31Z")), utc("2019-03-04T23:00:00Z"));
    EXPECT_EQ(Bridge::roundDateToDay(utc("2019-03-04T23:30:00Z")), utc("2019-03-04T23:00:00Z"));
}

TEST_F(LocalCalendar, DaysWhenTheClocksChange) {
    // 2019-03-31: 02:00 local becomes 03:00; the day began at 23:00 UTC.
    EXPECT_EQ(Bridge::roundDateToDay(utc("2019-03-31T20:00:00Z")), utc("2019-03-30T23:00:00Z"));
    EXPECT_EQ(Bridge::roundDateToDay(utc("2019-04-01T00:30:00Z")), utc("2019-03-31T22:00:00Z"));
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-03-31T01:07:00Z"), 15), utc("2019-03-31T01:00:00Z"));
    // 2019-10-27: 02:00 to 03:00 local runs twice; each rounds within its own.
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-10-27T00:47:31Z"), 15), utc("2019-10-27T00:45:00Z"));
    EXPECT_EQ(Bridge::roundDateToMinutes(utc("2019-10-27T01:47:31Z"), 15), utc("2019-10-27T01:45:00Z"));
    EXPECT_EQ(Bridge::roundDateToDay(utc("2019-10-27T22:59:00Z")), utc("2019-10-26T22:00:00Z"));
    // Reading and writing stay in UTC whatever the local zone.
    EXPECT_EQ(Bridge::string3339ZFromDate(utc("2019-03-31T01:30:00Z")), "2019-03-31T01:30:00Z");
    EXPECT_EQ(Bridge::dateFromCompact("20190331023000"), utc("2019-03-31T02:30:00Z"));
}

}  // namespace
