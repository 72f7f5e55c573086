// The pairing sheet: asks a recorder for a pairing code with which a mobile
// device pairs to it, and shows the code in three groups of three digits.
// A failure is reported through the logger's alert (the document window
// lists it among its events).
//
// Threads: main thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Bridge {
class RecorderJob;
struct RecorderReply;
}  // namespace Bridge

namespace Viewer {
class QVIClient;
class Logger;
}  // namespace Viewer

namespace Ui::Pairing {

// "123456789" as "123 456 789": the code formatted with "%d" when that text
// has exactly 9 characters; none otherwise.
std::optional<QString> formatPairingCode(int code);

class QVCloudPairDeviceSheet final : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kGenerating = "generating code...";

    // Sends the request at once. The client must have a recorder server;
    // without one the sheet shows the failure and sends nothing. Failures
    // are alerts of `log` (the viewer context's).
    QVCloudPairDeviceSheet(std::shared_ptr<Viewer::QVIClient> client, std::shared_ptr<Viewer::Logger> log,
                           QWidget* parent = nullptr);
    // A request still in flight is cancelled: no alert follows.
    ~QVCloudPairDeviceSheet() override;

    QString pairingCode() const { return pairingCode_; }
    bool isRequestInFlight() const { return addRequest_ != nullptr; }

    QLabel* codeLabel() const { return codeLabel_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QPushButton* closeButton() const { return close_; }

  private:
    void setPairingCode(const QString& code);
    void replied(const Bridge::RecorderReply& reply);

    std::shared_ptr<Viewer::QVIClient> client_;
    std::shared_ptr<Viewer::Logger> log_;
    std::unique_ptr<Bridge::RecorderJob> addRequest_;
    QString pairingCode_;
    QLabel* codeLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Opens the sheet over the window for the client (the local recorder's).
QVCloudPairDeviceSheet* openPairDeviceSheet(QWidget* window, std::shared_ptr<Viewer::QVIClient> client,
                                            std::shared_ptr<Viewer::Logger> log);

}  // namespace Ui::Pairing
