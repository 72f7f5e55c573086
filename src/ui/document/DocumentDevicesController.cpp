#include "ui/document/DocumentDevicesController.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <utility>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "devices/CameraCapabilities.h"
#include "devices/PseudoDrivers.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/widgets/Sheets.h"
#include "ui/addserver/AddServerSheet.h"
#include "ui/document/DocumentHost.h"
#include "ui/document/DocumentParts.h"
#include "ui/document/DocumentSavedItemsController.h"
#include "ui/document/DocumentTabsController.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"
#include "viewer/manager/QVManager.h"

namespace Ui {

using QVLib::Container;
using QVLib::ParamName;
using ClientPtr = std::shared_ptr<Viewer::QVIClient>;

namespace {

constexpr const char* kLocalTag = "local";

int kindOf(const Container* c) {
    const QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    return api ? api->getKind() : 0;
}

bool hasOwnFlag(const Container* c, ParamName id) {
    return c->getParamInt(id, false) != 0;
}

QString nameOf(const Container* c) {
    return c ? QString::fromStdString(c->getParam(ParamName::Name, true)) : QString();
}

ClientPtr clientWithContainer(const Viewer::QVManager& manager, const Container* c) {
    for (const ClientPtr& client : manager.clients())
        if (client && client->container() == c) return client;
    return nullptr;
}

// The online state a recorder client reports while its recorder refuses the
// credentials (HTTP 401).
constexpr int kUnauthorizedState = 401;

ClientPtr heldClient(const Viewer::QVManager& manager, const Viewer::QVIClient& client) {
    for (const ClientPtr& held : manager.clients())
        if (held.get() == &client) return held;
    return nullptr;
}

Ui::QVImageStreamControl* tileControl(const Viewer::TilePtr& tile) {
    return dynamic_cast<Ui::QVImageStreamControl*>(tile.get());
}

}  // namespace

DocumentDevicesController::DocumentDevicesController(DocumentHost& host, DocumentParts& parts,
                                                     DocumentTabsController& tabs,
                                                     DocumentSavedItemsController& savedItems)
    : host_(host),
      tabs_(tabs),
      savedItems_(savedItems),
      manager_(parts.manager),
      log_(parts.log),
      deviceControl_(std::move(parts.deviceControl)),
      discoveredDevices_(parts.discoveredDevices),
      makeAddServerSheet_(parts.makeAddServerSheet),
      showRecorderSheet_(parts.showRecorderSheet),
      showCameraPreferences_(parts.showCameraPreferences),
      showCameraStorage_(parts.showCameraStorage),
      connectToLocalNvr_(parts.connectToLocalNvr) {}

DocumentDevicesController::~DocumentDevicesController() {
    if (deviceControl_) deviceControl_->setDelegate(nullptr);
    if (addServerSheetController_) addServerSheetController_->setDelegate(nullptr);
}

void DocumentDevicesController::start() {
    if (deviceControl_) deviceControl_->setDelegate(this);
    setManagerToDeviceControl();
}

void DocumentDevicesController::setManagerToDeviceControl() {
    if (!deviceControl_) return;
    deviceControl_->setRootContainer(manager_ ? manager_->container() : nullptr);
}

void DocumentDevicesController::closeAddServerSheet() {
    if (!addServerSheetController_) return;
    std::shared_ptr<QVAddServerSheetController> sheet = std::move(addServerSheetController_);
    sheet->setDelegate(nullptr);
    sheet->setContainer(nullptr);
    if (QWidget* window = sheet->window()) window->hide();
    // The sheet's own button may be what led here (a camera that reports
    // as soon as it is added): it is deleted once the event loop is back.
    QTimer::singleShot(0, this, [sheet] {});
}

// --- Names and addresses ---

std::string DocumentDevicesController::numberedName(const Container* root, const std::string& base) {
    for (int n = 1;; ++n) {
        std::string name = base + " #" + std::to_string(n);
        if (!root || !root->findChild(ParamName::Name, name)) return name;
    }
}

std::string DocumentDevicesController::cameraSettingsUrl(const Container* camera) {
    if (!camera) return {};
    const Container* parent = camera->getParent();
    const std::string address = parent ? parent->getParam(ParamName::Address, true) : std::string();
    const std::string port = parent ? parent->getParam(ParamName::Port, true) : std::string();
    // The Id comes from the recorder: it stays one path segment.
    const QByteArray id =
        QUrl::toPercentEncoding(QString::fromStdString(camera->getParam(ParamName::Id, true)));
    return "http://" + address + ":" + port + "/n/settings/camera/" + id.toStdString();
}

// --- The device control's requests ---

void DocumentDevicesController::deviceControlViewContainer(QVDeviceControl*, Container* container) {
    if (!container || savedItems_.openSavedItem(container)) return;
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    if (!manager_ || !display) return;
    const ClientPtr client = manager_->getClientForParam(ParamName::CurrentUUID,
                                                         container->getParam(ParamName::CurrentUUID, true));
    if (!client) return;
    tabs_.placeCamera(container, client, [client](const Viewer::TilePtr& tile) {
        if (tile && tile->camera() && tile->camera()->getParamInt(ParamName::IsRecording, true) != 0)
            tile->setClient(client, tile->camera());
    });
}

void DocumentDevicesController::confirmRemoval(const QString& title, const QString& message,
                                               const QString& informative, const QString& confirm,
                                               Container* removed) {
    QMessageBox* box = Platform::showAlert(
        host_.hostWidget(), message, informative, {confirm, "Cancel"},
        [self = QPointer<DocumentDevicesController>(this), held = QVLib::AutoContainer(removed)](int chosen) {
            if (self && chosen == 0) self->removeContainer(held.get());
        });
    // Names come from devices and recorders: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    // The question stays in the message: a title bar cuts a long text.
    box->setWindowTitle(title);
}

void DocumentDevicesController::deviceControlDeleteContainer(QVDeviceControl*, Container* container) {
    if (!container || !container->getApi()) return;
    const QVLib::IHttpApi* api = container->getApi();
    const QString remove = "Remove";
    if (api == QVLib::SnapshotApi::getInstance()) {
        confirmRemoval("Remove Snapshot",
                       QString("Do you want to permanently remove snapshot \"%1\"?").arg(nameOf(container)),
                       {}, remove, container);
        return;
    }
    if (api == QVLib::MovieApi::getInstance()) {
        confirmRemoval("Remove Movie",
                       QString("Do you want to permanently remove movie \"%1\"?").arg(nameOf(container)), {},
                       remove, container);
        return;
    }
    if (api == QVLib::SnapshotGroupApi::getInstance()) {
        confirmRemoval("Remove Snapshots",
                       QString("Do you want to permanently remove all snapshots from camera \"%1\"?")
                           .arg(nameOf(container->getParent())),
                       {}, remove, container);
        return;
    }
    if (api == QVLib::MovieGroupApi::getInstance()) {
        confirmRemoval("Remove Movies",
                       QString("Do you want to permanently remove all movies from camera \"%1\"?")
                           .arg(nameOf(container->getParent())),
                       {}, remove, container);
        return;
    }
    const int kind = api->getKind();
    if (kind == QVLib::RecorderKind) {
        const ClientPtr client = manager_ ? manager_->getClientForCamera(container) : nullptr;
        if (hasOwnFlag(container, ParamName::IsCamera)) {
            // The recorder removes its own cameras, through its settings sheet.
            if (!client || !client->server()) {
                QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__,
                                "internal inconsistency: a recorder camera without a recorder",
                                container->getParam(ParamName::Name, true));
                return;
            }
            showRecorderSheet(client, false, {}, container->getParam(ParamName::Id, true));
            return;
        }
        if (!client || !client->container()) return;
        confirmRemoval("Disconnect Recorder",
                       QString("Are you sure you want to disconnect from Recorder \"%1\"?")
                           .arg(nameOf(client->container())),
                       "The recorder will keep running.", "Disconnect", client->container());
        return;
    }
    if (kind == QVLib::IpCameraKind) {
        const QString informative = container->findWithParam(ParamName::SavedMoviePath)
                                        ? "All movies recorded from this camera will be removed."
                                        : QString();
        confirmRemoval("Remove Camera",
                       QString("Are you sure you want to remove camera \"%1\"?").arg(nameOf(container)),
                       informative, remove, container);
        return;
    }
    QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__,
                    "internal inconsistency: no removal for this kind of item", std::to_string(kind));
}

