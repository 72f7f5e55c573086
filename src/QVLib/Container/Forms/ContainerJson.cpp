#include "QVLib/Container/Forms/ContainerJson.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <rapidjson/reader.h>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace pt = boost::property_tree;

const std::vector<ParamName> ContainerJson::allParams;

namespace {

using ExtraPairs = std::map<std::string, std::string>;

bool isAllParams(const std::vector<ParamName>& params) {
    return &params == &ContainerJson::allParams;
}

bool takesPart(const std::vector<ParamName>& params, ParamName id) {
    return isAllParams(params) || std::find(params.begin(), params.end(), id) != params.end();
}

// --- Writing ----------------------------------------------------------------------
//
// The form is the text that Boost.PropertyTree's writer prints (pretty, four
// spaces per level) for a tree of string values: "{", a line per member
// ("key": value, a comma before the line break of all but the last), the
// closing brace on a line of its own at the object's indent; arrays alike;
// an object without members is "{\n}" at the top and "" further down; keys
// holding "." become nested objects (extra pairs with such keys take the
// property-tree path, buildTree). FormWriter prints that layout straight
// from the Container.
//
// RapidJSON's PrettyWriter would give the same layout, but the one in
// Debian 12 (1.1.0) offsets a null pointer on the first push onto its level
// stack, which the sanitizer builds stop on; and its strings lack Boost's
// "\/" escape anyway.

// The output, straight into the std::string that toJson returns.
class JsonOut {
  public:
    explicit JsonOut(std::size_t expectedSize) { text_.resize(expectedSize); }

    // Room for count bytes, written through the pointer and then committed.
    char* space(std::size_t count) {
        if (length_ + count > text_.size()) grow(count);
        return text_.data() + length_;
    }
    void commit(std::size_t count) { length_ += count; }

    void put(std::string_view text) {
        std::memcpy(space(text.size()), text.data(), text.size());
        commit(text.size());
    }
    void indent(std::size_t level) {
        const std::size_t count = 4 * level;
        std::memset(space(count), ' ', count);
        commit(count);
    }

    std::string take() {
        text_.resize(length_);
        return std::move(text_);
    }

  private:
    [[gnu::noinline]] void grow(std::size_t count) {
        text_.resize(std::max(text_.size() * 2, length_ + count));
    }

    std::string text_;
    std::size_t length_ = 0;
};

// How Boost's writer escapes a byte: 0 when it is written as it is, the
// letter after the backslash for the two-character escapes, 'u' for
// "\u00XX" (upper-case hexadecimal). Bytes of 128 and above pass unchanged,
// so UTF-8 text does too.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> escapes{};
    for (int c = 0; c < 0x20; ++c) escapes[c] = 'u';
    escapes['\b'] = 'b';
    escapes['\f'] = 'f';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\t'] = 't';
    escapes['"'] = '"';
    escapes['/'] = '/';
    escapes['\\'] = '\\';
    return escapes;
}();

void putString(JsonOut& out, std::string_view text) {
    char* const start = out.space(2 + 6 * text.size());
    char* p = start;
    *p++ = '"';
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* q = run; q != end; ++q) {
        const char escape = kEscapes[static_cast<unsigned char>(*q)];
        if (escape == 0) continue;
        std::memcpy(p, run, static_cast<std::size_t>(q - run));
        p += q - run;
        run = q + 1;
        *p++ = '\\';
        *p++ = escape;
        if (escape == 'u') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(*q);
            *p++ = '0';
            *p++ = '0';
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 15];
        }
    }
    std::memcpy(p, run, static_cast<std::size_t>(end - run));
    p += end - run;
    *p++ = '"';
    out.commit(static_cast<std::size_t>(p - start));
}

// Prints one object: open() after the value's prefix, member() per member,
// close() at the end.
class FormWriter {
  public:
    explicit FormWriter(JsonOut& out) : out_(out) {}

    void open(std::size_t level) {
        out_.put("{\n");
        level_ = level;
    }
    void member(std::string_view key, std::string_view value) {
        memberKey(key);
        putString(out_, value);
    }
    // The key line of a member whose value the caller prints.
    void memberKey(std::string_view key) {
        if (members_++ > 0) out_.put(",\n");
        out_.indent(level_ + 1);
        putString(out_, key);
        out_.put(": ");
    }
    void close() {
        if (members_ > 0) out_.put("\n");
        out_.indent(level_);
        out_.put("}");
    }

  private:
    JsonOut& out_;
    std::size_t level_ = 0;
    std::size_t members_ = 0;
};

