#include "api/BaseCrud.h"

#include "QVLib/Container/ParamName.h"

namespace QVLib::HttpServer {

void BaseCrud::list(Request&, ResponderPtr responder) {
    responder->sendError(kListRefused);
}

void BaseCrud::create(Request&, ResponderPtr responder) {
    responder->sendError(kCreateRefused);
}

void BaseCrud::read(Request&, ResponderPtr responder, const std::string&) {
    responder->sendError(kReadRefused);
}

void BaseCrud::update(Request&, ResponderPtr responder, const std::string&) {
    responder->sendError(kUpdateRefused);
}

void BaseCrud::remove(Request&, ResponderPtr responder, const std::string&) {
    responder->sendError(kRemoveRefused);
}

bool canAccessCamera(int cameraId, const Container* userRecord, int userId) {
    // Without a user record only the local access token (user id 0) sees
    // the cameras; a request let in without credentials (the favicon) does
    // not.
    if (!userRecord) return userId == 0;
    if (userRecord->getParamInt(ParamName::Role, false) == 0) return true;
    for (const Container* child : userRecord->getChildren()) {
        if (!child->hasParam(ParamName::Id, false)) continue;
        const int id = child->getParamInt(ParamName::Id, false);
        if (id == 0 || id == cameraId) return true;
    }
    return false;
}

bool canAccessCamera(int cameraId, const Request& request) {
    return canAccessCamera(cameraId, request.user.get(), request.userId);
}

}  // namespace QVLib::HttpServer