void DocumentDevicesController::removeContainer(Container* container) {
    if (!container) return;
    const QVLib::AutoContainer held(container);
    savedItems_.removeSavedFiles(container);
    if (const ClientPtr client = manager_ ? clientWithContainer(*manager_, container) : nullptr) {
        if (client.get() == settingsOnConnect_) settingsOnConnect_ = nullptr;
        const std::string bonjour = client->getParamValue(ParamName::BonjourName);
        if (!bonjour.empty() && deviceControl_) deviceControl_->removeKnownService(bonjour);
        manager_->removeClient(client);
    } else if (Container* parent = container->getParent()) {
        parent->removeChild(container);
        if (deviceControl_) deviceControl_->showItem(parent);
    }
    setManagerToDeviceControl();
    host_.saveSettings();
}

void DocumentDevicesController::deviceControlUpdateContainer(QVDeviceControl*, Container* edited) {
    if (!edited || !manager_) return;
    Container* root = manager_->container();
    const std::string uuid = edited->getParam(ParamName::UUID, true);
    if (!uuid.empty() && root) {
        Container* found = root->findDescendant(ParamName::UUID, uuid);
        if (found && found != edited && kindOf(found->getParent()) == QVLib::RecorderKind) {
            // The recorder owns its cameras: only the viewer's copy changes.
            found->copyParams(edited);
            if (deviceControl_) deviceControl_->updateContainer(found);
            return;
        }
    }
    const std::string current = edited->getParam(ParamName::CurrentUUID, true);
    if (const ClientPtr client = manager_->getClientForParam(ParamName::CurrentUUID, current);
        client && client->container()) {
        Container* c = client->container();
        const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
        const Viewer::TilePtr tile = display ? display->imageControlForCamera(c) : nullptr;
        if (tile) tile->clearCamera();
        if (c != edited) c->copyParams(edited);
        client->login();
        if (tile) {
            tile->setClient(client, c);
            tile->start();
        }
    } else if (root) {
        if (Container* c = root->findDescendant(ParamName::CurrentUUID, current); c && c != edited)
            c->copyParams(edited);
    }
    host_.saveSettings();
    setManagerToDeviceControl();
}

