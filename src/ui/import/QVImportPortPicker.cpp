#include "ui/import/QVImportPortPicker.h"

#include <sys/socket.h>

#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QTableWidget>
#include <QTcpSocket>
#include <QVBoxLayout>

#include "QVLib/Services/LocalAccess.h"
#include "bridge/wrappers/JsonParser.h"

namespace Ui::Import {

namespace {

enum Column { kApplication, kPort, kCameras };

using Answer = QVImportPortPicker::Answer;

// A chunk-size line with its extensions.
constexpr qsizetype kMaxChunkLineBytes = 1024;
// What a probe reads at most: head, body and chunk framing.
constexpr qint64 kMaxReceivedBytes =
    QVImportPortPicker::kMaxHeadBytes + 2 * QVImportPortPicker::kMaxReplyBytes;

// No answer: refused, timed out, cut off or not HTTP.
Answer noAnswer() {
    Answer answer;
    answer.state = Answer::kBad;
    return answer;
}

bool asksForRecorderLogin(const Answer& answer) {
    return answer.status == 401 &&
           answer.challenge.contains(QByteArray("realm=\"") + QVImportPortPicker::kRecorderRealm + "\"");
}

// The chunked body (RFC 9112 section 7.1) that starts at `at`, into `body`.
Answer::State readChunked(const QByteArray& bytes, qsizetype at, QByteArray& body) {
    for (;;) {
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        if (lineEnd < 0) return bytes.size() - at > kMaxChunkLineBytes ? Answer::kBad : Answer::kIncomplete;
        if (lineEnd - at > kMaxChunkLineBytes) return Answer::kBad;
        QByteArray sizeText = bytes.mid(at, lineEnd - at);
        if (const qsizetype extensions = sizeText.indexOf(';'); extensions >= 0)
            sizeText.truncate(extensions);
        sizeText = sizeText.trimmed();
        bool ok = false;
        const qint64 size = sizeText.size() <= 8 ? sizeText.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0) return Answer::kBad;
        at = lineEnd + 2;
        if (size == 0) {
            // Trailer fields, up to an empty line.
            for (;;) {
                const qsizetype end = bytes.indexOf("\r\n", at);
                if (end < 0)
                    return bytes.size() - at > kMaxChunkLineBytes ? Answer::kBad : Answer::kIncomplete;
                if (end == at) return Answer::kComplete;
                at = end + 2;
            }
        }
        if (body.size() + size > QVImportPortPicker::kMaxReplyBytes) return Answer::kBad;
        if (bytes.size() - at < size + 2) return Answer::kIncomplete;
        if (bytes.mid(at + size, 2) != "\r\n") return Answer::kBad;
        body += bytes.mid(at, size);
        at += size + 2;
    }
}

}  // namespace

const std::vector<const char*>& QVImportPortPicker::localAccessNames() {
    static const std::vector<const char*> names = {
        "qvnvr_trevalo_4",  "qvnvr_trevalo_5",  "qvnvr_trevalo_6",   "qvnvr_brevanto_3",
        "qvnvr_brevanto_5", "qvnvr_brevanto_6", "qvnvr_shared_loca3"};
    return names;
}

QVImportPortPicker::QVImportPortPicker(Platform::ITimerService& timers, QWidget* parent)
    : QVImportPortPicker(timers, Options{}, parent) {}

QVImportPortPicker::QVImportPortPicker(Platform::ITimerService& timers, Options options, QWidget* parent)
    : QWidget(parent),
      timers_(timers),
      options_(options),
      statusLabel_(new QLabel),
      progress_(new QProgressBar),
      table_(new QTableWidget(0, 3)) {
    table_->setHorizontalHeaderLabels({tr("Application"), tr("Port"), tr("Cameras")});
    table_->horizontalHeader()->setSectionResizeMode(kApplication, QHeaderView::Stretch);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    progress_->setRange(0, 1000);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Choose the application whose cameras you want to import:")));
    layout->addWidget(table_, 1);
    layout->addWidget(statusLabel_);
    layout->addWidget(progress_);
}

QVImportPortPicker::~QVImportPortPicker() {
    for (Platform::TimerId id : pending_) timers_.cancel(id);
    for (auto& [socket, probe] : probes_) {
        if (probe.timer != 0) timers_.cancel(probe.timer);
        socket->disconnect(this);
        delete socket;
    }
    for (QTcpSocket* socket : closing_) {
        socket->disconnect(this);
        delete socket;
    }
}

