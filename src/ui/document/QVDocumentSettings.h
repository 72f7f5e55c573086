// The viewer model in the user defaults: the manager, the recorder list,
// the tab strip and the tiles' display switches under "Manager0.10" (one
// archive), its version under "Ver". A damaged or unreadable archive is
// logged and treated as absent, so the window starts with defaults.
//
// The archive is the four dictionaries in a QDataStream behind a magic
// number; the dictionaries themselves are the parts' saved forms, with the
// passwords in the desktop's secret store where it offers one.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "viewer/clients/ClientInterfaces.h"

namespace Platform {
class SecretStore;
class Settings;
}  // namespace Platform

namespace Viewer {
class QVIClient;
}

namespace Ui {

// The parts of the viewer model that are saved; any may be missing.
struct DocumentModel {
    Viewer::QVPersistentDict* manager = nullptr;
    Viewer::QVPersistentDict* modelManager = nullptr;
    // The tiles' global display switches ("FitsInWindow", "ShowCameraName",
    // "ShowTimeStamp"), kept by the tile view.
    std::function<QVariantMap()> saveView;
    std::function<void(const QVariantMap&)> loadView;
    // The manager's clients, for the version rules.
    std::function<std::vector<std::shared_ptr<Viewer::QVIClient>>()> clients;
    // Shows the modal "Welcome!" alert of an upgraded model.
    std::function<void()> showWelcome;
    // Where the saved passwords go instead of the settings file; none: they
    // stay in the file (see Viewer::SavedPasswords).
    std::shared_ptr<Platform::SecretStore> secrets;
};

// What loadTabs restores the screens into.
class DocumentScreens {
  public:
    virtual ~DocumentScreens() = default;
    virtual void loadDisplay(const QVariantMap& display) = 0;
    virtual int screenIndex() const = 0;
    virtual void setScreenIndex(int index) = 0;
};

class DocumentTabs {
  public:
    virtual ~DocumentTabs() = default;
    virtual Viewer::QVPersistentDict& dict() = 0;
    virtual int itemCount() const = 0;
    virtual void setActiveCell(int index) = 0;
};

class QVDocumentSettings {
  public:
    static constexpr const char* kModelKey = "Manager0.10";
    static constexpr const char* kVersionKey = "Ver";
    static constexpr const char* kManagerKey = "Manager";
    static constexpr const char* kModelManagerKey = "ModelManager";
    static constexpr const char* kTabsKey = "Tabs";
    static constexpr const char* kViewKey = "View";
    static constexpr const char* kDisplayKey = "display";

    // Stores the model; false (logged) when the settings could not be written.
    static bool saveSettings(Platform::Settings& settings, const DocumentModel& model,
                             Viewer::QVPersistentDict* tabs);
    // Restores the manager, the recorder list and the display switches, then
    // applies the version rules (log-ins, upgrade, welcome).
    static void loadSettings(Platform::Settings& settings, const DocumentModel& model);
    // Restores the tab strip and the screens from the saved manager.
    static void loadTabs(Platform::Settings& settings, DocumentTabs& tabs, DocumentScreens& screens);
    static void removeAllSettings(Platform::Settings& settings);

    // The archive form, apart from the settings. readArchive gives nothing
    // for data that is not a whole archive of this form.
    static QByteArray writeArchive(const QVariantMap& parts);
    static std::optional<QVariantMap> readArchive(const QByteArray& data);

    // The capability upgrade of a model older than version 8, one client.
    static void upgradeClientCapabilities(Viewer::QVIClient& client);
    // Whether the client reaches the application's own recorder (tag "local").
    static bool isLocalClient(const Viewer::QVIClient& client);

  private:
    static std::optional<QVariantMap> readSaved(Platform::Settings& settings);
};

}  // namespace Ui
