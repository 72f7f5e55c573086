// The recorder's users: the children of the configuration's Users collection,
// their password hashes and the check of a login.
//
// A user is a child Container of the collection with Id (1), Name (2),
// Password (12: a password hash, never the password) and Role (305: 0 full
// rights, any other value restricted). A restricted user's children carry
// only an Id each: the items it is given.
//
// Password hashes are PBKDF2-HMAC-SHA256 in the PHC string form
//     $pbkdf2-sha256$i=<iterations>$<salt>$<key>
// (salt and key in standard Base64 without padding). An older configuration
// may hold the 24-character Base64 MD5 form instead; it is still accepted
// once and replaced by the PBKDF2 form at that login.
//
// Service thread only: the configuration tree is not locked.
#pragma once

#include <functional>
#include <string>

#include "QVLib/Container/Container.h"
#include "recorder/Recorder/Interfaces/IRecorderUsers.h"

namespace QVLib::Recorder {

class UserStore final : public CRUD::IRecorderUsers {
  public:
    // Result codes of the user operations.
    static constexpr int kUserExists = -1;          // addUser: the name is taken
    static constexpr int kUserNotFound = -1;        // removeUser, updateUser: no user has the Id
    static constexpr int kUserNameTaken = -2;       // updateUser: another user has the new Name
    static constexpr int kPasswordHashFailed = -3;  // addUser, updateUser: no hash could be made

    // One check takes about 4 ms on a current x86-64 core; the API checks
    // logins on a worker thread and keeps verified ones for a short while.
    static constexpr int kPbkdf2Iterations = 10000;
    // Stored hashes asking for more are refused rather than stalling the
    // service thread.
    static constexpr int kMaxStoredIterations = 1000000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kKeyBytes = 32;

    // The role a user added without one gets: view rights only.
    static constexpr int kRestrictedRole = 1;

    // Users the cloud token operation keeps; left out of the user list.
    static constexpr const char* kCloudUserPrefix = "_cloud_";

    // `users` returns the configuration's Users collection (the root may be
    // replaced when the configuration is loaded, so it is asked each time);
    // `save` writes the configuration. Both are required
    // (std::invalid_argument otherwise).
    UserStore(std::function<Container*()> users, std::function<int()> save);

    AutoContainer listUsers() override;
    int addUser(Container* user) override;
    int removeUser(int userId) override;
    int updateUser(Container* user) override;

    // The first user whose Name equals `name`, when `password` matches its
    // stored hash; null otherwise. A matching hash of the older MD5 form is
    // replaced by a PBKDF2 hash and the configuration saved. The three steps
    // below in a row.
    AutoContainer authenticate(const std::string& name, const std::string& password);

    // A login in three steps, so that the costly comparison can run on
    // another thread while the configuration is only read on the service
    // thread.
    //
    // What checking a password of `name` compares against: the stored hash
    // of the first user of that name, or, when no user has the name, a hash
    // of the same form and cost that no known password matches. A login
    // under an unknown name then costs as much as one with a wrong password,
    // so the time of a refusal does not tell which names exist.
    struct StoredPassword {
        std::string hash;
        bool userExists = false;
    };
    StoredPassword storedPassword(const std::string& name);

    enum class Match { No, Yes, YesLegacy };
    // Compares `password` with `hash` (either form) in constant time. An
    // unreadable hash costs a full PBKDF2 check too and never matches. Any
    // thread: it reads nothing but its arguments.
    static Match checkPassword(const std::string& hash, const std::string& password);

    // The first user named `name` when its stored hash is still `hash` and
    // `match` says the password fits it; null otherwise. A legacy match
    // replaces the stored hash as authenticate does.
    AutoContainer completeLogin(const std::string& name, const std::string& hash, const std::string& password,
                                Match match);

    // A new PBKDF2 hash of the password with a fresh random salt; empty (and
    // logged) when the random source or the key derivation fails.
    static std::string hashPassword(const std::string& password);

  private:
    Container* findById(Container* users, int userId) const;
    Container* findByName(const std::string& name) const;

    std::function<Container*()> users_;
    std::function<int()> save_;
};

}  // namespace QVLib::Recorder