void QVImportPortPicker::findViewers() {
    if (started_) return;
    started_ = true;
    setStatus(tr("Scanning for Trevalo Port..."));
    for (int port = options_.firstPort; port <= options_.lastPort; ++port) untested_.insert(port);
    for (int i = 0; i < kParallelProbes; ++i) startNextPort();
    if (untested_.empty() && open_.empty()) updateProgress();
}

void QVImportPortPicker::listSharedMemory() {
    results_.clear();
    reloadTable();
    for (const char* name : localAccessNames()) {
        const std::string text = QVLib::LocalAccessClient::getToken(name);
        if (text.empty()) continue;
        const int port = QVLib::LocalAccessClient::getPort(text);
        if (port < 1 || port > 65535) continue;
        tokens_[port] = QString::fromStdString(text);
        tryPort(port);
    }
}

QString QVImportPortPicker::publishedToken(int port) const {
    const auto found = tokens_.find(port);
    return found == tokens_.end() ? QString() : found->second;
}

void QVImportPortPicker::scheduleNextPort() {
    auto idHolder = std::make_shared<Platform::TimerId>(0);
    *idHolder = timers_.start(options_.spacing, [this, idHolder] {
        pending_.erase(*idHolder);
        if (stopped_ || untested_.empty()) return;
        // A socket of an ended probe not yet gone still counts: try again
        // after the same pause.
        if (!hasRoomForProbe()) {
            scheduleNextPort();
            return;
        }
        startNextPort();
    });
    pending_.insert(*idHolder);
}

bool QVImportPortPicker::hasRoomForProbe() const {
    return probes_.size() + closing_.size() < static_cast<std::size_t>(kParallelProbes);
}

void QVImportPortPicker::startNextPort() {
    if (stopped_ || untested_.empty() || !hasRoomForProbe()) return;
    // From the top down, as other editions pick high ports.
    const int port = *untested_.rbegin();
    untested_.erase(port);
    open_.insert(port);
    tryPort(port);
}

void QVImportPortPicker::tryPort(int port) {
    auto* socket = new QTcpSocket(this);
    // Probes go to this computer only, never through a proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    probes_[socket].port = port;
    connect(socket, &QTcpSocket::connected, this, [socket, port] {
        socket->write(QStringLiteral("GET /qvnvr/system/system HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                     "Accept: application/json\r\nConnection: close\r\n\r\n")
                          .arg(port)
                          .toLatin1());
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onProbeData(socket, false); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onProbeData(socket, true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // The peer's close ends the answer: disconnected follows.
        if (error == QAbstractSocket::RemoteHostClosedError) return;
        endProbe(socket, noAnswer());
    });
    armProbeTimer(socket);
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
}

void QVImportPortPicker::armProbeTimer(QTcpSocket* socket) {
    Probe& probe = probes_.at(socket);
    if (probe.timer != 0) timers_.cancel(probe.timer);
    probe.timer = timers_.start(options_.probeTimeout, [this, socket] {
        const auto found = probes_.find(socket);
        if (found == probes_.end()) return;
        found->second.timer = 0;
        endProbe(socket, noAnswer());
    });
}

void QVImportPortPicker::onProbeData(QTcpSocket* socket, bool ended) {
    const auto found = probes_.find(socket);
    if (found == probes_.end()) return;
    QByteArray& received = found->second.received;
    // Beyond this the answer is judged too large, whatever follows.
    const qint64 room = kMaxReceivedBytes + 1 - received.size();
    if (room > 0) received += socket->read(room);
    const Answer answer = readAnswer(received, ended);
    if (answer.state == Answer::kIncomplete) {
        // The time limit runs from the last bytes that came.
        armProbeTimer(socket);
        return;
    }
    endProbe(socket, answer);
}

void QVImportPortPicker::endProbe(QTcpSocket* socket, const Answer& answer) {
    const auto found = probes_.find(socket);
    if (found == probes_.end()) return;
    const int port = found->second.port;
    if (found->second.timer != 0) timers_.cancel(found->second.timer);
    probes_.erase(found);
    // The descriptor goes now; the object once its signal has returned. The
    // connection is reset rather than closed: a scan over thousands of
    // ports leaves no port of this computer waiting out TIME-WAIT.
    socket->disconnect(this);
    if (const qintptr fd = socket->socketDescriptor(); fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket->abort();
    // Qt may release the descriptor only with the object: until then the
    // socket counts against the bound.
    closing_.insert(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] { closing_.erase(socket); });
    socket->deleteLater();
    processResponse(answer, port);
}

QVImportPortPicker::Answer QVImportPortPicker::readAnswer(const QByteArray& bytes, bool ended) {
    Answer answer;
    const auto bad = [] { return noAnswer(); };
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (ended || bytes.size() > kMaxHeadBytes) return bad();
        return answer;
    }
    if (headEnd + 4 > kMaxHeadBytes) return bad();
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    // "HTTP/1.1 200 OK"
    const QByteArray statusLine = lines.first().trimmed();
    bool ok = false;
    answer.status = statusLine.mid(9, 3).toInt(&ok);
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ' || !ok ||
        answer.status < 200 || answer.status > 999 || (statusLine.size() > 12 && statusLine.at(12) != ' '))
        return bad();
    qint64 length = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return bad();
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 given = value.toLongLong(&ok);
            if (!ok || given < 0 || (length >= 0 && given != length)) return bad();
            length = given;
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().contains("chunked");
        } else if (name == "www-authenticate") {
            if (!answer.challenge.isEmpty()) answer.challenge += ", ";
            answer.challenge += value;
        }
    }
    const qsizetype bodyAt = headEnd + 4;
    const qint64 arrived = bytes.size() - bodyAt;
    if (answer.status == 204 || answer.status == 304) {
        length = 0;
        chunked = false;
    }
    if (chunked) {
        answer.state = readChunked(bytes, bodyAt, answer.body);
    } else if (length >= 0) {
        if (length > kMaxReplyBytes) return bad();
        if (arrived >= length) {
            answer.body = bytes.mid(bodyAt, length);
            answer.state = Answer::kComplete;
        }
    } else {
        if (arrived > kMaxReplyBytes) return bad();
        if (ended) {
            answer.body = bytes.mid(bodyAt);
            answer.state = Answer::kComplete;
        }
    }
    if (answer.state == Answer::kBad || (answer.state == Answer::kIncomplete && ended)) return bad();
    return answer;
}

