#pragma once

// Driver of Ubiquiti cameras reached directly over RTSP: one URL template
// for live video, the camera's input channel chosen by a setting.
//
// The vendor's factory login is reported (getDefaultUserName,
// getDefaultPassword) and the user name is the form's default, but the
// password's default stays empty: a camera added without a password keeps
// none, and a camera that wants one refuses the login, which its status
// shows.
//
// A process-wide singleton made on first use and never destroyed; its
// capability list is built once under thread-safe static initialisation.
// Any thread.

#include <string>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class UbiquitiIpCamera : public BaseHttpApi {
  public:
    static UbiquitiIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Ubiquiti | Ubiquiti (RTSP)"; }
    std::string getTypeName() const override { return "IpCamera.Ubiquiti"; }
    // False for the base-URL probe (31): the camera is reached over RTSP
    // only, and its settings have no Protocol to build an HTTP address from.
    bool hasRequest(int id) const override;
    std::string getDefaultUserName() const override;
    std::string getDefaultPassword() const override;
    // Name, UserName, Password, Address, Port (554), InputChannel ("0" to
    // "3") and TransportProtocol ("UDP" or "TCP", default "TCP"); no Protocol.
    const CapabilityList* getCapabilities() const override;

  private:
    UbiquitiIpCamera();
};

}  // namespace QVLib
