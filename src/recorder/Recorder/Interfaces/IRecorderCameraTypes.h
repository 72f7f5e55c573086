// The camera types (drivers) the recorder can add, and the settings a camera
// offers.
//
// Every method runs on the service thread.
#pragma once

#include <map>
#include <string>

#include "QVLib/Container/Capability.h"

namespace QVLib::Recorder::CRUD {

class IRecorderCameraTypes {
  public:
    virtual ~IRecorderCameraTypes() = default;

    // Adds every IP-camera driver's type name mapped to its display name.
    virtual void listCameraTypes(std::map<std::string, std::string>& types) = 0;

    // The settings of a new camera of that type into `capabilities`: 0, or
    // -1 when no driver has that type name.
    virtual int getCameraType(const std::string& typeName, CapabilityList& capabilities) = 0;

    // The settings of the camera with that Id into `capabilities` and its
    // driver's type name into `typeName`: 0, or -1 when there is no such
    // camera or it has no driver.
    virtual int getCameraCapabilities(int cameraId, CapabilityList& capabilities, std::string& typeName) = 0;
};

}  // namespace QVLib::Recorder::CRUD
