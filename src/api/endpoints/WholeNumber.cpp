#include "api/endpoints/WholeNumber.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace QVLib::HttpServer {

std::optional<int> parseWholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

int wholeNumberId(std::string_view text) {
    if (const std::optional<int> value = parseWholeNumber(text)) return *value;
    throw std::runtime_error("id is no whole number");
}

}  // namespace QVLib::HttpServer
