#include "ui/app/QVMacViewerApp.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <set>
#include <thread>
#include <utility>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "app/service/RecorderRuntime.h"
#include "app/service/ServiceSetup.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "platform/secrets/BackgroundSecretStore.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/ResetFolders.h"
#include "ui/exportactions/ExportActionsSetup.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "ui/preferences/QVSystemPreferences.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/QVMManager.h"
#include "platform/widgets/Sheets.h"
#include "viewer/support/AppInformation.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/support/ContainerDict.h"
#include "viewer/support/SavedPasswords.h"
#include "viewer/display/Display.h"
#include "viewer/manager/QVManager.h"
#include "QVLib/Util/ThreadName.h"

namespace Ui {

namespace {

using QVLib::ParamName;

}  // namespace

// The viewer's own network: the core's loaders on an I/O thread of the
// viewer, so its clients do not depend on the embedded recorder running.
struct QVMacViewerApp::Network {
    explicit Network(std::shared_ptr<QVLib::IClock> clock)
        : io(std::make_shared<boost::asio::io_context>()),
          guard(boost::asio::make_work_guard(*io)),
          core(std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, clock)),
          streams(std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core)) {
        Bridge::LoaderContext context;
        context.streams = streams;
        context.clock = std::move(clock);
        loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
        thread = std::thread([this] {
            QVLib::nameThisThread("qv-viewer-io");
            io->run();
        });
    }
    ~Network() {
        guard.reset();
        io->stop();
        if (thread.joinable()) thread.join();
    }
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    std::shared_ptr<boost::asio::io_context> io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core;
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams;
    std::shared_ptr<Bridge::QVUrlLoaderFactory> loaders;
    std::thread thread;
};

// Tells the application of what the manager hears from the local client.
class QVMacViewerApp::ManagerEvents final : public Viewer::QVManagerCallback {
  public:
    explicit ManagerEvents(QVMacViewerApp& app) : app_(app) {}
    void cameraTouched(Viewer::QVManager&, QVLib::Container*) override {}
    void loadedThumbForCam(Viewer::QVManager&, Viewer::QVIClient&, QVLib::Container*) override {}
    void downloadedPtzPresets(Viewer::QVManager&, Viewer::QVIClient&, QVLib::Container*) override {}
    void imageControlTouched(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlEditCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl*) override {}
    void imageControlSaveImage(Viewer::QVManager&, Viewer::QVIImageStreamControl*,
                               QVLib::VideoSample*) override {}
    void imageControlReachedEOSWithError(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(Viewer::QVManager&, Viewer::QVIImageStreamControl*, double, double,
                             double) override {}
    void imageControlSaveMovie(Viewer::QVManager&, Viewer::QVIImageStreamControl*,
                               const Viewer::SavedClip&) override {}
    void clientUpdated(Viewer::QVManager&, Viewer::QVIClient& client) override { tell(client); }
    void clientAdded(Viewer::QVManager&, Viewer::QVIClient& client) override { tell(client); }
    void clientOnlineStateChanged(Viewer::QVManager&, Viewer::QVIClient& client) override { tell(client); }
    void clientFailed(Viewer::QVManager&, Viewer::QVIClient& client, const QString& message) override {
        if (!isLocal(client)) return;
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "the local recorder refused the login",
                        message.toStdString());
        emit app_.localRecorderChanged();
    }

  private:
    static bool isLocal(Viewer::QVIClient& client) {
        return client.container() != nullptr && LocalRecorder::isLocal(*client.container());
    }
    void tell(Viewer::QVIClient& client) {
        if (isLocal(client)) emit app_.localRecorderChanged();
    }

    QVMacViewerApp& app_;
};

