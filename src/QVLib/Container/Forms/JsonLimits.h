#pragma once

// Limits on JSON text from outside (REST bodies, database columns, device
// replies) before it reaches Boost.PropertyTree's reader, whose recursive
// descent has no depth limit of its own. ContainerJson's RapidJSON reader
// holds the same two limits (size before parsing, depth as it descends).

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/property_tree/ptree_fwd.hpp>

namespace QVLib {

inline constexpr std::size_t kMaxJsonBytes = 16u * 1024 * 1024;
inline constexpr int kMaxJsonDepth = 64;

// True when no object or array (outside strings) is nested deeper than maxDepth.
bool jsonNestingWithin(std::string_view text, int maxDepth);

// Parses JSON text into a property tree. Throws
// boost::property_tree::json_parser_error for malformed text and for text
// beyond kMaxJsonBytes or kMaxJsonDepth.
void parseJsonBounded(const std::string& text, boost::property_tree::ptree& out);

// A JSON text as a log comment: secrets masked (Util::redact) and cut after
// kMaxLoggedJsonChars so that a large body cannot flood the log.
inline constexpr std::size_t kMaxLoggedJsonChars = 1024;
std::string jsonForLog(std::string_view text);

}  // namespace QVLib