// About the length of the text, so that the output is allocated once: each
// member takes its key (16 bytes on average), its value, four quotes, ": ",
// ",\n" and its indent; an eighth more leaves room for escapes ("\/" in URLs).
std::size_t estimateSize(const Container& c, const std::vector<ParamName>& params, std::size_t depth) {
    std::size_t size = 4 + 4 * depth;
    for (const auto& [id, value] : c.getParamMap().params) {
        if (takesPart(params, id)) size += value.size() + 24 + 4 * (depth + 1);
    }
    for (const Container* child : c.getChildren()) size += estimateSize(*child, params, depth + 2);
    return size;
}

// Whether the object of a Container written with the children flag set has
// any member (an object without members is printed as "").
bool hasMembers(const Container& c, const std::vector<ParamName>& params) {
    if (c.getChildCount() > 0) return true;
    for (const auto& entry : c.getParamMap().params) {
        if (takesPart(params, entry.first) && !getParamKeyView(entry.first).empty()) return true;
    }
    return false;
}

void writeObject(JsonOut& out, const Container& c, std::size_t level, bool withChildren,
                 const std::vector<ParamName>& params, const ExtraPairs* extraPairs);

// The array "children": one element per child in list order, each at the
// level below the array; a child without members is "".
void writeChildren(JsonOut& out, FormWriter& writer, const Container& c, std::size_t level,
                   const std::vector<ParamName>& params) {
    writer.memberKey("children");
    out.put("[\n");
    bool first = true;
    for (const Container* child : c.getChildren()) {
        if (!first) out.put(",\n");
        first = false;
        out.indent(level + 2);
        if (hasMembers(*child, params)) {
            writeObject(out, *child, level + 2, true, params, nullptr);
        } else {
            out.put("\"\"");
        }
    }
    out.put("\n");
    out.indent(level + 1);
    out.put("]");
}

void writeObject(JsonOut& out, const Container& c, std::size_t level, bool withChildren,
                 const std::vector<ParamName>& params, const ExtraPairs* extraPairs) {
    FormWriter writer(out);
    writer.open(level);
    const bool haveExtras = extraPairs && !extraPairs->empty();
    const auto& stored = c.getParamMap().params;
    for (const auto& [id, value] : stored) {
        if (!takesPart(params, id)) continue;
        const std::string_view key = getParamKeyView(id);
        if (key.empty()) continue;
        // An extra pair named like a written parameter replaces its value in place.
        const std::string* text = &value;
        if (haveExtras) {
            const auto extra = extraPairs->find(std::string(key));
            if (extra != extraPairs->end()) text = &extra->second;
        }
        writer.member(key, *text);
    }
    if (haveExtras) {
        for (const auto& [key, value] : *extraPairs) {
            const ParamName id = getParamByKey(key);
            if (id != ParamName::Unknown && stored.count(id) != 0 && takesPart(params, id)) continue;
            writer.member(key, value);
        }
    }
    if (withChildren && c.getChildCount() > 0) writeChildren(out, writer, c, level, params);
    writer.close();
}

// Extra keys that are empty or hold a "." mean something only to a property
// tree (data on the object itself, nested objects); such calls build one.
bool needsPropertyTree(const ExtraPairs& extraPairs) {
    return std::any_of(extraPairs.begin(), extraPairs.end(), [](const auto& pair) {
        return pair.first.empty() || pair.first.find('.') != std::string::npos;
    });
}

pt::ptree buildTree(const Container& container, bool withChildren, const std::vector<ParamName>& params,
                    const ExtraPairs* extraPairs) {
    pt::ptree tree;
    for (const auto& [id, value] : container.getParamMap().params) {
        if (!takesPart(params, id)) continue;
        const std::string key = getParamKey(id);
        if (key.empty()) continue;
        tree.put(key, value);
    }
    if (extraPairs) {
        // put() replaces a member of the same name in place. A key with an
        // empty step ("x.", ".x", "a..b") names no place in the tree (the
        // property tree stops on it): such a pair is left out, and logged.
        for (const auto& [key, value] : *extraPairs) {
            if (!key.empty() &&
                (key.front() == '.' || key.back() == '.' || key.find("..") != std::string::npos)) {
                logError(__FILE__, __LINE__, "JSON member name with an empty step left out", key);
                continue;
            }
            tree.put(key, value);
        }
    }
    if (withChildren && container.getChildCount() > 0) {
        pt::ptree children;
        for (const Container* child : container.getChildren()) {
            children.push_back(std::make_pair(std::string(), buildTree(*child, true, params, nullptr)));
        }
        tree.add_child("children", children);
    }
    return tree;
}

std::string writeThroughPropertyTree(const Container& container, bool withChildren,
                                     const std::vector<ParamName>& params, const ExtraPairs& extraPairs) {
    const pt::ptree tree = buildTree(container, withChildren, params, &extraPairs);
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
}