QVMacViewerApp::QVMacViewerApp(Viewer::ViewerContext& context, Paths paths,
                               std::unique_ptr<Platform::Settings> settings,
                               QVRecServiceThread::Options serviceOptions)
    : context_(context),
      paths_(std::move(paths)),
      settings_(std::move(settings)),
      serviceOptions_(std::move(serviceOptions)),
      network_(std::make_unique<Network>(context.clock)),
      timers_(std::make_shared<Platform::QtTimerService>(context.clock, this)),
      drivers_(std::make_unique<QVLib::DriverRegistry>()),
      modelManager_(std::make_unique<Viewer::QVMManager>(network_->loaders, *drivers_)) {
    QVLib::Devices::registerCameraCatalogue(*drivers_);
    // The export folders, made by initFolders.
    const QString identifier = QString::fromStdString(context_.appInformation().getBundleIdentifier());
    context_.folders.pictures = paths_.picturesFolder + "/" + identifier + "/Export/";
    context_.folders.movies = paths_.moviesFolder + "/" + identifier + "/Export/";
    const QString pictureCache = pictureCacheFolder();
    Viewer::ManagerContext managerContext;
    managerContext.drivers = drivers_.get();
    managerContext.clock = context_.clock;
    managerContext.recorders = {network_->loaders, timers_, pictureCache, context_.log};
    managerContext.devices.loaders = network_->loaders;
    managerContext.devices.log = context_.log;
    managerContext.devices.timers = timers_;
    managerContext.devices.picturesFolder = pictureCache;
    managerContext.devices.settings = &context_.settings;
    manager_ = Viewer::QVManager::create(std::move(managerContext));
    managerEvents_ = std::make_shared<ManagerEvents>(*this);
    manager_->subscribe(managerEvents_);
    // The tiles' display switches are saved as they change, not only when
    // the window closes.
    for (const char* name :
         {QVPreferencesSheet::kFillModeNotification, QVPreferencesSheet::kShowCameraNameNotification,
          QVPreferencesSheet::kShowTimeStampNotification})
        context_.notifications.observe(QString::fromLatin1(name), this, [this] {
            if (!quit_ && modelLoaded_) saveSettings();
        });
}

QVMacViewerApp::~QVMacViewerApp() {
    quit();
}

std::shared_ptr<Bridge::QVUrlLoaderFactory> QVMacViewerApp::loaders() const {
    return network_ ? network_->loaders : nullptr;
}

void QVMacViewerApp::initApp(Preferences preferences) {
    showSystemPreferences(preferences);
    startService();
    initFolders();
    loadSettings();
    exportActions_ = ExportActions::startExportActions(manager_, *settings_, timers_, paths_.moviesFolder);
    exportActions_->thread().setBackgroundWork(context_.background);
}

void QVMacViewerApp::showSystemPreferences(Preferences preferences) {
    SystemPreferences chosen;
    if (preferences == Preferences::Show) {
        QVSystemPreferencesWindowController window(*settings_, *network_->streams);
        // Close applies and saves; a window closed otherwise changes nothing.
        if (window.exec() == QDialog::Accepted) {
            chosen = window.preferences();
        } else {
            chosen = SystemPreferences::load(*settings_);
            chosen.apply(*network_->streams);
        }
    } else {
        chosen = SystemPreferences::load(*settings_);
        chosen.apply(*network_->streams);
    }
    // The RTSP clients of the embedded recorder's camera streams, set on its
    // runtime before the Recorder starts them (the decoders' switches are
    // the process's own and are set above).
    auto configure = std::move(serviceOptions_.configureRuntime);
    serviceOptions_.configureRuntime = [chosen, configure](QVLib::RecorderRuntime& runtime) {
        runtime.streams->setOwnRtspClientEnabled(chosen.isVelmoraRTSPEnabled);
        runtime.streams->setFfmpegRtspEnabled(chosen.isFfmpegRTSPEnabled);
        runtime.streams->setLive555RtspEnabled(chosen.isLive555RTSPEnabled);
        if (configure) configure(runtime);
    };
}

void QVMacViewerApp::startService() {
    serviceThread_.start(
        this, [this] { onRecServiceThreadStarted(); }, paths_.service, serviceOptions_);
}

QString QVMacViewerApp::moviesPath() const {
    return context_.folders.movies;
}

