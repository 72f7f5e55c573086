// Page 1 of the import wizard: finds the recorder services that other
// applications of the family run on this computer by asking each TCP port
// of 127.0.0.1 (1024 to 65535) for the recorder's system information, and
// lists the ones that answer like a recorder.
//
// At most kParallelProbes probes are in flight; each answer starts the next
// probe kProbeSpacing later, and every probe has a time limit, so a port
// that accepts and stays silent costs no more than that. Each probe owns
// its connection and closes it as soon as the answer is read (or the probe
// fails): no connection outlives its probe, so the scan never holds more
// than kParallelProbes sockets, whatever the ports it meets keep open, and
// the recorder running in the same process keeps its descriptors. Only
// 127.0.0.1 is ever asked.
//
// A recorder of this system answers only with a login (the local access
// token or a user's password), so a port that refuses the request with the
// recorder's own authentication realm is listed too, as a recorder that
// needs a sign-in.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "platform/core/Timers.h"

class QLabel;
class QProgressBar;
class QTableWidget;
class QTcpSocket;

namespace Ui::Import {

class QVImportPortPicker final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kFirstPort = 1024;
    static constexpr int kLastPort = 65535;
    static constexpr int kParallelProbes = 40;
    static constexpr std::chrono::milliseconds kProbeSpacing{100};
    // Far above a local service's answer time, short enough that ports that
    // accept and never answer do not hold the scan up.
    static constexpr std::chrono::milliseconds kProbeTimeout{3000};
    // A system-information answer is a few hundred bytes.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    // The status line and headers of an answer.
    static constexpr qint64 kMaxHeadBytes = 16 * 1024;
    // The realm with which a recorder of this system asks for a login.
    static constexpr const char* kRecorderRealm = "Velmora Secure Area";
    // The application column of a recorder that needs a sign-in.
    static constexpr const char* kSignInNeeded = "Recorder (sign-in needed)";
    // The local-access names the narrow scan reads, in order.
    static const std::vector<const char*>& localAccessNames();

    struct Options {
        int firstPort = kFirstPort;
        int lastPort = kLastPort;
        std::chrono::milliseconds spacing = kProbeSpacing;
        std::chrono::milliseconds probeTimeout = kProbeTimeout;
    };

    explicit QVImportPortPicker(Platform::ITimerService& timers, QWidget* parent = nullptr);
    QVImportPortPicker(Platform::ITimerService& timers, Options options, QWidget* parent = nullptr);
    ~QVImportPortPicker() override;

    // The full scan, once per page: later calls do nothing.
    void findViewers();
    // Probes the ports that applications published under the local-access
    // names (their texts also serve as the login for that port).
    void listSharedMemory();

    // The port of the first selected row; 0 without a selection.
    int getCurrentPort() const;
    // The access text published for the port, or empty.
    QString publishedToken(int port) const;
    // Found recorders by port, with their system information (empty for one
    // that needs a sign-in).
    const std::map<int, QVariantMap>& results() const { return results_; }
    QString status() const { return status_; }
    int scanProgress() const { return scanProgress_; }
    bool isStopped() const { return stopped_; }
    // Stops starting probes; answers on their way are still handled.
    void setStopped(bool stopped) { stopped_ = stopped; }
    bool isScanning() const { return started_ && (!untested_.empty() || !open_.empty()); }
    QTableWidget* table() const { return table_; }

    // The table's texts of a found recorder.
    static QString applicationText(const QVariantMap& reply);

    // An HTTP/1.1 answer (RFC 9112) as far as it has arrived.
    struct Answer {
        enum State { kIncomplete, kComplete, kBad };
        State state = kIncomplete;
        int status = 0;
        // Every WWW-Authenticate value, joined with ", ".
        QByteArray challenge;
        QByteArray body;
    };
    // Reads `bytes`, all that arrived so far; `ended` when the peer closed.
    // A body is framed by Content-Length, by the chunked coding or by the
    // end of the connection. A head above kMaxHeadBytes, a body above
    // kMaxReplyBytes or broken framing is kBad, and so is an answer cut
    // short by the end of the connection.
    static Answer readAnswer(const QByteArray& bytes, bool ended);

  signals:
    void resultsChanged();
    void statusChanged(const QString& status);
    void scanFinished();

  private:
    struct Probe {
        int port = 0;
        QByteArray received;
        Platform::TimerId timer = 0;
    };

    void startNextPort();
    // startNextPort after the spacing, once there is room for a probe.
    void scheduleNextPort();
    bool hasRoomForProbe() const;
    void tryPort(int port);
    void armProbeTimer(QTcpSocket* socket);
    void onProbeData(QTcpSocket* socket, bool ended);
    // Closes the probe's connection and handles its answer (kBad: none).
    void endProbe(QTcpSocket* socket, const Answer& answer);
    void processResponse(const Answer& answer, int port);
    bool addViewer(const QByteArray& body, int port);
    void updateProgress();
    void setStatus(const QString& status);
    void reloadTable();

    Platform::ITimerService& timers_;
    Options options_;
    std::map<QTcpSocket*, Probe> probes_;
    // Sockets of ended probes that Qt has not deleted yet.
    std::set<QTcpSocket*> closing_;
    bool started_ = false;
    bool stopped_ = false;
    std::set<int> untested_;
    std::set<int> open_;
    std::set<int> failed_;
    std::map<int, QVariantMap> results_;
    std::map<int, QString> tokens_;
    std::set<Platform::TimerId> pending_;
    QString status_;
    int scanProgress_ = 0;
    QLabel* statusLabel_;
    QProgressBar* progress_;
    QTableWidget* table_;
};

}  // namespace Ui::Import
