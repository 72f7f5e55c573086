#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "notify/cloud/endpoint/CloudRequests.h"

namespace {

using namespace QVLib::Network::ICE;
using boost::property_tree::ptree;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Request;

const CloudSettings kSettings{"https://cloud.test:8443", "https://tokens.test", "client-1", "s3cr3t"};

ptree parse(const std::string& text) {
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

std::vector<std::string> keys(const ptree& tree) {
    std::vector<std::string> out;
    for (const auto& [key, value] : tree) out.push_back(key);
    return out;
}

using Keys = std::vector<std::string>;

TEST(CloudRequests, PathsMethodsAndKeyOrders) {
    auto cameras = Container::create();
    struct Case {
        const char* what;
        Request request;
        std::string url;
        Keys keys;
    };
    const std::vector<Case> cases = {
        {"update, no cameras",
         generateUpdateRecorderRequest(kSettings, "ut", "g", "n", "a:1", cameras.get()),
         "https://cloud.test:8443/store/index.php/id/updateRecorder",
         {"token", "guid", "name", "addresses"}},
        {"auth",
         generateAuthRequest(kSettings, "ut", "r7"),
         "https://cloud.test:8443/store/index.php/go/auth",
         {"token", "recorderId"}},
        {"remove recorder",
         generateRemoveRecorderRequest(kSettings, "ut", "g"),
         "https://cloud.test:8443/store/index.php/id/removeRecorder",
         {"userToken", "recorderGuid"}},
        {"remove token",
         generateRemoveTokenRequest(kSettings, "ut", "g", "u5"),
         "https://cloud.test:8443/store/index.php/recToken/removeToken",
         {"userToken", "sharedUserId", "recorderGuid"}},
        {"assistance",
         generateRequestAssistanceRequest(kSettings, "b", "m", "e@x", "u", "p", "a"),
         "https://cloud.test:8443/store/index.php/int/requestAssistance",
         {"cameraBrand", "cameraModel", "username", "password", "email", "addresses"}},
        {"pair device",
         generatePairDeviceRequest(kSettings, "ut", "g"),
         "https://cloud.test:8443/store/index.php/id/pairDevice",
         {"token", "guid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.request.url, c.url);
        EXPECT_EQ(c.request.method, Request::MethodPost);
        EXPECT_EQ(c.request.mode, Request::ModeOne);
        EXPECT_EQ(keys(parse(c.request.body)), c.keys);
    }

    const ptree removeToken = parse(generateRemoveTokenRequest(kSettings, "ut", "g", "u5").body);
    EXPECT_EQ(removeToken.get<std::string>("sharedUserId"), "u5");
    EXPECT_EQ(removeToken.get<std::string>("recorderGuid"), "g");
    const ptree assistance =
        parse(generateRequestAssistanceRequest(kSettings, "b", "m", "e@x", "u", "p", "a").body);
    EXPECT_EQ(assistance.get<std::string>("email"), "e@x");
    EXPECT_EQ(assistance.get<std::string>("username"), "u");

    const Request clients = generateListClientsRequest(kSettings);
    EXPECT_EQ(clients.method, Request::MethodGet);
    EXPECT_TRUE(clients.body.empty());
    EXPECT_EQ(clients.url, "https://cloud.test:8443/store/index.php/id/clients?token={94}&recorder={1}");
}

TEST(CloudRequests, UpdateRecorderListsCamerasAsStrings) {
    auto cameras = Container::create();
    for (const auto& [id, name] : {std::pair{1, "Front door"}, std::pair{3, "Yard \"west\""}}) {
        Container* camera = cameras->createChild();
        camera->setParamInt(ParamName::Id, id);
        camera->setParam(ParamName::Name, name);
    }
    const Request request = generateUpdateRecorderRequest(kSettings, "ut", "guid-1", "Office",
                                                          "10.0.0.5:80\n203.0.113.7:81", cameras.get());
    // Every value, the numbers included, is a JSON string.
    EXPECT_NE(request.body.find("\"channel\": \"1\""), std::string::npos) << request.body;
    const ptree body = parse(request.body);
    EXPECT_EQ(keys(body), (Keys{"token", "guid", "name", "addresses", "cameras"}));
    EXPECT_EQ(body.get<std::string>("addresses"), "10.0.0.5:80\n203.0.113.7:81");
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& [key, camera] : body.get_child("cameras")) {
        EXPECT_EQ(keys(camera), (Keys{"channel", "name"}));
        listed.emplace_back(camera.get<std::string>("channel"), camera.get<std::string>("name"));
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"1", "Front door"},
                                                                        {"3", "Yard \"west\""}}));
}