void QVMacViewerApp::initFolders() {
    const QString& pictures = context_.folders.pictures;
    if (!QDir().mkpath(pictures))
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "failed to create pictures folder",
                        pictures.toStdString());
    const QString& movies = context_.folders.movies;
    if (!QDir().mkpath(movies))
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "failed to create movies folder",
                        movies.toStdString());
    // Without its folder a thumbnail is not kept (and logged), nothing else.
    const QString cache = pictureCacheFolder();
    if (!QDir().mkpath(cache))
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "failed to create cache folder",
                        cache.toStdString());
}

QString QVMacViewerApp::pictureCacheFolder() const {
    const QString identifier = QString::fromStdString(context_.appInformation().getBundleIdentifier());
    const QString root = paths_.cacheFolder.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                             : paths_.cacheFolder;
    return root + "/" + identifier + "/Pictures/";
}

DocumentModel QVMacViewerApp::documentModel() {
    DocumentModel model;
    model.manager = manager_.get();
    model.modelManager = modelManager_.get();
    model.secrets = secrets_;
    model.clients = [manager = std::weak_ptr<Viewer::QVManager>(manager_)] {
        std::vector<std::shared_ptr<Viewer::QVIClient>> clients;
        if (auto owner = manager.lock()) clients = owner->clients();
        return clients;
    };
    // The tiles' display switches are saved with the window's model.
    model.saveView = [&context = context_] { return context.display.toDict(); };
    model.loadView = [&context = context_](const QVariantMap& view) { context.display.loadFromDict(view); };
    model.showWelcome = [] {
        Platform::showAlert(nullptr, "Welcome!", "Your configuration is being upgraded.", {"Continue"}, {});
    };
    return model;
}

void QVMacViewerApp::setSecretStore(std::shared_ptr<Platform::BackgroundSecretStore> secrets) {
    secrets_ = std::move(secrets);
    if (!secrets_) return;
    // A password the store took later leaves the settings file with a new save.
    secrets_->setStoredHandler([this] {
        if (!quit_) saveSettings();
    });
    // Passwords saved in the file while there was no store move into it as
    // soon as it opens, not only with a save this run may never make.
    secrets_->addOpenedHandler([this, alive = std::weak_ptr<int>(alive_)](bool opened, const QString&) {
        if (!alive.lock() || !opened) return;
        secretsOpened_ = true;
        movePasswordsToSecretStore();
    });
}

void QVMacViewerApp::movePasswordsToSecretStore() {
    if (quit_ || !modelLoaded_ || !secretsOpened_) return;
    const std::optional<QVariantMap> saved =
        QVDocumentSettings::readArchive(settings_->value(QVDocumentSettings::kModelKey).toByteArray());
    // The save hands them to the store; once it took them, the stored
    // handler's save leaves them out of the file.
    if (saved && Viewer::SavedPasswords::holdsPasswords(*saved)) saveSettings();
}

void QVMacViewerApp::loadSettings() {
    if (!manager_) return;
    if (!modelLoaded_) {
        modelLoaded_ = true;
        QVDocumentSettings::loadSettings(*settings_, documentModel());
        // The passwords the model keeps in the secret store come later.
        if (secrets_)
            secrets_->fetchWanted(
                [this](const std::map<QString, QString>& found) { applySavedPasswords(found); });
        movePasswordsToSecretStore();
    }
    restoreLegacyLocalClient();
}

void QVMacViewerApp::applySavedPasswords(const std::map<QString, QString>& found) {
    if (!manager_ || found.empty()) return;
    std::set<QString> used;
    for (const Viewer::QVManager::ClientPtr& client : manager_->clients()) {
        QVLib::Container* container = client ? client->container() : nullptr;
        if (container == nullptr || LocalRecorder::isLocal(*container)) continue;
        if (!container->getParam(ParamName::Password, false).empty()) continue;
        // The key the save gave it: its kind, user, address and port, with
        // " #2" and on for a second one alike.
        QVariantMap dict;
        for (const ParamName id :
             {ParamName::DeviceType, ParamName::UserName, ParamName::Address, ParamName::Port})
            dict.insert(QString::number(static_cast<int>(id)),
                        QString::fromStdString(container->getParam(id, false)));
        const QString base = Viewer::SavedPasswords::keyOf(dict);
        QString key = base;
        for (int n = 2; used.count(key) != 0; ++n) key = base + " #" + QString::number(n);
        const auto secret = found.find(key);
        if (secret == found.end()) continue;
        used.insert(key);
        container->setParam(ParamName::Password, secret->second.toStdString());
        client->login();
    }
}

