// What the export actions need of the viewer model: the camera of a UUID,
// the recorder client that streams its recordings and whether that client
// is online. The program adapts its viewer model to this; tests script it.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

namespace QVLib {
class Container;
}

namespace Viewer {

class IQVStreamingClient;

class IExportActionModel {
  public:
    virtual ~IExportActionModel() = default;
    // The camera whose UUID (parameter 44) is `uuid` in the viewer's root;
    // null when it is gone.
    virtual QVLib::Container* findCamera(const std::string& uuid) = 0;
    // The client that streams the camera's recordings; null when none does.
    virtual std::shared_ptr<IQVStreamingClient> clientForCamera(QVLib::Container* camera) = 0;
    // The camera's recorder client is online (its online state is not 0).
    virtual bool isOnline(QVLib::Container* camera) = 0;
};

}  // namespace Viewer