// --- Reading ----------------------------------------------------------------------

// Stores a member's text: nothing when empty, "true" and "false" as "1" and "0".
void storeText(Container& container, ParamName id, std::string_view text) {
    if (text.empty()) return;
    if (text == "true") {
        container.getParamMap().set(id, "1");
    } else if (text == "false") {
        container.getParamMap().set(id, "0");
    } else {
        container.getParamMap().set(id, text);
    }
}

const pt::ptree* firstMember(const pt::ptree& node, const std::string& name) {
    for (const auto& [key, value] : node) {
        if (key == name) return &value;
    }
    return nullptr;
}

// Whether Boost.PropertyTree's reader takes the raw bytes that RapidJSON
// decoded into this string. Boost checks only the shape of each UTF-8
// sequence (a lead byte C0-F7 followed by the continuation bytes it
// announces); RapidJSON, without its stricter validation, takes any byte.
// An escaped lone low surrogate, which Boost refuses, decodes to ED B0-BF
// xx, indistinguishable from raw bytes: ED A0-BF is therefore left to Boost
// as well (raw bytes of that shape are rare, and Boost then decides).
bool decodedStringAgrees(const char* text, std::size_t length) {
    std::size_t i = 0;
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= length) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
    }
    while (i < length) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t trailing;
        if (c < 0xC0) return false;
        if (c < 0xE0) {
            trailing = 1;
        } else if (c < 0xF0) {
            trailing = 2;
        } else if (c < 0xF8) {
            trailing = 3;
        } else {
            return false;
        }
        if (length - i <= trailing) return false;
        for (std::size_t k = 1; k <= trailing; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        if (c == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return false;
        i += trailing + 1;
    }
    return true;
}

// Builds the Container straight from RapidJSON's parse events, with the
// meaning fromPropertyTree gives the tree that Boost's reader would make:
//
//   depth 1: members of the top-level object (parameters, "children");
//   depth 2: elements of the first "children" member, each one a child;
//   depth 3: members of a child that is an object (its parameters).
//
// Everything else is walked over. Returning false stops the parse; the
// caller then leaves the text to Boost's reader.
class ContainerBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ContainerBuilder> {
  public:
    ContainerBuilder(const std::vector<ParamName>& params, bool withChildren)
        : params_(params), allParams_(isAllParams(params)), withChildren_(withChildren) {}

    AutoContainer& root() { return root_; }

    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (!decodedStringAgrees(text, length)) return false;
        target_ = Target::None;
        const std::string_view key(text, length);
        if (depth_ == 1 && rootIsObject_) {
            if (withChildren_ && !childrenSeen_ && key == "children") {
                childrenSeen_ = true;
                target_ = Target::Children;
                return true;
            }
            chooseParam(key, rootSeen_);
            targetContainer_ = root_.get();
        } else if (depth_ == 3 && child_) {
            chooseParam(key, childSeen_);
            targetContainer_ = child_;
        }
        return true;
    }

    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!decodedStringAgrees(text, length)) return false;
        return scalar(std::string_view(text, length));
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return scalar(std::string_view(text, length));
    }
    bool Bool(bool value) { return scalar(value ? "true" : "false"); }
    bool Null() { return scalar("null"); }

  private:
    enum class Target { None, Param, Children };

    // The id a member feeds, if any: with allParams every key of the table;
    // with a list only listed ids, and only from the first member of that name.
    void chooseParam(std::string_view key, std::vector<ParamName>& seen) {
        const ParamName id = getParamByKey(key);
        if (id == ParamName::Unknown) return;
        if (!allParams_) {
            if (!takesPart(params_, id)) return;
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
            seen.push_back(id);
        }
        target_ = Target::Param;
        targetId_ = id;
    }

    void startChild() {
        AutoContainer child = Container::create();
        root_->addChild(child.get());
        lastChild_ = child.get();
    }

    bool scalar(std::string_view text) {
        if (depth_ == 0) {
            // A top-level value that is not an object gives a Container without parameters.
            root_ = Container::create();
        } else if (depth_ == 1 || (depth_ == 3 && child_)) {
            if (target_ == Target::Param) storeText(*targetContainer_, targetId_, text);
        } else if (depth_ == 2 && inChildren_) {
            startChild();
        }
        target_ = Target::None;
        return true;
    }

    bool open(bool isObject) {
        if (depth_ == kMaxJsonDepth) return false;
        if (depth_ == 0) {
            root_ = Container::create();
            rootIsObject_ = isObject;
        } else if (depth_ == 1 && target_ == Target::Children) {
            inChildren_ = true;
        } else if (depth_ == 2 && inChildren_) {
            startChild();
            if (isObject) {
                child_ = lastChild_;
                childSeen_.clear();
            }
        }
        target_ = Target::None;
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) inChildren_ = false;
        if (depth_ == 2) child_ = nullptr;
        return true;
    }

    const std::vector<ParamName>& params_;
    const bool allParams_;
    const bool withChildren_;
    AutoContainer root_;
    int depth_ = 0;
    bool rootIsObject_ = false;
    bool childrenSeen_ = false;
    bool inChildren_ = false;
    Container* lastChild_ = nullptr;
    Container* child_ = nullptr;
    Target target_ = Target::None;
    ParamName targetId_ = ParamName::Unknown;
    Container* targetContainer_ = nullptr;
    std::vector<ParamName> rootSeen_;
    std::vector<ParamName> childSeen_;
};

