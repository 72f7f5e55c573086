#include "ui/devices/CameraFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <optional>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "viewer/support/ContainerDict.h"

namespace Ui::CameraFile {

namespace {

using QVLib::ParamName;

const QString kChildren = QStringLiteral("__children__");
const QString kNamedChildren = QStringLiteral("__named_children__");
const QString kResolutions = QStringLiteral("__resolutions__");
const QString kCaps = QStringLiteral("__caps__");
const QString kImage = QStringLiteral("__image__");
const QString kBytes = QStringLiteral("base64");
const QString kFormatKey = QStringLiteral("format");
const QString kVersionKey = QStringLiteral("version");

// Parameters below this id are settings; the rest are run-time values.
constexpr int kLastSavedParam = 9999;

// Secrets never leave the viewer in a camera file.
bool isSecret(int id) {
    return id == static_cast<int>(ParamName::Password) || id == static_cast<int>(ParamName::Token);
}

// A decimal parameter id ("12"), or none.
std::optional<int> paramId(const QString& key) {
    if (key.isEmpty() || key.size() > 9) return std::nullopt;
    for (const QChar c : key)
        if (c < '0' || c > '9') return std::nullopt;
    return key.toInt();
}

QJsonValue toJson(const QVariant& value);

QJsonObject dictToJson(const QVariantMap& dict) {
    QJsonObject out;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        if (const auto id = paramId(it.key()); id && isSecret(*id)) continue;
        out.insert(it.key(), toJson(it.value()));
    }
    return out;
}

// Texts stay texts; bytes that are not UTF-8 become {"base64": "..."}.
QJsonValue toJson(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap:
            return dictToJson(value.toMap());
        case QMetaType::QVariantList: {
            QJsonArray list;
            for (const QVariant& element : value.toList()) list.append(toJson(element));
            return list;
        }
        case QMetaType::QByteArray:
            return QJsonObject{{kBytes, QString::fromLatin1(value.toByteArray().toBase64())}};
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return value.toBool();
        default:
            return QJsonValue::fromVariant(value);
    }
}

// --- reading: checked first, then converted, so a damaged file changes
// nothing ------------------------------------------------------------------

class Checker {
  public:
    bool container(const QJsonObject& dict, int depth, const QString& where) {
        if (depth > kMaxDepth) return fail(where, "is nested too deeply");
        if (++containers_ > kMaxContainers) return fail(where, "holds too many devices");
        for (auto it = dict.begin(); it != dict.end(); ++it) {
            const QString at = where + "/" + it.key();
            const QJsonValue& v = it.value();
            if (it.key() == kChildren) {
                if (!list(v, at)) return false;
                for (const QJsonValue& child : v.toArray())
                    if (!child.isObject() || !container(child.toObject(), depth + 1, at))
                        return child.isObject() ? false : fail(at, "holds a child that is not a dictionary");
            } else if (it.key() == kNamedChildren) {
                if (!v.isObject()) return fail(at, "is not a dictionary");
                const QJsonObject named = v.toObject();
                for (auto n = named.begin(); n != named.end(); ++n) {
                    if (!paramId(n.key())) return fail(at, "has a key that is not a number");
                    if (!n.value().isObject()) return fail(at, "holds a child that is not a dictionary");
                    if (!container(n.value().toObject(), depth + 1, at + "/" + n.key())) return false;
                }
            } else if (it.key() == kResolutions) {
                if (!list(v, at)) return false;
                for (const QJsonValue& entry : v.toArray()) {
                    const QJsonObject r = entry.toObject();
                    if (!entry.isObject() || !number(r.value("w")) || !number(r.value("h")))
                        return fail(at, "holds a resolution without a width and height");
                    if (r.contains("cmd") && !text(r.value("cmd")))
                        return fail(at, "holds a command that is not text");
                }
            } else if (it.key() == kCaps) {
                if (!list(v, at)) return false;
                for (const QJsonValue& entry : v.toArray())
                    if (!capability(entry, at)) return false;
            } else if (it.key() == kImage) {
                if (!v.isString() || !isBase64(v.toString())) return fail(at, "is not base64 data");
            } else if (paramId(it.key())) {
                if (!text(v) && !v.isDouble() && !v.isBool()) return fail(at, "is not a text");
            } else {
                return fail(at, "is not a key of a camera file");
            }
        }
        return true;
    }

    QString error;

