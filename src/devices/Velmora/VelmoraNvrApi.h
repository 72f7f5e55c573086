#pragma once

// The recorder's own HTTP API seen from a client: the driver through which the
// viewer reaches the embedded recorder service and every remote recorder of
// the same family. Each numbered request of the viewer's recorder client is
// one template of this driver, expanded against the Container of the server
// (or of a camera, event or job under it). The templates carry no
// credentials: the URL loader answers the recorder's challenge.
//
// A process-wide singleton made on first use and never destroyed; its request
// table is filled by the constructor and its capability list built once
// under thread-safe static initialisation. Any thread.

#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class VelmoraNvrApi : public BaseHttpApi {
  public:
    static VelmoraNvrApi* getInstance();

    // The recorder's HTTP port; its RTSP port is the next one.
    static constexpr int kDefaultPort = 47127;
    // The error text of a camera list that cannot be read.
    static constexpr const char* kUnexpectedList = "Unexpected list of cameras";

    int32_t getKind() const override { return RecorderKind; }
    std::string getFriendlyName() const override { return "Sorimel"; }
    std::string getTypeName() const override { return "Velmora.NVR"; }
    int getDefaultPort() const override { return kDefaultPort; }
    bool hasRecordedVideo() const override { return true; }
    std::vector<std::string> getBonjourPrefixes() const override { return {"Velmora"}; }
    // Name, Address, Port (default 80), Protocol (default "https"), UserName
    // and Password (empty defaults).
    const CapabilityList* getCapabilities() const override;

    // The camera parameters that the recorder's cameras endpoint lists, and
    // the only ones read back from such a list.
    static const std::vector<ParamName>& listedCameraParams();

    // Appends one child to `parent` for each member of the JSON camera list
    // (an array or an object), in document order, holding only the listed
    // camera parameters. 0; -1 with `error` set to kUnexpectedList when the
    // text cannot be read (children added before the failure stay).
    static int parseDevices(const std::string& json, Container* parent, std::string& error);

    // The JSON text of the Container for a request body, every parameter, the
    // children too when asked; empty for a null Container.
    static std::string containerToJson(const Container* container, bool withChildren);

  private:
    VelmoraNvrApi();
};

}  // namespace QVLib
