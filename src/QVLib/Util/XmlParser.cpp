#include "QVLib/Util/XmlParser.h"

#include <sstream>
#include <string_view>

#include <boost/property_tree/xml_parser.hpp>

namespace QVLib::Util {

namespace {

using boost::property_tree::ptree;
using boost::property_tree::xml_parser_error;

constexpr const char* kAttributes = "<xmlattr>";

// A key matches a path component when it ends with it.
bool keyMatches(const std::string& key, std::string_view component) {
    return key.size() >= component.size() &&
           key.compare(key.size() - component.size(), component.size(), component) == 0;
}

// The parser descends recursively, one level per nested element, so the
// nesting is measured first and a document nested beyond kMaxDepth is
// refused before it can exhaust the stack. Malformed markup is left to the
// parser to report.
void checkNesting(const std::string& xml) {
    const std::size_t n = xml.size();
    int depth = 0;
    std::size_t i = 0;
    auto skipPast = [&](std::size_t from, std::string_view end) {
        const std::size_t e = xml.find(end, from);
        return e == std::string::npos ? n : e + end.size();
    };
    while (i < n) {
        if (xml[i] != '<') {
            ++i;
            continue;
        }
        std::string_view rest(xml.data() + i, n - i);
        if (rest.starts_with("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A declaration such as DOCTYPE, whose internal subset may hold ">".
            int brackets = 0;
            std::size_t j = i + 2;
            for (; j < n; ++j) {
                if (xml[j] == '[')
                    ++brackets;
                else if (xml[j] == ']')
                    --brackets;
                else if (xml[j] == '>' && brackets <= 0)
                    break;
            }
            i = j + 1;
        } else if (rest.starts_with("</")) {
            --depth;
            i = skipPast(i + 2, ">");
        } else {
            // A start tag; attribute values may hold ">".
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < n; ++j) {
                const char c = xml[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n) return;
            if (xml[j - 1] != '/' && ++depth > XmlParser::kMaxDepth)
                throw xml_parser_error("elements nested too deeply", std::string(), 0);
            i = j + 1;
        }
    }
}

void collectChildren(const ptree& node, std::string_view path, std::vector<XmlParserPtr>& out) {
    const std::size_t slash = path.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view component = path.substr(0, slash);
        const std::string_view rest = path.substr(slash + 1);
        for (const auto& [key, child] : node)
            if (keyMatches(key, component)) collectChildren(child, rest, out);
        return;
    }
    for (const auto& [key, child] : node)
        if (keyMatches(key, path)) out.push_back(std::make_shared<XmlParser>(child));
}

std::optional<std::string> findValue(const ptree& node, std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view component = path.substr(0, slash);
        for (const auto& [key, child] : node)
            if (keyMatches(key, component)) return findValue(child, path.substr(slash + 1));
        return std::nullopt;
    }
    if (!path.empty() && path.front() == '@') {
        const auto attributes = node.get_child_optional(ptree::path_type(kAttributes, '\0'));
        if (!attributes) return std::nullopt;
        const std::string_view name = path.substr(1);
        for (const auto& [key, attribute] : *attributes)
            if (key == name) return attribute.data();
        return std::nullopt;
    }
    for (const auto& [key, child] : node)
        if (keyMatches(key, path)) return child.data();
    return std::nullopt;
}

}  // namespace

XmlParser::XmlParser(const std::string& xml) {
    if (xml.size() > kMaxDocumentSize) throw xml_parser_error("document too large", std::string(), 0);
    checkNesting(xml);
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, static_cast<ptree&>(*this), 0);
}

XmlParser::XmlParser(const ptree& node) : ptree(node) {}

std::optional<std::string> XmlParser::getAttribute(const ptree& node, const std::string& path) {
    return findValue(node, path);
}

std::vector<XmlParserPtr> XmlParser::getChildren(const ptree& node, const std::string& path) {
    std::vector<XmlParserPtr> out;
    collectChildren(node, path, out);
    return out;
}

XmlParserPtr XmlParser::getFirstChild(const ptree& node, const std::string& path) {
    std::vector<XmlParserPtr> children = getChildren(node, path);
    return children.empty() ? nullptr : children.front();
}

const ptree* XmlParser::getChild(const ptree& node, const std::string& path) {
    const auto child = node.get_child_optional(ptree::path_type(path, '.'));
    return child ? &*child : nullptr;
}

}  // namespace QVLib::Util

namespace QVLib::HttpServer {

std::optional<std::string> getChildValue(const boost::property_tree::ptree& node, const std::string& path) {
    const boost::property_tree::ptree* child = QVLib::Util::XmlParser::getChild(node, path);
    if (child == nullptr) return std::nullopt;
    return child->data();
}

}  // namespace QVLib::HttpServer
