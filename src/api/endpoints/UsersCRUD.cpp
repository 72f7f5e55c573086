#include "api/endpoints/UsersCRUD.h"

#include <boost/lexical_cast.hpp>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "api/endpoints/BodyRules.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecorderUsers.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

namespace QVLib::HttpServer {

using BodyRules::Kind;

const std::vector<ParamName> UsersCRUD::kShownParams = {ParamName::Name, ParamName::Id, ParamName::Role,
                                                        ParamName::FriendlyName};
const std::vector<ParamName> UsersCRUD::kCreateParams = {ParamName::Name, ParamName::Id, ParamName::Role,
                                                         ParamName::FriendlyName, ParamName::Password};
const std::vector<ParamName> UsersCRUD::kUpdateParams = {ParamName::Id, ParamName::Role, ParamName::Password,
                                                         ParamName::Name};

namespace {

// The members of a body whose kind is checked before it is read. "Id" of
// the body is never used: the Recorder gives the id, the path names it.
constexpr std::initializer_list<BodyRules::Member> kCreateMembers = {
    {"Name", Kind::Text},     {"Role", Kind::Number},   {"FriendlyName", Kind::Text},
    {"Password", Kind::Text}, {"children", Kind::List},
};
constexpr std::initializer_list<BodyRules::Member> kUpdateMembers = {
    {"Name", Kind::Text},
    {"Role", Kind::Number},
    {"Password", Kind::Text},
    {"children", Kind::List},
};

void refuse(Responder& responder, const std::string& message) {
    logInputError(__FILE__, __LINE__, "users: request refused", message);
    responder.sendError(message);
}

// A body's camera children each need the whole, non-negative Id of a camera
// (0: every camera); a child without one would give the user nothing the
// client meant.
bool validCameraChildren(const Container& user) {
    for (const Container* child : user.getChildren()) {
        if (!child->hasParam(ParamName::Id, false)) return false;
        const auto id = parseWholeNumber(child->getParam(ParamName::Id, false));
        if (!id || *id < 0) return false;
    }
    return true;
}

// The first refusal of a new or changed user's name, or null.
const char* nameRefusal(const std::string& name) {
    if (!UsersCRUD::isValidName(name)) return UsersCRUD::kBadName;
    if (name.size() > UsersCRUD::kMaxNameBytes) return UsersCRUD::kNameTooLong;
    return nullptr;
}

Container* findUser(const Container* users, int userId) {
    if (!users) return nullptr;
    for (Container* user : users->getChildren()) {
        if (!user->hasParam(ParamName::Id, false)) continue;
        const auto id = parseWholeNumber(user->getParam(ParamName::Id, false));
        if (id && *id == userId) return user;
    }
    return nullptr;
}

// Full rights: the local access token, or a user whose role is 0.
bool seesEveryUser(const Request& request) {
    return request.role == 0;
}

}  // namespace

UsersCRUD::UsersCRUD(Recorder::CRUD::IRecorderUsers* users) : users_(users) {}

bool UsersCRUD::isValidName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '@' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

void UsersCRUD::list(Request& request, ResponderPtr responder) {
    AutoContainer users = users_->listUsers();
    if (users && !seesEveryUser(request)) {
        // A copy made for this call: the others are dropped from it.
        const Container* own = findUser(users.get(), request.userId);
        const std::vector<Container*> all = users->getChildren();
        for (Container* user : all) {
            if (user != own) users->removeChild(user);
        }
    }
    responder->sendJson(ContainerJson::toJsonArray(users.get(), true, kShownParams, {}));
}

void UsersCRUD::create(Request& request, ResponderPtr responder) {
    if (const auto refusal = BodyRules::checkBody(request.body, kCreateMembers)) {
        refuse(*responder, *refusal);
        return;
    }
    AutoContainer user = ContainerJson::fromJson(request.body, kCreateParams, true);
    if (!user) {
        refuse(*responder, kNotJson);
        return;
    }
    const std::string name = user->getParam(ParamName::Name, false);
    if (const char* refusal = nameRefusal(name)) {
        refuse(*responder, refusal);
        return;
    }
    if (user->hasParam(ParamName::FriendlyName, false)) {
        const std::string friendlyName = user->getParam(ParamName::FriendlyName, false);
        if (!isValidName(friendlyName)) {
            refuse(*responder, kBadFriendlyName);
            return;
        }
        if (friendlyName.size() > kMaxNameBytes) {
            refuse(*responder, kFriendlyNameTooLong);
            return;
        }
    }
    const std::string password = user->getParam(ParamName::Password, false);
    if (name != kAnonymousUser && BodyRules::countCharacters(password) < kMinPasswordCharacters) {
        refuse(*responder, kShortPassword);
        return;
    }
    if (password.size() > kMaxPasswordBytes) {
        refuse(*responder, kPasswordTooLong);
        return;
    }
    if (!validCameraChildren(*user)) {
        refuse(*responder, std::string(BodyRules::kInvalidValue) + "children");
        return;
    }
    // Without a list of cameras the user sees every camera.
    if (user->getChildCount() == 0) {
        Container* every = user->createChild();
        every->clearParams();
        every->setParamInt(ParamName::Id, 0);
    }
    const int result = users_->addUser(user.get());
    if (result != 0) {
        responder->sendError(failureText(Change::Add, result));
        return;
    }
    responder->sendSuccess(kAdded, {{"id", user->getParam(ParamName::Id, false)}});
}

void UsersCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int userId = boost::lexical_cast<int>(id);
    // Another account is as unknown to a user without full rights as one
    // that does not exist.
    AutoContainer users = users_->listUsers();
    const Container* user =
        seesEveryUser(request) || userId == request.userId ? findUser(users.get(), userId) : nullptr;
    if (!user) {
        responder->sendError(kUnknownUser);
        return;
    }
    responder->sendJson(ContainerJson::toJson(user, false, kShownParams, {}));
}

void UsersCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    if (request.query.count("apnsdevice") != 0) {
        refuse(*responder, kInvalidParameter);
        return;
    }
    const int userId = boost::lexical_cast<int>(id);
    if (const auto refusal = BodyRules::checkBody(request.body, kUpdateMembers)) {
        refuse(*responder, *refusal);
        return;
    }
    AutoContainer user = ContainerJson::fromJson(request.body, kUpdateParams, true);
    if (!user) {
        refuse(*responder, kNotJson);
        return;
    }
    // An empty Password member was not read: the password stays.
    if (user->hasParam(ParamName::Password, false)) {
        const std::string password = user->getParam(ParamName::Password, false);
        if (BodyRules::countCharacters(password) < kMinPasswordCharacters) {
            refuse(*responder, kShortPassword);
            return;
        }
        if (password.size() > kMaxPasswordBytes) {
            refuse(*responder, kPasswordTooLong);
            return;
        }
    }
    // A new name follows the rule of a new user's name, so that the user can
    // still log in; the Recorder keeps names unique.
    if (user->hasParam(ParamName::Name, false)) {
        if (const char* refusal = nameRefusal(user->getParam(ParamName::Name, false))) {
            refuse(*responder, refusal);
            return;
        }
    }
    if (!validCameraChildren(*user)) {
        refuse(*responder, std::string(BodyRules::kInvalidValue) + "children");
        return;
    }
    user->setParamInt(ParamName::Id, userId);
    if (const int result = users_->updateUser(user.get()); result != 0) {
        responder->sendError(failureText(Change::Update, result));
        return;
    }
    responder->sendSuccess(kUpdated);
}

void UsersCRUD::remove(Request&, ResponderPtr responder, const std::string& id) {
    const int userId = boost::lexical_cast<int>(id);
    const int result = users_->removeUser(userId);
    if (result != 0) {
        responder->sendError(failureText(Change::Remove, result));
        return;
    }
    responder->sendSuccess(kRemoved);
}

std::string UsersCRUD::failureText(Change change, int result) {
    if (result == ::QVLib::Recorder::CRUD::kNotSaved) return kNotSaved;
    // The store's own codes are small negative numbers that clients have
    // been shown since the first version.
    switch (change) {
        case Change::Add:
            return kAddFailed + std::to_string(result);
        case Change::Update:
            return kUpdateFailed;
        case Change::Remove:
            return kRemoveFailed + std::to_string(result);
    }
    return kUpdateFailed;
}

}  // namespace QVLib::HttpServer
