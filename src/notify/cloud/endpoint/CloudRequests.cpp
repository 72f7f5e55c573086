#include "notify/cloud/endpoint/CloudRequests.h"

#include <boost/format.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Network/ICE/Checks/ServerSDPParser.h"

namespace QVLib::Network::ICE {

namespace {

using boost::property_tree::ptree;

std::string writeJson(const ptree& tree) {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    return out.str();
}

Request jsonRequest(const CloudSettings& settings, const char* path, const ptree& body) {
    return Request(settings.serviceAddress + path, writeJson(body), nullptr, 0, Request::ModeOne,
                   Request::MethodByBody);
}

ptree object(std::initializer_list<std::pair<const char*, const std::string*>> members) {
    ptree tree;
    for (const auto& [key, value] : members) tree.put_child(ptree::path_type(key, '\0'), ptree(*value));
    return tree;
}

std::string requestEndpointText(const std::string& address, int port) {
    return (boost::format("%1%:%2%") % address % port).str();
}

}  // namespace

Request generateUpdateRecorderRequest(const CloudSettings& settings, const std::string& userToken,
                                      const std::string& recorderGuid, const std::string& recorderName,
                                      const std::string& addresses, const Container* cameras) {
    ptree body = object(
        {{"token", &userToken}, {"guid", &recorderGuid}, {"name", &recorderName}, {"addresses", &addresses}});
    if (cameras && cameras->getChildCount() > 0) {
        ptree list;
        for (const Container* camera : cameras->getChildren()) {
            const std::string id = camera->getParam(ParamName::Id, false);
            const std::string name = camera->getParam(ParamName::Name, false);
            list.push_back({"", object({{"channel", &id}, {"name", &name}})});
        }
        body.add_child("cameras", list);
    }
    return jsonRequest(settings, kUpdateRecorderPath, body);
}

Request generateServerSdpRequest(const CloudSettings& settings, const std::string& clientId, int port,
                                 const std::string& recorderId, const std::string& token,
                                 const std::string& sdp, const std::vector<MappedEndpoint>& mapped) {
    std::vector<std::string> entries;
    int result = 0;
    ServerSDPParser parser(sdp, result);
    if (result != 0) {
        logError(__FILE__, __LINE__, sdp, result);
    } else {
        std::vector<Candidate> candidates = parser.getCandidates();
        ServerSDPParser::sortCandidates(candidates);
        for (const Candidate& candidate : candidates) {
            if (candidate.type != Candidate::kHost && candidate.type != Candidate::kServerReflexive) continue;
            bool mappedAddress = false;
            for (const auto& [address, mappedPort] : mapped) mappedAddress |= address == candidate.address;
            if (!mappedAddress) entries.push_back(requestEndpointText(candidate.address, port));
        }
    }
    for (const auto& [address, mappedPort] : mapped)
        entries.push_back(requestEndpointText(address, mappedPort));
    std::string addresses;
    for (const std::string& entry : entries) addresses += (addresses.empty() ? "" : "\n") + entry;

    ptree body =
        object({{"token", &token}, {"recorderId", &recorderId}, {"clientId", &clientId}, {"sdp", &sdp}});
    if (!addresses.empty())
        body.put_child(ptree::path_type("addresses", '\0'), ptree(addresses));
    else
        logError(__FILE__, __LINE__, sdp, result);
    return jsonRequest(settings, kServerSdpPath, body);
}

Request generateListClientsRequest(const CloudSettings& settings) {
    return Request(settings.serviceAddress + kListClientsPath, std::string(), nullptr, 0, Request::ModeOne,
                   Request::MethodByBody);
}

Request generateAuthRequest(const CloudSettings& settings, const std::string& userToken,
                            const std::string& recorderId) {
    return jsonRequest(settings, kAuthPath, object({{"token", &userToken}, {"recorderId", &recorderId}}));
}

Request generateRemoveRecorderRequest(const CloudSettings& settings, const std::string& userToken,
                                      const std::string& recorderGuid) {
    return jsonRequest(settings, kRemoveRecorderPath,
                       object({{"userToken", &userToken}, {"recorderGuid", &recorderGuid}}));
}

Request generateRemoveTokenRequest(const CloudSettings& settings, const std::string& userToken,
                                   const std::string& recorderGuid, const std::string& sharedUserId) {
    return jsonRequest(
        settings, kRemoveTokenPath,
        object(
            {{"userToken", &userToken}, {"sharedUserId", &sharedUserId}, {"recorderGuid", &recorderGuid}}));
}

Request generateRequestAssistanceRequest(const CloudSettings& settings, const std::string& cameraBrand,
                                         const std::string& cameraModel, const std::string& email,
                                         const std::string& username, const std::string& password,
                                         const std::string& addresses) {
    return jsonRequest(settings, kRequestAssistancePath,
                       object({{"cameraBrand", &cameraBrand},
                               {"cameraModel", &cameraModel},
                               {"username", &username},
                               {"password", &password},
                               {"email", &email},
                               {"addresses", &addresses}}));
}

Request generatePairDeviceRequest(const CloudSettings& settings, const std::string& userToken,
                                  const std::string& recorderGuid) {
    return jsonRequest(settings, kPairDevicePath, object({{"token", &userToken}, {"guid", &recorderGuid}}));
}

// The characters a form value must not carry as they are: "&" and "=" would
// split the field and "+" would be read back as a blank.
constexpr const char* kFormReserved = "&=+";

Request generateGoogleTokenRequest(const CloudSettings& settings, const std::string& storageRefreshToken) {
    static const Request::HeaderTemplate kHeaders[] = {{"Content-Type", "application/x-www-form-urlencoded"}};
    const std::string body =
        "client_id=" + settings.oauthClientId + "&client_secret=" + settings.oauthClientSecret +
        "&grant_type=refresh_token&refresh_token=" + urlEncode(storageRefreshToken, kFormReserved);
    return Request(settings.tokenServiceAddress + kTokenPath, body, kHeaders, 1, Request::ModeOne,
                   Request::MethodByBody);
}

std::string cutToJsonObject(const std::string& text) {
    const auto first = text.find('{');
    const auto last = text.rfind('}');
    if (first == std::string::npos || last == std::string::npos || last < first) return text;
    return text.substr(first, last - first + 1);
}

}  // namespace QVLib::Network::ICE
