#include "QVLib/Util/Numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace QVLib {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The "C" locale, made once and kept for the life of the process.
locale_t cLocale() {
    static const locale_t made = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return made;
}

}  // namespace

std::string formatFixed(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double written in fixed form has 309 digits before the mark.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

double parseLeadingDouble(std::string_view text) {
    std::string copy(text);
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    const std::size_t used = static_cast<std::size_t>(end - copy.c_str());
    // A legacy comma mark: digits, a comma, digits, and no full stop or
    // exponent before it.
    if (used > 0 && used + 1 < copy.size() && copy[used] == ',' && isDigit(copy[used - 1]) &&
        isDigit(copy[used + 1]) && copy.find_first_of(".eExX") >= used) {
        copy[used] = '.';
        return ::strtod_l(copy.c_str(), nullptr, cLocale());
    }
    return value;
}

}  // namespace QVLib
