#include "viewer/exportactions/ExportAction.h"

#include <QVariantList>

#include "QVLib/Util/Clock.h"
#include "platform/core/Settings.h"

namespace Viewer {

namespace {

constexpr const char* kCameraUuid = "cameraUuid";
constexpr const char* kFilename = "filename";
constexpr const char* kTimelapse = "timelapseInSeconds";
constexpr const char* kFramerate = "framerate";
constexpr const char* kTzId = "tzId";
constexpr const char* kLastExportedDay = "lastExportedDay";
constexpr const char* kDaily = "daily";
constexpr const char* kMonthly = "monthly";
constexpr const char* kHistory = "history";
constexpr const char* kTime = "time";
constexpr const char* kMessage = "message";

// The integer value of a number or of a text holding one; `fallback` when
// the key is missing. A text that is not a number reads as 0, as a number
// object's integer value of such a text would.
int intValue(const QVariantMap& dict, const char* key, int fallback) {
    auto it = dict.find(QString::fromLatin1(key));
    if (it == dict.end()) return fallback;
    const QVariant& v = it.value();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const QString text = v.toString().trimmed();
        const int asInt = text.toInt(&ok);
        if (ok) return asInt;
        const double asDouble = text.toDouble(&ok);
        return ok ? static_cast<int>(asDouble) : 0;
    }
    return v.toInt();
}

bool boolValue(const QVariantMap& dict, const char* key, bool fallback) {
    auto it = dict.find(QString::fromLatin1(key));
    if (it == dict.end()) return fallback;
    if (it.value().typeId() == QMetaType::QString) return intValue(dict, key, 0) != 0;
    return it.value().toBool();
}

std::string textValue(const QVariantMap& dict, const char* key) {
    return dict.value(QString::fromLatin1(key)).toString().toStdString();
}

}  // namespace

QVExportAction::QVExportAction(const QVariantMap& dict)
    : cameraUuid(textValue(dict, kCameraUuid)),
      filename(textValue(dict, kFilename)),
      timelapse(intValue(dict, kTimelapse, 0)),
      framerate(intValue(dict, kFramerate, 0)),
      tzId(intValue(dict, kTzId, 0)),
      lastExportedDay(intValue(dict, kLastExportedDay, 0)),
      isDaily(boolValue(dict, kDaily, true)),
      isMonthly(boolValue(dict, kMonthly, true)) {
    const QVariantList items = dict.value(QString::fromLatin1(kHistory)).toList();
    for (const QVariant& v : items) {
        const QVariantMap item = v.toMap();
        history_.push_back({item.value(QString::fromLatin1(kTime)).toULongLong(),
                            item.value(QString::fromLatin1(kMessage)).toString().toStdString()});
    }
}

QVariantMap QVExportAction::saveToDict() const {
    QVariantMap dict;
    dict.insert(QString::fromLatin1(kCameraUuid), QString::fromStdString(cameraUuid));
    dict.insert(QString::fromLatin1(kFilename), QString::fromStdString(filename));
    dict.insert(QString::fromLatin1(kTimelapse), static_cast<int>(timelapse.count()));
    dict.insert(QString::fromLatin1(kFramerate), framerate);
    dict.insert(QString::fromLatin1(kTzId), tzId);
    dict.insert(QString::fromLatin1(kLastExportedDay), lastExportedDay);
    dict.insert(QString::fromLatin1(kDaily), isDaily);
    dict.insert(QString::fromLatin1(kMonthly), isMonthly);
    QVariantList items;
    for (const auto& item : history_) {
        QVariantMap entry;
        entry.insert(QString::fromLatin1(kTime), QVariant::fromValue<qulonglong>(item.time));
        entry.insert(QString::fromLatin1(kMessage), QString::fromStdString(item.message));
        items.append(entry);
    }
    dict.insert(QString::fromLatin1(kHistory), items);
    return dict;
}

void QVExportAction::addHistory(const QVLib::IClock& clock, const std::string& message) {
    history_.push_back({clock.now().getTicks(), message});
}

std::vector<ExportActionPtr> loadExportActions(const Platform::Settings& settings) {
    std::vector<ExportActionPtr> actions;
    const QVariant value = settings.value(QString::fromLatin1(kExportActionsKey));
    if (value.typeId() != QMetaType::QVariantMap) return actions;
    const QVariantList list = value.toMap().value(QString::fromLatin1(kExportActionsEntry)).toList();
    for (const QVariant& v : list) {
        if (v.typeId() != QMetaType::QVariantMap) continue;
        actions.push_back(std::make_shared<QVExportAction>(v.toMap()));
    }
    return actions;
}

bool saveExportActions(Platform::Settings& settings, const std::vector<ExportActionPtr>& actions) {
    QVariantList list;
    for (const auto& action : actions) list.append(action->saveToDict());
    QVariantMap root;
    root.insert(QString::fromLatin1(kExportActionsEntry), list);
    settings.setValue(QString::fromLatin1(kExportActionsKey), root);
    return settings.sync();
}

}  // namespace Viewer