void QVMacViewerApp::restoreLegacyLocalClient() {
    QVariantMap saved;
    for (const QString& key : LocalRecorder::savedKeys()) {
        const QString path = QString(LocalRecorder::kSettingsKey) + "/" + key;
        if (settings_->contains(path)) saved.insert(key, settings_->value(path).toString());
    }
    if (saved.isEmpty()) return;
    settings_->remove(LocalRecorder::kSettingsKey);
    if (localClient() != nullptr) return;
    QVLib::AutoContainer restored = QVLib::Container::create();
    if (!LocalRecorder::restore(*restored, saved)) {
        QVLib::logWarning(QVLib::LogTag::Ui, __FILE__, __LINE__, "the saved local recorder is not one", "");
        return;
    }
    if (makeLocalClient(*restored) != nullptr) saveSettings();
}

void QVMacViewerApp::saveSettings() {
    if (!manager_ || resetting_) return;
    // The manager leaves the local client's password out of its saved form;
    // the tab strip saved by the window is kept as it is.
    QVDocumentSettings::saveSettings(*settings_, documentModel(), nullptr);
}

void QVMacViewerApp::onRecServiceThreadStarted() {
    if (serviceThread_.state() == QVRecServiceThread::State::Failed) emit localRecorderChanged();
    if (serviceThread_.state() == QVRecServiceThread::State::Running) emit recorderStarted();
    connectToLocalNvr();
}

void QVMacViewerApp::connectToLocalNvr() {
    connectToLocalNvrWithToken(serviceThread_.localAccessToken());
}

void QVMacViewerApp::connectToLocalNvrWithToken(const std::string& token) {
    if (token.empty() || quit_ || !manager_) return;
    if (Viewer::QVMHClient* local = localClient(); local != nullptr && local->container() != nullptr) {
        LocalRecorder::refresh(*local->container(), token);
        if (const std::shared_ptr<Viewer::QVDisplay> display = manager_->display()) display->updateLayout();
        local->login();
        emit localRecorderChanged();
        return;
    }
    // A first start: the recorder's system information names the client.
    probeJob_.reset();
    probeError_.clear();
    probe_ = LocalRecorder::makeProbe(token);
    probeServer_ = std::make_unique<Bridge::QVMHServer>(probe_.get(), network_->loaders);
    probeJob_ = probeServer_->job({Bridge::RecorderOps::GetSystemInfo});
    probeJob_->start([this](const Bridge::RecorderReply& reply) {
        const Bridge::OptionalText& text = reply.error;
        const QVariant* value = reply.value;
        if (text) {
            probeFailed(*text);
        } else if (value == nullptr || value->typeId() != QMetaType::QVariantMap) {
            probeFailed("the system information is not a dictionary");
        } else {
            LocalRecorder::applySystemInfo(*probe_, value->toMap());
            if (Viewer::QVMHClient* made = makeLocalClient(*probe_)) {
                made->login();
                saveSettings();
            }
        }
        // The job ends with this call; the server and probe go once it has,
        // unless a newer probe runs in their place.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!probeJob_ || probeJob_->isRunning()) return;
                probeJob_.reset();
                probeServer_.reset();
                probe_ = QVLib::AutoContainer();
            },
            Qt::QueuedConnection);
    });
    emit localRecorderChanged();
}

void QVMacViewerApp::probeFailed(const std::string& error) {
    // No local client in this run; the next start asks again.
    probeError_ = error;
    QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "the local recorder's system information failed",
                    error);
    emit localRecorderChanged();
}

Viewer::QVMHClient* QVMacViewerApp::localClient() const {
    if (!manager_) return nullptr;
    return dynamic_cast<Viewer::QVMHClient*>(
        manager_->getClientForParam(ParamName::L, LocalRecorder::kLocalTag).get());
}

