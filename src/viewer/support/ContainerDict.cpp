#include "viewer/support/ContainerDict.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Viewer {

namespace {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

const QString kChildren = QStringLiteral("__children__");
const QString kNamedChildren = QStringLiteral("__named_children__");
const QString kResolutions = QStringLiteral("__resolutions__");
const QString kCaps = QStringLiteral("__caps__");
const QString kImage = QStringLiteral("__image__");

constexpr int kLastSavedParam = 9999;

// Container files: the magic, a format version, then the QVariantMap of
// keys to dictionaries in QDataStream's Qt 6.0 form.
constexpr quint32 kArchiveMagic = 0x51564b41;  // "QVKA"
constexpr quint32 kArchiveVersion = 1;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

// A parameter text as a dictionary value: a text when it is UTF-8, else its
// bytes unchanged so that nothing is lost.
QVariant textValue(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    const QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() == bytes) return decoded;
    return bytes;
}

// A dictionary value as a parameter text; none for collections.
bool paramText(const QVariant& value, std::string& out) {
    switch (value.typeId()) {
        case QMetaType::QString:
            out = value.toString().toStdString();
            return true;
        case QMetaType::QByteArray:
            out = value.toByteArray().toStdString();
            return true;
        case QMetaType::Bool:
            out = std::string(1, value.toBool() ? '1' : '0');
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Double:
        case QMetaType::Float:
            out = value.toString().toStdString();
            return true;
        default:
            return false;
    }
}

QString textOf(const QVariant& value) {
    std::string text;
    if (!paramText(value, text)) return {};
    return QString::fromStdString(text);
}

// A UUID names a file in the picture folder: it must not lead out of it.
bool isPlainFileName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

QVariantMap capabilityDict(ParamName id, const QVLib::Capability& cap) {
    QVariantMap dict;
    dict.insert("param", static_cast<int>(id));
    dict.insert("isOpt", cap.getFlags());
    dict.insert("kind", cap.type);
    dict.insert("defInt", cap.intDefault);
    if (!cap.stringDefault.empty()) dict.insert("defStr", textValue(cap.stringDefault));
    if (cap.getValueCount() > 0) {
        QVariantList entries;
        for (int i = 0; i < cap.getValueCount(); ++i) {
            QVariantMap entry;
            entry.insert("n", textValue(cap.getValueName(i)));
            entry.insert("v", textValue(cap.getValue(i)));
            entries.append(entry);
        }
        dict.insert("enum", entries);
    }
    return dict;
}

void loadDict(const QVariantMap& dict, Container* container, int depth);

void loadChildrenAt(const QVariantList& children, Container* container, int depth) {
    if (depth >= QVContainerDict::kMaxLoadDepth) {
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "cont_dict children nested too deeply",
                          depth);
        return;
    }
    for (const QVariant& element : children) {
        Container* child = container->createChild();
        loadDict(element.toMap(), child, depth + 1);
    }
}

void loadNamedChildrenAt(const QVariantMap& named, Container* container, int depth) {
    if (depth >= QVContainerDict::kMaxLoadDepth) {
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                          "cont_dict named children nested too deeply", depth);
        return;
    }
    for (auto it = named.begin(); it != named.end(); ++it) {
        const auto type = static_cast<QVLib::ContainerType>(QVContainerDict::intValue(it.key()));
        // The target holds the only reference once the holder is gone.
        QVLib::AutoContainer child = Container::create(container);
        container->setNamedChild(type, child.get());
        loadDict(it.value().toMap(), child.get(), depth + 1);
    }
}

void loadDict(const QVariantMap& dict, Container* container, int depth) {
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == kImage) {
            const QByteArray bytes = value.toByteArray();
            QVLib::AutoVideoSample sample = QVLib::VideoSample::createFromFileData(
                reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size()));
            if (sample) container->setSample(sample);
        } else if (key == kChildren) {
            loadChildrenAt(value.toList(), container, depth);
        } else if (key == kNamedChildren) {
            loadNamedChildrenAt(value.toMap(), container, depth);
        } else if (key == kResolutions) {
            QVContainerDict::loadResolutions(value.toList(), container);
        } else if (key == kCaps) {
            QVContainerDict::loadCaps(value.toList(), container);
        } else {
            std::string text;
            if (!paramText(value, text)) {
                // A collection where a parameter text belongs: not a parameter.
                QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                                  "cont_dict parameter is not a text", key.toStdString());
                continue;
            }
            container->setParam(static_cast<ParamName>(QVContainerDict::intValue(key)), text);
        }
    }
}

}  // namespace

