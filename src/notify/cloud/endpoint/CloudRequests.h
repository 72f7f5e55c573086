// The requests of the recorder's cloud endpoint to the cloud service and to
// the storage provider's token service. Each builder returns a request
// template (one whole response, POST with a body, GET without) whose URL is
// the configured address followed by the request's path. JSON bodies are
// objects written with indentation, every value a string, keys in a fixed
// order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/DeviceRequest.h"
#include "notify/cloud/endpoint/CloudSettings.h"

namespace QVLib {
class Container;
}

namespace QVLib::Network::ICE {

// (public address, port) of a router mapping.
using MappedEndpoint = std::pair<std::string, int>;

inline constexpr const char* kUpdateRecorderPath = "/store/index.php/id/updateRecorder";
inline constexpr const char* kServerSdpPath = "/store/index.php/id/serverSDP";
inline constexpr const char* kListClientsPath = "/store/index.php/id/clients?token={94}&recorder={1}";
inline constexpr const char* kAuthPath = "/store/index.php/go/auth";
inline constexpr const char* kRemoveRecorderPath = "/store/index.php/id/removeRecorder";
inline constexpr const char* kRemoveTokenPath = "/store/index.php/recToken/removeToken";
inline constexpr const char* kRequestAssistancePath = "/store/index.php/int/requestAssistance";
inline constexpr const char* kPairDevicePath = "/store/index.php/id/pairDevice";
inline constexpr const char* kTokenPath = "/o/oauth2/token";

// Keys "token", "guid", "name", "addresses", then "cameras" when `cameras`
// has children: one object per child with "channel" (its Id) and "name".
Request generateUpdateRecorderRequest(const CloudSettings& settings, const std::string& userToken,
                                      const std::string& recorderGuid, const std::string& recorderName,
                                      const std::string& addresses, const Container* cameras);
// Keys "token", "recorderId", "clientId", "sdp", and "addresses" when any:
// the host and server-reflexive candidates of `sdp` (highest priority
// first, each with `port`, skipping addresses that a mapping already
// gives), then every mapping, joined with LF.
Request generateServerSdpRequest(const CloudSettings& settings, const std::string& clientId, int port,
                                 const std::string& recorderId, const std::string& token,
                                 const std::string& sdp, const std::vector<MappedEndpoint>& mapped);
// GET template; expand it against a Container holding Token (94) and Id (1).
Request generateListClientsRequest(const CloudSettings& settings);
Request generateAuthRequest(const CloudSettings& settings, const std::string& userToken,
                            const std::string& recorderId);
Request generateRemoveRecorderRequest(const CloudSettings& settings, const std::string& userToken,
                                      const std::string& recorderGuid);
// Keys in the order "userToken", "sharedUserId", "recorderGuid".
Request generateRemoveTokenRequest(const CloudSettings& settings, const std::string& userToken,
                                   const std::string& recorderGuid, const std::string& sharedUserId);
Request generateRequestAssistanceRequest(const CloudSettings& settings, const std::string& cameraBrand,
                                         const std::string& cameraModel, const std::string& email,
                                         const std::string& username, const std::string& password,
                                         const std::string& addresses);
// Keys "token", "guid". The answer carries "success" and "pairingCode".
Request generatePairDeviceRequest(const CloudSettings& settings, const std::string& userToken,
                                  const std::string& recorderGuid);
// Form body client_id, client_secret, grant_type=refresh_token and the
// percent-encoded refresh token.
Request generateGoogleTokenRequest(const CloudSettings& settings, const std::string& storageRefreshToken);

// The answer text cut to run from its first "{" to its last "}" (unchanged
// when it has none).
std::string cutToJsonObject(const std::string& text);

}  // namespace QVLib::Network::ICE
