// Parsers of device replies and the rules that turn their results into
// camera parameters. A data-described driver owns one parser and its rules:
// it parses a reply, then applies each rule to the pairs and the camera.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QVLib {
class Container;
}

namespace QVLib::Network::Parser {

// (name, value) in reply order.
using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

class IResponseParser {
  public:
    // Replaces `pairs` with the settings found in the reply [begin, end).
    // Returns 0, or a negative code when the reply is refused (pairs empty).
    virtual int32_t parse(const char* begin, const char* end, NameValuePairs& pairs) = 0;
    virtual ~IResponseParser() = default;
};

class IRule {
  public:
    // Applies the rule to the parsed pairs and the camera's Container.
    virtual int32_t apply(const NameValuePairs& pairs, Container* camera) = 0;
    virtual ~IRule() = default;
};

}  // namespace QVLib::Network::Parser
