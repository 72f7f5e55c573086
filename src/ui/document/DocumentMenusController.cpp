#include "ui/document/DocumentMenusController.h"

#include <QAction>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Launcher.h"
#include "platform/widgets/Sheets.h"
#include "platform/widgets/WindowPlacement.h"
#include "ui/document/DocumentHost.h"
#include "ui/document/DocumentTabsController.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/display/Display.h"
#include "viewer/manager/QVManager.h"

namespace Ui {

namespace {

using QVLib::Container;
using QVLib::ParamName;

constexpr const char* kMenusLocalTag = "local";

bool isUnder(const Container* node, const Container* group) {
    for (const Container* at = node ? node->getParent() : nullptr; at != nullptr; at = at->getParent())
        if (at == group) return true;
    return false;
}

void collectMaps(Container* group, std::vector<Container*>& out) {
    for (Container* child : group->getChildren()) out.push_back(child);
}

int intOf(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

DocumentMenusController::DocumentMenusController(DocumentHost& host, DocumentLaunchers launchers,
                                                 std::shared_ptr<Viewer::QVManager> manager,
                                                 DocumentTabsController& tabs,
                                                 std::function<void()> rebuildDeviceTree)
    : host_(host),
      launchers_(std::move(launchers)),
      manager_(std::move(manager)),
      tabs_(tabs),
      rebuildDeviceTree_(std::move(rebuildDeviceTree)) {
    timers_ = launchers_.timers;
    if (!timers_) timers_ = std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock(), this);
    versionCheck_ = std::make_unique<Platform::DelayedCall>(*timers_);
    errorReport_ = std::make_unique<Platform::DelayedCall>(*timers_);
    if (launchers_.checkForNewerVersion)
        versionCheck_->start(kFirstVersionCheckDelay, [this] { checkForNewerVersion(); });
}

DocumentMenusController::~DocumentMenusController() {
    // The delayed calls go before the timer service they run on.
    versionCheck_.reset();
    errorReport_.reset();
    if (storageWindow_) delete storageWindow_.data();
}

// --- Layouts ---

void DocumentMenusController::setLayoutMenu(QMenu* menu) {
    layoutMenu_ = menu;
}

void DocumentMenusController::setMapsMenu(QMenu* menu) {
    mapsMenu_ = menu;
}

void DocumentMenusController::buildLayoutMenu() {
    if (!layoutMenu_) return;
    layoutMenu_->clear();
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    if (display) {
        const std::vector<QVLib::Layout>& layouts = display->layouts();
        for (int i = 0; i < static_cast<int>(layouts.size()); ++i) {
            QAction* item = layoutMenu_->addAction(QString::fromStdString(layouts[i].name));
            item->setData(i);
            item->setCheckable(true);
            item->setChecked(i == display->layout());
            connect(item, &QAction::triggered, this, [this, i] { layoutSelected(i); });
        }
    }
    layoutMenu_->addSeparator();
    QAction* add = layoutMenu_->addAction(kAddLayoutTitle);
    add->setData(kAddLayoutTag);
    add->setEnabled(static_cast<bool>(launchers_.layoutEditor));
    connect(add, &QAction::triggered, this, [this] { layoutSelected(kAddLayoutTag); });
    QAction* remove = layoutMenu_->addAction(kRemoveLayoutTitle);
    remove->setData(kRemoveLayoutTag);
    remove->setEnabled(static_cast<bool>(launchers_.layoutList) && display != nullptr);
    connect(remove, &QAction::triggered, this, [this] { layoutSelected(kRemoveLayoutTag); });
}

void DocumentMenusController::layoutSelected(int tag) {
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    QPointer<DocumentMenusController> self(this);
    if (tag == kAddLayoutTag) {
        if (!launchers_.layoutEditor) return;
        launchers_.layoutEditor(host_.hostWidget(), [self](std::optional<QVLib::Layout> layout) {
            if (!self) return;
            if (layout) {
                if (const auto shown = self->tabs_.display()) shown->addLayout(*layout);
            }
            self->buildLayoutMenu();
        });
        return;
    }
    if (tag == kRemoveLayoutTag) {
        if (!launchers_.layoutList || !display) return;
        launchers_.layoutList(host_.hostWidget(), display, [self] {
            if (self) self->buildLayoutMenu();
        });
        return;
    }
    if (!display || tag < 0 || tag >= static_cast<int>(display->layouts().size())) return;
    display->setLayout(tag);
    buildLayoutMenu();
}

// --- Maps ---

void DocumentMenusController::buildMapsMenu() {
    mapMenus_.clear();
    if (!mapsMenu_) return;
    mapsMenu_->clear();
    if (manager_) {
        for (const ClientPtr& client : manager_->clients()) {
            Container* container = client ? client->container() : nullptr;
            Container* group = container ? container->findNamedChild(QVLib::ContainerType::Maps) : nullptr;
            if (group == nullptr) continue;
            std::vector<Container*> maps;
            collectMaps(group, maps);
            for (Container* map : maps) {
                QAction* item =
                    mapsMenu_->addAction(QString::fromStdString(map->getParam(ParamName::Name, true)));
                connect(item, &QAction::triggered, this, [this, item] { mapMenuSelected(item); });
                mapMenus_.push_back({item, client, map->getParam(ParamName::Id, true)});
            }
        }
    }
    if (!mapMenus_.empty()) mapsMenu_->addSeparator();
    QAction* add = mapsMenu_->addAction(kAddMapTitle);
    add->setEnabled(canShowRecorderSheet());
    connect(add, &QAction::triggered, this, [this] {
        // Maps are a recorder's: the first recorder's settings, on their maps.
        if (!manager_) return;
        for (const ClientPtr& client : manager_->clients()) {
            const Container* container = client ? client->container() : nullptr;
            if (container == nullptr ||
                dynamic_cast<const QVLib::VelmoraNvrApi*>(container->getApi()) == nullptr)
                continue;
            showRecorderSheet(client, false, 0, 0, DocumentLaunchers::RecorderPage::Maps);
            return;
        }
    });
}

QVLib::Container* DocumentMenusController::mapOfItem(const QAction* item) const {
    for (const MapEntry& entry : mapMenus_) {
        if (entry.item != item) continue;
        const ClientPtr client = entry.client.lock();
        Container* container = client ? client->container() : nullptr;
        Container* group = container ? container->findNamedChild(QVLib::ContainerType::Maps) : nullptr;
        if (group == nullptr || entry.mapId.empty()) return nullptr;
        for (Container* map : group->getChildren())
            if (map->getParam(ParamName::Id, true) == entry.mapId) return map;
        return nullptr;
    }
    return nullptr;
}

void DocumentMenusController::mapMenuSelected(QAction* item) {
    Container* map = mapOfItem(item);
    if (map == nullptr || !manager_) return;
    for (const ClientPtr& client : manager_->clients()) {
        Container* container = client ? client->container() : nullptr;
        Container* group = container ? container->findNamedChild(QVLib::ContainerType::Maps) : nullptr;
        if (group == nullptr || !isUnder(map, group)) continue;
        if (launchers_.mapMonitoring) launchers_.mapMonitoring(client, map);
        return;
    }
}

// --- Recorder settings ---

bool DocumentMenusController::canShowRecorderSheet() const {
    return static_cast<bool>(launchers_.recorderSheet) && manager_ && !manager_->clients().empty();
}

void DocumentMenusController::showRecorderSheet(const ClientPtr& client, bool addCameraOnLaunch,
                                                int editCameraId, int removeCameraId,
                                                DocumentLaunchers::RecorderPage page) {
    if (!client) return;
    if (!launchers_.recorderSheet) {
        host_.later("The recorder settings");
        return;
    }
    QPointer<DocumentMenusController> self(this);
    launchers_.recorderSheet(host_.hostWidget(), client, addCameraOnLaunch, editCameraId, removeCameraId,
                             page, [self, client](bool resetRequested) {
                                 if (!self) return;
                                 if (resetRequested)
                                     self->resetAll();
                                 else
                                     self->afterRecorderSheet(client);
                             });
}

void DocumentMenusController::afterRecorderSheet(const ClientPtr& client) {
    if (resetting_) return;
    if (rebuildDeviceTree_) rebuildDeviceTree_();
    // The recorder's cameras may have changed: its client fetches them again.
    if (client) client->login();
    if (const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display()) {
        for (const Viewer::TilePtr& tile : display->imageControls()) {
            Container* camera = tile ? tile->camera() : nullptr;
            if (camera == nullptr || !manager_ || manager_->getClientForCamera(camera)) continue;
            tile->stop();
            tile->clearCamera();
        }
    }
    buildMapsMenu();
    host_.saveSettings();
}

void DocumentMenusController::showCameraPreferencesSheetForCamera(Container* container, bool) {
    if (container == nullptr || container->getApi() == nullptr) {
        onPreferences();
        return;
    }
    if (dynamic_cast<const QVLib::VelmoraNvrApi*>(container->getApi()) == nullptr) return;
    const ClientPtr client = manager_ ? manager_->getClientForCamera(container) : nullptr;
    if (!client) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__,
                        "a recorder Container without its client",
                        container->getParam(ParamName::Name, true));
        return;
    }
    const int cameraId = container->getParam(ParamName::IsCamera, false) == "1"
                             ? intOf(container->getParam(ParamName::Id, true))
                             : 0;
    showRecorderSheet(client, false, cameraId, 0);
}