void QVImportPortPicker::processResponse(const Answer& answer, int port) {
    open_.erase(port);
    bool found = false;
    if (answer.state != Answer::kComplete) {
        // Refused, timed out, cut off or not HTTP.
    } else if (asksForRecorderLogin(answer)) {
        results_[port] = QVariantMap();
        reloadTable();
        found = true;
    } else {
        // An answer (whatever its status) is judged by its body.
        found = addViewer(answer.body, port);
    }
    if (!found) failed_.insert(port);
    updateProgress();
    if (!untested_.empty() || !open_.empty()) {
        if (stopped_ || untested_.empty()) return;
        scheduleNextPort();
    } else if (started_) {
        setStatus(tr("Scanning is complete."));
        emit scanFinished();
    }
}

bool QVImportPortPicker::addViewer(const QByteArray& body, int port) {
    const std::optional<QVariant> json =
        Bridge::JsonParser::parse(body, nullptr, Bridge::JsonParser::Root::AsWritten);
    if (!json || json->typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap reply = json->toMap();
    if (!reply.contains("id") || !reply.contains("friendlyVersion")) return false;
    results_[port] = reply;
    reloadTable();
    return true;
}

void QVImportPortPicker::updateProgress() {
    const double done = static_cast<double>(results_.size() + failed_.size());
    const double all = done + static_cast<double>(untested_.size() + open_.size());
    scanProgress_ = all == 0 ? 0 : static_cast<int>(done * 1000 / all);
    progress_->setValue(scanProgress_);
}

void QVImportPortPicker::setStatus(const QString& status) {
    status_ = status;
    statusLabel_->setText(status);
    emit statusChanged(status);
}

QString QVImportPortPicker::applicationText(const QVariantMap& reply) {
    if (reply.isEmpty()) return tr(kSignInNeeded);
    const QString version = reply.value("friendlyVersion").toString();
    if (reply.contains("modelName")) return reply.value("modelName").toString() + ' ' + version;
    return version;
}

void QVImportPortPicker::reloadTable() {
    const int selected = getCurrentPort();
    table_->setRowCount(static_cast<int>(results_.size()));
    int row = 0;
    for (const auto& [port, reply] : results_) {
        table_->setItem(row, kApplication, new QTableWidgetItem(applicationText(reply)));
        table_->setItem(row, kPort, new QTableWidgetItem(QString::number(port)));
        table_->setItem(row, kCameras, new QTableWidgetItem(reply.value("cameras").toString()));
        if (port == selected) table_->selectRow(row);
        ++row;
    }
    emit resultsChanged();
}

int QVImportPortPicker::getCurrentPort() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return 0;
    int row = rows.first().row();
    for (const QModelIndex& index : rows) row = std::min(row, index.row());
    if (row < 0 || static_cast<size_t>(row) >= results_.size()) return 0;
    return std::next(results_.begin(), row)->first;
}

}  // namespace Ui::Import