void DocumentDevicesController::setTileSelected(const Viewer::TilePtr& tile, bool selected) {
    if (auto* control = dynamic_cast<QVImageStreamControl*>(tile.get())) control->setIsSelected(selected);
}

void DocumentDevicesController::deviceControlSelectedContainer(QVDeviceControl*, Container* container) {
    if (tabs_.isShowingNgSettings() && container && hasOwnFlag(container, ParamName::IsCamera)) {
        tabs_.loadWebView(QString::fromStdString(cameraSettingsUrl(container)));
        return;
    }
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    if (isChangingSelection_ || !display) return;
    for (const Viewer::TilePtr& tile : display->imageControls())
        if (tile) setTileSelected(tile, container != nullptr && tile->camera() == container);
}

void DocumentDevicesController::ensureAddServerSheet(bool withDiscovery) {
    if (addServerSheetController_) return;
    std::vector<QVDiscoveredDevice> devices;
    if (withDiscovery && discoveredDevices_) devices = discoveredDevices_();
    if (makeAddServerSheet_)
        addServerSheetController_ = makeAddServerSheet_(std::move(devices));
    else if (devices.empty())
        addServerSheetController_ =
            std::make_unique<AddServerSheet>(manager_ ? &manager_->drivers() : nullptr);
    else
        addServerSheetController_ =
            std::make_unique<AddServerSheet>(std::move(devices), manager_ ? &manager_->drivers() : nullptr);
    if (addServerSheetController_) addServerSheetController_->setDelegate(this);
}

void DocumentDevicesController::showAddServerSheet() {
    if (!addServerSheetController_) return;
    QWidget* window = addServerSheetController_->window();
    if (!window) return;
    if (window->parentWidget() != host_.hostWidget()) window->setParent(host_.hostWidget(), Qt::Dialog);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    window->raise();
}

