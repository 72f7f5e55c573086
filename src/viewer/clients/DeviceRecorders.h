// The device client's servers of recorders: the recorder list, each
// recorder's session and camera list, and the device's triggers, push
// registration and resolutions.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "viewer/clients/DeviceClientHost.h"

namespace Viewer {

class DeviceRecorders final {
  public:
    explicit DeviceRecorders(DeviceClientHost& host) : host_(host) {}
    DeviceRecorders(const DeviceRecorders&) = delete;
    DeviceRecorders& operator=(const DeviceRecorders&) = delete;

    void recorderListComplete(Bridge::QVIObjCUrlLoader& loader);
    void downloadCamerasForRecorder(QVLib::Container* recorder);
    void requestSessionIdForRecorder(QVLib::Container* recorder);
    void recSessionComplete(Bridge::QVIObjCUrlLoader& loader);
    void editRecorder(QVLib::Container* recorder);
    void updateSession();
    // 0 sent; -1 the device API lacks the request.
    int setTrigger(QVLib::Container* trigger, int on);
    void registeredAPNWithDevice(const std::string& token);
    void resolutionsComplete(Bridge::QVIObjCUrlLoader& loader);

  private:
    DeviceClientHost& host_;
};

}  // namespace Viewer
