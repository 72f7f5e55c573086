#include "QVLib/Network/Parser/TextNameValuePairsParser.h"

#include <string_view>
#include <utility>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::Parser {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

TextNameValuePairsParser::TextNameValuePairsParser(std::string lineSeparators, std::string pairSeparators)
    : lineSeparators_(std::move(lineSeparators)), pairSeparators_(std::move(pairSeparators)) {}

int32_t TextNameValuePairsParser::parse(const char* begin, const char* end, NameValuePairs& pairs) {
    pairs.clear();
    if (!begin || !end || end <= begin) return 0;
    const auto size = static_cast<std::size_t>(end - begin);
    if (size > kMaxReplyBytes) {
        QVLib::logError(__FILE__, __LINE__, "name-value reply too large", static_cast<int>(size / 1024));
        return kErrorReplyTooLarge;
    }
    const std::string_view reply(begin, size);

    NameValuePairs result;
    std::size_t lineStart = 0;
    while (lineStart <= reply.size()) {
        // Every separator character ends a line, so CR LF leaves an empty
        // line between the two; it yields nothing below.
        std::size_t lineEnd = lineSeparators_.empty() ? std::string_view::npos
                                                      : reply.find_first_of(lineSeparators_, lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = reply.size();
        const std::string_view line = reply.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        // Exactly one pair separator: two parts.
        const std::size_t split =
            pairSeparators_.empty() ? std::string_view::npos : line.find_first_of(pairSeparators_);
        if (split == std::string_view::npos) continue;
        if (line.find_first_of(pairSeparators_, split + 1) != std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, split));
        if (name.empty()) continue;
        if (result.size() == kMaxPairs) {
            QVLib::logError(__FILE__, __LINE__, "too many name-value pairs", static_cast<int>(kMaxPairs));
            return kErrorTooManyPairs;
        }
        result.emplace_back(std::string(name), std::string(trim(line.substr(split + 1))));
    }
    pairs = std::move(result);
    return 0;
}

}  // namespace QVLib::Network::Parser
