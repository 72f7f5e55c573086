#include "ui/camera/StatusPoller.h"

#include "QVLib/Container/ParamName.h"

namespace Ui::Camera {

StatusPoller::StatusPoller(Platform::ITimerService& timers, Answered answered)
    : answered_(std::move(answered)), next_(timers) {}

StatusPoller::~StatusPoller() {
    stop();
}

void StatusPoller::start(std::shared_ptr<Bridge::QVMIServer> server, int cameraId) {
    stop();
    server_ = std::move(server);
    cameraId_ = cameraId;
    if (server_) poll();
}

void StatusPoller::stop() {
    next_.cancel();
    request_.reset();
    server_.reset();
}

void StatusPoller::poll() {
    if (!server_ || request_) return;
    // The camera's Id fills the path from a Container below the recorder's.
    const QVLib::AutoContainer about = QVLib::Container::create(server_->container());
    about->setParamInt(QVLib::ParamName::Id, cameraId_);
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetCameraStatus};
    request.context = about.get();
    request_ = server_->job(std::move(request));
    request_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(request_);
        // The next poll waits for this answer, so polls never overlap.
        if (server_) next_.start(kStatusPollDelay, [this] { poll(); });
        if (reply.ok() && reply.value)
            answered_(reply.value->toMap());
        else
            answered_(std::nullopt);
    });
}

}  // namespace Ui::Camera
