// Checks on the JSON bodies and path ids that the account and schedule
// endpoints take, before anything reaches the Recorder: the body must be a
// JSON object whose taken members are plain values of the right kind, and
// numbers must be whole numbers.
//
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

namespace QVLib::HttpServer::BodyRules {

// What a taken member may hold.
enum class Kind {
    Text,    // a JSON string or number, without control characters
    Number,  // a JSON number, or a string holding a whole number
    Flag,    // a JSON boolean, a number, or a string holding either or nothing
    List,    // a JSON array, or "" (an empty one as property trees print it)
};

struct Member {
    const char* key;
    Kind kind;
};

// Error replies of these checks.
inline constexpr const char* kNotJson = "could not parse JSON";
// Followed by the member's name.
inline constexpr const char* kInvalidValue = "invalid value of ";

// Why the body cannot be taken: kNotJson when it is not a JSON object, or
// kInvalidValue and the key of the first listed member whose value is not
// of its kind (null never is). Nothing when the body is fine. Only the first
// member of a name counts, as for the Container reader; members that are
// not listed are not looked at.
std::optional<std::string> checkBody(const std::string& body, std::initializer_list<Member> members);

// The number of characters of UTF-8 text (bytes that do not continue a
// character).
std::size_t countCharacters(const std::string& text);

}  // namespace QVLib::HttpServer::BodyRules
