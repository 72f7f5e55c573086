#include "ui/camera/EditCamera.h"

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/LogLevel.h"
#include "viewer/log/Logger.h"

namespace Ui::Camera {

using QVLib::ParamName;

EditCamera::EditCamera(std::shared_ptr<Bridge::QVMIServer> server, QVLib::AutoContainer camera, Hooks hooks)
    : server_(std::move(server)), camera_(std::move(camera)), hooks_(std::move(hooks)) {}

EditCamera::~EditCamera() {
    instanceTypeRequest_.reset();
    updateRequest_.reset();
    polygonsRequest_.reset();
}

QString EditCamera::title() const {
    return QStringLiteral("Editing Camera: %1")
        .arg(QString::fromStdString(camera_->getParam(ParamName::Name, true)));
}

void EditCamera::showCamera() {
    table_.setContainer(camera_.get());
    table_.container()->setParam(ParamName::Password, kPasswordPlaceholder);
    QVLib::CapabilityList shown = camera_->getCapabilities();
    hideMotionCapabilities(shown);
    table_.container()->setCapabilities(shown);
}

void EditCamera::windowDidLoad() {
    showCamera();
    table_.setIsLocked(true);
    if (instanceTypeRequest_) return;
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetCameraInstanceType};
    request.resourceId = std::to_string(camera_->getParamInt(ParamName::Id, true));
    instanceTypeRequest_ = server_->job(std::move(request));
    isWorking_ = true;
    notify();
    instanceTypeRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(instanceTypeRequest_);
        isWorking_ = false;
        if (!reply.ok() || !reply.settings) {
            Viewer::raiseAlert(
                hooks_.log.get(), __FILE__, __LINE__, camera_.get(), QString::fromLatin1(kTypeFailedTitle),
                reply.error ? QString::fromStdString(*reply.error) : QString(), QString(), QString());
            closeSheet();
            return;
        }
        camera_->setCapabilities(*reply.settings);
        showCamera();
        table_.setIsLocked(false);
        if (table_.editFieldAtIndex) table_.editFieldAtIndex(0);
        notify();
    });
}

void EditCamera::onSave() {
    if (closed_ || updateRequest_) return;
    isWorking_ = true;
    if (table_.stopEditing) table_.stopEditing();
    table_.setIsLocked(true);
    QVLib::Container* copy = table_.container();
    const bool passwordKept = copy->getParam(ParamName::Password, true) == kPasswordPlaceholder;
    if (passwordKept) copy->removeParam(ParamName::Password);
    camera_->copyParams(copy);
    camera_->normalizeAddress();
    sendUpdate();
    notify();
}

void EditCamera::sendUpdate() {
    // The update carries the whole camera; a password left unchanged stays
    // out of it, so the recorder keeps the one it has.
    QVLib::AutoContainer body = QVLib::Container::create();
    body->copyParams(camera_.get());
    const QVLib::Container* copy = table_.container();
    if (copy == nullptr || !copy->hasParam(ParamName::Password, false))
        body->removeParam(ParamName::Password);
    updateRequest_ =
        server_->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::UpdateCamera, camera_.get(),
                                                    Bridge::RecorderRequest::containerBody(body.get())));
    updateRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(updateRequest_);
        updateAnswered(reply);
    });
}

void EditCamera::applyMotion(const MotionSettings& motion, const Polygons& polygons) {
    if (closed_ || updateRequest_ || polygonsRequest_) return;
    if (QVLib::Container* copy = table_.container()) motion.saveTo(*copy);
    motion.saveTo(*camera_);
    onSave();
    polygonsRequest_ = server_->job(Bridge::RecorderRequest::about(
        Bridge::RecorderOps::UpdateMotionPolygons, camera_.get(), polygonsToJson(polygons).toStdString()));
    polygonsRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(polygonsRequest_);
        updateAnswered(reply);
    });
}

void EditCamera::updateAnswered(const Bridge::RecorderReply& reply) {
    if (!reply.ok()) {
        // Reported, so that a refused edit is not taken for a saved one.
        Viewer::raiseAlert(hooks_.log.get(), __FILE__, __LINE__, camera_.get(),
                           QString::fromLatin1(kUpdateFailedTitle), QString::fromStdString(*reply.error),
                           QString(), QString());
    }
    // The sheet ends once both the camera and its areas are answered, so
    // that closing never cancels the other request on its way.
    if (updateRequest_ || polygonsRequest_) return;
    isWorking_ = false;
    closeSheet();
}

void EditCamera::closeSheet() {
    if (closed_) return;
    closed_ = true;
    instanceTypeRequest_.reset();
    updateRequest_.reset();
    polygonsRequest_.reset();
    notify();
    if (hooks_.closeSheet) hooks_.closeSheet();
}

}  // namespace Ui::Camera
