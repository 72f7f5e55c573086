// The login check of the REST front, served by the Recorder's user store.
//
// Threads: checkPassword on any thread (the front's worker); the rest on the
// recorder service thread.
#pragma once

#include <string>

#include "api/IUserAuthenticator.h"

namespace QVLib::Recorder {
class Recorder;
}

namespace QVLib {

class RecorderLogins : public HttpServer::IUserAuthenticator {
  public:
    // `recorder` must outlive this object.
    explicit RecorderLogins(Recorder::Recorder& recorder) : recorder_(recorder) {}

    StoredPassword storedPassword(const std::string& name) override;
    Match checkPassword(const std::string& hash, const std::string& password) const override;
    AutoContainer completeLogin(const std::string& name, const std::string& hash, const std::string& password,
                                Match match) override;

  private:
    Recorder::Recorder& recorder_;
};

}  // namespace QVLib
