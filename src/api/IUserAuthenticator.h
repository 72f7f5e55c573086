// What the API front needs of the Recorder to log a user in.
//
// Threads: the recorder service thread only.
#pragma once

#include <string>

#include "QVLib/Container/Container.h"

namespace QVLib::HttpServer {

class IUserAuthenticator {
  public:
    virtual ~IUserAuthenticator() = default;
    // The Container of the user whose "Name" equals `name` when `password`
    // matches the stored password; null when there is no such user or the
    // password does not match. An empty password is checked like any other.
    virtual AutoContainer authenticate(const std::string& name, const std::string& password) = 0;
};

}  // namespace QVLib::HttpServer