void DocumentMenusController::onPreferences() {
    if (!manager_ || manager_->clients().empty()) return;
    const ClientPtr first = manager_->clients().front();
    showCameraPreferencesSheetForCamera(first ? first->container() : nullptr, false);
}

// --- Storage window ---

void DocumentMenusController::setStorageInfoItem(QAction* item) {
    storageInfoItem_ = item;
    if (item) {
        item->setText(storageWindow_ ? kHideStorageInfo : kShowStorageInfo);
        item->setEnabled(static_cast<bool>(launchers_.storageWindow));
    }
}

void DocumentMenusController::onStorageInfo() {
    if (storageWindow_) {
        // It deletes itself once closed.
        storageWindow_->close();
        storageWindow_ = nullptr;
        if (QWidget* window = host_.hostWidget()) {
            window->raise();
            window->activateWindow();
        }
        if (storageInfoItem_) storageInfoItem_->setText(kShowStorageInfo);
        return;
    }
    if (!launchers_.storageWindow) return;
    QWidget* window = launchers_.storageWindow();
    if (window == nullptr) return;
    storageWindow_ = window;
    // Closed by the user or by the toggle, it goes: the item follows.
    window->setAttribute(Qt::WA_DeleteOnClose);
    Platform::showInFrontOf(window, host_.hostWidget());
    connect(window, &QObject::destroyed, this, [this] {
        if (storageInfoItem_) storageInfoItem_->setText(kShowStorageInfo);
    });
    if (storageInfoItem_) storageInfoItem_->setText(kHideStorageInfo);
}

