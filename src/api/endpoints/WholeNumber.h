// Whole numbers written as text in requests: path ids, query values and body
// members.
//
// Threads: any.
#pragma once

#include <optional>
#include <string_view>

namespace QVLib::HttpServer {

// The value of an optional sign followed by decimal digits that fits an int;
// nothing for any other text (no spaces, no second sign, nothing after the
// digits).
std::optional<int> parseWholeNumber(std::string_view text);

// The same for a path id that must convert: any other text throws
// std::runtime_error, which the API front answers with "incorrect request".
int wholeNumberId(std::string_view text);

}  // namespace QVLib::HttpServer
