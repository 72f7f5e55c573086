#include "ui/document/QVDocumentSettings.h"

#include <QDataStream>
#include <QIODevice>

#include <exception>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "devices/CameraCapabilities.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "platform/core/SecretStore.h"
#include "platform/core/Settings.h"
#include "ui/document/DocumentRules.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/log/Logger.h"
#include "viewer/support/SavedPasswords.h"

namespace Ui {

namespace {

using QVLib::ParamName;

// "QVDM": marks the archive, so foreign or cut data is refused whole.
constexpr quint32 kArchiveMagic = 0x5156444D;
constexpr quint32 kArchiveFormat = 1;
constexpr int kUpgradedDurationDays = 10;

// The model's secret store, unless it is known not to work in this session.
Platform::SecretStore* availableStore(const DocumentModel& model) {
    Platform::SecretStore* store = model.secrets.get();
    return store != nullptr && store->isAvailable() ? store : nullptr;
}

}  // namespace

QByteArray QVDocumentSettings::writeArchive(const QVariantMap& parts) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kArchiveMagic << kArchiveFormat << parts;
    return data;
}

std::optional<QVariantMap> QVDocumentSettings::readArchive(const QByteArray& data) {
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 format = 0;
    in >> magic >> format;
    if (in.status() != QDataStream::Ok || magic != kArchiveMagic || format != kArchiveFormat)
        return std::nullopt;
    QVariantMap parts;
    in >> parts;
    if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    return parts;
}

std::optional<QVariantMap> QVDocumentSettings::readSaved(Platform::Settings& settings) {
    if (!settings.contains(kModelKey)) return std::nullopt;
    const QVariant saved = settings.value(kModelKey);
    std::optional<QVariantMap> parts;
    if (saved.typeId() == QMetaType::QByteArray) parts = readArchive(saved.toByteArray());
    if (!parts)
        QVLib::logWarning(QVLib::LogTag::Document, __FILE__, __LINE__,
                          "the saved viewer model is damaged; starting from defaults",
                          settings.fileName().toStdString());
    return parts;
}

bool QVDocumentSettings::saveSettings(Platform::Settings& settings, const DocumentModel& model,
                                      Viewer::QVPersistentDict* tabs) {
    try {
        QVariantMap parts;
        if (model.manager) parts.insert(kManagerKey, model.manager->saveToDict());
        if (model.modelManager) parts.insert(kModelManagerKey, model.modelManager->saveToDict());
        const std::optional<QVariantMap> saved = readSaved(settings);
        if (tabs) {
            parts.insert(kTabsKey, tabs->saveToDict());
        } else if (saved && saved->contains(kTabsKey)) {
            // Saved without the window (the application's own saves): the
            // window's last tab strip stays.
            parts.insert(kTabsKey, saved->value(kTabsKey));
        }
        if (model.saveView) parts.insert(kViewKey, model.saveView());
        Viewer::SavedPasswords::moveOut(parts, saved.value_or(QVariantMap()), availableStore(model));
        settings.setValue(kModelKey, writeArchive(parts));
        settings.setValue(kVersionKey, DocumentRules::kModelVersion);
    } catch (const std::exception& ex) {
        Viewer::Logger::logException(__FILE__, __LINE__, ex, "saveSettings");
        return false;
    }
    if (!settings.sync()) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, "the viewer model could not be saved",
                        settings.fileName().toStdString());
        return false;
    }
    return true;
}