// The Container read with RapidJSON, or nothing when RapidJSON refuses the
// text or cannot tell whether Boost's reader would take it (bytes beyond
// RapidJSON's view of the text, see above). Boost's reader then decides and
// reports the error as before.
std::optional<AutoContainer> readWithRapidJson(const std::string& text, const std::vector<ParamName>& params,
                                               bool withChildren) {
    // Parsed in place: strings are unescaped inside this copy.
    std::string buffer(text);
    rapidjson::InsituStringStream stream(buffer.data());
    ContainerBuilder builder(params, withChildren);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (!reader.Parse<kFlags>(stream, builder)) return std::nullopt;
    // RapidJSON takes a NUL byte for the end of the text; Boost reads on.
    if (stream.Tell() != text.size()) return std::nullopt;
    return std::move(builder.root());
}

}  // namespace

std::string ContainerJson::toJson(const Container* container, bool withChildren,
                                  const std::vector<ParamName>& params,
                                  const std::map<std::string, std::string>& extraPairs) {
    if (!container) return "{}";
    try {
        if (needsPropertyTree(extraPairs)) {
            return writeThroughPropertyTree(*container, withChildren, params, extraPairs);
        }
        std::size_t expectedSize = 64;
        for (const auto& [key, value] : extraPairs) expectedSize += key.size() + value.size() + 12;
        if (withChildren) {
            expectedSize += estimateSize(*container, params, 0);
        } else {
            const auto& stored = container->getParamMap().params;
            for (const auto& [id, value] : stored) expectedSize += value.size() + 32;
        }
        JsonOut out(expectedSize + expectedSize / 8);
        writeObject(out, *container, 0, withChildren, params, &extraPairs);
        out.put("\n");
        return out.take();
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, container->getParam(ParamName::Name, Inherit::Yes));
        return "{}";
    }
}

std::string ContainerJson::toJson(const Container* container, bool withChildren) {
    return toJson(container, withChildren, allParams, {});
}

std::string ContainerJson::toJsonArray(const Container* container, bool withChildren,
                                       const std::vector<ParamName>& params,
                                       const std::map<std::string, std::string>& extraPairs) {
    std::string text = "[";
    if (container) {
        bool first = true;
        for (const Container* child : container->getChildren()) {
            if (!first) text += ",";
            first = false;
            text += toJson(child, withChildren, params, extraPairs);
        }
    }
    text += "]";
    return text;
}

AutoContainer ContainerJson::fromJson(const std::string& text, const std::vector<ParamName>& params,
                                      bool withChildren) {
    if (text.size() <= kMaxJsonBytes) {
        try {
            if (std::optional<AutoContainer> read = readWithRapidJson(text, params, withChildren))
                return *read;
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "");
            return {};
        }
    }
    pt::ptree tree;
    try {
        parseJsonBounded(text, tree);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, jsonForLog(text));
        return {};
    }
    return fromPropertyTree(tree, params, withChildren);
}

AutoContainer ContainerJson::fromPropertyTree(const pt::ptree& node, const std::vector<ParamName>& params,
                                              bool withChildren) {
    try {
        AutoContainer root = Container::create();
        if (isAllParams(params)) {
            for (const auto& [name, value] : node) {
                const ParamName id = getParamByKey(name);
                if (id == ParamName::Unknown) continue;
                storeText(*root, id, value.data());
            }
        } else {
            for (const ParamName id : params) {
                const std::string key = getParamKey(id);
                if (key.empty()) continue;
                if (const pt::ptree* member = firstMember(node, key)) storeText(*root, id, member->data());
            }
        }
        if (withChildren) {
            if (const pt::ptree* children = firstMember(node, "children")) {
                // One level only: a child's own "children" are not read.
                for (const auto& element : *children) {
                    AutoContainer child = fromPropertyTree(element.second, params, false);
                    if (child) root->addChild(child.get());
                }
            }
        }
        return root;
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "");
        return {};
    }
}

}  // namespace QVLib
