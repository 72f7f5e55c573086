// What the API front needs of the Recorder to log a user in.
//
// A login is checked in three steps, so that the costly comparison of the
// password with its stored hash can run on a worker thread while the user
// records are read only on the service thread.
#pragma once

#include <string>

#include "QVLib/Container/Container.h"

namespace QVLib::HttpServer {

class IUserAuthenticator {
  public:
    virtual ~IUserAuthenticator() = default;

    struct StoredPassword {
        // The user's stored hash; for a name no user has, a hash that costs
        // as much to check and that no known password matches.
        std::string hash;
        bool userExists = false;
    };
    enum class Match { No, Yes, YesLegacy };

    // Service thread: what a password of the user `name` is compared with.
    virtual StoredPassword storedPassword(const std::string& name) = 0;
    // Any thread: whether `password` matches `hash`. Reads nothing but its
    // arguments; costs the same whether or not it matches.
    virtual Match checkPassword(const std::string& hash, const std::string& password) const = 0;
    // Service thread: the Container of the user `name` when its stored hash
    // is still `hash` and `match` is not No; null otherwise.
    virtual AutoContainer completeLogin(const std::string& name, const std::string& hash,
                                        const std::string& password, Match match) = 0;

    // The three steps in a row, on the service thread: the Container of the
    // user whose "Name" equals `name` when `password` matches the stored
    // password; null otherwise. An empty password is checked like any other.
    AutoContainer authenticate(const std::string& name, const std::string& password) {
        const StoredPassword stored = storedPassword(name);
        return completeLogin(name, stored.hash, password, checkPassword(stored.hash, password));
    }
};

}  // namespace QVLib::HttpServer
