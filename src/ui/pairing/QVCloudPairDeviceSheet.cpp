#include "ui/pairing/QVCloudPairDeviceSheet.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/widgets/Sheets.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/log/Logger.h"

namespace Ui::Pairing {

namespace {

constexpr int kCodeLength = 9;
constexpr int kGroupLength = 3;

}  // namespace

std::optional<QString> formatPairingCode(int code) {
    const QString digits = QString::asprintf("%d", code);
    if (digits.size() != kCodeLength) return std::nullopt;
    return QStringLiteral("%1 %2 %3")
        .arg(digits.mid(0, kGroupLength), digits.mid(kGroupLength, kGroupLength),
             digits.mid(2 * kGroupLength, kGroupLength));
}

QVCloudPairDeviceSheet::QVCloudPairDeviceSheet(std::shared_ptr<Viewer::QVIClient> client,
                                               std::shared_ptr<Viewer::Logger> log, QWidget* parent)
    : QDialog(parent), client_(std::move(client)), log_(std::move(log)) {
    setObjectName("QVCloudPairDeviceSheet");
    setWindowTitle("Pair a Device");
    auto* intro = new QLabel("Enter this code on the mobile device to pair it with this recorder:", this);
    intro->setWordWrap(true);
    codeLabel_ = new QLabel(this);
    codeLabel_->setObjectName("pairingCode");
    codeLabel_->setAlignment(Qt::AlignCenter);
    codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = codeLabel_->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    codeLabel_->setFont(big);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);  // busy
    progress_->setTextVisible(false);
    close_ = new QPushButton("Close", this);
    close_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(intro);
    column->addWidget(codeLabel_);
    column->addWidget(progress_);
    column->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    setPairingCode(kGenerating);

    Bridge::QVMIServer* server = client_ ? client_->server() : nullptr;
    if (server == nullptr) {
        progress_->hide();
        Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, nullptr, "Error",
                           "The recorder cannot be reached.", QString(), QString());
        return;
    }
    QVLib::AutoContainer empty = QVLib::Container::create();
    addRequest_ = server->job(Bridge::RecorderRequest(Bridge::RecorderOps::AddPairingCode,
                                                      Bridge::RecorderRequest::containerBody(empty.get())));
    addRequest_->start([this](const Bridge::RecorderReply& reply) { replied(reply); });
}

QVCloudPairDeviceSheet::~QVCloudPairDeviceSheet() {
    if (addRequest_) addRequest_->cancel();
}

void QVCloudPairDeviceSheet::setPairingCode(const QString& code) {
    pairingCode_ = code;
    codeLabel_->setText(code);
}

void QVCloudPairDeviceSheet::replied(const Bridge::RecorderReply& reply) {
    // The job ends with this call; it goes once the reply has been read.
    std::unique_ptr<Bridge::RecorderJob> done = std::move(addRequest_);
    progress_->hide();
    if (!reply.ok()) {
        QVLib::Container* recorder = client_ && client_->server() ? client_->server()->container() : nullptr;
        Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, recorder, "Error",
                           QString::fromStdString(*reply.error), QString(), QString());
        return;
    }
    if (const std::optional<QString> code = formatPairingCode(reply.id)) setPairingCode(*code);
}

QVCloudPairDeviceSheet* openPairDeviceSheet(QWidget* window, std::shared_ptr<Viewer::QVIClient> client,
                                            std::shared_ptr<Viewer::Logger> log) {
    auto* sheet = new QVCloudPairDeviceSheet(std::move(client), std::move(log), window);
    Platform::openSheet(sheet, [](int) {});
    return sheet;
}

}  // namespace Ui::Pairing
