#include "ui/settings/UserSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "QVLib/Container/ParamName.h"
#include "ui/settings/StorageUserRules.h"
#include "ui/theme/Theme.h"
#include "viewer/log/Logger.h"

namespace Ui::Settings {

namespace {

using QVLib::ContainerType;
using QVLib::ParamName;

}  // namespace

QVRecEditUserSheet::QVRecEditUserSheet(std::shared_ptr<Bridge::QVMIServer> server,
                                       std::shared_ptr<Viewer::Logger> log, QVLib::Container* user,
                                       bool isAdding, QWidget* parent)
    : QDialog(parent),
      server_(std::move(server)),
      log_(std::move(log)),
      user_(user),
      isAdding_(isAdding),
      nameControl_(new QLineEdit(this)),
      changePassword_(new QCheckBox(tr("Change the password"), this)),
      passwordControl_(new QLineEdit(this)),
      passwordControl2_(new QLineEdit(this)),
      roleControl_(new QComboBox(this)),
      allCameras_(new QRadioButton(tr("All cameras"), this)),
      selectedCameras_(new QRadioButton(tr("Only the checked cameras"), this)),
      camerasTable_(new QTableWidget(0, 2, this)),
      commentLabel_(new QLabel(this)),
      saveButton_(new QPushButton(isAdding ? tr("Add") : tr("Update"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    if (!server_ || server_->container() == nullptr || server_->container()->getApi() == nullptr || !user_)
        throw std::logic_error("null in QVRecEditUserSheet");
    setWindowTitle(isAdding ? tr("Add User") : tr("Edit User"));
    startWithAllCameras(user_.get());
    // A new user without a role is shown and sent with the one the recorder
    // gives such a user: view rights only.
    if (isAdding_ && !user_->hasParam(ParamName::Role, true)) user_->setParamInt(ParamName::Role, 1);
    needChangePassword_ = isAdding_;
    canSave_ = !isAdding_ || user_->getParam(ParamName::Name, true) == kAnonymousUser;

    passwordControl_->setEchoMode(QLineEdit::Password);
    passwordControl2_->setEchoMode(QLineEdit::Password);
    roleControl_->addItems({tr("Administrator"), tr("Viewer")});
    auto* cameraChoice = new QButtonGroup(this);
    cameraChoice->addButton(allCameras_, 0);
    cameraChoice->addButton(selectedCameras_, 1);
    camerasTable_->setHorizontalHeaderLabels({QString(), tr("Camera")});
    camerasTable_->setSelectionMode(QAbstractItemView::NoSelection);
    camerasTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    camerasTable_->verticalHeader()->hide();
    camerasTable_->setColumnWidth(0, 30);
    camerasTable_->horizontalHeader()->setStretchLastSection(true);
    QVMacTheme::setListViewColors(*camerasTable_);
    commentLabel_->setStyleSheet(QStringLiteral("color: #b00000"));
    commentLabel_->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(tr("User Name:"), nameControl_);
    if (!isAdding_) form->addRow(QString(), changePassword_);
    changePassword_->setVisible(!isAdding_);
    form->addRow(tr("Password:"), passwordControl_);
    form->addRow(tr("Repeat Password:"), passwordControl2_);
    form->addRow(tr("Role:"), roleControl_);
    auto* choice = new QHBoxLayout;
    choice->addWidget(allCameras_);
    choice->addWidget(selectedCameras_);
    choice->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(commentLabel_, 1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(choice);
    layout->addWidget(camerasTable_, 1);
    layout->addLayout(buttons);
    resize(440, 460);
    QVMacTheme::setSheetBackColor(*this);

    nameControl_->setText(QString::fromStdString(user_->getParam(ParamName::Name, true)));
    roleControl_->setCurrentIndex(selectedRole() == 0 ? 0 : 1);
    (isSelectedCameras() == 1 ? selectedCameras_ : allCameras_)->setChecked(true);
    reloadCameras();
    updateCameraChoice();
    passwordControl_->setEnabled(needChangePassword_);
    passwordControl2_->setEnabled(needChangePassword_);
    saveButton_->setDefault(true);
    saveButton_->setEnabled(canSave_);

    for (QLineEdit* field : {nameControl_, passwordControl_, passwordControl2_})
        connect(field, &QLineEdit::textEdited, this, &QVRecEditUserSheet::validate);
    connect(changePassword_, &QCheckBox::toggled, this, [this](bool on) {
        needChangePassword_ = on;
        // A password typed and then given up is not kept.
        if (!on) {
            passwordControl_->clear();
            passwordControl2_->clear();
        }
        passwordControl_->setEnabled(on);
        passwordControl2_->setEnabled(on);
        validate();
    });
    connect(roleControl_, &QComboBox::activated, this, [this](int index) {
        setSelectedRole(index == 0 ? 0 : 1);
        updateCameraChoice();
    });
    connect(cameraChoice, &QButtonGroup::idClicked, this, [this](int id) { setIsSelectedCameras(id); });
    connect(camerasTable_, &QTableWidget::itemChanged, this, &QVRecEditUserSheet::cameraItemChanged);
    connect(saveButton_, &QPushButton::clicked, this, &QVRecEditUserSheet::onSave);
    connect(cancelButton_, &QPushButton::clicked, this, &QVRecEditUserSheet::onCancel);
}

QVRecEditUserSheet::~QVRecEditUserSheet() = default;

QVLib::Container* QVRecEditUserSheet::camerasGroup() const {
    return server_->container()->findNamedChild(ContainerType::Cameras);
}

int QVRecEditUserSheet::selectedRole() const {
    return user_->getParamInt(ParamName::Role, true);
}

void QVRecEditUserSheet::setSelectedRole(int role) {
    user_->setParamInt(ParamName::Role, role);
}

int QVRecEditUserSheet::isSelectedCameras() const {
    return Settings::isSelectedCameras(user_.get());
}

void QVRecEditUserSheet::setIsSelectedCameras(int value) {
    Settings::setIsSelectedCameras(user_.get(), value);
    updateCameraChoice();
}

void QVRecEditUserSheet::updateCameraChoice() {
    // A full-rights user sees every camera; the list matters for the others.
    const bool restricted = selectedRole() != 0;
    allCameras_->setEnabled(restricted);
    selectedCameras_->setEnabled(restricted);
    camerasTable_->setEnabled(restricted && isSelectedCameras() == 1);
}

void QVRecEditUserSheet::reloadCameras() {
    reloading_ = true;
    const QVLib::Container* cameras = camerasGroup();
    const int rows = cameras != nullptr ? cameras->getChildCount() : 0;
    camerasTable_->setRowCount(rows);
    const QColor textColour = QVMacTheme::currentTheme().listViewTextColor();
    for (int row = 0; row < rows; ++row) {
        const QVLib::Container* camera = cameras->getChild(row);
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        check->setCheckState(isCameraAllowed(user_.get(), camera->getParam(ParamName::Id, true))
                                 ? Qt::Checked
                                 : Qt::Unchecked);
        camerasTable_->setItem(row, 0, check);
        auto* name = new QTableWidgetItem(QString::fromStdString(camera->getParam(ParamName::Name, true)));
        name->setFlags(Qt::ItemIsEnabled);
        name->setForeground(textColour);
        camerasTable_->setItem(row, 1, name);
    }
    reloading_ = false;
}

void QVRecEditUserSheet::cameraItemChanged(QTableWidgetItem* item) {
    if (reloading_ || item->column() != 0) return;
    const QVLib::Container* cameras = camerasGroup();
    const QVLib::Container* camera = cameras != nullptr ? cameras->getChild(item->row()) : nullptr;
    if (camera == nullptr) return;
    setCameraAllowed(user_.get(), camera->getParam(ParamName::Id, true), item->checkState() == Qt::Checked);
}

void QVRecEditUserSheet::validate() {
    const UserValidation result = validateUser(nameControl_->text(), needChangePassword_,
                                               passwordControl_->text(), passwordControl2_->text());
    canSave_ = result.canSave;
    comment_ = result.comment;
    commentLabel_->setText(comment_);
    saveButton_->setEnabled(canSave_ && !saveRequest_);
}

void QVRecEditUserSheet::onSave() {
    if (!canSave_ || saveRequest_) return;
    const std::optional<QString> password =
        needChangePassword_ ? std::optional<QString>(passwordControl_->text()) : std::nullopt;
    QVLib::AutoContainer sent = userToSend(user_.get(), nameControl_->text(), password);
    saveButton_->setEnabled(false);
    const std::string body =
        Bridge::RecorderRequest::containerBody(sent.get(), Bridge::RecorderRequest::Children::With);
    saveRequest_ = isAdding_ ? server_->job({Bridge::RecorderOps::AddUser, body})
                             : server_->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::UpdateUser,
                                                                           user_.get(), body));
    const char* title = isAdding_ ? kAddFailedTitle : kUpdateFailedTitle;
    saveRequest_->start([this, title](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(saveRequest_);
        if (reply.ok())
            accept();
        else
            failed(title, *reply.error);
    });
}

void QVRecEditUserSheet::failed(const char* title, const std::string& error) {
    // The sheet stays open with the user's entries, to try again or cancel.
    commentLabel_->setText(QStringLiteral("%1 %2").arg(tr(title), QString::fromStdString(error)));
    saveButton_->setEnabled(canSave_);
    Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, user_.get(), tr(title), QString::fromStdString(error),
                       {}, {});
}

void QVRecEditUserSheet::onCancel() {
    saveRequest_.reset();
    reject();
}

}  // namespace Ui::Settings
