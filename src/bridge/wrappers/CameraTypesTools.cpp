#include "bridge/wrappers/CameraTypesTools.h"

#include <QCollator>

#include <algorithm>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Bridge {

namespace {

// Blanks and tabs only, at both ends.
QString trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

QCollator caseless() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

QVariantList QVCameraTypesTools::brandsFromTypes(const QVariantList& types) {
    const QCollator collator = caseless();
    std::vector<QVariantList> groups;
    for (const QVariant& type : types) {
        const QVariantMap map = type.toMap();
        const QString name = map.value("name").toString();
        const qsizetype bar = name.indexOf(u'|');
        const QString brand = bar < 0 ? name : trimmed(name.left(bar));
        const QString model = bar < 0 ? name : trimmed(name.mid(bar + 1));
        const QVariantMap entry{{"id", map.value("id")}, {"model", model}, {"brand", brand}, {"name", name}};

        auto group = std::find_if(groups.begin(), groups.end(), [&](const QVariantList& g) {
            return g.front().toMap().value("brand").toString() == brand;
        });
        if (group == groups.end()) {
            groups.push_back({entry});
            continue;
        }
        group->push_back(entry);
        std::stable_sort(group->begin(), group->end(), [&](const QVariant& a, const QVariant& b) {
            return collator.compare(a.toMap().value("name").toString(), b.toMap().value("name").toString()) <
                   0;
        });
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const QVariantList& a, const QVariantList& b) {
        return collator.compare(a.front().toMap().value("brand").toString(),
                                b.front().toMap().value("brand").toString()) < 0;
    });
    QVariantList out;
    for (QVariantList& group : groups) out.push_back(std::move(group));
    return out;
}

QString QVCameraTypesTools::modelWithoutCodec(const QString& model) {
    static const char* const kTags[] = {"(JPEG)", "(MJPEG)", "(H264)", "(H.264)", "(RTSP)",
                                        "RTSP",   "H.264",   "H264",   "MJPEG",   "JPEG"};
    for (const char* tag : kTags) {
        const qsizetype at = model.indexOf(QLatin1String(tag));
        if (at >= 0) return trimmed(model.left(at));
    }
    if (model.contains(u'('))
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, model.toStdString(),
                          "model without codec tag");
    return model;
}

std::map<QString, QVLib::CTBrand> QVCameraTypesTools::parseTypes(const QVariantList& types) {
    std::map<QString, QVLib::CTBrand> out;
    for (const QVariant& type : types) {
        const QVariantMap map = type.toMap();
        const QString name = map.value("name").toString();
        const qsizetype bar = name.indexOf(u'|');
        out[map.value("id").toString()] =
            bar < 0 ? QVLib::CTBrand{name, name} : QVLib::CTBrand{name.left(bar), name.mid(bar + 1)};
    }
    return out;
}

}  // namespace Bridge
