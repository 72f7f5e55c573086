// The cloud routes that only the remote-access cloud connection would serve:
// pairing a mobile device ("/qvnvr/cloud/pairdevice") and a camera's cloud
// plan ("/qvnvr/cloud/cameraplan"). The service never starts that
// connection, so every operation answers that the cloud service is not
// available, which clients show as the reason, instead of leaving the paths
// unknown to the route table.
//
// Threads: the recorder service thread only.
#pragma once

#include <string>

#include "api/BaseCrud.h"

namespace QVLib::HttpServer::CRUD {

class CloudUnavailableCRUD : public BaseCrud {
  public:
    static constexpr const char* kUnavailable = "the cloud service is not available";

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;
};

}  // namespace QVLib::HttpServer::CRUD
