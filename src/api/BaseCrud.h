// The base of every REST endpoint: five operations chosen by the API front
// from the method and the path (collection: list, create; item: read,
// update, remove), each refusing with an error reply unless the endpoint
// overrides it. Also the camera visibility rule that endpoints apply to the
// user behind a request.
//
// Threads: the recorder service thread only.
#pragma once

#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "server/common/IConnection.h"
#include "server/common/Responder.h"

namespace QVLib::HttpServer {

using ResponderPtr = std::shared_ptr<Responder>;

class ICRUD {
  public:
    // The responder is shared: a streaming endpoint keeps it after returning.
    virtual void list(Request& request, ResponderPtr responder) = 0;
    virtual void create(Request& request, ResponderPtr responder) = 0;
    virtual void read(Request& request, ResponderPtr responder, const std::string& id) = 0;
    virtual void update(Request& request, ResponderPtr responder, const std::string& id) = 0;
    virtual void remove(Request& request, ResponderPtr responder, const std::string& id) = 0;
    virtual ~ICRUD() = default;
};

class BaseCrud : public ICRUD {
  public:
    static constexpr const char* kListRefused = "could not list resources";
    static constexpr const char* kCreateRefused = "could not create resource";
    static constexpr const char* kReadRefused = "could not get resource";
    static constexpr const char* kUpdateRefused = "could not update resource";
    static constexpr const char* kRemoveRefused = "could not delete resource";

    BaseCrud() = default;
    BaseCrud(const BaseCrud&) = delete;
    BaseCrud& operator=(const BaseCrud&) = delete;

    // What the body of a create or update is: JSON, unless the endpoint
    // says otherwise. A browser must label a JSON body as such.
    enum class BodyForm { Json, Other };
    virtual BodyForm bodyForm() const { return BodyForm::Json; }

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // Whether users without full rights reach update(). Changes are for
    // full rights only, unless an endpoint's update acts on one camera and
    // applies the camera visibility rule itself (steering a camera is part
    // of watching it).
    virtual bool updateOpenToRestrictedUsers() const { return false; }
};

// Whether a user may see the camera `cameraId`. `userRecord` is the
// authenticated user's Container (null when the request was let in without a
// user) and `userId` the request's user id. True for the local access token
// (no user record, user id 0), for a user whose "Role" is 0 (or absent), for
// a user with a child whose "Id" is 0 (every camera) and for a user with a
// child whose "Id" is the camera id; false otherwise, so a request that no
// user or token let in sees no camera.
bool canAccessCamera(int cameraId, const Container* userRecord, int userId);
bool canAccessCamera(int cameraId, const Request& request);

}  // namespace QVLib::HttpServer
