// Numbers written into requests, replies and stored parameters: a full stop
// as the decimal mark whatever the C library's locale, which the viewer's
// toolkit sets from the environment (a comma in German and French).

#include "QVLib/Util/Numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "support/Peers.h"

namespace {

using QVLib::formatFixed;
using QVLib::parseLeadingDouble;

void expectLocaleFreeForms() {
    const struct {
        double value;
        int decimals;
        const char* text;
    } written[] = {
        {1.0, 6, "1.000000"},
        {0.5, 6, "0.500000"},
        {-2.25, 6, "-2.250000"},
        {0.12345, 4, "0.1235"},
        {1e21, 2, "1000000000000000000000.00"},
        {7, 0, "7"},
        {std::numeric_limits<double>::quiet_NaN(), 6, "nan"},
        {-std::numeric_limits<double>::infinity(), 6, "-inf"},
    };
    for (const auto& w : written) EXPECT_EQ(formatFixed(w.value, w.decimals), w.text) << w.value;

    const struct {
        const char* text;
        double value;
    } read[] = {
        {"1.500000", 1.5},
        {"  +2.5 s", 2.5},
        {"-0.25", -0.25},
        {"3e2", 300},
        {"12", 12},
        {"", 0},
        {"abc", 0},
        {".5", 0.5},
        // A value stored under a comma locale by an earlier version.
        {"12,500000", 12.5},
        {"-0,75", -0.75},
        // A comma that is no decimal mark stays where the number ends.
        {"1.5,2", 1.5},
        {"1,", 1},
        {"1e3,5", 1000},
    };
    for (const auto& r : read) EXPECT_DOUBLE_EQ(parseLeadingDouble(r.text), r.value) << '"' << r.text << '"';
    EXPECT_TRUE(std::isinf(parseLeadingDouble("1e999")));
}

TEST(Numbers, WrittenAndReadWithAFullStop) {
    expectLocaleFreeForms();
}

// The process's locale for the life of a test, "C" again afterwards.
class NumbersInCommaLocales : public ::testing::TestWithParam<const char*> {
  protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(NumbersInCommaLocales, KeepTheFullStop) {
    const bool made = std::setlocale(LC_ALL, GetParam()) != nullptr;
    QV_REQUIRE_PEER(made, "the locale " << GetParam() << " is missing; scripts/setup.sh generates it");
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the fault this test guards against needs a comma";
    expectLocaleFreeForms();
}

INSTANTIATE_TEST_SUITE_P(Locales, NumbersInCommaLocales, ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8"));

}  // namespace
