#pragma once

// Driver of CNB network cameras: JPEG pictures polled one request at a time,
// two start-up requests (the parameter list, then event reporting switched
// on) whose replies nobody reads, an event stream over a raw TCP connection,
// and continuous pan, tilt and zoom moves with presets.
//
// The vendor's factory login is only reported (getDefaultUserName,
// getDefaultPassword) for the user to see: the capability list leaves both
// empty, so a camera added without a password keeps none and a camera that
// wants one refuses the login.
//
// A process-wide singleton made on first use and never destroyed; its lists
// are built once under thread-safe static initialisation. Any thread.

#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class CNBIpCamera : public BaseHttpApi {
  public:
    static CNBIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "CNB"; }
    std::string getTypeName() const override { return "CNBIpCamera"; }
    std::string getDefaultUserName() const override;
    std::string getDefaultPassword() const override;
    // The IP-camera set (empty user name and password).
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override { return {"CNB", "XNET"}; }

  private:
    CNBIpCamera();
};

}  // namespace QVLib
