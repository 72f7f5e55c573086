// The recorder's link to the cloud service: its access token and the
// pairing of further devices. The recorder has no cloud endpoint in this
// system, so the operations that need one fail.
//
// Every method runs on the service thread.
#pragma once

#include <string>

namespace QVLib::Recorder::CRUD {

class IRecorderCloud {
  public:
    virtual ~IRecorderCloud() = default;

    // Whether the cloud endpoint holds a token.
    virtual bool isCloudConnected() = 0;

    // Stores the cloud access token and the second text handed over with it
    // and saves. 0; a negative code for an empty token (nothing changes) or
    // when the configuration could not be saved.
    virtual int setCloudToken(const std::string& token, const std::string& second) = 0;

    // Removes the token, the second text and every cloud user, and saves.
    // 0, or a negative code when the configuration could not be saved.
    virtual int removeCloudToken() = 0;

    // -1: no state without a cloud endpoint.
    virtual int getCloudState() = 0;
    // A new pairing code; -1 without a cloud endpoint.
    virtual int createPairingCode() = 0;
    // 0 with the pairing secret for the current code; -1 without a cloud
    // endpoint.
    virtual int getPairingSecret(int pairingCode, std::string& secret) = 0;
    // -1 without a cloud endpoint.
    virtual int removePairing() = 0;
};

}  // namespace QVLib::Recorder::CRUD
