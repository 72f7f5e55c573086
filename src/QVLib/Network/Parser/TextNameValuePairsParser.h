// Replies of the form name, separator, value, one setting per line.
//
// Device replies are outside input: the parser holds every reply to the
// limits below and never fails otherwise. Stateless between calls; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "QVLib/Network/Parser/IResponseParser.h"

namespace QVLib::Network::Parser {

class TextNameValuePairsParser : public IResponseParser {
  public:
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxPairs = 65536;
    static constexpr int32_t kErrorReplyTooLarge = -1;
    static constexpr int32_t kErrorTooManyPairs = -2;

    // Every character of `lineSeparators` ends a line; every character of
    // `pairSeparators` separates a name from its value.
    TextNameValuePairsParser(std::string lineSeparators, std::string pairSeparators);

    // A line that splits into exactly two parts at the pair separators gives
    // (name, value), both trimmed of blanks, tabs, CR, LF, VT and FF, unless
    // the name is empty; other lines give nothing. Returns 0; for a reply over
    // kMaxReplyBytes or with more than kMaxPairs pairs, logs and returns
    // kErrorReplyTooLarge or kErrorTooManyPairs with `pairs` empty.
    int32_t parse(const char* begin, const char* end, NameValuePairs& pairs) override;

    const std::string& getLineSeparators() const { return lineSeparators_; }
    const std::string& getPairSeparators() const { return pairSeparators_; }

  private:
    std::string lineSeparators_;
    std::string pairSeparators_;
};

}  // namespace QVLib::Network::Parser
