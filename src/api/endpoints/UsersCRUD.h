// The recorder's user accounts over REST: list, add, read, change and remove
// users through the Recorder's user store, with the rules on user names,
// friendly names and passwords.
//
// A password is taken from a request body and handed to the Recorder, which
// keeps only its hash; neither the password nor the hash is ever written in
// a reply or a log line. Users of full rights (role 0) see every account; any
// other user sees only its own.
//
// Threads: the recorder service thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecorderUsers;
}

namespace QVLib::HttpServer {

class UsersCRUD : public BaseCrud {
  public:
    // Replies.
    static constexpr const char* kNotJson = "could not parse JSON";
    static constexpr const char* kBadName = "User name must contain letters or numbers only.";
    static constexpr const char* kBadFriendlyName =
        "Friendly Name name must contain letters, numbers and email addresses only.";
    static constexpr const char* kShortPassword = "Password must have at least 6 characters.";
    static constexpr const char* kNameTooLong = "User name is too long.";
    static constexpr const char* kFriendlyNameTooLong = "Friendly Name is too long.";
    static constexpr const char* kPasswordTooLong = "Password is too long.";
    // Followed by the Recorder's code.
    static constexpr const char* kAddFailed = "could not add the user. error: ";
    static constexpr const char* kUnknownUser = "unexpected user ID";
    static constexpr const char* kInvalidParameter = "invalid parameter";
    static constexpr const char* kUpdateFailed = "could not update user";
    // Followed by the Recorder's code.
    static constexpr const char* kRemoveFailed = "could not delete user. error: ";
    static constexpr const char* kAdded = "user is added";
    static constexpr const char* kUpdated = "user is updated";
    static constexpr const char* kRemoved = "user is deleted";

    // The changes this endpoint asks the recorder for.
    enum class Change { Add, Update, Remove };
    // The reply text for a recorder result of a change that failed. Every
    // code the recorder answers is turned into client text here and nowhere
    // else: no code of the operating system and no other text reaches a
    // client.
    static std::string failureText(Change change, int result);
    // The configuration could not be written; nothing changed.
    static constexpr const char* kNotSaved = "the change could not be saved";

    // The one user that may be added without a password: it opens the live
    // pictures, the live video and the web files to requests without
    // credentials.
    static constexpr const char* kAnonymousUser = "anonymous";
    static constexpr std::size_t kMinPasswordCharacters = 6;
    // Bounds on what a body may store; the configuration file keeps these.
    static constexpr std::size_t kMaxNameBytes = 128;
    static constexpr std::size_t kMaxPasswordBytes = 256;

    // What list and read show; what create and update take.
    static const std::vector<ParamName> kShownParams;
    static const std::vector<ParamName> kCreateParams;
    static const std::vector<ParamName> kUpdateParams;

    // The Recorder outlives the endpoint.
    explicit UsersCRUD(Recorder::CRUD::IRecorderUsers* users);

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // One or more ASCII letters, digits, "@", "_" or ".".
    static bool isValidName(const std::string& name);

  private:
    Recorder::CRUD::IRecorderUsers* users_;
};

}  // namespace QVLib::HttpServer
