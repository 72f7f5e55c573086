// The application object: made once by the program entry, it runs the
// start-up sequence (system preferences, the embedded recorder on its own
// thread, the export folders, the saved local recorder) and connects the
// viewer to its own recorder with the local access token that the service
// hands over once it runs. quit stops the service and joins its thread.
//
// The local recorder's client is one of the viewer manager's clients,
// tagged "local"; the manager's saved form (never that client's password)
// is kept in the settings with the rest of the viewer model.
//
// Threads: main thread only; the service thread reaches it only through the
// hand-over, which runs here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "QVLib/Container/Container.h"
#include "ui/app/QVRecServiceThread.h"
#include "ui/document/QVDocumentSettings.h"

namespace QVLib {
class DriverRegistry;
}

namespace Platform {
class BackgroundSecretStore;
class Settings;
class ITimerService;
}  // namespace Platform

namespace Bridge {
class QVUrlLoaderFactory;
class QVMHServer;
class RecorderJob;
}  // namespace Bridge

namespace Viewer {
struct ViewerContext;
class QVManager;
class QVMHClient;
class QVMManager;
}  // namespace Viewer

namespace Ui {

namespace ExportActions {
class ExportActions;
}

class QVMacViewerApp : public QObject {
    Q_OBJECT

  public:
    // Where the application keeps its files.
    struct Paths {
        QVRecServiceThread::Folders service;
        QString picturesFolder;  // the user's Pictures folder
        QString moviesFolder;    // the user's Movies folder
        // The user's cache folder ($XDG_CACHE_HOME); empty: the platform's.
        // Pictures the viewer keeps for itself (camera thumbnails, map
        // plans) go there, not among the user's exports.
        QString cacheFolder;
        // The folders that are the application's own (its data and settings
        // folders, as the platform names them): a reset deletes nothing
        // outside them.
        std::vector<std::string> ownFolders;
    };
    // Whether the system preferences window shows before anything starts.
    enum class Preferences { Apply, Show };

    // The viewer's context is the program's and outlives the application
    // object, which names its folders (made by initFolders).
    QVMacViewerApp(Viewer::ViewerContext& context, Paths paths, std::unique_ptr<Platform::Settings> settings,
                   QVRecServiceThread::Options serviceOptions = {});
    // Quits first when quit was not called.
    ~QVMacViewerApp() override;
    QVMacViewerApp(const QVMacViewerApp&) = delete;
    QVMacViewerApp& operator=(const QVMacViewerApp&) = delete;

    // The start-up sequence, in order: showSystemPreferences, startService,
    // initFolders, loadSettings. The hand-over of the service thread comes
    // after it, through the event loop.
    void initApp(Preferences preferences);
    void showSystemPreferences(Preferences preferences);
    void startService();
    void initFolders();
    void loadSettings();
    void saveSettings();

    // The service thread's hand-over: connectToLocalNvr.
    void onRecServiceThreadStarted();
    // Connects with the service's current token (also after a 401 of the
    // local client).
    void connectToLocalNvr();
    // Makes or refreshes the local recorder's client and logs it in; an
    // empty token does nothing.
    void connectToLocalNvrWithToken(const std::string& token);

    // Saves the settings, ends the local client and stops the embedded
    // recorder, joining its thread: every open movie is written and the
    // catalogue saved when this returns. Any number of times.
    void quit();

    // Resets all settings: nothing is saved any more, the embedded recorder
    // stops as quit stops it, the saved viewer model is removed, and the
    // recorder's data folder and the settings file's folder are deleted when
    // they are own folders (Paths::ownFolders). Then resetDone is emitted:
    // the program ends and starts afresh. Once.
    void resetAll();
    bool isResetting() const { return resetting_; }

