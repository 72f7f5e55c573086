#include "viewer/manager/ManagerStore.h"

#include <QVariant>

#include "platform/core/Settings.h"
#include "viewer/log/Logger.h"
#include "viewer/manager/QVManager.h"
#include "QVLib/Util/LogLevel.h"

namespace Viewer {

bool ManagerStore::restore(QVManager& manager, Platform::Settings& settings) {
    if (!settings.contains(kSettingsKey)) {
        manager.loadFromDict({});
        return true;
    }
    const QVariant saved = settings.value(kSettingsKey);
    const bool isDict = saved.typeId() == QMetaType::QVariantMap;
    const QVariant clients = isDict ? saved.toMap().value(QVManager::kClientsKey) : QVariant();
    if (!isDict || (clients.isValid() && clients.typeId() != QMetaType::QVariantList)) {
        Logger::log(QVLib::LogLevel::Warning, QVLib::LogTag::Viewer, __FILE__, __LINE__,
                    "damaged saved servers", settings.fileName());
        settings.remove(kSettingsKey);
        manager.loadFromDict({});
        return false;
    }
    manager.loadFromDict(saved.toMap());
    return true;
}

bool ManagerStore::save(QVManager& manager, Platform::Settings& settings) {
    settings.setValue(kSettingsKey, manager.saveToDict());
    if (settings.sync()) return true;
    Logger::log(QVLib::LogLevel::Error, QVLib::LogTag::Viewer, __FILE__, __LINE__, "cannot save servers",
                settings.fileName());
    return false;
}

}  // namespace Viewer
