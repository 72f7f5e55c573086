// A small XML tree reader for device descriptions and WS-Discovery messages:
// QVXmlParser builds a tree of QVXmlElement nodes from XML text with Qt's
// streaming reader; QVXmlTools finds an element in a text.
//
// The text comes from the network, so the reader is bounded: at most
// kMaxDocumentSize bytes, kMaxDepth levels and kMaxElements elements; a
// document type declaration is refused (no entity of a DTD is ever
// expanded). A violation is a parse error like any other.
//
// Threads: one parser on one thread.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QXmlStreamReader;

namespace Ui {

// One element of a parsed document.
class QVXmlElement {
  public:
    QVXmlElement(QVXmlElement* parent, QString name, QMap<QString, QString> attributes)
        : parent_(parent), name_(std::move(name)), attributes_(std::move(attributes)) {}

    // Takes ownership; returns the child.
    QVXmlElement* addChild(std::unique_ptr<QVXmlElement> child);

    // The name after the first ":", or the whole name without one.
    QString nameWithoutNS() const;
    // The first child whose nameWithoutNS equals `name` exactly; null when
    // there is none.
    const QVXmlElement* childWithNameWithoutNS(const QString& name) const;

    // The enclosing element; null for the root. Not owned.
    const QVXmlElement* parent() const { return parent_; }
    // The name as written, prefix included.
    const QString& name() const { return name_; }
    const QMap<QString, QString>& attributes() const { return attributes_; }
    const std::vector<std::unique_ptr<QVXmlElement>>& children() const { return children_; }
    // The character data after the last child element (or after the start
    // tag, without children), white space included; none when there was none.
    const std::optional<QString>& value() const { return value_; }
    void setValue(std::optional<QString> value) { value_ = std::move(value); }

  private:
    QVXmlElement* parent_ = nullptr;
    QString name_;
    QMap<QString, QString> attributes_;
    std::vector<std::unique_ptr<QVXmlElement>> children_;
    std::optional<QString> value_;
};

class QVXmlParser {
  public:
    static constexpr qsizetype kMaxDocumentSize = 1024 * 1024;
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxElements = 16384;

    // 0 when the whole document was read, -1 otherwise (logged with the
    // line, the column and the reason). The tree built before an error stays
    // reachable through root().
    int parseData(const QByteArray& data);

    // The first element of the document; null before parsing or when the
    // document had none. Valid while the parser lives.
    const QVXmlElement* root() const { return root_.get(); }
    int errorCode() const { return errorCode_; }

  private:
    void startElement(const QXmlStreamReader& reader);
    void endElement();

    std::unique_ptr<QVXmlElement> root_;
    QVXmlElement* currentElement_ = nullptr;
    QString accumulatingString_;
    int errorCode_ = 0;
    int depth_ = 0;
    int elements_ = 0;
};

class QVXmlTools {
  public:
    // Where an element named `name` (as written, prefix included) first
    // stands in `text`: from its start tag through its end tag (or the end of
    // an empty-element tag). (-1, 0) when there is none.
    struct Range {
        qsizetype location = -1;
        qsizetype length = 0;
        bool found() const { return location >= 0; }
    };
    static Range findElementInString(const QString& text, const QString& name);
};

}  // namespace Ui
