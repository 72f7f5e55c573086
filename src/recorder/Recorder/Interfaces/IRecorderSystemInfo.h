// The recorder's identity and ports, the cloud refresh and the camera
// diagnostics, as the system endpoints reach them.
//
// Every method runs on the service thread.
#pragma once

#include <optional>
#include <string>

namespace QVLib::Recorder::CRUD {

// What the system endpoint reports about the recorder.
struct SystemInfo {
    std::string friendlyVersion;
    std::string name;       // root Name
    std::string modelName;  // the recorder's model
    std::string id;         // root Id
    std::string cloudId;    // the cloud endpoint's identity; empty without one
    int version = 0;
    int cameras = 0;    // cameras configured
    int httpPort = 0;   // root Port (0: off)
    int httpsPort = 0;  // root Port2 (0: off)
};

class IRecorderSystemInfo {
  public:
    virtual ~IRecorderSystemInfo() = default;

    virtual SystemInfo getSystemInfo() = 0;

    // Stores the ports given and saves; the listeners take them at the next
    // start. 0, or a negative code with nothing changed: kNotSaved
    // (SaveResult.h) when the configuration could not be written.
    virtual int setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) = 0;

    // Asks the cloud endpoint, when there is one, to send the recorder's
    // state again. 0.
    virtual int refreshCloud() = 0;

    // Writes one log line per camera with its address, port and base URL
    // override, and the driver's type name.
    virtual void logCameras() = 0;

    // Takes over an older installation: empty on success, else the reason.
    virtual std::string importOldInstallation() = 0;
};

}  // namespace QVLib::Recorder::CRUD
