// The document window's side of the cameras sidebar and the add-server sheet:
// viewing, adding, editing and removing servers, cameras, snapshots and
// movies, with the confirmations and the recorder's web settings page.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "devices/CameraCapabilities.h"
#include "devices/PseudoDrivers.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/widgets/Sheets.h"
#include "ui/devices/QVAddServerSheet.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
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

// Whether the path names something inside one of the folders (compared
// after resolving links, so no path walks out of them).
bool isInsideFolders(const std::string& path, const QStringList& folders) {
    const QString file = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    if (file.isEmpty()) return false;
    for (const QString& folder : folders) {
        const QString root = QFileInfo(folder).canonicalFilePath();
        if (!root.isEmpty() && file.startsWith(QDir(root).absolutePath() + '/')) return true;
    }
    return false;
}

}  // namespace

void MyDocument::initDeviceControl() {
    if (parts_.deviceControl) parts_.deviceControl->setDelegate(this);
    setManagerToDeviceControl();
}

void MyDocument::setManagerToDeviceControl() {
    if (!parts_.deviceControl) return;
    parts_.deviceControl->setRootContainer(parts_.manager ? parts_.manager->container() : nullptr);
}

void MyDocument::closeAddServerSheet() {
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

std::string MyDocument::numberedName(const Container* root, const std::string& base) {
    for (int n = 1;; ++n) {
        std::string name = base + " #" + std::to_string(n);
        if (!root || !root->findChild(ParamName::Name, name)) return name;
    }
}

std::string MyDocument::cameraSettingsUrl(const Container* camera) {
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

void MyDocument::deviceControlViewContainer(QVDeviceControl*, Container* container) {
    if (!container) return;
    const QVLib::IHttpApi* api = container->getApi();
    ParamName pathId = ParamName::Id;
    if (api == QVLib::SnapshotApi::getInstance()) pathId = ParamName::SavedImagePath;
    if (api == QVLib::MovieApi::getInstance()) pathId = ParamName::SavedMoviePath;
    if (pathId != ParamName::Id) {
        const std::string path = container->getParam(pathId, true);
        if (path.empty()) return;
        // The path comes from the settings file or from a recorder: only a
        // file inside the viewer's own folders is handed to the desktop.
        if (!isInsideFolders(path, savedFileFolders())) {
            QVLib::logError(__FILE__, __LINE__, "did not open a file outside the viewer's folders", path);
            QMessageBox* box =
                Platform::showAlert(this, "The file cannot be opened",
                                    QString("\"%1\" is not in the viewer's folders, or no longer exists.")
                                        .arg(QString::fromStdString(path)),
                                    {"Close"}, {});
            box->setTextFormat(Qt::PlainText);
            return;
        }
        openPath(QString::fromStdString(path));
        return;
    }
    if (!parts_.manager || !display_) return;
    const ClientPtr client = parts_.manager->getClientForParam(
        ParamName::CurrentUUID, container->getParam(ParamName::CurrentUUID, true));
    if (!client) return;
    const Viewer::TilePtr tile = display_->addCamera(container, client);
    if (tile && tile->camera() && tile->camera()->getParamInt(ParamName::IsRecording, true) != 0)
        tile->setClient(client, tile->camera());
}

void MyDocument::confirmRemoval(const QString& message, const QString& informative, const QString& confirm,
                                Container* removed) {
    QMessageBox* box = Platform::showAlert(
        this, message, informative, {confirm, "Cancel"},
        [self = QPointer<MyDocument>(this), held = QVLib::AutoContainer(removed)](int chosen) {
            if (self && chosen == 0) self->removeContainer(held.get());
        });
    // Names come from devices and recorders: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
}

void MyDocument::deviceControlDeleteContainer(QVDeviceControl*, Container* container) {
    if (!container || !container->getApi()) return;
    const QVLib::IHttpApi* api = container->getApi();
    const QString remove = "Remove";
    if (api == QVLib::SnapshotApi::getInstance()) {
        confirmRemoval(QString("Do you want to permanently remove snapshot \"%1\"?").arg(nameOf(container)),
                       {}, remove, container);
        return;
    }
    if (api == QVLib::MovieApi::getInstance()) {
        confirmRemoval(QString("Do you want to permanently remove movie \"%1\"?").arg(nameOf(container)), {},
                       remove, container);
        return;
    }
    if (api == QVLib::SnapshotGroupApi::getInstance()) {
        confirmRemoval(QString("Do you want to permanently remove all snapshots from camera \"%1\"?")
                           .arg(nameOf(container->getParent())),
                       {}, remove, container);
        return;
    }
    if (api == QVLib::MovieGroupApi::getInstance()) {
        confirmRemoval(QString("Do you want to permanently remove all movies from camera \"%1\"?")
                           .arg(nameOf(container->getParent())),
                       {}, remove, container);
        return;
    }
    const int kind = api->getKind();
    if (kind == QVLib::RecorderKind) {
        const ClientPtr client = parts_.manager ? parts_.manager->getClientForCamera(container) : nullptr;
        if (hasOwnFlag(container, ParamName::IsCamera)) {
            // The recorder removes its own cameras, through its settings sheet.
            if (!client || !client->server()) {
                QVLib::logError(__FILE__, __LINE__,
                                "internal inconsistency: a recorder camera without a recorder",
                                container->getParam(ParamName::Name, true));
                return;
            }
            showRecorderSheet(client, false, {}, container->getParam(ParamName::Id, true));
            return;
        }
        if (!client || !client->container()) return;
        confirmRemoval(QString("Are you sure you want to disconnect from Recorder \"%1\"?")
                           .arg(nameOf(client->container())),
                       "The recorder will keep running.", "Disconnect", client->container());
        return;
    }
    if (kind == QVLib::IpCameraKind) {
        const QString informative = container->findWithParam(ParamName::SavedMoviePath)
                                        ? "All movies recorded from this camera will be removed."
                                        : QString();
        confirmRemoval(QString("Are you sure you want to remove camera \"%1\"?").arg(nameOf(container)),
                       informative, remove, container);
        return;
    }
    QVLib::logError(__FILE__, __LINE__, "internal inconsistency: no removal for this kind of item",
                    std::to_string(kind));
}

void MyDocument::removeFile(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
    std::filesystem::remove(path, error);
}

QStringList MyDocument::savedFileFolders() const {
    QStringList folders = parts_.savedFileFolders;
    if (folders.isEmpty()) folders << parts_.picturesPath;
    return folders;
}

void MyDocument::removeContainer(Container* container) {
    if (!container) return;
    const QVLib::AutoContainer held(container);
    const QStringList folders = savedFileFolders();
    for (const ParamName pathId : {ParamName::SavedImagePath, ParamName::SavedMoviePath}) {
        while (Container* saved = container->findWithParam(pathId)) {
            const std::string path = saved->getParam(pathId, false);
            if (isInsideFolders(path, folders))
                removeFile(path);
            else if (!path.empty())
                QVLib::logError(__FILE__, __LINE__, "kept a file outside the viewer's folders", path);
            saved->removeParam(pathId);
            if (saved != container)
                if (Container* parent = saved->getParent()) parent->removeChild(saved);
        }
    }
    if (const ClientPtr client = parts_.manager ? clientWithContainer(*parts_.manager, container) : nullptr) {
        const std::string bonjour = client->getParamValue(ParamName::BonjourName);
        if (!bonjour.empty() && parts_.deviceControl) parts_.deviceControl->removeKnownService(bonjour);
        parts_.manager->removeClient(client);
    } else if (Container* parent = container->getParent()) {
        parent->removeChild(container);
        if (parts_.deviceControl) parts_.deviceControl->showItem(parent);
    }
    setManagerToDeviceControl();
    saveSettings();
}

void MyDocument::deviceControlUpdateContainer(QVDeviceControl*, Container* edited) {
    if (!edited || !parts_.manager) return;
    Container* root = parts_.manager->container();
    const std::string uuid = edited->getParam(ParamName::UUID, true);
    if (!uuid.empty() && root) {
        Container* found = root->findDescendant(ParamName::UUID, uuid);
        if (found && found != edited && kindOf(found->getParent()) == QVLib::RecorderKind) {
            // The recorder owns its cameras: only the viewer's copy changes.
            found->copyParams(edited);
            if (parts_.deviceControl) parts_.deviceControl->updateContainer(found);
            return;
        }
    }
    const std::string current = edited->getParam(ParamName::CurrentUUID, true);
    if (const ClientPtr client = parts_.manager->getClientForParam(ParamName::CurrentUUID, current);
        client && client->container()) {
        Container* c = client->container();
        const Viewer::TilePtr tile = display_ ? display_->imageControlForCamera(c) : nullptr;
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
    saveSettings();
    setManagerToDeviceControl();
}

void MyDocument::setTileSelected(const Viewer::TilePtr& tile, bool selected) {
    if (auto* control = dynamic_cast<QVImageStreamControl*>(tile.get())) control->setIsSelected(selected);
}

void MyDocument::deviceControlSelectedContainer(QVDeviceControl*, Container* container) {
    if (isShowingNgSettings_ && container && hasOwnFlag(container, ParamName::IsCamera)) {
        loadWebView(QString::fromStdString(cameraSettingsUrl(container)));
        return;
    }
    if (isChangingSelection_ || !display_) return;
    for (const Viewer::TilePtr& tile : display_->imageControls())
        if (tile) setTileSelected(tile, container != nullptr && tile->camera() == container);
}

void MyDocument::ensureAddServerSheet(bool withDiscovery) {
    if (addServerSheetController_) return;
    std::vector<QVDiscoveredDevice> devices;
    if (withDiscovery && parts_.discoveredDevices) devices = parts_.discoveredDevices();
    if (parts_.makeAddServerSheet)
        addServerSheetController_ = parts_.makeAddServerSheet(std::move(devices));
    else if (devices.empty())
        addServerSheetController_ = std::make_unique<QVAddServerSheet>();
    else
        addServerSheetController_ = std::make_unique<QVAddServerSheet>(std::move(devices));
    if (addServerSheetController_) addServerSheetController_->setDelegate(this);
}

void MyDocument::showAddServerSheet() {
    if (!addServerSheetController_) return;
    QWidget* window = addServerSheetController_->window();
    if (!window) return;
    if (window->parentWidget() != this) window->setParent(this, Qt::Dialog);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    window->raise();
}

void MyDocument::deviceControlAddDevice(QVDeviceControl*, QVLib::IHttpApi* api, const std::string* name,
                                        const std::string* address, int port, bool ignoreDiscoveredDevices) {
    if (!parts_.manager) return;
    if (!api) {
        // The sidebar's own add button: a camera for the selected recorder.
        Container* selected = parts_.deviceControl ? parts_.deviceControl->selectedContainer() : nullptr;
        ClientPtr client = selected ? parts_.manager->getClientForCamera(selected) : nullptr;
        if (!selected && !parts_.manager->clients().empty()) client = parts_.manager->clients().front();
        if (client && client->server()) showRecorderSheet(client, true, {}, {});
        return;
    }
    ensureAddServerSheet(!ignoreDiscoveredDevices);
    if (!addServerSheetController_) return;

    QVLib::AutoContainer c = Container::create(parts_.manager->container());
    c->setApi(api);
    if (const QVLib::CapabilityList* capabilities = api->getCapabilities())
        c->applyCapabilityDefaults(*capabilities);
    if (name) {
        c->setParam(ParamName::Name, *name);
        c->setParam(ParamName::BonjourName, *name);
    } else {
        c->setParam(ParamName::Name, numberedName(parts_.manager->container(), api->getFriendlyName()));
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

void MyDocument::deviceControlAddDiscoveredDevice(QVDeviceControl* control,
                                                  const QVDiscoveredDevice& device) {
    if (!addServerSheetController_) {
        if (parts_.makeAddServerSheet)
            addServerSheetController_ = parts_.makeAddServerSheet({device});
        else
            addServerSheetController_ =
                std::make_unique<QVAddServerSheet>(std::vector<QVDiscoveredDevice>{device});
        if (addServerSheetController_) addServerSheetController_->setDelegate(this);
    }
    (void)control;
    showAddServerSheet();
}

void MyDocument::deviceControlRequestThumbImage(QVDeviceControl*, Container* camera) {
    if (!camera || !parts_.manager) return;
    if (const ClientPtr client = parts_.manager->getClientForCamera(camera))
        client->requestThumbImage(camera);
}

void MyDocument::deviceControlRecordCamera(QVDeviceControl*, Container* camera) {
    showCameraPreferencesSheetForCamera(camera, true);
}

void MyDocument::deviceControlStopRecordingCamera(QVDeviceControl*, Container* camera) {
    showCameraPreferencesSheetForCamera(camera, true);
}

void MyDocument::deviceControlShowPreferences(QVDeviceControl*, Container* container) {
    showCameraPreferencesSheetForCamera(container, false);
}

void MyDocument::deviceControlSearchCamera(QVDeviceControl*, Container* camera) {
    if (!camera) return;
    const ClientPtr client = parts_.manager
                                 ? parts_.manager->getClientForParam(
                                       ParamName::CurrentUUID, camera->getParam(ParamName::CurrentUUID, true))
                                 : nullptr;
    if (parts_.showCameraStorage)
        parts_.showCameraStorage(client, camera);
    else
        later("The recorded video of a camera");
}

void MyDocument::deviceControlSearchInCloudCamera(QVDeviceControl*, Container* camera) {
    // No client of this system streams from the cloud: the window opens
    // without a client.
    if (!camera) return;
    if (parts_.showCameraStorage)
        parts_.showCameraStorage(nullptr, camera);
    else
        later("The recorded video of a camera");
}

// --- The web settings page ---

QWidget* MyDocument::webView() const {
    return webView_;
}

void MyDocument::loadWebView(const QString& url) {
    webViewUrl_ = url;
    if (!webView_) {
        // No web engine in this build: the page's address stands in for it.
        webView_ = new QLabel(centralView_);
        webView_->setObjectName("webView");
        webView_->setTextFormat(Qt::PlainText);
        webView_->setAlignment(Qt::AlignCenter);
        webView_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        webView_->hide();
        if (auto* column = qobject_cast<QVBoxLayout*>(centralView_->layout())) column->addWidget(webView_, 1);
    }
    webView_->setText(url.isEmpty() ? QString() : QString("The recorder's settings page: %1").arg(url));
}

void MyDocument::deviceControlShowMainSettings(QVDeviceControl*, Container* camera) {
    isShowingNgSettings_ = !isShowingNgSettings_;
    if (isShowingNgSettings_) {
        loadWebView(QString::fromStdString(cameraSettingsUrl(camera)));
        webView_->show();
        gridView_->hide();
        if (display_) display_->setScreenIndex(display_->screenCount() - 1);
        return;
    }
    const int active = tabsView_->activeCellIndex();
    if (active != 0) {
        loadWebView(QString());
        webView_->hide();
        gridView_->show();
        if (display_) display_->setScreenIndex(active - 1);
    } else {
        // The start page comes with the document's launchers.
        loadWebView(QString());
    }
}

// --- The add-server sheet's buttons ---

void MyDocument::addServerSheetAddServer(QVAddServerSheetController* sheet) {
    Container* c = sheet ? sheet->container() : nullptr;
    QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    if (!api || !parts_.manager) return;
    if (api->getKind() == QVLib::RecorderKind) {
        const QVLib::AutoContainer template_(c);
        const ClientPtr client = parts_.manager->createClientForApi(api);
        Container* cc = client ? client->container() : nullptr;
        if (!cc) return;
        cc->setCapabilities(template_->getCapabilities());
        cc->applyCapabilityDefaults(template_->getCapabilities());
        cc->copyParams(template_.get());
        const std::string bonjour = cc->getParam(ParamName::BonjourName, false);
        if (!bonjour.empty() && parts_.deviceControl) parts_.deviceControl->addKnownService(bonjour);
        closeAddServerSheet();
        setManagerToDeviceControl();
        showCameraPreferencesSheetForCamera(cc, false);
        saveSettings();
        client->login();
        return;
    }
    Container* selected = parts_.deviceControl ? parts_.deviceControl->selectedContainer() : nullptr;
    if (kindOf(selected) == QVLib::RecorderKind) {
        // A camera of a recorder is added through the recorder: the sheet stays.
        sheet->reset();
        return;
    }
    addCamera(c);
}

std::shared_ptr<Viewer::QVIClient> MyDocument::addCamera(Container* camera) {
    if (!camera || !parts_.manager) return nullptr;
    const QVLib::AutoContainer template_(camera);
    QVLib::IHttpApi* api = camera->getApi();
    const ClientPtr client = parts_.manager->createClientForApi(api);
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
    if (!bonjour.empty() && parts_.deviceControl) parts_.deviceControl->addKnownService(bonjour);
    saveSettings();
    setManagerToDeviceControl();
    return client;
}

void MyDocument::addServerSheetAddOtherServer(QVAddServerSheetController*) {
    closeAddServerSheet();
    deviceControlAddDevice(parts_.deviceControl.get(), QVLib::VelmoraNvrApi::getInstance(), nullptr, nullptr,
                           kRecorderPort, true);
}

void MyDocument::addServerSheetCancel(QVAddServerSheetController* sheet) {
    if (sheet && sheet->client() && parts_.manager) {
        // The camera whose add was pressed: its client goes again.
        for (const ClientPtr& client : parts_.manager->clients()) {
            if (client.get() == sheet->client()) {
                parts_.manager->removeClient(client);
                setManagerToDeviceControl();
                break;
            }
        }
        sheet->setClient(nullptr);
    }
    closeAddServerSheet();
}

void MyDocument::addServerReportError(QVAddServerSheetController*) {
    Viewer::Logger::sendSupportEmail();
}

// --- Menu actions ---

void MyDocument::onCameraView() {
    if (QVDeviceControl* control = parts_.deviceControl.get())
        deviceControlViewContainer(control, control->selectedContainer());
}

void MyDocument::onCameraEdit() {
    if (QVDeviceControl* control = parts_.deviceControl.get())
        deviceControlShowPreferences(control, control->selectedContainer());
}

void MyDocument::onCameraRemove() {
    if (QVDeviceControl* control = parts_.deviceControl.get())
        deviceControlDeleteContainer(control, control->selectedContainer());
}

void MyDocument::onCameraSearch() {
    if (QVDeviceControl* control = parts_.deviceControl.get()) control->onSearchDevice();
}

void MyDocument::onAddCamera() {
    deviceControlAddDevice(parts_.deviceControl.get(), nullptr, nullptr, nullptr, 0, false);
}

void MyDocument::onConnectToRecorder() {
    deviceControlAddDevice(nullptr, QVLib::VelmoraNvrApi::getInstance(), nullptr, nullptr, kRecorderPort,
                           false);
}

void MyDocument::onImportCameras() {
    if (!parts_.manager) return;
    const ClientPtr local = parts_.manager->getClientForParam(ParamName::L, kLocalTag);
    if (!local || !local->server()) return;
    later("Importing cameras");
}

// --- Sheets of later versions ---

void MyDocument::showRecorderSheet(const ClientPtr& client, bool addCameraOnLaunch,
                                   const std::string& editCameraId, const std::string& removeCameraId) {
    if (parts_.showRecorderSheet)
        parts_.showRecorderSheet(client, addCameraOnLaunch, editCameraId, removeCameraId);
    else
        later("The recorder settings");
}

void MyDocument::showCameraPreferencesSheetForCamera(Container* camera, bool openRecordingPage) {
    if (parts_.showCameraPreferences)
        parts_.showCameraPreferences(camera, openRecordingPage);
    else
        later("The camera settings");
}

}  // namespace Ui