    QString moviesPath() const;
    Viewer::ViewerContext& context() const { return context_; }
    // The viewer's servers and cameras, the local recorder's client among
    // them, restored by loadSettings; null after quit.
    const std::shared_ptr<Viewer::QVManager>& manager() const { return manager_; }
    Platform::Settings& settings() { return *settings_; }
    // Where saved passwords are kept instead of the settings file (the
    // desktop's secret store); none, the default: in the file. Before
    // initApp. The store works on a thread of its own and never blocks this
    // one: a password it takes later is moved out of the file by a new
    // save, and one it gives later is set on its client, which then logs in.
    void setSecretStore(std::shared_ptr<Platform::BackgroundSecretStore> secrets);
    // Sets each found password (by secret-store key) on the client it was
    // saved for, when that client has none, and logs the client in.
    void applySavedPasswords(const std::map<QString, QString>& found);
    // What the document window saves and loadSettings restores.
    DocumentModel documentModel();
    // The list of recorder servers of the recorder-client layer (empty until
    // the saved viewer model is restored into it).
    Viewer::QVMManager& modelManager() { return *modelManager_; }
    QVRecServiceThread& serviceThread() { return serviceThread_; }
    // The folder in which the embedded recorder keeps its recordings.
    std::string recorderStorageFolder() const;
    // The manager's local recorder client (tagged "local"); null until it
    // is made and after quit.
    Viewer::QVMHClient* localClient() const;
    // A line for the window: the state of the embedded recorder and its client.
    QString statusText() const;
    // Where the embedded recorder can be reached, for people: its URLs and
    // the file of its local access token ("recorder on http://127.0.0.1:N/,
    // local access token in FILE"); empty until it runs.
    QString recorderAddressText() const;
    // The viewer's timers and URL loaders, for the window's tiles and sidebars.
    const std::shared_ptr<Platform::ITimerService>& timers() const { return timers_; }
    // The scheduled export actions; null before initApp and after quit.
    ExportActions::ExportActions* exportActions() const { return exportActions_.get(); }
    // The camera and recorder drivers the viewer knows.
    const QVLib::DriverRegistry& drivers() const { return *drivers_; }
    std::shared_ptr<Bridge::QVUrlLoaderFactory> loaders() const;

  signals:
    // The local client was made, refreshed or changed its model or state.
    void localRecorderChanged();
    // The embedded recorder runs: recorderAddressText names it.
    void recorderStarted();
    // resetAll has deleted what it could; the program should start afresh.
    void resetDone();

  private:
    class ManagerEvents;
    struct Network;

    // Saves once when the secret store is open, the model loaded and the
    // settings file still holds passwords in clear.
    void movePasswordsToSecretStore();
    // Adds the local recorder's client to the manager with the parameters
    // of `from`; null when the manager makes none.
    Viewer::QVMHClient* makeLocalClient(const QVLib::Container& from);
    // The local client saved by earlier versions under its own key: moved
    // into the manager once.
    void restoreLegacyLocalClient();
    void probeFailed(const std::string& error);
    // "<cache>/<identifier>/Pictures/": the thumbnails and map plans.
    QString pictureCacheFolder() const;

    Viewer::ViewerContext& context_;
    Paths paths_;
    std::unique_ptr<Platform::Settings> settings_;
    std::shared_ptr<Platform::BackgroundSecretStore> secrets_;
    bool secretsOpened_ = false;
    // Held weakly by the secret store's handlers, which may outlive this.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    QVRecServiceThread::Options serviceOptions_;
    std::unique_ptr<Network> network_;
    std::shared_ptr<Platform::ITimerService> timers_;
    // The viewer's own drivers (the program's and the camera catalogue's),
    // by which saved clients and servers find theirs; the embedded recorder
    // has a registry of its own.
    std::unique_ptr<QVLib::DriverRegistry> drivers_;
    std::unique_ptr<Viewer::QVMManager> modelManager_;
    std::shared_ptr<Viewer::QVManager> manager_;
    bool modelLoaded_ = false;
    std::shared_ptr<ManagerEvents> managerEvents_;
    // The scheduled exports, from the settings' actions to their files;
    // gone before the manager they see.
    std::unique_ptr<ExportActions::ExportActions> exportActions_;
    // The first system-information request and what it runs on.
    QVLib::AutoContainer probe_;
    std::unique_ptr<Bridge::QVMHServer> probeServer_;
    std::unique_ptr<Bridge::RecorderJob> probeJob_;
    std::string probeError_;
    QVRecServiceThread serviceThread_;
    bool quit_ = false;
    bool resetting_ = false;
};

}  // namespace Ui