void DocumentDevicesController::deviceControlAddDevice(QVDeviceControl*, QVLib::IHttpApi* api,
                                                       const std::string* name, const std::string* address,
                                                       int port, bool ignoreDiscoveredDevices) {
    if (!manager_) return;
    if (!api) {
        // The sidebar's own add button: a camera for the selected recorder.
        Container* selected = deviceControl_ ? deviceControl_->selectedContainer() : nullptr;
        ClientPtr client = selected ? manager_->getClientForCamera(selected) : nullptr;
        if (!selected && !manager_->clients().empty()) client = manager_->clients().front();
        if (client && client->server()) showRecorderSheet(client, true, {}, {});
        return;
    }
    ensureAddServerSheet(!ignoreDiscoveredDevices);
    if (!addServerSheetController_) return;

    QVLib::AutoContainer c = Container::create(manager_->container());
    c->setApi(api);
    if (const QVLib::CapabilityList* capabilities = api->getCapabilities())
        c->applyCapabilityDefaults(*capabilities);
    if (name) {
        c->setParam(ParamName::Name, *name);
        c->setParam(ParamName::BonjourName, *name);
    } else {
        c->setParam(ParamName::Name, numberedName(manager_->container(), api->getFriendlyName()));
    }
    c->setParamInt(ParamName::Port, port != 0 ? port : api->getDefaultPort());
    if (address) c->setParam(ParamName::Address, *address);
    if (const std::string user = api->getDefaultUserName(); !user.empty())
        c->setParam(ParamName::UserName, user);
    if (const std::string password = api->getDefaultPassword(); !password.empty())
        c->setParam(ParamName::Password, password);
    addServerSheetController_->setContainer(c.get());
    showAddServerSheet();
}

void DocumentDevicesController::deviceControlAddDiscoveredDevice(QVDeviceControl* control,
                                                                 const QVDiscoveredDevice& device) {
    if (!addServerSheetController_) {
        if (makeAddServerSheet_)
            addServerSheetController_ = makeAddServerSheet_({device});
        else
            addServerSheetController_ = std::make_unique<AddServerSheet>(
                std::vector<QVDiscoveredDevice>{device}, manager_ ? &manager_->drivers() : nullptr);
        if (addServerSheetController_) addServerSheetController_->setDelegate(this);
    }
    (void)control;
    showAddServerSheet();
}

void DocumentDevicesController::deviceControlRequestThumbImage(QVDeviceControl*, Container* camera) {
    if (!camera || !manager_) return;
    if (const ClientPtr client = manager_->getClientForCamera(camera)) client->requestThumbImage(camera);
}

void DocumentDevicesController::deviceControlRecordCamera(QVDeviceControl*, Container* camera) {
    showCameraPreferencesSheetForCamera(camera, true);
}

void DocumentDevicesController::deviceControlStopRecordingCamera(QVDeviceControl*, Container* camera) {
    showCameraPreferencesSheetForCamera(camera, true);
}

void DocumentDevicesController::deviceControlShowPreferences(QVDeviceControl*, Container* container) {
    showCameraPreferencesSheetForCamera(container, false);
}

void DocumentDevicesController::deviceControlSearchCamera(QVDeviceControl*, Container* camera) {
    if (!camera) return;
    const ClientPtr client = manager_
                                 ? manager_->getClientForParam(ParamName::CurrentUUID,
                                                               camera->getParam(ParamName::CurrentUUID, true))
                                 : nullptr;
    if (showCameraStorage_)
        showCameraStorage_(host_.hostWidget(), client, camera);
    else
        host_.later("The recorded video of a camera");
}

void DocumentDevicesController::deviceControlSearchInCloudCamera(QVDeviceControl*, Container* camera) {
    // No client of this system streams from the cloud: the window opens
    // without a client.
    if (!camera) return;
    if (showCameraStorage_)
        showCameraStorage_(host_.hostWidget(), nullptr, camera);
    else
        host_.later("The recorded video of a camera");
}

// --- The web settings page ---

void DocumentDevicesController::deviceControlShowMainSettings(QVDeviceControl*, Container* camera) {
    tabs_.toggleSettingsPage(QString::fromStdString(cameraSettingsUrl(camera)));
}

// --- The add-server sheet's buttons ---

void DocumentDevicesController::addServerSheetAddServer(QVAddServerSheetController* sheet) {
    Container* c = sheet ? sheet->container() : nullptr;
    QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    if (!api || !manager_) return;
    if (api->getKind() == QVLib::RecorderKind) {
        const QVLib::AutoContainer template_(c);
        const ClientPtr client = manager_->createClientForApi(api);
        Container* cc = client ? client->container() : nullptr;
        if (!cc) return;
        cc->setCapabilities(template_->getCapabilities());
        cc->applyCapabilityDefaults(template_->getCapabilities());
        cc->copyParams(template_.get());
        const std::string bonjour = cc->getParam(ParamName::BonjourName, false);
        if (!bonjour.empty() && deviceControl_) deviceControl_->addKnownService(bonjour);
        closeAddServerSheet();
        setManagerToDeviceControl();
        // Its settings open once it is connected: before that (a certificate
        // to trust, a login on its way) they could only say it cannot be
        // reached.
        settingsOnConnect_ = client.get();
        host_.saveSettings();
        client->login();
        return;
    }
    Container* selected = deviceControl_ ? deviceControl_->selectedContainer() : nullptr;
    if (kindOf(selected) == QVLib::RecorderKind) {
        // A camera of a recorder is added through the recorder: the sheet stays.
        sheet->reset();
        return;
    }
    addCamera(c);
}