// --- Help, support, cloud ---

void DocumentMenusController::openUrl(const QString& path) {
    if (launchers_.siteUrl.isEmpty()) return;
    const QUrl url(launchers_.siteUrl + path);
    if (launchers_.openUrl)
        launchers_.openUrl(url);
    else
        Platform::openUrl(url);
}

void DocumentMenusController::onHelpHelp() {
    openUrl(kKnowledgeBasePath);
}

void DocumentMenusController::onImportFromRecorder3() {
    openUrl(kImportArticlePath);
}

DocumentMenusController::ClientPtr DocumentMenusController::localClient() const {
    return manager_ ? manager_->getClientForParam(ParamName::L, kMenusLocalTag) : nullptr;
}

void DocumentMenusController::onImportCameras(const std::function<void()>& otherwise) {
    if (!launchers_.importWizard) {
        if (otherwise) otherwise();
        return;
    }
    const ClientPtr local = localClient();
    if (local && local->server() != nullptr) launchers_.importWizard();
}

void DocumentMenusController::onPairDevice() {
    const ClientPtr local = localClient();
    if (local && launchers_.pairDevice) launchers_.pairDevice(host_.hostWidget(), local);
}

void DocumentMenusController::onEmailComments() {
    const QUrl address = launchers_.errorReportAddress ? launchers_.errorReportAddress() : QUrl();
    if (address.isEmpty() || !address.isValid() || !launchers_.sendErrorReport) {
        Platform::showAlert(host_.hostWidget(), kReportTitle, kReportNotConfigured, {"OK"}, {});
        return;
    }
    QPointer<DocumentMenusController> self(this);
    Platform::showAlert(host_.hostWidget(), kReportTitle,
                        QString(kReportQuestion).arg(address.toString(QUrl::RemoveUserInfo)),
                        {"Send", "Cancel"}, [self, address](int chosen) {
                            if (self && chosen == 0) self->sendErrorReport(address);
                        });
}

void DocumentMenusController::sendErrorReport(const QUrl& address) {
    // Every client's configuration goes into the log the report quotes.
    if (manager_)
        for (const ClientPtr& client : manager_->clients())
            if (client) client->logConfiguration();
    QPointer<DocumentMenusController> self(this);
    errorReport_->start(kErrorReportDelay, [self, address] {
        if (!self || !self->launchers_.sendErrorReport) return;
        // The start page shows while the report goes.
        self->tabs_.setActiveCell(0);
        self->tabs_.tabsViewOnTabSelected(*self->tabs_.tabsView(), 0);
        self->launchers_.sendErrorReport(address, [self](const QString& error) {
            if (!self) return;
            Platform::showAlert(self->host_.hostWidget(), kReportTitle,
                                error.isEmpty() ? QString(kReportSent) : QString(kReportFailed).arg(error),
                                {"OK"}, {});
        });
    });
}

// --- Reset ---

void DocumentMenusController::resetAll() {
    if (resetting_) return;
    // From here on nothing writes the model or the window keys again.
    resetting_ = true;
    versionCheck_->cancel();
    errorReport_->cancel();
    try {
        if (launchers_.resetAll) launchers_.resetAll();
    } catch (const std::exception& ex) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, ex.what(), "resetAll");
    }
}

// --- Version check ---

void DocumentMenusController::checkForNewerVersion() {
    if (!launchers_.checkForNewerVersion || resetting_) return;
    launchers_.checkForNewerVersion(host_.hostWidget());
    versionCheck_->start(kVersionCheckPeriod, [this] { checkForNewerVersion(); });
}

}  // namespace Ui
