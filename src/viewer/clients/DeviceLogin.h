// The device client's login: what the device API tells of the camera (its
// recorded video, PTZ and presets), the init requests and their replies,
// and the first list of a server of recorders or of a recorder.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include "viewer/clients/DeviceClientHost.h"

namespace Viewer {

class DeviceLogin final {
  public:
    explicit DeviceLogin(DeviceClientHost& host) : host_(host) {}
    DeviceLogin(const DeviceLogin&) = delete;
    DeviceLogin& operator=(const DeviceLogin&) = delete;

    // Once per client: 0 once done or under way; -1 no manager, no
    // Container or no device API; -2 offline; for a recorder, the
    // camera-list result.
    int login();
    bool isLoggedIn() const { return isLoggedIn_; }
    // Sends init request n under key 100 + n when the device API has it.
    void requestInit(int index);
    // The reply of an init request.
    void initComplete(Bridge::QVIObjCUrlLoader& loader);

    // The alert text for credentials that `address` refused.
    static QString wrongCredentialsMessage(const QString& reportName, const QString& address);

  private:
    int listCameras();
    void createPresetChildren(const QVLib::IHttpApi& device);

    DeviceClientHost& host_;
    bool isLoggedIn_ = false;
};

}  // namespace Viewer