TEST(CloudRequests, ServerSdpAddressesFollowCandidatesThenMappings) {
    const std::string twoHosts =
        "v=0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n"
        "a=candidate:1 1 UDP 100 10.0.0.6 5000 typ host\r\n"
        "a=candidate:2 1 UDP 200 10.0.0.5 5001 typ host\r\n"
        "a=candidate:3 1 UDP 50 203.0.113.7 6000 typ srflx raddr 10.0.0.5 rport 5001\r\n";
    const std::string noUsable = "v=0\r\na=candidate:1 1 UDP 100 10.0.0.6 5000 typ relay\r\n";
    struct Case {
        const char* what;
        std::string sdp;
        std::vector<MappedEndpoint> mapped;
        const char* addresses;  // null: no "addresses" key
    };
    const std::vector<Case> cases = {
        {"sorted, own port, mapped address not repeated",
         twoHosts,
         {{"203.0.113.7", 901}},
         "10.0.0.5:900\n10.0.0.6:900\n203.0.113.7:901"},
        {"no mapping: the reflexive candidate too",
         twoHosts,
         {},
         "10.0.0.5:900\n10.0.0.6:900\n203.0.113.7:900"},
        {"only a mapping", noUsable, {{"198.51.100.1", 902}}, "198.51.100.1:902"},
        {"nothing usable", noUsable, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Request request =
            generateServerSdpRequest(kSettings, "client-9", 900, "rec-4", "guid-1", c.sdp, c.mapped);
        EXPECT_EQ(request.url, "https://cloud.test:8443/store/index.php/id/serverSDP");
        const ptree body = parse(request.body);
        Keys expected{"token", "recorderId", "clientId", "sdp"};
        if (c.addresses) expected.push_back("addresses");
        EXPECT_EQ(keys(body), expected);
        EXPECT_EQ(body.get<std::string>("token"), "guid-1");
        EXPECT_EQ(body.get<std::string>("sdp"), c.sdp);
        if (c.addresses) {
            EXPECT_EQ(body.get<std::string>("addresses"), c.addresses);
        }
    }
}

// The blank is percent-encoded; so are the characters that would change the
// form ("+" read back as a blank, "&" starting a new field).
TEST(CloudRequests, TokenRequestIsAFormWithTheRefreshTokenEncoded) {
    const Request request = generateGoogleTokenRequest(kSettings, "1/ab c+d&e");
    EXPECT_EQ(request.url, "https://tokens.test/o/oauth2/token");
    EXPECT_EQ(request.method, Request::MethodPost);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0],
              (std::pair<std::string, std::string>{"Content-Type", "application/x-www-form-urlencoded"}));
    EXPECT_EQ(
        request.body,
        "client_id=client-1&client_secret=s3cr3t&grant_type=refresh_token&refresh_token=1/ab%20c%2Bd%26e");
}

TEST(CloudRequests, AnswerIsCutToItsOutermostBraces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"junk{\"a\":{\"b\":1}}tail", "{\"a\":{\"b\":1}}"},
        {"no braces", "no braces"},
        {"} reversed {", "} reversed {"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cutToJsonObject(in), out) << in;
}

}  // namespace
