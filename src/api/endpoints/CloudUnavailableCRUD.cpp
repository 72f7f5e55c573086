#include "api/endpoints/CloudUnavailableCRUD.h"

namespace QVLib::HttpServer::CRUD {

void CloudUnavailableCRUD::list(Request& /*request*/, ResponderPtr responder) {
    responder->sendError(kUnavailable);
}

void CloudUnavailableCRUD::create(Request& /*request*/, ResponderPtr responder) {
    responder->sendError(kUnavailable);
}

void CloudUnavailableCRUD::read(Request& /*request*/, ResponderPtr responder, const std::string& /*id*/) {
    responder->sendError(kUnavailable);
}

void CloudUnavailableCRUD::update(Request& /*request*/, ResponderPtr responder, const std::string& /*id*/) {
    responder->sendError(kUnavailable);
}

void CloudUnavailableCRUD::remove(Request& /*request*/, ResponderPtr responder, const std::string& /*id*/) {
    responder->sendError(kUnavailable);
}

}  // namespace QVLib::HttpServer::CRUD
