#include "QVLib/Container/Forms/JsonLimits.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Util/Redact.h"

namespace QVLib {

bool jsonNestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '{':
            case '[':
                if (++depth > maxDepth) return false;
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

void parseJsonBounded(const std::string& text, boost::property_tree::ptree& out) {
    using boost::property_tree::json_parser::json_parser_error;
    if (text.size() > kMaxJsonBytes) throw json_parser_error("JSON text too large", "", 0);
    if (!jsonNestingWithin(text, kMaxJsonDepth)) throw json_parser_error("JSON nested too deeply", "", 0);
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, out);
}

std::string jsonForLog(std::string_view text) {
    std::string masked = Util::redact(text);
    if (masked.size() > kMaxLoggedJsonChars) {
        masked.resize(kMaxLoggedJsonChars);
        masked += "...";
    }
    return masked;
}

}  // namespace QVLib
