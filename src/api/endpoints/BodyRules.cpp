#include "api/endpoints/BodyRules.h"

#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/reader.h>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/TextForms.h"
#include "api/endpoints/WholeNumber.h"

namespace QVLib::HttpServer::BodyRules {

namespace {

// An empty text is no value: the flag is off.
bool isFlagText(std::string_view text) {
    return text.empty() || text == "true" || text == "false" || parseWholeNumber(text).has_value();
}

// Walks the parse events and judges the first member of each listed name of
// the top-level object. Parsed in place with numbers kept as text, as the
// Container reader parses, so the reader keeps no value stack of its own.
class MemberJudge : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberJudge> {
  public:
    explicit MemberJudge(std::initializer_list<Member> members) : members_(members) {}

    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        pending_ = nullptr;
        if (depth_ != 1) return true;
        const std::string_view key(text, length);
        for (const Member& member : members_) {
            if (key != member.key) continue;
            if (!seenKey(key)) {
                seenKeys_.emplace_back(key);
                pending_ = &member;
            }
            break;
        }
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return value(Value::String, std::string_view(text, length));
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return value(Value::Number, std::string_view(text, length));
    }
    bool Bool(bool) { return value(Value::Bool, {}); }
    bool Null() { return value(Value::Other, {}); }

    bool topIsObject() const { return topIsObject_; }
    const Member* refused() const { return refused_; }

  private:
    enum class Value { String, Number, Bool, Other };

    bool seenKey(std::string_view key) const {
        for (const std::string& k : seenKeys_)
            if (k == key) return true;
        return false;
    }
    bool open(bool isObject) {
        if (depth_ == 0) topIsObject_ = isObject;
        const Member* member = std::exchange(pending_, nullptr);
        if (member && !refused_ && (member->kind != Kind::List || isObject)) refused_ = member;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool value(Value kind, std::string_view text) {
        const Member* member = std::exchange(pending_, nullptr);
        if (!member || refused_) return true;
        if (!fits(*member, kind, text)) refused_ = member;
        return true;
    }
    static bool fits(const Member& member, Value kind, std::string_view text) {
        switch (member.kind) {
            case Kind::Text:
                // A text is stored and shown as it is: a line break or an
                // escape sequence in it would reach logs and screens.
                return (kind == Value::String || kind == Value::Number) && !hasControlCharacter(text);
            case Kind::Number:
                return (kind == Value::String || kind == Value::Number) && parseWholeNumber(text);
            case Kind::Flag:
                return kind == Value::Bool ||
                       ((kind == Value::String || kind == Value::Number) && isFlagText(text));
            case Kind::List:
                // The property-tree writer prints an empty array as "".
                return kind == Value::String && text.empty();
        }
        return false;
    }

    std::initializer_list<Member> members_;
    std::vector<std::string> seenKeys_;
    const Member* pending_ = nullptr;
    const Member* refused_ = nullptr;
    int depth_ = 0;
    bool topIsObject_ = false;
};

}  // namespace

std::optional<std::string> checkBody(const std::string& body, std::initializer_list<Member> members) {
    if (body.size() > kMaxJsonBytes || !jsonNestingWithin(body, kMaxJsonDepth)) return std::string(kNotJson);
    std::string buffer(body);
    rapidjson::InsituStringStream stream(buffer.data());
    MemberJudge judge(members);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
    // A NUL byte ends the parse early; such a body is not taken either.
    if (!reader.Parse<kFlags>(stream, judge) || stream.Tell() != body.size() || !judge.topIsObject())
        return std::string(kNotJson);
    if (const Member* refused = judge.refused()) return std::string(kInvalidValue) + refused->key;
    return std::nullopt;
}

std::size_t countCharacters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace QVLib::HttpServer::BodyRules
