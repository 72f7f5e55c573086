#include "ui/settings/AccountPanes.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/settings/SettingsRules.h"
#include "ui/theme/Theme.h"
#include "viewer/support/AppInformation.h"

namespace Ui::Settings {

namespace {

using QVLib::ParamName;

constexpr int kMaxPort = 65535;
const char* const kProviderTitles[] = {"AOL", "Gmail", "Microsoft Live mail (Hotmail)", "iCloud",
                                       "Other server"};

// A reply member's text ("%@"); none when the member is missing.
QString member(const QVariantMap& object, const char* key) {
    const QVariant value = object.value(QString::fromLatin1(key));
    return value.isValid() ? value.toString() : QString();
}

QSpinBox* portBox(QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, kMaxPort);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return box;
}

QLineEdit* makePasswordField(QWidget* parent, bool& edited) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    // The recorder keeps the password and never sends it back.
    field->setPlaceholderText(QObject::tr("unchanged"));
    QObject::connect(field, &QLineEdit::textEdited, field, [&edited] { edited = true; });
    return field;
}

void setText(QVLib::Container& account, ParamName id, const QLineEdit* field) {
    account.setParam(id, field->text().toStdString());
}

}  // namespace

void PasswordEntry::putInto(QVLib::Container& account) const {
    if (edited) account.setParam(ParamName::Password, field->text().toStdString());
}

// ---- E-mail -----------------------------------------------------------------

QVEmailAccountControl::QVEmailAccountControl(std::shared_ptr<Bridge::QVMIServer> server, UrlOpener openUrl,
                                             QWidget* parent)
    : QWidget(parent),
      server_(std::move(server)),
      openUrl_(std::move(openUrl)),
      radio_(new QButtonGroup(this)),
      host_(new QLineEdit(this)),
      port_(portBox(this)),
      user_(new QLineEdit(this)),
      recipient_(new QLineEdit(this)),
      status_(new QLabel(this)),
      testButton_(new QPushButton(tr("Send Test Email"), this)),
      saveButton_(new QPushButton(tr("Apply"), this)) {
    password_.field = makePasswordField(this, password_.edited);
    auto* label1 = new QLabel(tr("The Recorder mails motion events from this account."), this);
    auto* providers = new QVBoxLayout;
    for (int type = 0; type <= 4; ++type) {
        auto* button = new QRadioButton(tr(kProviderTitles[type]), this);
        radio_->addButton(button, type);
        providers->addWidget(button);
    }
    radio_->button(0)->setChecked(true);
    auto* form = new QFormLayout;
    form->addRow(tr("Mail server:"), providers);
    form->addRow(tr("SMTP host:"), host_);
    form->addRow(tr("Port:"), port_);
    form->addRow(tr("User name:"), user_);
    form->addRow(tr("Password:"), password_.field);
    form->addRow(tr("Send to:"), recipient_);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(testButton_);
    buttons->addWidget(saveButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label1);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addStretch(1);
    layout->addLayout(buttons);
    host_->setReadOnly(!canEditHost());
    QVMacTheme::setSheetControlsColor({label1, host_, port_, user_, password_.field, recipient_});

    connect(radio_, &QButtonGroup::idClicked, this, &QVEmailAccountControl::setServerType);
    connect(testButton_, &QPushButton::clicked, this, &QVEmailAccountControl::onTest);
    connect(saveButton_, &QPushButton::clicked, this, &QVEmailAccountControl::onApply);

    getMailAccountRequest_ = server_->job(Bridge::RecorderOps::GetMailAccount);
    getMailAccountRequest_->start([this](const Bridge::RecorderReply& reply) { accountLoaded(reply); });
}

QVEmailAccountControl::~QVEmailAccountControl() = default;

QRadioButton* QVEmailAccountControl::providerButton(int type) const {
    return qobject_cast<QRadioButton*>(radio_->button(type));
}

QString QVEmailAccountControl::status() const {
    return status_->text();
}

void QVEmailAccountControl::setStatus(const QString& text) {
    status_->setText(text);
}

void QVEmailAccountControl::accountLoaded(const Bridge::RecorderReply& reply) {
    accountLoaded_ = true;
    if (!reply.ok() || reply.value == nullptr) {
        loadFailed_ = true;
        saveButton_->setEnabled(false);
        setStatus(QString::fromStdString(reply.error.value_or(Bridge::ReplyFields::kInvalidResponse)));
        return;
    }
    const QVariantMap account = reply.value->toMap();
    host_->setText(member(account, "Address"));
    user_->setText(member(account, "UserName"));
    recipient_->setText(member(account, "Recipient"));
    port_->setValue(member(account, "Port").toInt());
    const int type = serverTypeFor(host_->text(), port_->value());
    serverType_ = type;
    radio_->button(type)->setChecked(true);
    host_->setReadOnly(!canEditHost());
}

