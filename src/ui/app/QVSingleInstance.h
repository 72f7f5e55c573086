// One viewer per data folder. The first start takes a lock file in the data
// folder (its embedded recorder's data must never be opened twice) and
// listens on a local socket named after that folder; a later start with the
// same folder finds the lock held, asks the running viewer to bring its
// window forward and is told so, and then ends without touching the data.
//
// A lock left by a process that was killed names a process that no longer
// runs and is taken over. The socket lies in the user's runtime folder and
// accepts only the same user.
//
// Threads: main thread; the requests of later starts arrive through its
// event loop.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace Ui {

struct SingleInstanceTimeouts {
    // How long a later start waits for the running viewer to listen
    // (it may itself be starting) and to answer.
    std::chrono::milliseconds answer{10000};
    // How long the running viewer keeps a connection that sends nothing.
    std::chrono::milliseconds request{5000};
};

class QVSingleInstance : public QObject {
  public:
    // The line a later start sends, and the running viewer's answer.
    static constexpr const char* kActivateRequest = "activate\n";
    static constexpr const char* kActivatedReply = "activated\n";
    // Longer lines are not requests.
    static constexpr int kMaxRequestBytes = 64;

    using Timeouts = SingleInstanceTimeouts;

    enum class Outcome {
        // This process holds the data folder and listens for later starts.
        Primary,
        // Another viewer holds it and brought its window forward.
        ToldTheRunningViewer,
        // Another viewer holds it but did not answer, or the lock could not
        // be taken; message() says which.
        Failed,
    };

    explicit QVSingleInstance(QString dataFolder, Timeouts timeouts = Timeouts{});
    ~QVSingleInstance() override;
    QVSingleInstance(const QVSingleInstance&) = delete;
    QVSingleInstance& operator=(const QVSingleInstance&) = delete;

    // Takes the folder's lock, or tells the viewer that holds it. The folder
    // must exist. Once.
    Outcome start();
    // What went wrong, or who holds the folder, for the user; for a primary
    // that could not listen, why later starts will not reach it.
    QString message() const { return message_; }

    // Runs, in the primary, for every later start's request.
    void setActivationHandler(std::function<void()> handler) { onActivate_ = std::move(handler); }

    // The lock file of a data folder, and the local socket's full path.
    static QString lockFilePath(const QString& dataFolder);
    static QString socketPath(const QString& dataFolder);

  private:
    void listen();
    Outcome tellTheRunningViewer();
    void onNewConnection();

    QString dataFolder_;
    Timeouts timeouts_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    QString message_;
    std::function<void()> onActivate_;
};

}  // namespace Ui
