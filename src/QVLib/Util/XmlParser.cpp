#include "QVLib/Util/XmlParser.h"

#include <algorithm>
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

// The property tree's reader (rapidxml underneath) descends recursively, one
// level per nested element, and so do the conversion into the tree and its
// destruction. The nesting is therefore measured first, by walking the text
// exactly as that reader tokenises it, and a document nested beyond kMaxDepth
// is refused before it can exhaust the stack. The walk stops where the reader
// itself would stop with a parse error: nothing after that point is parsed.
class NestingCheck {
  public:
    explicit NestingCheck(const std::string& xml)
        // The reader sees the text up to its first NUL byte.
        : text_(xml.data(), std::min(xml.size(), xml.find('\0'))) {}

    void run() {
        skipBom();
        while (true) {
            skipWhitespace();
            if (atEnd()) return;
            if (peek() != '<') return;  // "expected <"
            ++pos_;
            if (!node()) return;
            while (depth_ > 0)
                if (!content()) return;
        }
    }

  private:
    static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Element names: anything but white space, '/', '>', '?' and NUL.
    static bool isNameChar(char c) {
        return !isWhitespace(c) && c != '/' && c != '>' && c != '?' && c != '\0';
    }
    // Attribute names: also not '<', '=' or '!'.
    static bool isAttributeNameChar(char c) { return isNameChar(c) && c != '<' && c != '=' && c != '!'; }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    bool lookingAt(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    void skipBom() {
        if (lookingAt("\xEF\xBB\xBF")) pos_ += 3;
    }
    void skipWhitespace() {
        while (!atEnd() && isWhitespace(text_[pos_])) ++pos_;
    }
    // Moves past the next occurrence of end; false when there is none.
    bool skipPast(std::string_view end) {
        const std::size_t e = text_.find(end, pos_);
        if (e == std::string_view::npos) return false;
        pos_ = e + end.size();
        return true;
    }

    // After "<": a declaration, processing instruction, comment, CDATA,
    // DOCTYPE, other "<!" markup or an element. False on a parse error.
    bool node() {
        if (peek() == '?') {
            ++pos_;
            return skipPast("?>");
        }
        if (peek() == '!') {
            if (lookingAt("!--")) {
                pos_ += 3;
                return skipPast("-->");
            }
            if (lookingAt("![CDATA[")) {
                pos_ += 8;
                return skipPast("]]>");
            }
            if (lookingAt("!DOCTYPE") && isWhitespace(peek(8))) {
                pos_ += 9;
                return doctype();
            }
            // Any other "<!" runs to the first ">", brackets or not.
            ++pos_;
            return skipPast(">");
        }
        return element();
    }

    bool doctype() {
        while (!atEnd() && peek() != '>') {
            if (peek() == '[') {
                ++pos_;
                int brackets = 1;
                while (brackets > 0) {
                    if (atEnd()) return false;
                    if (peek() == '[')
                        ++brackets;
                    else if (peek() == ']')
                        --brackets;
                    ++pos_;
                }
            } else {
                ++pos_;
            }
        }
        if (atEnd()) return false;
        ++pos_;
        return true;
    }

    bool element() {
        const std::size_t nameStart = pos_;
        while (!atEnd() && isNameChar(peek())) ++pos_;
        if (pos_ == nameStart) return false;
        skipWhitespace();
        while (!atEnd() && isAttributeNameChar(peek())) {
            while (!atEnd() && isAttributeNameChar(peek())) ++pos_;
            skipWhitespace();
            if (peek() != '=') return false;
            ++pos_;
            skipWhitespace();
            const char quote = peek();
            if (quote != '"' && quote != '\'') return false;
            ++pos_;
            const std::size_t close = text_.find(quote, pos_);
            if (close == std::string_view::npos) return false;
            pos_ = close + 1;
            skipWhitespace();
        }
        if (peek() == '>') {
            ++pos_;
            if (++depth_ > XmlParser::kMaxDepth)
                throw xml_parser_error("elements nested too deeply", std::string(), 0);
            return true;
        }
        if (peek() == '/' && peek(1) == '>') {
            pos_ += 2;
            return true;
        }
        return false;
    }

    // Inside an open element: text up to the next "<", then a closing tag or
    // a child node. False on a parse error.
    bool content() {
        const std::size_t lt = text_.find('<', pos_);
        if (lt == std::string_view::npos) return false;
        pos_ = lt + 1;
        if (peek() == '/') {
            ++pos_;
            while (!atEnd() && isNameChar(peek())) ++pos_;
            skipWhitespace();
            if (peek() != '>') return false;
            ++pos_;
            --depth_;
            return true;
        }
        return node();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

void checkNesting(const std::string& xml) {
    NestingCheck(xml).run();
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