void QVEmailAccountControl::setServerType(int type) {
    if (type == serverType_ || type < 0 || type > 4) return;
    if (type < 4) {
        host_->setText(providerHost(type));
        port_->setValue(kProviderSubmissionPort);
    }
    serverType_ = type;
    radio_->button(type)->setChecked(true);
    host_->setReadOnly(!canEditHost());
}

QVLib::AutoContainer QVEmailAccountControl::dataFromUI() const {
    QVLib::AutoContainer account = QVLib::Container::create();
    account->setParamInt(ParamName::Id, 1);
    setText(*account, ParamName::Address, host_);
    account->setParamInt(ParamName::Port, port_->value());
    setText(*account, ParamName::UserName, user_);
    password_.putInto(*account);
    setText(*account, ParamName::Recipient, recipient_);
    return account;
}

void QVEmailAccountControl::onTest() {
    if (mailTestRequest_) return;  // the disabled button keeps a second one out
    testButton_->setEnabled(false);
    setStatus({});
    // The recorder mails with the settings on screen, saved or not.
    QVLib::AutoContainer account = dataFromUI();
    mailTestRequest_ = server_->job(Bridge::RecorderRequest::about(
        Bridge::RecorderOps::MailTest, account.get(), Bridge::RecorderRequest::containerBody(account.get())));
    mailTestRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(mailTestRequest_);
        testButton_->setEnabled(true);
        if (reply.ok()) {
            setStatus(tr(kTestSent));
            return;
        }
        setStatus(QString::fromStdString(*reply.error));
        displayWorkarounds();
    });
}

void QVEmailAccountControl::onApply() {
    if (updateMailAccountRequest_ || loadFailed_) return;
    saveButton_->setEnabled(false);
    setStatus({});
    QVLib::AutoContainer account = dataFromUI();
    updateMailAccountRequest_ =
        server_->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::UpdateMailAccount, account.get(),
                                                    Bridge::RecorderRequest::containerBody(account.get())));
    updateMailAccountRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(updateMailAccountRequest_);
        saveButton_->setEnabled(true);
        setStatus(reply.ok() ? tr(kUpdated) : QString::fromStdString(*reply.error));
    });
}

void QVEmailAccountControl::displayWorkarounds() {
    const std::optional<Workaround> workaround = workaroundFor(serverType_);
    if (!workaround) return;
    const QUrl url(workaround->url);
    UrlOpener open = openUrl_;
    Platform::showAlert(window(), workaround->message, workaround->informative, {tr("Enable"), tr("Cancel")},
                        [open, url](int chosen) {
                            if (chosen == 0 && open) open(url);
                        });
}

// ---- FTP --------------------------------------------------------------------

const QStringList& QVFtpAccountControl::columnIdentifiers() {
    static const QStringList columns = {QStringLiteral("Time"), QStringLiteral("Camera"),
                                        QStringLiteral("VideoDuration"), QStringLiteral("Status"),
                                        QStringLiteral("Comment")};
    return columns;
}

