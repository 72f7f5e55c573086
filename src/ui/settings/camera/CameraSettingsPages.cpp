#include "ui/settings/camera/CameraSettingsPages.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/camera/EditCamera.h"
#include "ui/camera/MotionAreas.h"
#include "ui/camera/MotionSettings.h"
#include "ui/camera/sheets/QVRecCameraStatusSheet.h"
#include "ui/camera/sheets/QVUMacCameraMotionSettingsControl.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/log/Logger.h"

namespace Ui::Settings {

namespace {

using QVLib::Container;
using QVLib::ParamName;

// The same placeholder as the edit-camera sheet's: never a camera's password.
constexpr const char* kPasswordPlaceholder = Camera::EditCamera::kPasswordPlaceholder;

QWidget* placeholder(QWidget* parent, const char* name) {
    auto* view = new QWidget(parent);
    view->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    return view;
}

void fill(QWidget* placeholderView, QWidget* content) {
    placeholderView->layout()->addWidget(content);
}

}  // namespace

// --- The bridge ---

QVUMacCameraSettingsControlCpp::QVUMacCameraSettingsControlCpp(Camera::CameraSheetServices services)
    : control_(std::make_unique<QVUMacCameraSettingsControl>(*this, std::move(services))) {}

QVUMacCameraSettingsControlCpp::~QVUMacCameraSettingsControlCpp() {
    // The page goes first: it drops its requests and its tile.
    control_.reset();
}

int QVUMacCameraSettingsControlCpp::setContainer(const std::shared_ptr<Viewer::QVIClient>& client,
                                                 Container* container) {
    client_ = client;
    container_ = QVLib::AutoContainer(container);
    if (container == nullptr) return -10;
    control_->setPageTitle(QString::fromStdString(container->getParam(ParamName::Name, true)) + " Status");
    control_->showStatus();
    return 0;
}

int QVUMacCameraSettingsControlCpp::attachToView(QWidget* parent) {
    control_->setParent(parent);
    control_->setGeometry(parent->rect());
    if (parent->layout() != nullptr) parent->layout()->addWidget(control_.get());
    control_->show();
    return 0;
}

int QVUMacCameraSettingsControlCpp::detachFromView() {
    control_->clearStatus();
    control_->hide();
    control_->setParent(nullptr);
    return 0;
}

// --- The page ---

QVUMacCameraSettingsControl::QVUMacCameraSettingsControl(QVUMacCameraSettingsControlCpp& owner,
                                                         Camera::CameraSheetServices services)
    : owner_(owner), services_(std::move(services)) {
    setObjectName(QStringLiteral("QVUMacCameraSettingsControl"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    layout->addWidget(title_);
    auto* row = new QHBoxLayout;
    statusViewPlaceholder_ = placeholder(this, "statusViewPlaceholder");
    settingsViewPlaceholder_ = placeholder(this, "settingsViewPlaceholder");
    motionSettingsViewPlaceholder_ = placeholder(this, "motionSettingsViewPlaceholder");
    row->addWidget(statusViewPlaceholder_, 1);
    row->addWidget(settingsViewPlaceholder_, 1);
    layout->addLayout(row, 1);
    layout->addWidget(motionSettingsViewPlaceholder_, 1);
    auto* bottom = new QHBoxLayout;
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setMaximumSize(80, 8);
    spinner_->setTextVisible(false);
    statusLabel_ = new QLabel(this);
    statusLabel_->setTextFormat(Qt::PlainText);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    bottom->addWidget(spinner_);
    bottom->addWidget(statusLabel_, 1);
    bottom->addWidget(cancel_);
    bottom->addWidget(save_);
    layout->addLayout(bottom);
    connect(save_, &QPushButton::clicked, this, [this] { onSave(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { onCancel(); });

    // The motion page comes with the view.
    motionSettingsControl_ = new Camera::QVUMacCameraMotionSettingsControl(motionSettingsViewPlaceholder_);
    fill(motionSettingsViewPlaceholder_, motionSettingsControl_);
    setState(false, false, {});
}

QVUMacCameraSettingsControl::~QVUMacCameraSettingsControl() {
    capsRequest_.reset();
    updateCameraRequest_.reset();
    polygonsRequest_.reset();
}

void QVUMacCameraSettingsControl::setPageTitle(const QString& title) {
    pageTitle_ = title;
    title_->setText(title);
}

void QVUMacCameraSettingsControl::setState(bool canSave, bool spinning, const QString& status) {
    canSave_ = canSave;
    isSpinning_ = spinning;
    status_ = status;
    save_->setEnabled(canSave_);
    spinner_->setVisible(isSpinning_);
    statusLabel_->setText(status_);
}

std::shared_ptr<Bridge::QVMIServer> QVUMacCameraSettingsControl::server() const {
    return Camera::serverOf(owner_.client());
}

Container* QVUMacCameraSettingsControl::camera() const {
    const Container* shown = owner_.container();
    Container* parent = shown != nullptr ? shown->getParent() : nullptr;
    Container* cameras = parent != nullptr ? parent->findNamedChild(QVLib::ContainerType::Cameras) : nullptr;
    if (cameras == nullptr) return nullptr;
    const std::string id = shown->getParam(ParamName::Id, true);
    for (Container* child : cameras->getChildren())
        if (child->getParam(ParamName::Id, true) == id) return child;
    return nullptr;
}

void QVUMacCameraSettingsControl::showCameraInTable(Container* camera) {
    table_.setContainer(camera);
    Container* copy = table_.container();
    copy->setParam(ParamName::Password, kPasswordPlaceholder);
    // The motion page edits the motion settings; the table shows the rest.
    QVLib::CapabilityList shown = camera->getCapabilities();
    Camera::hideMotionCapabilities(shown);
    copy->setCapabilities(shown);
    if (infoView_ != nullptr) infoView_->rebuild();
}

void QVUMacCameraSettingsControl::showStatus() {
    // Replies to what was asked before are not wanted any more.
    capsRequest_.reset();
    updateCameraRequest_.reset();
    setState(false, false, {});
    Container* edited = camera();
    if (statusControl_ == nullptr) {
        statusControl_ =
            new Camera::QVRecCameraStatusControl(services_, motionSettingsControl_, statusViewPlaceholder_);
        fill(statusViewPlaceholder_, statusControl_);
        infoView_ = new AddCamera::ParametersView(table_, settingsViewPlaceholder_,
                                                  QString::fromLatin1(kPasswordPlaceholder));
        fill(settingsViewPlaceholder_, infoView_);
    }
    statusControl_->setClient(owner_.client(), QVLib::AutoContainer(edited));
    motionSettingsControl_->setImageControl(statusControl_->tile().get());
    if (owner_.container() == nullptr || edited == nullptr) return;
    const std::shared_ptr<Bridge::QVMIServer> recorder = server();
    if (!recorder) return;

    showCameraInTable(edited);
    table_.setIsLocked(true);
    infoView_->setEnabled(false);
    setState(false, true, kLoadingStatus);
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetCameraInstanceType};
    request.resourceId = std::to_string(edited->getParamInt(ParamName::Id, true));
    capsRequest_ = recorder->job(std::move(request));
    Bridge::RecorderJob* sent = capsRequest_.get();
    capsRequest_->start([this, sent](const Bridge::RecorderReply& reply) {
        if (sent != capsRequest_.get()) return;
        std::unique_ptr<Bridge::RecorderJob> done = std::move(capsRequest_);
        capabilitiesAnswered(reply);
    });
}

void QVUMacCameraSettingsControl::capabilitiesAnswered(const Bridge::RecorderReply& reply) {
    Container* edited = camera();
    if (!reply.ok() || !reply.settings) {
        const QString message = reply.error ? QString::fromStdString(*reply.error) : QString();
        setState(false, false, message);
        Viewer::raiseAlert(services_.log.get(), __FILE__, __LINE__, owner_.container(), kTypeFailedTitle,
                           message, QString(), QString());
        return;
    }
    if (edited == nullptr) return;
    setState(false, false, {});
    edited->setCapabilities(*reply.settings);
    showCameraInTable(edited);
    table_.setIsLocked(false);
    infoView_->setEnabled(true);
    setState(true, false, {});
    // The motion page fills its choices from the camera's whole list.
    motionSettingsControl_->setClient(server(), QVLib::AutoContainer(edited));
}

void QVUMacCameraSettingsControl::onSave() {
    Container* edited = camera();
    const std::shared_ptr<Bridge::QVMIServer> recorder = server();
    if (edited == nullptr || !recorder || !canSave_) return;
    if (table_.stopEditing) table_.stopEditing();
    table_.setIsLocked(true);
    infoView_->setEnabled(false);
    setState(false, true, kSavingStatus);

    // An untouched password row leaves the camera's own password alone.
    Container* copy = table_.container();
    if (copy->getParam(ParamName::Password, true) == kPasswordPlaceholder)
        copy->removeParam(ParamName::Password);
    const bool passwordChanged = copy->hasParam(ParamName::Password, false);
    edited->copyParams(copy);
    edited->normalizeAddress();
    motionSettingsControl_->saveToCamera(*edited);

    QVLib::AutoContainer body = QVLib::Container::create();
    body->copyParams(edited);
    if (!passwordChanged) body->removeParam(ParamName::Password);
    updateCameraRequest_ = recorder->job(Bridge::RecorderRequest::about(
        Bridge::RecorderOps::UpdateCamera, edited, Bridge::RecorderRequest::containerBody(body.get())));
    Bridge::RecorderJob* sent = updateCameraRequest_.get();
    updateCameraRequest_->start([this, sent](const Bridge::RecorderReply& reply) {
        if (sent != updateCameraRequest_.get()) return;
        std::unique_ptr<Bridge::RecorderJob> done = std::move(updateCameraRequest_);
        table_.setIsLocked(false);
        infoView_->setEnabled(true);
        if (table_.stopEditing) table_.stopEditing();
        setState(true, false,
                 reply.ok() ? QString(kSavedStatus) : QString::fromStdString(reply.error.value_or("")));
    });

    const QByteArray polygons = Camera::polygonsToJson(motionSettingsControl_->savedPolygons());
    polygonsRequest_ = recorder->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::UpdateMotionPolygons,
                                                                    edited, polygons.toStdString()));
    Bridge::RecorderJob* areas = polygonsRequest_.get();
    polygonsRequest_->start([this, areas](const Bridge::RecorderReply& reply) {
        if (areas != polygonsRequest_.get()) return;
        std::unique_ptr<Bridge::RecorderJob> done = std::move(polygonsRequest_);
        if (!reply.ok()) {
            status_ = QString::fromStdString(reply.error.value_or(""));
            statusLabel_->setText(status_);
        }
    });
    // The table shows the placeholder again.
    copy->setParam(ParamName::Password, kPasswordPlaceholder);
}

void QVUMacCameraSettingsControl::clearStatus() {
    capsRequest_.reset();
    updateCameraRequest_.reset();
    setState(false, false, {});
    if (statusControl_ != nullptr) statusControl_->setClient(nullptr, QVLib::AutoContainer());
}

// --- The display view ---

QVUMacSettingsDisplayView::QVUMacSettingsDisplayView(Camera::CameraSheetServices services, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QVUMacSettingsDisplayView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    templates_[QVLib::ContainerType::Cameras] =
        std::make_unique<QVUMacCameraSettingsControlCpp>(std::move(services));
}

QVUMacSettingsDisplayView::~QVUMacSettingsDisplayView() {
    if (currentControl_ != nullptr) currentControl_->detachFromView();
}

QVUSettingsBaseControl* QVUMacSettingsDisplayView::page(QVLib::ContainerType kind) const {
    const auto found = templates_.find(kind);
    return found == templates_.end() ? nullptr : found->second.get();
}

int QVUMacSettingsDisplayView::setContainer(const std::shared_ptr<Viewer::QVIClient>& client,
                                            Container* container) {
    client_ = client;
    container_ = QVLib::AutoContainer(container);
    QVUSettingsBaseControl* camerasPage = page(QVLib::ContainerType::Cameras);
    if (container != nullptr && camerasPage != nullptr) {
        currentControl_ = camerasPage;
        currentControl_->setContainer(client, container);
        currentControl_->attachToView(this);
    } else if (currentControl_ != nullptr) {
        currentControl_->detachFromView();
        currentControl_ = nullptr;
    }
    return 0;
}

}  // namespace Ui::Settings
