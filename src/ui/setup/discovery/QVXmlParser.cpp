#include "ui/setup/discovery/QVXmlParser.h"

#include <QDebug>
#include <QXmlStreamReader>

namespace Ui {

QVXmlElement* QVXmlElement::addChild(std::unique_ptr<QVXmlElement> child) {
    children_.push_back(std::move(child));
    return children_.back().get();
}

QString QVXmlElement::nameWithoutNS() const {
    const qsizetype colon = name_.indexOf(QLatin1Char(':'));
    return colon < 0 ? name_ : name_.mid(colon + 1);
}

const QVXmlElement* QVXmlElement::childWithNameWithoutNS(const QString& name) const {
    for (const auto& child : children_) {
        if (child->nameWithoutNS() == name) return child.get();
    }
    return nullptr;
}

int QVXmlParser::parseData(const QByteArray& data) {
    root_.reset();
    currentElement_ = nullptr;
    accumulatingString_.clear();
    errorCode_ = 0;
    depth_ = 0;
    elements_ = 0;
    if (data.isEmpty()) {
        errorCode_ = -1;
        qWarning("xml error line: 0, col: 0, err empty document");
        return errorCode_;
    }
    if (data.size() > kMaxDocumentSize) {
        errorCode_ = -1;
        qWarning("xml error line: 0, col: 0, err document of %lld bytes",
                 static_cast<long long>(data.size()));
        return errorCode_;
    }
    QXmlStreamReader reader(data);
    // Namespace prefixes stay part of the names, as written.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                reader.raiseError(QStringLiteral("document type declarations are not read"));
                break;
            case QXmlStreamReader::StartElement:
                if (depth_ >= kMaxDepth || elements_ >= kMaxElements) {
                    reader.raiseError(QStringLiteral("document too deep or too large"));
                    break;
                }
                startElement(reader);
                break;
            case QXmlStreamReader::EndElement:
                endElement();
                break;
            case QXmlStreamReader::Characters:
                accumulatingString_.append(reader.text());
                break;
            default:
                break;
        }
    }
    if (reader.hasError()) {
        errorCode_ = -1;
        qWarning("xml error line: %lld, col: %lld, err %s", static_cast<long long>(reader.lineNumber()),
                 static_cast<long long>(reader.columnNumber()), qPrintable(reader.errorString()));
    }
    return errorCode_;
}

void QVXmlParser::startElement(const QXmlStreamReader& reader) {
    QMap<QString, QString> attributes;
    for (const QXmlStreamAttribute& attribute : reader.attributes())
        attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
    auto element = std::make_unique<QVXmlElement>(currentElement_, reader.qualifiedName().toString(),
                                                  std::move(attributes));
    QVXmlElement* added = nullptr;
    if (currentElement_) {
        added = currentElement_->addChild(std::move(element));
    } else if (!root_) {
        root_ = std::move(element);
        added = root_.get();
    }
    currentElement_ = added;
    ++depth_;
    ++elements_;
    accumulatingString_.clear();
}

void QVXmlParser::endElement() {
    if (currentElement_) {
        if (accumulatingString_.isEmpty()) {
            currentElement_->setValue(std::nullopt);
        } else {
            currentElement_->setValue(accumulatingString_);
        }
        currentElement_ = const_cast<QVXmlElement*>(currentElement_->parent());
    }
    --depth_;
    accumulatingString_.clear();
}

QVXmlTools::Range QVXmlTools::findElementInString(const QString& text, const QString& name) {
    Range range;
    if (name.isEmpty()) return range;
    const QString open = QLatin1Char('<') + name;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from);
        if (start < 0) return range;
        const qsizetype after = start + open.size();
        // "<name" must end the name: "<nameOther" is another element.
        if (after >= text.size()) return range;
        const QChar next = text.at(after);
        if (next != QLatin1Char('>') && next != QLatin1Char('/') && !next.isSpace()) {
            from = after;
            continue;
        }
        const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), after);
        if (tagEnd < 0) return range;
        if (text.at(tagEnd - 1) == QLatin1Char('/')) {
            range.location = start;
            range.length = tagEnd + 1 - start;
            return range;
        }
        const QString close = QStringLiteral("</") + name + QLatin1Char('>');
        const qsizetype end = text.indexOf(close, tagEnd + 1);
        if (end < 0) return range;
        range.location = start;
        range.length = end + close.size() - start;
        return range;
    }
}

}  // namespace Ui