QVFtpAccountControl::QVFtpAccountControl(std::shared_ptr<Bridge::QVMIServer> server, UrlOpener openUrl,
                                         QWidget* parent)
    : QWidget(parent),
      server_(std::move(server)),
      openUrl_(std::move(openUrl)),
      host_(new QLineEdit(this)),
      port_(portBox(this)),
      user_(new QLineEdit(this)),
      folder_(new QLineEdit(this)),
      status_(new QLabel(this)),
      saveButton_(new QPushButton(tr("Apply"), this)),
      refreshButton_(new QPushButton(tr("Refresh"), this)),
      helpButton_(new QPushButton(tr("Help"), this)),
      table_(new QTableWidget(0, static_cast<int>(columnIdentifiers().size()), this)) {
    password_.field = makePasswordField(this, password_.edited);
    port_->setValue(kDefaultPort);
    auto* label = new QLabel(tr("The Recorder uploads recordings to this FTP server."), this);
    auto* form = new QFormLayout;
    form->addRow(tr("Address:"), host_);
    form->addRow(tr("Port:"), port_);
    form->addRow(tr("User name:"), user_);
    form->addRow(tr("Password:"), password_.field);
    form->addRow(tr("Folder:"), folder_);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* accountButtons = new QHBoxLayout;
    accountButtons->addWidget(helpButton_);
    accountButtons->addStretch(1);
    accountButtons->addWidget(saveButton_);
    auto* labelHistory = new QLabel(tr("Upload history:"), this);
    const QStringList titles = {tr("Time"), tr("Camera"), tr("Duration"), tr("Status"), tr("Comment")};
    table_->setHorizontalHeaderLabels(titles);
    for (int column = 0; column < table_->columnCount(); ++column)
        table_->horizontalHeaderItem(column)->setData(Qt::UserRole, columnIdentifiers()[column]);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    QVMacTheme::setListViewColors(*table_);
    auto* historyButtons = new QHBoxLayout;
    historyButtons->addWidget(labelHistory);
    historyButtons->addStretch(1);
    historyButtons->addWidget(refreshButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addLayout(accountButtons);
    layout->addLayout(historyButtons);
    layout->addWidget(table_, 1);
    QVMacTheme::setSheetControlsColor({label, labelHistory, host_, user_, folder_, port_, password_.field});

    connect(saveButton_, &QPushButton::clicked, this, &QVFtpAccountControl::onApply);
    connect(refreshButton_, &QPushButton::clicked, this, &QVFtpAccountControl::onRefresh);
    connect(helpButton_, &QPushButton::clicked, this, &QVFtpAccountControl::onHelp);
    helpButton_->setEnabled(false);

    getAccountRequest_ = server_->job(Bridge::RecorderOps::GetFtpAccount);
    getAccountRequest_->start([this](const Bridge::RecorderReply& reply) { accountLoaded(reply); });
    getFtpHistory();
}

QVFtpAccountControl::~QVFtpAccountControl() = default;

QString QVFtpAccountControl::status() const {
    return status_->text();
}

void QVFtpAccountControl::setStatus(const QString& text) {
    status_->setText(text);
}

void QVFtpAccountControl::accountLoaded(const Bridge::RecorderReply& reply) {
    accountLoaded_ = true;
    if (!reply.ok() || reply.value == nullptr) {
        loadFailed_ = true;
        saveButton_->setEnabled(false);
        setStatus(QString::fromStdString(reply.error.value_or(Bridge::ReplyFields::kInvalidResponse)));
        return;
    }
    const QVariantMap account = reply.value->toMap();
    host_->setText(member(account, "Address"));
    user_->setText(member(account, "UserName"));
    folder_->setText(member(account, "F"));
    const int port = member(account, "Port").toInt();
    port_->setValue(port == 0 ? kDefaultPort : port);
}

QVLib::AutoContainer QVFtpAccountControl::dataFromUI() const {
    QVLib::AutoContainer account = QVLib::Container::create();
    account->setParamInt(ParamName::Id, 1);
    setText(*account, ParamName::Address, host_);
    account->setParamInt(ParamName::Port, port_->value());
    setText(*account, ParamName::UserName, user_);
    password_.putInto(*account);
    setText(*account, ParamName::F, folder_);
    return account;
}

void QVFtpAccountControl::onApply() {
    if (updateAccountRequest_ || loadFailed_) return;
    saveButton_->setEnabled(false);
    setStatus({});
    QVLib::AutoContainer account = dataFromUI();
    updateAccountRequest_ =
        server_->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::UpdateFtpAccount, account.get(),
                                                    Bridge::RecorderRequest::containerBody(account.get())));
    updateAccountRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(updateAccountRequest_);
        saveButton_->setEnabled(true);
        setStatus(reply.ok() ? tr(kUpdated) : QString::fromStdString(*reply.error));
    });
}

void QVFtpAccountControl::setAppSite(const QUrl& site) {
    appSite_ = site;
    helpButton_->setEnabled(appSite_.isValid() && !appSite_.host().isEmpty());
}

void QVFtpAccountControl::onHelp() {
    QUrl url(appSite_);
    url.setPath(QStringLiteral("/store/index.php/kb/article"));
    url.setQuery(QStringLiteral("id=21"));
    if (openUrl_ && url.isValid() && !url.host().isEmpty()) openUrl_(url);
}

void QVFtpAccountControl::getFtpHistory() {
    historyRequest_ = server_->job(Bridge::RecorderOps::GetFtpHistory);
    historyRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(historyRequest_);
        // A failed or malformed reply empties the table.
        history_ = reply.ok() && reply.value != nullptr && reply.value->typeId() == QMetaType::QVariantList
                       ? reply.value->toList()
                       : QVariantList();
        showHistory();
    });
}

void QVFtpAccountControl::showHistory() {
    const QVLib::Container* cameras = server_->container()->findNamedChild(QVLib::ContainerType::Cameras);
    const QColor textColour = QVMacTheme::currentTheme().listViewTextColor();
    table_->setRowCount(static_cast<int>(history_.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QVariantMap entry = history_[row].toMap();
        for (int column = 0; column < table_->columnCount(); ++column) {
            const QString id = columnIdentifiers()[column];
            auto* item = new QTableWidgetItem(historyCellText(entry, id, cameras).value_or(QString()));
            item->setForeground(textColour);
            switch (historyCellColour(entry, id)) {
                case CellColour::Red:
                    item->setBackground(QColor(Qt::red));
                    break;
                case CellColour::Green:
                    item->setBackground(QColor(Qt::green));
                    break;
                case CellColour::None:
                    break;
            }
            table_->setItem(row, column, item);
        }
    }
    table_->resizeColumnsToContents();
}

}  // namespace Ui::Settings
