#include "bridge/wrappers/JsonParser.h"

#include <QStringDecoder>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "QVLib/Container/Forms/JsonLimits.h"

namespace Bridge {

const int JsonParser::kMaxDepth = QVLib::kMaxJsonDepth;
const std::size_t JsonParser::kMaxBytes = QVLib::kMaxJsonBytes;

namespace {

// A node as the reader meets it: a scalar's text, or children in order,
// each with its key (empty for a list element).
struct Child;
struct Node {
    QString value;
    // A vector may hold a type completed later; a std::pair of the type being
    // defined may not be named here (clang rejects it).
    std::vector<Child> children;
};
struct Child {
    QString key;
    Node node;
};

QVariant convert(const Node& node) {
    if (node.children.empty()) return node.value;
    bool anyElement = false;
    for (const auto& child : node.children) anyElement |= child.key.isEmpty();
    if (anyElement) {
        QVariantList list;
        for (const auto& [key, child] : node.children)
            if (key.isEmpty()) list.push_back(convert(child));
        return list;
    }
    QVariantMap map;
    for (const auto& [key, child] : node.children) map.insert(key, convert(child));  // a later key replaces
    return map;
}

class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
  public:
    TreeBuilder() { stack_.push_back(&root_); }

    bool Null() { return scalar(QStringLiteral("null")); }
    bool Bool(bool b) { return scalar(b ? QStringLiteral("true") : QStringLiteral("false")); }
    // Numbers arrive as their text (kParseNumbersAsStringsFlag).
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return scalar(QString::fromUtf8(s, n)); }
    bool String(const char* s, rapidjson::SizeType n, bool) { return scalar(QString::fromUtf8(s, n)); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        key_ = QString::fromUtf8(s, n);
        return true;
    }
    bool StartObject() {
        if (!started_) rootIsObject_ = true;
        return open();
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() {
        if (!started_) rootIsArray_ = true;
        return open();
    }
    bool EndArray(rapidjson::SizeType) { return close(); }

    const Node& root() const { return root_; }
    bool tooDeep() const { return tooDeep_; }
    bool rootIsObject() const { return rootIsObject_; }
    bool rootIsArray() const { return rootIsArray_; }

  private:
    // The node that receives the next value: the root itself first, then a
    // new child of the open container.
    Node* place() {
        if (!started_) {
            started_ = true;
            return &root_;
        }
        Node* parent = stack_.back();
        parent->children.push_back(Child{std::exchange(key_, QString()), Node{}});
        return &parent->children.back().node;
    }
    bool scalar(QString text) {
        place()->value = std::move(text);
        return true;
    }
    bool open() {
        if (static_cast<int>(stack_.size()) > JsonParser::kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        Node* node = place();
        stack_.push_back(node);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Node root_;
    std::vector<Node*> stack_;
    QString key_;
    bool started_ = false;
    bool tooDeep_ = false;
    bool rootIsObject_ = false;
    bool rootIsArray_ = false;
};

}  // namespace

std::optional<QVariant> JsonParser::parse(const QByteArray& bytes, int* error, Root form) {
    auto fail = [error](int code) -> std::optional<QVariant> {
        if (error != nullptr) *error = code;
        return std::nullopt;
    };
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return fail(kNotUtf8);
    qsizetype length = bytes.indexOf('\0');
    if (length < 0) length = bytes.size();
    if (static_cast<std::size_t>(length) > kMaxBytes) return fail(kNotJson);

    // Pointers into a vector stay valid while the children above them are
    // not appended to; the builder appends only to the innermost open node.
    TreeBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(bytes.constData(), static_cast<std::size_t>(length));
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
    if (!reader.Parse<kFlags>(stream, builder)) return fail(kNotJson);
    const Node& root = builder.root();
    if (root.children.empty()) {
        if (form == Root::EmptyAsList) return QVariant(QVariantList());
        if (builder.rootIsObject()) return QVariant(QVariantMap());
        if (builder.rootIsArray()) return QVariant(QVariantList());
        return QVariant(root.value);
    }
    return convert(root);
}

}  // namespace Bridge