void QVDocumentSettings::loadSettings(Platform::Settings& settings, const DocumentModel& model) {
    std::optional<QVariantMap> parts = readSaved(settings);
    if (!parts) return;
    Viewer::SavedPasswords::putBack(*parts, availableStore(model));
    const QVariantMap view = parts->value(kViewKey).toMap();
    if (parts->contains(kViewKey) && model.loadView) model.loadView(view);
    if (parts->contains(kManagerKey) && model.manager) {
        try {
            model.manager->loadFromDict(parts->value(kManagerKey).toMap());
        } catch (const std::exception& ex) {
            Viewer::Logger::logException(__FILE__, __LINE__, ex, "loadManager");
        }
    }
    if (parts->contains(kModelManagerKey) && model.modelManager) {
        try {
            QVLib::logInfo(QVLib::LogTag::Document, __FILE__, __LINE__,
                           QString("before loadManager2(%1)")
                               .arg(settings.value(kModelKey).toByteArray().size())
                               .toStdString(),
                           "");
            model.modelManager->loadFromDict(parts->value(kModelManagerKey).toMap());
            QVLib::logInfo(QVLib::LogTag::Document, __FILE__, __LINE__, "after loadManager2", "");
        } catch (const std::exception& ex) {
            Viewer::Logger::logException(__FILE__, __LINE__, ex, "loadManager2");
        }
    }

    bool versionOk = false;
    int version = settings.value(kVersionKey).toInt(&versionOk);
    if (!versionOk) version = 0;
    const auto clients = model.clients ? model.clients() : std::vector<std::shared_ptr<Viewer::QVIClient>>{};
    const DocumentRules::VersionPlan plan = DocumentRules::planForVersion(version, clients.size());
    if (plan.upgradeCapabilities)
        for (const auto& client : clients)
            if (client) upgradeClientCapabilities(*client);
    for (const auto& client : clients) {
        // The local client is logged in by the application with its token.
        if (client && (plan.loginAll || !isLocalClient(*client))) client->login();
    }
    if (plan.showWelcome && model.showWelcome) model.showWelcome();
}

void QVDocumentSettings::loadTabs(Platform::Settings& settings, DocumentTabs& tabs,
                                  DocumentScreens& screens) {
    const std::optional<QVariantMap> parts = readSaved(settings);
    if (!parts || !parts->contains(kManagerKey) || !parts->contains(kTabsKey)) return;
    try {
        tabs.dict().loadFromDict(parts->value(kTabsKey).toMap());
        const QVariantMap manager = parts->value(kManagerKey).toMap();
        if (manager.contains(kDisplayKey)) screens.loadDisplay(manager.value(kDisplayKey).toMap());
    } catch (const std::exception& ex) {
        Viewer::Logger::logException(__FILE__, __LINE__, ex, "loadTabs");
    }
    const int index = DocumentRules::restoredScreenIndex(tabs.itemCount(), screens.screenIndex());
    if (index != screens.screenIndex()) screens.setScreenIndex(index);
    tabs.setActiveCell(DocumentRules::activeCellForScreen(index));
}

void QVDocumentSettings::removeAllSettings(Platform::Settings& settings) {
    settings.remove(kModelKey);
    settings.setValue(kVersionKey, DocumentRules::kModelVersion);
    if (!settings.sync())
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, "the viewer model could not be removed",
                        settings.fileName().toStdString());
}

bool QVDocumentSettings::isLocalClient(const Viewer::QVIClient& client) {
    const QVLib::Container* container = client.container();
    return container != nullptr && container->getParam(ParamName::L, true) == "local";
}

void QVDocumentSettings::upgradeClientCapabilities(Viewer::QVIClient& client) {
    QVLib::Container* container = client.container();
    if (container == nullptr) return;
    const QVLib::IHttpApi* api = container->getApi();
    QVLib::CapabilityList list;
    if (api != nullptr && api->getCapabilities() != nullptr) list = *api->getCapabilities();
    QVLib::addMotionDetectionCapabilities(list);
    QVLib::addFaceDetectionCapability(list);
    if (!container->hasParam(ParamName::Duration, true))
        container->setParamInt(ParamName::Duration, kUpgradedDurationDays);
    if (dynamic_cast<const QVLib::OnvifIpCamera*>(api) != nullptr)
        container->setParam(ParamName::TransportProtocol, "TCP");
    list.removeCapability(ParamName::NeedMonitorCameraMD);
    container->setCapabilities(list);
    container->applyCapabilityDefaults(list);
}

}  // namespace Ui