int QVContainerDict::intValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QByteArray text = value.toByteArray().trimmed();
        qsizetype end = 0;
        if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
        const qsizetype digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == digits) return 0;
        bool ok = false;
        const qlonglong number = text.left(end).toLongLong(&ok);
        if (!ok) return text[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        if (number > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (number < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(number);
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : 0;
}

QVariantMap QVContainerDict::saveToDictionary(Container* container) {
    return saveToDictionary2(container, std::nullopt);
}

QVariantMap QVContainerDict::saveToDictionary2(Container* container,
                                               const std::optional<QString>& pictureFolder) {
    return saveToDictionary3(container, pictureFolder, false);
}

QVariantMap QVContainerDict::saveToDictionary3(Container* container,
                                               const std::optional<QString>& pictureFolder, bool paramsOnly) {
    QVariantMap dict;
    if (!container) return dict;
    if (pictureFolder) QVContainerDict::saveCameraImage(container, *pictureFolder);

    for (int i = 0; i < container->getParamCount(); ++i) {
        ParamName id{};
        std::string value;
        if (container->getParamAt(i, id, value) != 0) break;
        if (static_cast<int>(id) > kLastSavedParam) continue;
        dict.insert(QString::number(static_cast<int>(id)), textValue(value));
    }
    if (paramsOnly) return dict;

    if (container->getChildCount() > 0) {
        QVariantList children;
        for (Container* child : container->getChildren()) {
            children.append(saveToDictionary3(child, pictureFolder, false));
        }
        dict.insert(kChildren, children);
    }
    if (container->getNamedChildCount() > 0) {
        QVariantMap named;
        for (const auto& [type, child] : container->getNamedChildren()) {
            named.insert(QString::number(static_cast<int>(type)),
                         saveToDictionary3(child, pictureFolder, false));
        }
        dict.insert(kNamedChildren, named);
    }
    if (container->getResolutionCount() > 0) {
        QVariantList resolutions;
        for (const QVLib::Resolution& r : container->getResolutions()) {
            QVariantMap entry;
            entry.insert("w", r.width);
            entry.insert("h", r.height);
            if (!r.command.empty()) entry.insert("cmd", textValue(r.command));
            resolutions.append(entry);
        }
        dict.insert(kResolutions, resolutions);
    }
    const QVLib::CapabilityList& caps = container->getCapabilities();
    if (caps.getCount() > 0) {
        QVariantList list;
        for (int i = 0; i < caps.getCount(); ++i) {
            ParamName id{};
            const QVLib::Capability* cap = nullptr;
            if (caps.getAt(i, id, cap) != 0 || !cap) continue;
            list.append(capabilityDict(id, *cap));
        }
        dict.insert(kCaps, list);
    }
    return dict;
}

void QVContainerDict::saveCameraImage(Container* container, const QString& pictureFolder) {
    if (!container) return;
    // A picture that comes from a movie file is not copied.
    if (container->hasParam(ParamName::SavedMoviePath, Inherit::No)) return;
    QVLib::AutoVideoSample sample = container->getSample();
    if (!sample) return;
    const uint64_t size = sample->getFileSize();
    if (size == 0) return;

    const std::string name = container->getParam(ParamName::Name, Inherit::Yes);
    QVLib::logInfo(
        QVLib::LogTag::Viewer, __FILE__, __LINE__,
        QString::asprintf("cont_dict cam %s, img: %d", name.c_str(), static_cast<int>(size)).toStdString(),
        "");

    if (pictureFolder.isEmpty()) {
        // Before the application names the folder a picture would land in
        // whatever folder the process was started from.
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                        "cont_dict picture not saved: no picture folder", name);
        return;
    }
    const std::string uuid = container->getParam(ParamName::UUID, Inherit::Yes);
    if (!isPlainFileName(uuid)) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                        "cont_dict picture not saved: the UUID is not a file name", uuid);
        return;
    }
    const QString path = pictureFolder + QString::fromStdString(uuid) + ".jpg";

    std::vector<uint8_t> buffer(size);
    if (sample->writeFile(buffer.data(), buffer.size()) != 0) return;

    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(reinterpret_cast<const char*>(buffer.data()),
                                    static_cast<qint64>(size)) == static_cast<qint64>(size) &&
                         file.flush();
    file.close();
    if (written) {
        container->setParam(ParamName::SavedImagePath, path.toStdString());
    } else {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "cont_dict picture not written",
                        path.toStdString());
        container->removeParam(ParamName::SavedImagePath);
    }
}

