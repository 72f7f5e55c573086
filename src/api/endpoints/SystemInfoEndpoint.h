// "/qvnvr/system/<resource>": what recorder a client talks to and the ports
// it will listen on.
//
//   GET  system  versions, name, identifier, number of cameras, ports, the
//                caller's role and the operating system
//   GET  error   writes the camera diagnostics to the log; {"errors": ""}
//   PUT  system  {"httpPort": 1..65535, "httpsPort": 0..65535 (0: no HTTPS)}
//                stores the ports given for the next start of the service
//   PUT  cloud   asks the cloud link to send the recorder's state again
//
// Threads: the recorder service thread only.
#pragma once

#include <string>
#include <utility>

#include "api/BaseCrud.h"
#include "api/endpoints/OsDescription.h"

namespace QVLib::Recorder::CRUD {
class IRecorderSystemInfo;
}

namespace QVLib::HttpServer::CRUD {

class SystemInfo final : public BaseCrud {
  public:
    static constexpr const char* kUnexpectedResource = "unexpected resource";
    static constexpr const char* kExpectedSystem = "expected resource: system";
    static constexpr const char* kUpdatePending = "update is pending";
    static constexpr const char* kSystemUpdated = "system is updated";
    static constexpr const char* kInvalidHttpPort =
        "invalid httpPort: expected a whole number from 1 to 65535";
    static constexpr const char* kInvalidHttpsPort =
        "invalid httpsPort: expected a whole number from 0 to 65535 (0 turns HTTPS off)";
    static constexpr const char* kNotUpdated = "could not update system";
    static constexpr const char* kNotSaved = "the change could not be saved";

    static constexpr int kMaxPort = 65535;

    // `info` is not owned; the Recorder outlives the route table. The
    // operating system is read once, here.
    explicit SystemInfo(Recorder::CRUD::IRecorderSystemInfo* info, OsDescription os = describeOs())
        : info_(info), os_(std::move(os)) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

    // The reply text for a code of setPorts.
    static std::string failureText(int result);

  private:
    void updatePorts(Request& request, const ResponderPtr& responder);

    Recorder::CRUD::IRecorderSystemInfo* info_;
    OsDescription os_;
};

}  // namespace QVLib::HttpServer::CRUD
