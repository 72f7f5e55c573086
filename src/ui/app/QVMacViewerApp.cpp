#include "ui/app/QVMacViewerApp.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <QDir>

#include <thread>
#include <utility>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "app/service/RecorderRuntime.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "ui/app/LocalRecorder.h"
#include "ui/preferences/QVSystemPreferences.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/QVMManager.h"
#include "viewer/manager/QVManager.h"
#include "platform/widgets/Sheets.h"
#include "viewer/support/AppInformation.h"
#include "viewer/support/ContainerDict.h"

namespace Ui {

namespace {

using QVLib::ParamName;

QVMacViewerApp* g_sharedApp = nullptr;

// The Id of the local recorder's client Container.
constexpr int kLocalClientId = 1;

}  // namespace

// The viewer's own network: the core's loaders on an I/O thread of the
// viewer, so its clients do not depend on the embedded recorder running.
struct QVMacViewerApp::Network {
    Network()
        : io(std::make_shared<boost::asio::io_context>()),
          guard(boost::asio::make_work_guard(*io)),
          core(std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io)),
          streams(std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core)) {
        Bridge::LoaderContext context;
        context.streams = streams;
        context.clock = QVLib::makeSystemClock();
        loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
        thread = std::thread([this] { io->run(); });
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

// Holds the local client's Container and tells the application of its changes.
class QVMacViewerApp::LocalManager final : public Viewer::QVIClientManager {
  public:
    explicit LocalManager(QVMacViewerApp& app) : app_(app) {}
    QVLib::Container* container() override { return root_.get(); }
    void clientConnecting(Viewer::QVIClient&) override {}
    void clientChanged(Viewer::QVIClient&) override { emit app_.localRecorderChanged(); }
    void clientFailedWithError(Viewer::QVIClient&, const QString& message) override {
        QVLib::logError(__FILE__, __LINE__, "the local recorder refused the login", message.toStdString());
        emit app_.localRecorderChanged();
    }
    void clientOnlineStateChanged(Viewer::QVIClient&) override { emit app_.localRecorderChanged(); }

  private:
    QVMacViewerApp& app_;
    QVLib::AutoContainer root_ = QVLib::Container::create();
};

QVMacViewerApp::QVMacViewerApp(Paths paths, std::unique_ptr<Platform::Settings> settings,
                               QVRecServiceThread::Options serviceOptions)
    : paths_(std::move(paths)),
      settings_(std::move(settings)),
      serviceOptions_(std::move(serviceOptions)),
      network_(std::make_unique<Network>()),
      timers_(std::make_shared<Platform::QtTimerService>(this)),
      modelManager_(std::make_unique<Viewer::QVMManager>(network_->loaders)) {
    Viewer::ManagerContext context;
    context.recorders.loaders = network_->loaders;
    context.recorders.timers = timers_;
    context.devices.loaders = network_->loaders;
    context.devices.timers = timers_;
    manager_ = Viewer::QVManager::create(std::move(context));
    localManager_ = std::make_shared<LocalManager>(*this);
    g_sharedApp = this;
}

QVMacViewerApp::~QVMacViewerApp() {
    quit();
    if (g_sharedApp == this) g_sharedApp = nullptr;
}

QVMacViewerApp* QVMacViewerApp::sharedApp() {
    return g_sharedApp;
}

void QVMacViewerApp::initApp(Preferences preferences) {
    showSystemPreferences(preferences);
    startService();
    initFolders();
    loadSettings();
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

void QVMacViewerApp::initFolders() {
    const QString identifier = QString::fromStdString(Viewer::AppInformation().getBundleIdentifier());
    const QString pictures = paths_.picturesFolder + "/" + identifier + "/Export/";
    Viewer::QVContainerDict::setPicturePath(pictures);
    if (!QDir().mkpath(pictures))
        QVLib::logError(__FILE__, __LINE__, "failed to create pictures folder", pictures.toStdString());
    moviesPath_ = paths_.moviesFolder + "/" + identifier + "/Export/";
    if (!QDir().mkpath(moviesPath_))
        QVLib::logError(__FILE__, __LINE__, "failed to create movies folder", moviesPath_.toStdString());
    // The cache is made again when needed: a failure here changes nothing.
    QDir().mkpath(paths_.moviesFolder + "/" + identifier + "/Cache");
}

DocumentModel QVMacViewerApp::documentModel() {
    DocumentModel model;
    model.manager = manager_.get();
    model.modelManager = modelManager_.get();
    model.clients = [manager = std::weak_ptr<Viewer::QVManager>(manager_)] {
        std::vector<std::shared_ptr<Viewer::QVIClient>> clients;
        if (auto owner = manager.lock()) clients = owner->clients();
        return clients;
    };
    model.showWelcome = [] {
        Platform::showAlert(nullptr, "Welcome!", "Your configuration is being upgraded.", {"Continue"}, {});
    };
    return model;
}

void QVMacViewerApp::loadSettings() {
    if (!modelLoaded_) {
        modelLoaded_ = true;
        QVDocumentSettings::loadSettings(*settings_, documentModel());
    }
    if (localClient_) return;
    QVariantMap saved;
    for (const QString& key : LocalRecorder::savedKeys()) {
        const QString path = QString(LocalRecorder::kSettingsKey) + "/" + key;
        if (settings_->contains(path)) saved.insert(key, settings_->value(path).toString());
    }
    if (saved.isEmpty()) return;
    QVLib::AutoContainer restored = QVLib::Container::create();
    if (!LocalRecorder::restore(*restored, saved)) {
        QVLib::logError(__FILE__, __LINE__, "the saved local recorder is not one", "");
        return;
    }
    makeLocalClient(*restored);
}

void QVMacViewerApp::saveSettings() {
    if (!localClient_ || localClient_->container() == nullptr) return;
    // One text per parameter, readable in the settings file.
    settings_->remove(LocalRecorder::kSettingsKey);
    const QVariantMap saved = LocalRecorder::save(*localClient_->container());
    for (auto entry = saved.begin(); entry != saved.end(); ++entry)
        settings_->setValue(QString(LocalRecorder::kSettingsKey) + "/" + entry.key(), entry.value());
    if (!settings_->sync())
        QVLib::logError(__FILE__, __LINE__, "the settings could not be saved",
                        settings_->fileName().toStdString());
}

void QVMacViewerApp::onRecServiceThreadStarted() {
    if (serviceThread_.state() == QVRecServiceThread::State::Failed) emit localRecorderChanged();
    connectToLocalNvr();
}

void QVMacViewerApp::connectToLocalNvr() {
    connectToLocalNvrWithToken(serviceThread_.localAccessToken());
}

void QVMacViewerApp::connectToLocalNvrWithToken(const std::string& token) {
    if (token.empty() || quit_) return;
    if (localClient_ && localClient_->container() != nullptr) {
        LocalRecorder::refresh(*localClient_->container(), token);
        localClient_->login();
        emit localRecorderChanged();
        return;
    }
    // A first start: the recorder's system information names the client.
    if (probeRequest_) probeRequest_->close();
    probeError_.clear();
    probe_ = LocalRecorder::makeProbe(token);
    probeServer_ = std::make_unique<Bridge::QVMHServer>(probe_.get(), network_->loaders);
    probeRequest_ = probeServer_->createGetSystemInfoRequest();
    std::weak_ptr<Bridge::QVMHGetRequest> sent = probeRequest_;
    probeRequest_->getResourceWithBlock([this, sent](Bridge::QVMIGetRequest&,
                                                     const Bridge::OptionalText& text, const QVariant* value,
                                                     const std::vector<uint8_t>*) {
        if (text) {
            probeFailed(*text);
        } else if (value == nullptr || value->typeId() != QMetaType::QVariantMap) {
            probeFailed("the system information is not a dictionary");
        } else {
            LocalRecorder::applySystemInfo(*probe_, value->toMap());
            makeLocalClient(*probe_);
            if (localClient_) {
                localClient_->login();
                saveSettings();
            }
        }
        // The request ends with this call; the server and probe go once it
        // has, unless a newer probe took their place.
        QMetaObject::invokeMethod(
            this,
            [this, sent] {
                if (sent.expired() || sent.lock() != probeRequest_) return;
                probeRequest_.reset();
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
    QVLib::logError(__FILE__, __LINE__, "the local recorder's system information failed", error);
    emit localRecorderChanged();
}

void QVMacViewerApp::makeLocalClient(const QVLib::Container& from) {
    QVLib::IHttpApi* api = QVLib::VelmoraNvrApi::getInstance();
    auto client =
        Viewer::QVMHClient::initWithManager({network_->loaders, timers_}, localManager_, kLocalClientId, api);
    QVLib::Container* container = client->container();
    if (container == nullptr) return;
    if (const QVLib::CapabilityList* capabilities = api->getCapabilities()) {
        container->setCapabilities(*capabilities);
        container->applyCapabilityDefaults(*capabilities);
    }
    container->copyParams(&from);
    localManager_->container()->addChild(container);
    localClient_ = std::move(client);
    emit localRecorderChanged();
}

void QVMacViewerApp::quit() {
    if (quit_) return;
    quit_ = true;
    saveSettings();
    if (probeRequest_) probeRequest_->close();
    probeRequest_.reset();
    probeServer_.reset();
    probe_ = QVLib::AutoContainer();
    localClient_.reset();
    serviceThread_.stop();
    network_.reset();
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
    if (!localClient_ || localClient_->container() == nullptr) return tr("Connecting to the recorder…");
    const QString name = QString::fromStdString(localClient_->getParamValue(ParamName::Name));
    if (localClient_->getParamValue(ParamName::IsSessionObtained) == "1")
        return tr("Connected to %1").arg(name.isEmpty() ? tr("the recorder") : name);
    return tr("Logging in to %1…").arg(name.isEmpty() ? tr("the recorder") : name);
}

}  // namespace Ui