Viewer::QVMHClient* QVMacViewerApp::makeLocalClient(const QVLib::Container& from) {
    QVLib::IHttpApi* api = QVLib::VelmoraNvrApi::getInstance();
    const Viewer::QVManager::ClientPtr client = manager_->createClientForApi(api);
    auto* made = dynamic_cast<Viewer::QVMHClient*>(client.get());
    QVLib::Container* container = client ? client->container() : nullptr;
    if (made == nullptr || container == nullptr) {
        if (client) manager_->removeClient(client);
        return nullptr;
    }
    if (const QVLib::CapabilityList* capabilities = api->getCapabilities()) {
        container->setCapabilities(*capabilities);
        container->applyCapabilityDefaults(*capabilities);
    }
    container->copyParams(&from);
    emit localRecorderChanged();
    return made;
}

void QVMacViewerApp::quit() {
    if (quit_) return;
    quit_ = true;
    saveSettings();
    probeJob_.reset();
    probeServer_.reset();
    probe_ = QVLib::AutoContainer();
    if (secrets_) secrets_->setStoredHandler({});
    exportActions_.reset();
    manager_->unsubscribe(managerEvents_.get());
    manager_.reset();
    serviceThread_.stop();
    network_.reset();
}

std::string QVMacViewerApp::recorderStorageFolder() const {
    return QVLib::ServiceSetup::storageFolderPath(paths_.service.databaseFolder);
}

void QVMacViewerApp::resetAll() {
    if (resetting_) return;
    resetting_ = true;
    try {
        // The recorder writes its open movies and catalogue and its thread
        // ends before anything of it is deleted.
        quit();
        QVDocumentSettings::removeAllSettings(*settings_);
        const std::vector<std::string> targets = {
            paths_.service.databaseFolder,
            QFileInfo(settings_->fileName()).absolutePath().toStdString(),
        };
        const ResetFolders::Outcome outcome = ResetFolders::removeOwnFolders(paths_.ownFolders, targets);
        for (const std::string& refused : outcome.refused)
            QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__,
                            "not an own folder of the application; kept", refused);
        for (const std::string& failed : outcome.failed)
            QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "could not delete", failed);
    } catch (const std::exception& ex) {
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, ex.what(), "resetAll");
    }
    emit resetDone();
}

QString QVMacViewerApp::recorderAddressText() const {
    if (serviceThread_.state() != QVRecServiceThread::State::Running) return {};
    const ServiceAddress address = serviceThread_.address();
    QString text;
    if (address.httpPort != 0) text = tr("recorder on http://127.0.0.1:%1/").arg(address.httpPort);
    if (address.httpsPort != 0) {
        const QString https = QStringLiteral("https://127.0.0.1:%1/").arg(address.httpsPort);
        text = text.isEmpty() ? tr("recorder on %1").arg(https) : tr("%1 and %2").arg(text, https);
    }
    if (address.tokenFile.empty()) return tr("%1, local access token file not written").arg(text);
    return tr("%1, local access token in %2").arg(text, QString::fromStdString(address.tokenFile));
}

QString QVMacViewerApp::statusText() const {
    switch (serviceThread_.state()) {
        case QVRecServiceThread::State::NotStarted:
        case QVRecServiceThread::State::Starting:
            return tr("Starting the recorder…");
        case QVRecServiceThread::State::Failed:
            return tr("The recorder could not start");
        case QVRecServiceThread::State::Stopped:
            return tr("The recorder has stopped");
        case QVRecServiceThread::State::Running:
            break;
    }
    if (!probeError_.empty()) return tr("Could not connect to the Recorder");
    const Viewer::QVMHClient* local = localClient();
    if (local == nullptr || local->container() == nullptr) return tr("Connecting to the recorder…");
    const QString name = QString::fromStdString(local->getParamValue(ParamName::Name));
    if (local->getParamValue(ParamName::IsSessionObtained) == "1")
        return tr("Connected to %1").arg(name.isEmpty() ? tr("the recorder") : name);
    return tr("Logging in to %1…").arg(name.isEmpty() ? tr("the recorder") : name);
}

}  // namespace Ui
