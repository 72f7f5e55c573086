// The recorder's store of its local access token, kept as parameter 112 of
// the configuration root. The recorder implements it; the local access
// server uses it on the recorder service thread.
#pragma once

#include <string>

namespace QVLib {

class QVILocalAccessToken {
  public:
    virtual ~QVILocalAccessToken() = default;
    // The stored token (looked up with inheritance); empty when absent.
    virtual std::string getLocalAccessToken() = 0;
    // Stores the token and saves the configuration; returns the save's result.
    virtual int setLocalAccessToken(const std::string& token) = 0;
};

}  // namespace QVLib
