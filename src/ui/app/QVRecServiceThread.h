// The embedded recorder service on a thread of its own. start builds the
// service on the new thread (data under one folder, as qvrecorder keeps it),
// keeps its local access token and hands over to the main thread once the
// service runs; stop asks the service to stop (every open movie written and
// catalogued, then the last catalogue backup) and joins the thread.
//
// The token is the password of the embedded recorder: it is handed to the
// viewer's local client and written, as qvrecorder writes it, to the token
// file of mode 0600 in the data folder (for curl and other programs of the
// same user); it is never written to a log or the settings.
//
// Threads: start, stop and localAccessToken on the main thread; the service
// is built, run and destroyed on the service thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace QVLib {
class NVRService;
class RecorderRuntime;
}  // namespace QVLib

namespace Ui {

// Where the service keeps its files.
struct ServiceFolders {
    std::string databaseFolder;  // the service's data ("qv_storage", "ssl")
    std::string videoFolder;     // the user's Movies folder: kept, not given to the service
    std::string logFolder;       // where the service's error log is rotated
    std::string resourceFolder;  // the web archives "web.zip" and "n.zip"
};

struct ServiceOptions {
    // Listen on ports the system picks (tests run side by side).
    bool systemPickedPorts = false;
    // Applied to the service's runtime before its Recorder starts.
    std::function<void(QVLib::RecorderRuntime&)> configureRuntime;
};

// Where the running service can be reached: the ports its listeners bound
// (0: none) and the file that holds its local access token (empty when it
// could not be written).
struct ServiceAddress {
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;
    std::string tokenFile;
};

class QVRecServiceThread {
  public:
    using Folders = ServiceFolders;
    using Options = ServiceOptions;
    enum class State { NotStarted, Starting, Running, Failed, Stopped };

    QVRecServiceThread();
    // Stops and joins, as stop.
    ~QVRecServiceThread();
    QVRecServiceThread(const QVRecServiceThread&) = delete;
    QVRecServiceThread& operator=(const QVRecServiceThread&) = delete;

    // 0 when the thread started; -1 when a thread was started before (nothing
    // changes). `started` runs on `context`'s thread once the service runs or
    // failed to start (the token is then empty), unless `context` is gone.
    int start(QObject* context, std::function<void()> started, Folders folders, Options options = Options());
    // Asks the service to stop and waits for the thread to end. Any number
    // of times; a service still being built stops as soon as it is made.
    void stop();
    // The local access token; empty before the service runs or when it
    // could not start.
    std::string localAccessToken() const;
    // The service's ports and token file; all empty before it runs.
    ServiceAddress address() const;
    State state() const;
    bool isThreadRunning() const;
    const Folders& folders() const { return folders_; }

  private:
    void threadProc(QObject* context, std::function<void()> started);

    Folders folders_;
    Options options_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::shared_ptr<QVLib::NVRService> service_;
    std::string localAccessToken_;
    ServiceAddress address_;
    State state_ = State::NotStarted;
    bool stopRequested_ = false;
    bool threadEnded_ = false;
};

}  // namespace Ui
