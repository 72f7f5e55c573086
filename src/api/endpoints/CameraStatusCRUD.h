// The live connection state of one camera ("/qvnvr/status/camera/<id>"),
// for the settings screens that show why a camera does not record: how far
// reaching its address, its start-up requests and its stream got, and the
// stream's codec, size and rates while it is received.
//
// A user with a camera list reads only the cameras on it, like every other
// endpoint that takes a camera id.
//
// Threads: the recorder service thread only.
#pragma once

#include <string>

#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecorderCameraStatus;
}

namespace QVLib::HttpServer::CRUD {

class CameraStatusCRUD : public BaseCrud {
  public:
    // Followed by the id as the request gave it.
    static constexpr const char* kUnknownCamera = "unexpected camera ID ";

    // The states whose error text the reply carries.
    static constexpr int kStateFailed = 3;
    // The video state of a stream being received; only then are its rates
    // shown.
    static constexpr int kVideoReceiving = 0;

    // `status` is not owned; the Recorder outlives the endpoint.
    explicit CameraStatusCRUD(Recorder::CRUD::IRecorderCameraStatus& status);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderCameraStatus& status_;
};

}  // namespace QVLib::HttpServer::CRUD
