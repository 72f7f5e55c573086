// The recorder's cloud endpoint: the remote-access server that would publish
// the recorder to the cloud service. This system never creates one; the
// Recorder holds it through a shared pointer that stays empty, and every
// operation that would use it takes its branch for a missing endpoint.
//
// Threads: the recorder service thread.
#pragma once

#include <string>

namespace QVLib::Network::ICE {

class ICEServer {
  public:
    virtual ~ICEServer() = default;

    // Sends the recorder's state (its configuration changed) to the cloud service.
    virtual void updateRecorder() = 0;
    // The user token and the storage refresh token.
    virtual void setTokens(const std::string& userToken, const std::string& storageRefreshToken) = 0;
    virtual void removeRecorder() = 0;
    virtual void removeToken() = 0;
    // 0 and a new pairing code; -1 while one is pending.
    virtual int createPairingCode(std::string& code) = 0;
    // Does nothing and returns 0.
    virtual int removePairingCode() = 0;
};

// How the endpoint reports to the Recorder. Its one operation belongs with
// the Recorder's cloud operations; nothing calls it in this system.
class ICEServerDelegate {
  public:
    virtual ~ICEServerDelegate() = default;
};

}  // namespace QVLib::Network::ICE
