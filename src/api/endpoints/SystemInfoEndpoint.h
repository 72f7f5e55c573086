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
// The reply to GET system is kept, per role, with the values it was made
// from; every request reads the values again (cheap), and a reply whose
// values have changed in any way is made afresh, so a change is seen at once
// whichever path made it.
//
// Threads: the recorder service thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/BaseCrud.h"
#include "api/endpoints/OsDescription.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"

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
    // Replies kept, one per role; more roles than this start the set anew.
    static constexpr std::size_t kMaxCachedRoles = 8;

    // `info` is not owned; the Recorder outlives the route table. The
    // operating system is read once, here.
    explicit SystemInfo(Recorder::CRUD::IRecorderSystemInfo* info, OsDescription os = describeOs())
        : info_(info), os_(std::move(os)) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

    // The reply text for a code of setPorts.
    static std::string failureText(int result);

  private:
    struct CachedReply {
        Recorder::CRUD::SystemInfo info;
        int role = 0;
        std::string json;
    };

    void updatePorts(Request& request, const ResponderPtr& responder);
    // The JSON of GET system for these values, made anew only when they
    // differ from those of the kept reply for the role.
    const std::string& systemJson(const Recorder::CRUD::SystemInfo& info, int role);

    // One kept reply per role seen (a handful at most).
    std::vector<CachedReply> cache_;

    Recorder::CRUD::IRecorderSystemInfo* info_;
    OsDescription os_;
};

}  // namespace QVLib::HttpServer::CRUD
