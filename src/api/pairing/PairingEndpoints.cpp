#include "api/pairing/PairingEndpoints.h"

#include <boost/lexical_cast.hpp>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/Forms/ContainerJson.h"
#include "api/HttpRecorderApi.h"

namespace QVLib::HttpServer::CRUD {

void PairDevice::create(Request&, ResponderPtr responder) {
    if (waiting_) {
        responder->sendError(kPending);
        return;
    }
    // Kept before asking, so that a code handed back at once finds it.
    waiting_ = responder;
    if (recorder_->createPairingCode(weak_from_this()) != 0) {
        waiting_.reset();
        responder->sendError(kNotAsked);
    }
}

void PairDevice::onPairingCode(int code) {
    ResponderPtr responder = std::move(waiting_);
    waiting_.reset();
    if (!responder) return;
    if (code != 0)
        responder->sendSuccess(kCreated, {{"id", std::to_string(code)}});
    else
        responder->sendError(kNotMade);
}

void PairPassword::read(Request& request, ResponderPtr responder, const std::string& id) {
    // The password handed out is the local access token, which carries full
    // rights: a user without them is refused before the code is looked at.
    if (request.role != 0) {
        responder->sendAccessDenied(request, HttpRecorderApi::kRealm);
        return;
    }
    // Not a number: the dispatcher answers the exception.
    const int code = boost::lexical_cast<int>(id);
    if (id.size() != 9) {
        responder->sendError(kBadLength);
        return;
    }
    std::string password;
    if (recorder_->getPairingPassword(code, password) != 0) {
        responder->sendError(kBadCode);
        return;
    }
    responder->sendSuccess(kCreated, {{"password", password}});
}

void HalvenorCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != kAccountId) {
        responder->sendError(kBadAccount);
        return;
    }
    const AutoContainer token = ContainerJson::fromJson(
        request.body, {ParamName::Token, ParamName::Name, ParamName::Password}, false);
    if (!token.get()) {
        responder->sendError(kBadToken);
        return;
    }
    std::string accountId;
    std::string user;
    if (recorder_->linkAccount(*token, accountId, user) != 0) {
        responder->sendError(kNotLinked);
        return;
    }
    responder->sendSuccess(kUpdated, {{"id", accountId}, {"user", user}});
}

}  // namespace QVLib::HttpServer::CRUD
