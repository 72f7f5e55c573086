// The recorder's two notification accounts: the e-mail account with its
// providers and test mail (requests 164 get, 165 update, 163 test) and the
// FTP account with the upload history (166 get, 167 update, 168 history).
//
// Passwords: the recorder never sends them back, so the password fields
// start empty with a placeholder saying the stored one stays; a password
// goes out only when the user typed in the field (an empty field the user
// cleared sends an empty one). A test mail without a password is sent by
// the recorder with the stored one, as long as the server and the user
// name are those it keeps.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QUrl>
#include <QVariant>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace Ui::Settings {

using UrlOpener = std::function<void(const QUrl& url)>;

// A password field that tells whether the user typed in it.
struct PasswordEntry {
    QLineEdit* field = nullptr;
    bool edited = false;
    // The Password parameter when the user typed one; nothing otherwise.
    void putInto(QVLib::Container& account) const;
};

class QVEmailAccountControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kTestSent = "The email is sent. Check your inbox.";
    static constexpr const char* kUpdated =
        "The email account is updated. Setup each camera's Schedule to mail Motion Detection events as "
        "needed.";

    // Loads the account at once; the form is empty (type 0) until it comes.
    QVEmailAccountControl(std::shared_ptr<Bridge::QVMIServer> server, UrlOpener openUrl,
                          QWidget* parent = nullptr);
    ~QVEmailAccountControl() override;

    int serverType() const { return serverType_; }
    // Picks a provider: fills in its host and port 587; type 4 keeps both
    // and lets the host be edited. Choosing the current type changes nothing.
    void setServerType(int type);
    bool canEditHost() const { return serverType_ == 4; }
    // The account as the form holds it (Id 1).
    QVLib::AutoContainer dataFromUI() const;

    void onTest();
    void onApply();

    QLineEdit* hostField() const { return host_; }
    QSpinBox* portField() const { return port_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_.field; }
    QLineEdit* recipientField() const { return recipient_; }
    QRadioButton* providerButton(int type) const;
    // The account's reply (or its failure) has come.
    bool isAccountLoaded() const { return accountLoaded_; }
    QPushButton* testButton() const { return testButton_; }
    QPushButton* applyButton() const { return saveButton_; }
    QString status() const;

  private:
    void accountLoaded(const Bridge::RecorderReply& reply);
    void displayWorkarounds();
    void setStatus(const QString& text);

    std::shared_ptr<Bridge::QVMIServer> server_;
    UrlOpener openUrl_;
    int serverType_ = 0;
    bool accountLoaded_ = false;
    // A failed load keeps Apply off for good: an account that could not be
    // read is never overwritten from here.
    bool loadFailed_ = false;
    QButtonGroup* radio_;
    QLineEdit* host_;
    QSpinBox* port_;
    QLineEdit* user_;
    PasswordEntry password_;
    QLineEdit* recipient_;
    QLabel* status_;
    QPushButton* testButton_;
    QPushButton* saveButton_;
    std::unique_ptr<Bridge::RecorderJob> getMailAccountRequest_;
    std::unique_ptr<Bridge::RecorderJob> mailTestRequest_;
    std::unique_ptr<Bridge::RecorderJob> updateMailAccountRequest_;
};

class QVFtpAccountControl final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kUpdated =
        "The FTP Account is updated. Setup configuration of each camera to upload video to the FTP Server as "
        "needed.";
    static constexpr int kDefaultPort = 21;
    // The history's columns by identifier, in table order.
    static const QStringList& columnIdentifiers();

    // Loads the account and the history at once.
    QVFtpAccountControl(std::shared_ptr<Bridge::QVMIServer> server, UrlOpener openUrl,
                        QWidget* parent = nullptr);
    ~QVFtpAccountControl() override;

    QVLib::AutoContainer dataFromUI() const;
    void onApply();
    void onRefresh() { getFtpHistory(); }
    // The application's web site, whose help article Help opens; Help stays
    // off without one.
    void setAppSite(const QUrl& site);
    void onHelp();
    void getFtpHistory();

    QLineEdit* hostField() const { return host_; }
    QSpinBox* portField() const { return port_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* folderField() const { return folder_; }
    QLineEdit* passwordField() const { return password_.field; }
    QPushButton* applyButton() const { return saveButton_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    bool isAccountLoaded() const { return accountLoaded_; }
    QTableWidget* historyTable() const { return table_; }
    QString status() const;

  private:
    void accountLoaded(const Bridge::RecorderReply& reply);
    void showHistory();
    void setStatus(const QString& text);

    std::shared_ptr<Bridge::QVMIServer> server_;
    UrlOpener openUrl_;
    QLineEdit* host_;
    QSpinBox* port_;
    QLineEdit* user_;
    QLineEdit* folder_;
    PasswordEntry password_;
    QLabel* status_;
    QPushButton* saveButton_;
    QPushButton* refreshButton_;
    QPushButton* helpButton_;
    QUrl appSite_;
    QTableWidget* table_;
    // A failed load keeps Apply off for good: an account that could not be
    // read is never overwritten from here.
    bool loadFailed_ = false;
    bool accountLoaded_ = false;
    QVariantList history_;
    std::unique_ptr<Bridge::RecorderJob> getAccountRequest_;
    std::unique_ptr<Bridge::RecorderJob> updateAccountRequest_;
    std::unique_ptr<Bridge::RecorderJob> historyRequest_;
};

}  // namespace Ui::Settings
