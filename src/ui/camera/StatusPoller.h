// The camera status pane's downloads: one status request (162) at a time,
// the next one 2 s after each answer, while the pane runs.
//
// Threads: main thread only; replies and the delayed polls arrive there.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QVariantMap>

#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/core/Timers.h"
#include "ui/camera/CameraStatus.h"

namespace Ui::Camera {

class StatusPoller {
  public:
    // A reply, or none when the request failed.
    using Answered = std::function<void(const std::optional<QVariantMap>& reply)>;

    StatusPoller(Platform::ITimerService& timers, Answered answered);
    ~StatusPoller();
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    // Polls the camera `cameraId` of `server` from now on (a poll on its way
    // for another camera is dropped); a null server stops.
    void start(std::shared_ptr<Bridge::QVMIServer> server, int cameraId);
    // Drops the request on its way and the next poll.
    void stop();
    bool isRunning() const { return server_ != nullptr; }
    bool isRequestPending() const { return request_ != nullptr; }

  private:
    void poll();

    Answered answered_;
    Platform::DelayedCall next_;
    std::shared_ptr<Bridge::QVMIServer> server_;
    int cameraId_ = 0;
    std::unique_ptr<Bridge::RecorderJob> request_;
};

}  // namespace Ui::Camera