std::shared_ptr<Viewer::QVIClient> DocumentDevicesController::addCamera(Container* camera) {
    if (!camera || !manager_) return nullptr;
    const QVLib::AutoContainer template_(camera);
    QVLib::IHttpApi* api = camera->getApi();
    const ClientPtr client = manager_->createClientForApi(api);
    if (!client || !client->container()) return client;
    if (addServerSheetController_) addServerSheetController_->setClient(client.get());

    QVLib::CapabilityList capabilities = camera->getCapabilities();
    QVLib::addMotionDetectionCapabilities(capabilities);
    QVLib::addFaceDetectionCapability(capabilities);
    Container* c = client->container();
    c->setParamInt(ParamName::Duration, kNewCameraDuration);
    c->setCapabilities(capabilities);
    c->applyCapabilityDefaults(capabilities);
    c->copyParams(camera);
    const int kind = api ? api->getKind() : 0;
    c->setParamInt(ParamName::Category, kind);
    if (kind == QVLib::IpCameraKind) c->setParamInt(ParamName::IsCamera, 1);

    client->login();
    const std::string bonjour = c->getParam(ParamName::BonjourName, false);
    if (!bonjour.empty() && deviceControl_) deviceControl_->addKnownService(bonjour);
    host_.saveSettings();
    setManagerToDeviceControl();
    return client;
}

void DocumentDevicesController::addServerSheetAddOtherServer(QVAddServerSheetController*) {
    closeAddServerSheet();
    deviceControlAddDevice(deviceControl_.get(), QVLib::VelmoraNvrApi::getInstance(), nullptr, nullptr,
                           kRecorderPort, true);
}

void DocumentDevicesController::addServerSheetCancel(QVAddServerSheetController* sheet) {
    if (sheet && sheet->client() && manager_) {
        // The camera whose add was pressed: its client goes again.
        for (const ClientPtr& client : manager_->clients()) {
            if (client.get() == sheet->client()) {
                manager_->removeClient(client);
                setManagerToDeviceControl();
                break;
            }
        }
        sheet->setClient(nullptr);
    }
    closeAddServerSheet();
}

void DocumentDevicesController::addServerReportError(QVAddServerSheetController*) {
    if (log_) log_->sendSupportEmail();
}

// --- Menu actions ---

void DocumentDevicesController::onCameraView() {
    if (QVDeviceControl* control = deviceControl_.get())
        deviceControlViewContainer(control, control->selectedContainer());
}

void DocumentDevicesController::onCameraEdit() {
    if (QVDeviceControl* control = deviceControl_.get())
        deviceControlShowPreferences(control, control->selectedContainer());
}

void DocumentDevicesController::onCameraRemove() {
    if (QVDeviceControl* control = deviceControl_.get())
        deviceControlDeleteContainer(control, control->selectedContainer());
}

void DocumentDevicesController::onCameraSearch() {
    if (QVDeviceControl* control = deviceControl_.get()) control->onSearchDevice();
}

void DocumentDevicesController::onCameraExport() {
    if (QVDeviceControl* control = deviceControl_.get()) control->onMenuExport();
}

void DocumentDevicesController::onAddCamera() {
    deviceControlAddDevice(deviceControl_.get(), nullptr, nullptr, nullptr, 0, false);
}

void DocumentDevicesController::onConnectToRecorder() {
    deviceControlAddDevice(nullptr, QVLib::VelmoraNvrApi::getInstance(), nullptr, nullptr, kRecorderPort,
                           false);
}

void DocumentDevicesController::onImportCameras() {
    if (!manager_) return;
    const ClientPtr local = manager_->getClientForParam(ParamName::L, kLocalTag);
    if (!local || !local->server()) return;
    host_.later("Importing cameras");
}

// --- Sheets of later versions ---

void DocumentDevicesController::showRecorderSheet(const ClientPtr& client, bool addCameraOnLaunch,
                                                  const std::string& editCameraId,
                                                  const std::string& removeCameraId) {
    if (showRecorderSheet_)
        showRecorderSheet_(client, addCameraOnLaunch, editCameraId, removeCameraId);
    else
        host_.later("The recorder settings");
}

