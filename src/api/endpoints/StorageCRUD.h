// Where the recorder keeps its recordings and how much room they take, over
// REST: the storage locations with recording switched on or off per
// location, and per camera what has been recorded since a given time.
//
// Threads: the recorder service thread only.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecSpaceUsed;
class IStorage;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::HttpServer::CRUD {

// The storage locations (list) and the recording switch of one (update).
class Storage : public BaseCrud {
  public:
    static constexpr const char* kNotJson = "could not parse JSON";
    static constexpr const char* kUpdated = "storage is updated";
    // An unknown location or a failed catalogue statement: the text clients
    // have always been shown for the recorder's answer (EPERM).
    static constexpr const char* kNotPermitted = "Operation not permitted";
    // Any other failure (the location's folder could not be made).
    static constexpr const char* kUpdateFailed = "could not update storage";
    // The reply text for the recorder's answer to a switch of a location.
    // The one place its codes become text: the system's own error text never
    // reaches a client (it can name paths and the machine's state).
    static std::string failureText(const std::error_code& error);

    static const std::vector<ParamName> kShownParams;
    static const std::vector<ParamName> kTakenParams;

    // The Recorder outlives the endpoint.
    explicit Storage(Recorder::CRUD::IStorage* storage);

    void list(Request& request, ResponderPtr responder) override;
    // The location with the id records when the body's "IsRecording" is a
    // number other than 0 (or true); empty, it stops. A body without it is
    // refused ("missing or invalid argument: IsRecording").
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IStorage* storage_;
};

// What each camera has recorded: the item "all" with the query value
// "start", an RFC 3339 time or "-" and a number of seconds before now. A
// user sees only the cameras it may see.
class SpaceUsed : public BaseCrud {
  public:
    static constexpr const char* kUnexpectedResource = "unexpected resource";
    static constexpr const char* kMissingStart = "missing start";
    static constexpr const char* kReadFailed = "could not read the space used";

    // `clock` (required) gives "now" for a relative start.
    // The Recorder outlives the endpoint.
    explicit SpaceUsed(Recorder::CRUD::IRecSpaceUsed* spaceUsed, std::shared_ptr<IClock> clock);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecSpaceUsed* spaceUsed_;
    std::shared_ptr<IClock> clock_;
};

}  // namespace QVLib::HttpServer::CRUD
