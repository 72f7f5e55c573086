#include "ui/import/QVImportPortPicker.h"

#include <QHeaderView>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QVLib/Services/LocalAccess.h"
#include "bridge/wrappers/JsonParser.h"

namespace Ui::Import {

namespace {

enum Column { kApplication, kPort, kCameras };

bool asksForRecorderLogin(QNetworkReply* reply) {
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401) return false;
    const QByteArray challenge = reply->rawHeader("WWW-Authenticate");
    return challenge.contains(QByteArray("realm=\"") + QVImportPortPicker::kRecorderRealm + "\"");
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
      network_(new QNetworkAccessManager(this)),
      statusLabel_(new QLabel),
      progress_(new QProgressBar),
      table_(new QTableWidget(0, 3)) {
    // Probes go to this computer only, never through a proxy.
    network_->setProxy(QNetworkProxy::NoProxy);
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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

void QVImportPortPicker::startNextPort() {
    if (stopped_ || untested_.empty()) return;
    // From the top down, as other editions pick high ports.
    const int port = *untested_.rbegin();
    untested_.erase(port);
    open_.insert(port);
    tryPort(port);
}

void QVImportPortPicker::tryPort(int port) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/qvnvr/system/system").arg(port)));
    request.setTransferTimeout(static_cast<int>(options_.probeTimeout.count()));
    QNetworkReply* reply = network_->get(request);
    // A port that streams endlessly is cut off: no recorder answers this much.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxReplyBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, port] {
        reply->deleteLater();
        processResponse(reply, port);
    });
}

void QVImportPortPicker::processResponse(QNetworkReply* reply, int port) {
    open_.erase(port);
    bool found = false;
    if (asksForRecorderLogin(reply)) {
        results_[port] = QVariantMap();
        reloadTable();
        found = true;
    } else if (reply->error() == QNetworkReply::NoError ||
               reply->error() >= QNetworkReply::ContentAccessDenied) {
        // A reply with a body (whatever its status) is judged by its body;
        // transport failures (refused, timed out, cut off) are not.
        const QByteArray body = reply->read(kMaxReplyBytes + 1);
        found = body.size() <= kMaxReplyBytes && addViewer(body, port);
    }
    if (!found) failed_.insert(port);
    updateProgress();
    if (!untested_.empty() || !open_.empty()) {
        if (stopped_ || untested_.empty()) return;
        auto idHolder = std::make_shared<Platform::TimerId>(0);
        *idHolder = timers_.start(options_.spacing, [this, idHolder] {
            pending_.erase(*idHolder);
            startNextPort();
        });
        pending_.insert(*idHolder);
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