void QVContainerDict::loadFromDict(const QVariantMap& dict, Container* container) {
    if (!container) return;
    loadDict(dict, container, 0);
}

void QVContainerDict::loadChildren(const QVariantList& children, Container* container) {
    if (!container) return;
    loadChildrenAt(children, container, 0);
}

void QVContainerDict::loadNamedChildren(const QVariantMap& namedChildren, Container* container) {
    if (!container) return;
    loadNamedChildrenAt(namedChildren, container, 0);
}

void QVContainerDict::loadResolutions(const QVariantList& resolutions, Container* container) {
    if (!container) return;
    for (const QVariant& element : resolutions) {
        const QVariantMap entry = element.toMap();
        const int width = intValue(entry.value("w"));
        const int height = intValue(entry.value("h"));
        if (entry.contains("cmd")) {
            container->addResolution(width, height, textOf(entry.value("cmd")).toStdString());
        } else {
            container->addResolution(width, height);
        }
    }
}

void QVContainerDict::loadCaps(const QVariantList& caps, Container* container) {
    if (!container) return;
    QVLib::CapabilityList list;
    for (const QVariant& element : caps) {
        const QVariantMap entry = element.toMap();
        if (!entry.contains("param") || !entry.contains("kind")) continue;
        QVLib::Capability cap;
        cap.type = intValue(entry.value("kind"));
        if (entry.contains("isOpt")) cap.setFlags(intValue(entry.value("isOpt")));
        if (entry.contains("defInt")) cap.intDefault = intValue(entry.value("defInt"));
        if (entry.contains("defStr")) cap.stringDefault = textOf(entry.value("defStr")).toStdString();
        for (const QVariant& e : entry.value("enum").toList()) {
            const QVariantMap value = e.toMap();
            const std::string v = textOf(value.value("v")).toStdString();
            const std::string n = value.contains("n") ? textOf(value.value("n")).toStdString() : v;
            cap.addValue(n, v);
        }
        list.setCapability(static_cast<ParamName>(intValue(entry.value("param"))), cap);
    }
    container->setCapabilities(list);
}

int QVContainerDict::saveContainer(Container* container, const QString& path, const QString& key) {
    QVariantMap archive;
    archive.insert(key, saveToDictionary(container));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << kArchiveMagic << kArchiveVersion << archive;
        if (out.status() != QDataStream::Ok) return kCannotWrite;
    }

    // Temporary file, then rename: a failed write leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return kCannotWrite;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return kCannotWrite;
    }
    return file.commit() ? kSaved : kCannotWrite;
}

int QVContainerDict::loadFromFile(const QString& path, Container* container, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return kCannotRead;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return kCannotRead;

    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    quint32 version = 0;
    QVariantMap archive;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != kArchiveMagic || version != kArchiveVersion) {
        return kNothingUnderKey;
    }
    in >> archive;
    if (in.status() != QDataStream::Ok) return kNothingUnderKey;
    const auto it = archive.constFind(key);
    if (it == archive.constEnd() || it->typeId() != QMetaType::QVariantMap) return kNothingUnderKey;
    if (container) loadFromDict(it->toMap(), container);
    return kLoaded;
}

}  // namespace Viewer
