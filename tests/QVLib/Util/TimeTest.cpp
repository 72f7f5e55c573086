#include "QVLib/Util/Time.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

// 2018-05-01 12:00:00 UTC.
constexpr uint64_t kTicks20180501Noon = 131696496000000000ULL;
constexpr double kRef20180501Noon = 546868800.0;

TEST(TimeTest, ConstantsAreTheInstantsTheyName) {
    struct Case {
        const char* name;
        uint64_t constant;
        int64_t unixSeconds;
    } const cases[] = {
        {"1970", Time::kOffset1970, 0},
        {"2001", Time::kOffset2001, 978307200},
        {"day zero 2011-02-28", Time::kDayZero, 1298851200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Time::fromTimeval(c.unixSeconds, 0).getTicks(), c.constant);
    }
    EXPECT_EQ(Time::kTicksPerSecond, 10'000'000ULL);
    EXPECT_EQ(Time::kTicksPerDay, 86'400ULL * Time::kTicksPerSecond);
    EXPECT_EQ(Time().getTicks(), 0u);
    EXPECT_EQ(Time(42).getTicks(), 42u);
}

TEST(TimeTest, ReferenceSecondsAndTicksConvertBothWays) {
    struct Case {
        double seconds;
        uint64_t ticks;
    } const cases[] = {
        {0.0, Time::kOffset2001},
        {1.5, Time::kOffset2001 + 15'000'000},
        {0.00000019, Time::kOffset2001 + 1},  // truncated, not rounded
        {kRef20180501Noon, kTicks20180501Noon},
        {kRef20180501Noon + 0.25, kTicks20180501Noon + 2'500'000},
        {-978307200.0, Time::kOffset1970},  // before 2001
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Time::fromCFAbsoluteTime(c.seconds).getTicks(), c.ticks);
        EXPECT_EQ(Time(c.seconds).getTicks(), c.ticks);
    }
    EXPECT_DOUBLE_EQ(Time::toCFAbsoluteTime(Time::kOffset2001), 0.0);
    EXPECT_DOUBLE_EQ(Time(kTicks20180501Noon + 2'500'000).getCFAbsoluteTime(), kRef20180501Noon + 0.25);
    EXPECT_DOUBLE_EQ(Time::toCFAbsoluteTime(Time::kOffset1970), -978307200.0);
    // Unusable values give defined ticks.
    EXPECT_EQ(Time::fromCFAbsoluteTime(std::nan("")).getTicks(), 0u);
    EXPECT_EQ(Time::fromCFAbsoluteTime(std::numeric_limits<double>::infinity()).getTicks(), 0u);
    EXPECT_EQ(Time::fromCFAbsoluteTime(1e300).getTicks(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Time::fromCFAbsoluteTime(-1e300).getTicks(), 0u);
}

TEST(TimeTest, FromTimevalAndFromSample) {
    EXPECT_EQ(Time::fromTimeval(1525176000, 250'000).getTicks(), kTicks20180501Noon + 2'500'000);
    EXPECT_EQ(Time::fromTimeval(1525176000, 1).getTicks(), kTicks20180501Noon + 10);
    struct FakeSample {
        double getTime() const { return 1.5; }
    };
    EXPECT_EQ(Time::fromSample(FakeSample{}).getTicks(), Time::kOffset2001 + 15'000'000);
}

TEST(TimeTest, NowFollowsTheSystemClock) {
    // Whole seconds of the same clock: time() reads the kernel's coarse clock,
    // which can still show the last second a few milliseconds after the
    // precise one has passed it.
    const auto seconds = [] {
        return static_cast<int64_t>(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                                        .time_since_epoch()
                                        .count());
    };
    const int64_t before = seconds();
    const uint64_t ticks = Time::getCurrentTicks();
    const int64_t after = seconds();
    EXPECT_GE(ticks, Time::fromTimeval(before, 0).getTicks());
    EXPECT_LT(ticks, Time::fromTimeval(after + 1, 0).getTicks());
    EXPECT_GE(Time::getCurrentDayNumber(), Time::fromTimeval(before, 0).toDayNumber());
}

TEST(TimeTest, DayNumbers) {
    EXPECT_EQ(Time::fromDayNumber(0).getTicks(), Time::kDayZero);
    EXPECT_EQ(Time::fromDayNumber(1).getTicks(), Time::kDayZero + Time::kTicksPerDay);
    EXPECT_EQ(Time::fromDayNumber(0).to3339Z(), "2011-02-28T00:00:00.000Z");
    EXPECT_EQ(Time::fromDayNumber(1).toDayNumber(), 1);
    EXPECT_EQ(Time(Time::kDayZero + 2 * Time::kTicksPerDay - 1).toDayNumber(), 1);
    EXPECT_EQ(Time(Time::kDayZero + 2 * Time::kTicksPerDay).toDayNumber(), 2);
    EXPECT_EQ(Time(kTicks20180501Noon).toDayNumber(), 2619);
    EXPECT_EQ(Time::fromDayNumber(2619).toDayString(), "20180501");
    // Before day zero: the day the instant falls in, counted backwards.
    EXPECT_EQ(Time(Time::kDayZero - 1).toDayNumber(), -1);
    EXPECT_EQ(Time::fromDayNumber(-1).getTicks(), Time::kDayZero - Time::kTicksPerDay);
    // Far outside the tick range: clamped, no overflow.
    EXPECT_EQ(Time::fromDayNumber(std::numeric_limits<int32_t>::max()).getTicks(),
              std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Time::fromDayNumber(std::numeric_limits<int32_t>::min()).getTicks(), 0u);
}

TEST(TimeTest, DivideTicks) {
    struct Case {
        double a;
        double b;
        int64_t period;
    } const cases[] = {
        {10.0, 3.0, 3},
        {9.0, 3.0, 3},
        {8.9999999, 3.0, 2},
        {-10.0, 3.0, -3},  // toward zero
        {546868800.0, 86400.0, 6329},
        {1.0, 0.0, 0},
        {1.0, 1e-8, 0},  // no period: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(divideTicks(c.a, c.b), c.period);
    }
    EXPECT_EQ(divideTicks(uint64_t{100}, uint64_t{7}), 14u);
    EXPECT_EQ(divideTicks(uint64_t{100}, uint64_t{0}), 0u);
}

TEST(TimeTest, ReferenceSecondsTo3339Z) {
    struct Case {
        double seconds;
        const char* text;
    } const cases[] = {
        {0.0, "2001-01-01T00:00:00.000Z"},
        {1.5, "2001-01-01T00:00:01.500Z"},
        {1.9999, "2001-01-01T00:00:01.999Z"},  // truncated, not rounded
        {0.001, "2001-01-01T00:00:00.001Z"},
        {kRef20180501Noon + 0.25, "2018-05-01T12:00:00.250Z"},
        {-0.5, "2000-12-31T23:59:59.500Z"},
        {-978307200.0, "1970-01-01T00:00:00.000Z"},
        {-60.0 * 60 * 24 * 365, "2000-01-02T00:00:00.000Z"},  // 2000 is a leap year
        // The ends of the range: every field keeps its width.
        {-63113904000.0, "0001-01-01T00:00:00.000Z"},
        {252423993599.0, "9999-12-31T23:59:59.000Z"},
        {-31556995200.0 + 0.25, "1001-01-01T00:00:00.250Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ReftimeTo3339Z(c.seconds), c.text);
        if (c.seconds >= 0) {
            const Time t = Time::fromCFAbsoluteTime(c.seconds);
            EXPECT_EQ(ticksTo3339Z(t.getTicks()), c.text);
            EXPECT_EQ(t.to3339Z(), c.text);
        }
    }
    EXPECT_EQ(ReftimeTo3339Z(std::nan("")), "");
    EXPECT_EQ(ReftimeTo3339Z(1e300), "");
}

TEST(TimeTest, ReadsRfc3339TextWithZoneOffsets) {
    struct Case {
        const char* text;
        double seconds;
    } const cases[] = {
        {"2018-05-01T12:00:00Z", kRef20180501Noon},
        {"2018-05-01T12:00:00", kRef20180501Noon},  // no zone: UTC
        {"2018-05-01T12:00:00+00:00", kRef20180501Noon},
        {"2018-05-01T14:00:00+02:00", kRef20180501Noon},
        {"2018-05-01T12:00:00+02:00", kRef20180501Noon - 7200},
        {"2018-05-01T06:30:00-05:30", kRef20180501Noon},
        {"2018-05-01T14:00:00+0200", kRef20180501Noon},
        {"2018-05-01T12:00:00.25Z", kRef20180501Noon + 0.25},
        {"2018-05-01T12:00:00.123456789Z", kRef20180501Noon + 0.123456},
        {"2018-05-01t12:00:00z", kRef20180501Noon},
        {"  2018-05-01T12:00:00Z", kRef20180501Noon},  // leading blanks skipped
        {"2001-01-01T00:00:00.000Z", 0.0},
        {"2000-02-29T00:00:00Z", -86400.0 * 307},
        {"2001-01-01T00:30:00+01:00", -1800.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> seconds = cfAbsoluteTimeFrom3339(c.text);
        ASSERT_TRUE(seconds.has_value());
        EXPECT_DOUBLE_EQ(*seconds, c.seconds);
    }
}

TEST(TimeTest, UnreadableRfc3339TextIsReportedAsFailure) {
    const char* const texts[] = {
        "",
        "garbage",
        "2018-05-01",
        "2018-05-01T12:00",
        "2018-5-01T12:00:00Z",
        "2018-13-01T12:00:00Z",
        "2018-02-29T12:00:00Z",  // not a leap year
        "2018-05-01T24:00:00Z",
        "2018-05-01T12:60:00Z",
        "2018-05-01T12:00:60Z",
        "2018-05-01 12:00:00Z",
        "2018-05-01T12:00:00.Z",
        "2018-05-01T12:00:00+2",
        "2018-05-01T12:00:00+02:",
        "2018-05-01T12:00:00+24:00",
        "2018-05-01T12:00:00+02:60",
        "2018-05-01T12:00:00Zjunk",
        "2018-05-01T12:00:00 GMT",
        "2018-05-01T12:00:00+02:00:00",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(cfAbsoluteTimeFrom3339(text).has_value());
        EXPECT_FALSE(Time::from3339(text).has_value());
    }
}

TEST(TimeTest, From3339GivesTicks) {
    EXPECT_EQ(Time::from3339("2018-05-01T12:00:00.25Z"), Time(kTicks20180501Noon + 2'500'000));
    EXPECT_EQ(Time::from3339("2018-05-01T14:00:00+02:00"), Time(kTicks20180501Noon));
    // Written text reads back to the same millisecond.
    const Time t(kTicks20180501Noon + 1'230'000);
    EXPECT_EQ(Time::from3339(t.to3339Z()), t);
}

TEST(TimeTest, DayAndDateTexts) {
    const Time noon(kTicks20180501Noon);
    EXPECT_EQ(noon.toDayString(), "20180501");
    EXPECT_EQ(Time(Time::kOffset2001).toDayString(), "20010101");
    const Time::Date date = noon.getDate();
    EXPECT_EQ(date.year, 2018);
    EXPECT_EQ(date.month, 5);
    EXPECT_EQ(date.day, 1);

    const uint64_t midnight = kTicks20180501Noon - 12 * 3600 * Time::kTicksPerSecond;
    struct Case {
        const char* text;
        uint64_t dayTicks;   // fromDayString
        uint64_t dateTicks;  // fromDateString
    } const cases[] = {
        {"20180501", midnight, 20180501},
        {"2018-05-01", 0, midnight},
        {"126227808000000000", 0, 126227808000000000ULL},
        {"", 0, 0},
        {"abc", 0, 0},
        {"20181301", 0, 20181301},  // month 13
        {"2018-02-30", 0, 0},       // no such day
        {"2018-5-1", 0, 0},
        {"201805011", 0, 201805011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Time::fromDayString(c.text).getTicks(), c.dayTicks);
        EXPECT_EQ(Time::fromDateString(c.text).getTicks(), c.dateTicks);
    }
}

TEST(TimeTest, DigitsAndCompactTexts) {
    EXPECT_EQ(Time(Time::kOffset2001).toDigitsString(), "20010101000000000");
    EXPECT_EQ(Time(kTicks20180501Noon + 2'500'000).toDigitsString(), "20180501120000250");

    EXPECT_EQ(Time::fromCompactText("20180501_120000250"), Time(kTicks20180501Noon + 2'500'000));
    EXPECT_EQ(Time::fromCompactText("20180501/120000250_60000"), Time(kTicks20180501Noon + 2'500'000));
    EXPECT_FALSE(Time::fromCompactText("20180501_12000025").has_value());  // 17 characters
    EXPECT_FALSE(Time::fromCompactText("2018x501_120000250").has_value());
    EXPECT_FALSE(Time::fromCompactText("20180501_250000250").has_value());  // hour 25
}

TEST(TimeTest, ParseRecordedFileName) {
    // 2018-05-01 10:15:30.250 UTC
    const Time expectedStart(uint64_t{131696433300000000} + 2'500'000);
    struct Case {
        const char* path;
        int result;
        const char* pathAfter;
        int camera;
        int index;
        uint64_t durationTicks;
    } const cases[] = {
        {"a/b/c5/20180501/101530250_60000_2.mov", 0, "20180501/101530250_60000_2", 5, 2,
         60 * Time::kTicksPerSecond},
        {"a/b/c12/20180501/101530250_1500.mp4", 0, "20180501/101530250_1500", 12, 0, 15'000'000},
        {"a/b/c/20180501/101530250_1000.jpg", 0, "20180501/101530250_1000", 0, 0, Time::kTicksPerSecond},
        {"a/b/c5/20180501/101530250_60000.avi", -1, "a/b/c5/20180501/101530250_60000.avi", -7, -7, 0},
        {"", -1, "", -7, -7, 0},
        {"b/c5/20180501/101530250_60000.mov", -2, "b/c5/20180501/101530250_60000", -7, -7, 0},
        {"a/b/c5/20180501/1015302_6.mov", -3, "20180501/1015302_6", -7, -7, 0},
        {"a/b/c5/20180501/101530250600000.mov", -4, "20180501/101530250600000", 5, -7, 0},
        {"a/b/c5/2018x501/101530250_60000.mov", -5, "2018x501/101530250_60000", 5, -7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        Time start;
        Time end;
        int camera = -7;
        int index = -7;
        EXPECT_EQ(parseRecordedFileName(path, start, end, &camera, &index), c.result);
        EXPECT_EQ(path, c.pathAfter);
        EXPECT_EQ(camera, c.camera);
        EXPECT_EQ(index, c.index);
        if (c.result == 0) {
            EXPECT_EQ(start, expectedStart);
            EXPECT_EQ(end.getTicks(), expectedStart.getTicks() + c.durationTicks);
        }
    }
    // The optional outputs may be left out.
    std::string path = "a/b/c5/20180501/101530250_60000_2.mov";
    Time start;
    Time end;
    EXPECT_EQ(parseRecordedFileName(path, start, end), 0);
    EXPECT_EQ(start, expectedStart);
}

// Restores the zone the tests run in (TZ=UTC) when a test changed it.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old != nullptr) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST(TimeTest, LocalTextsFollowTheTimeZone) {
    const Time noon(kTicks20180501Noon);
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(noon.toLocalTimeString(), "12:00:00 PM");
        EXPECT_EQ(noon.toLocalString(), "05/01/18 12:00:00 PM UTC");
    }
    {
        // Central European summer time, spelled out so no zone database is needed.
        ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(noon.toLocalTimeString(), "02:00:00 PM");
        EXPECT_EQ(noon.toLocalString(), "05/01/18 02:00:00 PM CEST");
        // Texts in UTC do not move with the zone.
        EXPECT_EQ(noon.to3339Z(), "2018-05-01T12:00:00.000Z");
        EXPECT_EQ(noon.toDayString(), "20180501");
        EXPECT_EQ(Time::from3339("2018-05-01T12:00:00"), noon);
    }
}

}  // namespace
}  // namespace QVLib