  private:
    bool fail(const QString& where, const char* what) {
        error = QString("the entry %1 %2").arg(where, QString::fromLatin1(what));
        return false;
    }
    bool list(const QJsonValue& v, const QString& at) {
        if (!v.isArray()) return fail(at, "is not a list");
        if (v.toArray().size() > kMaxListEntries) return fail(at, "has too many entries");
        return true;
    }
    static bool number(const QJsonValue& v) {
        if (!v.isDouble()) return false;
        const double d = v.toDouble();
        return std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
               d <= std::numeric_limits<int32_t>::max();
    }
    static bool isBase64(const QString& s) {
        return QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)
                   .decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    }
    static bool text(const QJsonValue& v) {
        if (v.isString()) return true;
        if (!v.isObject()) return false;
        const QJsonObject o = v.toObject();
        return o.size() == 1 && o.value(kBytes).isString() && isBase64(o.value(kBytes).toString());
    }
    bool capability(const QJsonValue& entry, const QString& at) {
        if (!entry.isObject()) return fail(at, "holds a capability that is not a dictionary");
        const QJsonObject c = entry.toObject();
        for (const char* key : {"param", "kind", "isOpt", "defInt"})
            if (c.contains(key) && !number(c.value(key)))
                return fail(at, "holds a capability with a bad number");
        if (c.contains("defStr") && !text(c.value("defStr")))
            return fail(at, "holds a default that is not text");
        if (c.contains("enum")) {
            if (!list(c.value("enum"), at)) return false;
            for (const QJsonValue& e : c.value("enum").toArray()) {
                const QJsonObject item = e.toObject();
                if (!e.isObject() || !text(item.value("v")) || (item.contains("n") && !text(item.value("n"))))
                    return fail(at, "holds a choice without a value");
            }
        }
        return true;
    }

    int containers_ = 0;
};

QVariant fromJson(const QJsonValue& value);

// A checked Container dictionary as the dictionary form the viewer loads.
QVariantMap containerFromJson(const QJsonObject& dict) {
    QVariantMap out;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        const QString& key = it.key();
        if (key == kImage) {
            out.insert(key, QByteArray::fromBase64(it.value().toString().toLatin1()));
        } else if (key == kChildren) {
            QVariantList children;
            for (const QJsonValue& child : it.value().toArray())
                children.append(containerFromJson(child.toObject()));
            out.insert(key, children);
        } else if (key == kNamedChildren) {
            QVariantMap named;
            const QJsonObject map = it.value().toObject();
            for (auto n = map.begin(); n != map.end(); ++n)
                named.insert(n.key(), containerFromJson(n.value().toObject()));
            out.insert(key, named);
        } else if (const auto id = paramId(key); id && (*id == 0 || *id > kLastSavedParam)) {
            // Run-time values are not settings: a file cannot set them.
            continue;
        } else {
            out.insert(key, fromJson(it.value()));
        }
    }
    return out;
}

QVariantMap dictFromJson(const QJsonObject& dict) {
    QVariantMap out;
    for (auto it = dict.begin(); it != dict.end(); ++it) out.insert(it.key(), fromJson(it.value()));
    return out;
}

QVariant fromJson(const QJsonValue& value) {
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        if (o.size() == 1 && o.value(kBytes).isString())
            return QByteArray::fromBase64(o.value(kBytes).toString().toLatin1());
        return dictFromJson(o);
    }
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue& element : value.toArray()) list.append(fromJson(element));
        return list;
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d == std::trunc(d) && std::abs(d) < 1e15) return static_cast<qlonglong>(d);
        return d;
    }
    return value.toVariant();
}

}  // namespace

QByteArray encode(QVLib::Container* container, const QString& key, Content content) {
    const QVariantMap dict = Viewer::QVContainerDict::saveToDictionary3(container, std::nullopt,
                                                                        content == Content::ParametersOnly);
    QJsonObject top;
    top.insert(kFormatKey, QString::fromLatin1(kFormatName));
    top.insert(kVersionKey, kFormatVersion);
    top.insert(key, dictToJson(dict));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

int decode(const QByteArray& bytes, const QString& key, QVLib::Container* target, QString* error) {
    const auto fail = [&](int code, const QString& why) {
        if (error) *error = why;
        return code;
    };
    if (bytes.size() > kMaxFileBytes) return fail(kDamaged, "The camera file is too large.");
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(
            kDamaged,
            QString("The camera file is damaged: %1 at byte %2.").arg(parse.errorString()).arg(parse.offset));
    if (!doc.isObject()) return fail(kDamaged, "The camera file is damaged: it does not hold a dictionary.");
    const QJsonObject top = doc.object();
    if (top.value(kFormatKey).toString() != QLatin1String(kFormatName))
        return fail(kDamaged, "This is not a camera file.");
    const QJsonValue version = top.value(kVersionKey);
    if (!version.isDouble() || version.toDouble() != kFormatVersion)
        return fail(kDamaged, "The camera file was written in a version this program cannot read.");
    const QJsonValue stored = top.value(key);
    if (!stored.isObject()) return fail(kNothingUnderKey, QString("The file holds no \"%1\".").arg(key));
    Checker checker;
    if (!checker.container(stored.toObject(), 0, key))
        return fail(kDamaged, "The camera file is damaged: " + checker.error + ".");
    if (target) Viewer::QVContainerDict::loadFromDict(containerFromJson(stored.toObject()), target);
    return kRead;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    const auto fail = [&] {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) return fail();
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

int readFile(const QString& path, const QString& key, QVLib::Container* target, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return kCannotRead;
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return kCannotRead;
    }
    return decode(bytes, key, target, error);
}

QString proposedFileName(const QVLib::Container* camera) {
    QString name = camera ? QString::fromStdString(camera->getParam(ParamName::Name, true)) : QString();
    for (QChar& c : name)
        if (c == '/' || c == '\\' || c == ':' || c.unicode() < 0x20) c = '_';
    if (name.isEmpty() || name.startsWith('.')) name.prepend(name.isEmpty() ? "Camera" : "_");
    return name + "." + QLatin1String(kExtension);
}

}  // namespace Ui::CameraFile
