// Where the cloud endpoint would send its requests, and the OAuth client it
// would present to the storage provider's token service. None of these is
// built in: each is a setting of the deployment, empty by default, and while
// the service address (or, for storage tokens, the token address, client id
// or secret) is empty the endpoint sends nothing.
#pragma once

#include <string>

namespace QVLib::Network::ICE {

struct CloudSettings {
    // Scheme, host and optional port of the cloud service, for example
    // "https://cloud.example.net"; the request paths are appended.
    std::string serviceAddress;
    // Scheme, host and optional port of the OAuth 2.0 token service.
    std::string tokenServiceAddress;
    std::string oauthClientId;
    // A secret: sent only in the token request's body, never logged.
    std::string oauthClientSecret;

    bool canReachService() const { return !serviceAddress.empty(); }
    bool canRefreshStorageToken() const {
        return !tokenServiceAddress.empty() && !oauthClientId.empty() && !oauthClientSecret.empty();
    }
};

}  // namespace QVLib::Network::ICE