void DocumentDevicesController::showCameraPreferencesSheetForCamera(Container* camera,
                                                                    bool openRecordingPage) {
    if (showCameraPreferences_)
        showCameraPreferences_(camera, openRecordingPage);
    else
        host_.later("The camera settings");
}

// --- The manager's reports ---

void DocumentDevicesController::openSettingsOnceConnected(Viewer::QVIClient& client) {
    Container* container = client.container();
    if (&client != settingsOnConnect_ || !container ||
        container->getParamInt(Viewer::QVMHClient::kOnlineState, false) != 1)
        return;
    settingsOnConnect_ = nullptr;
    showCameraPreferencesSheetForCamera(container, false);
}

void DocumentDevicesController::clientUpdated(Viewer::QVIClient& client) {
    // The settings display view, which keeps the tree as it is while it
    // shows, and the maps menu come with the document's later windows.
    setManagerToDeviceControl();
    openSettingsOnceConnected(client);

    QVAddServerSheetController* sheet = addServerSheetController();
    if (sheet && sheet->client() == &client) {
        // The server just added through the sheet has reported.
        closeAddServerSheet();
        Container* container = client.container();
        if (deviceControl() && container) deviceControl()->showItem(container);
        const QVLib::IHttpApi* api = container ? container->getApi() : nullptr;
        if (api && api->getKind() == QVLib::RecorderKind) host_.later("The recorder settings");
        return;
    }
    const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display();
    if (!manager_ || !display) return;
    const std::vector<Viewer::TilePtr> tiles = display->imageControls();
    for (const Viewer::TilePtr& tile : tiles) {
        Ui::QVImageStreamControl* control = tileControl(tile);
        if (!control || !control->camera() || !control->isRunning()) continue;
        if (manager_->getClientForCamera(control->camera()).get() != &client) continue;
        control->stop();
        control->start();
    }
}

void DocumentDevicesController::clientFailed(Viewer::QVIClient& client, const QString& errorMessage) {
    Container* container = client.container();
    const QString name = container ? QString::fromStdString(container->getParam(ParamName::Name, false)) : "";
    const QString title = QString("Cannot connect to \"%1\". Make sure the configuration is correct.\n%2")
                              .arg(name, errorMessage);
    Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, container, title,
                       "Make sure the configuration is correct and try again.", "", "");
    // A recorder that failed to connect has nothing to set; the user opens
    // its settings once it is reachable.
    if (&client == settingsOnConnect_) settingsOnConnect_ = nullptr;

    QVAddServerSheetController* sheet = addServerSheetController();
    if (sheet && sheet->client() == &client) {
        // The sheet stays open for another try.
        sheet->reset();
        sheet->setError(title.toStdString());
        if (manager_)
            if (const ClientPtr held = heldClient(*manager_, client)) manager_->removeClient(held);
        sheet->setClient(nullptr);
    }
}

void DocumentDevicesController::clientOnlineStateChanged(Viewer::QVIClient& client) {
    Container* container = client.container();
    if (!container) return;
    if (container->getParamInt(Viewer::QVMHClient::kOnlineState, true) == kUnauthorizedState &&
        container->getParam(ParamName::L, true) == kLocalTag) {
        // The embedded recorder refused the access token: connect with a new one.
        if (connectToLocalNvr_) connectToLocalNvr_();
    }
    if (deviceControl()) deviceControl()->updateContainer(container);
    openSettingsOnceConnected(client);
}

void DocumentDevicesController::imageControlTouched(Viewer::QVIImageStreamControl* tile) {
    isChangingSelection_ = true;
    if (const std::shared_ptr<Viewer::QVDisplay> display = tabs_.display())
        for (const Viewer::TilePtr& shown : display->imageControls())
            if (Ui::QVImageStreamControl* control = tileControl(shown))
                control->setIsSelected(shown.get() == tile);
    // The tree's selection callback sees isChangingSelection and leaves the
    // tiles as they are.
    if (deviceControl() && tile) deviceControl()->selectContainer(tile->camera());
    isChangingSelection_ = false;
}

void DocumentDevicesController::cameraTouched(Container* camera) {
    // The same as viewing it from the cameras sidebar.
    deviceControlViewContainer(nullptr, camera);
}

void DocumentDevicesController::loadedThumbForCam() {
    setManagerToDeviceControl();
}

void DocumentDevicesController::loadedStorageInfo(Container* info) {
    if (deviceControl()) deviceControl()->updateContainer(info);
}

}  // namespace Ui
