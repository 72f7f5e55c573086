#include "QVLib/Network/Http/HttpRequest.h"

#include <gtest/gtest.h>

#include <sstream>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include <boost/asio/io_context.hpp>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::HttpServer {
namespace {

using QVLib::ParamName;

TEST(HttpMethod, NamesAndNumbers) {
    EXPECT_EQ(methodToString(kHttpGet), "GET");
    EXPECT_EQ(methodToString(kHttpPost), "POST");
    EXPECT_EQ(methodToString(kHttpPut), "PUT");
    EXPECT_EQ(methodToString(kHttpDelete), "DELETE");
    EXPECT_EQ(methodToString(kHttpOther), "GET");
    EXPECT_EQ(methodFromString("GET"), kHttpGet);
    EXPECT_EQ(methodFromString("POST"), kHttpPost);
    EXPECT_EQ(methodFromString("PUT"), kHttpPut);
    EXPECT_EQ(methodFromString("DELETE"), kHttpDelete);
    EXPECT_EQ(methodFromString("get"), kHttpOther);
    EXPECT_EQ(methodFromString("PATCH"), kHttpOther);
    EXPECT_EQ(Request().method, "GET");
    EXPECT_EQ(Request().role, 1);
}

TEST(QueryString, PiecesWithoutNameAndValueAddNothing) {
    const auto query = parseQueryString("a=1&b=2&a=3&x&y=&&k=v=w&=z");
    const std::map<std::string, std::string> expected = {{"a", "3"}, {"b", "2"}, {"k", "v"}};
    EXPECT_EQ(query, expected);

    Request request;
    request.queryString = "cam=4&fps=10";
    request.parseQuery();
    EXPECT_EQ(request.query.at("cam"), "4");
    EXPECT_EQ(request.query.at("fps"), "10");
    EXPECT_EQ(parseQueryString("a=%20b").at("a"), "%20b");  // no percent-decoding
}

TEST(QueryString, TheServersQueryIsPercentDecodedAfterSplitting) {
    struct Case {
        const char* query;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"start=2026-12-17T05%3A04%3A33.499Z", "start", "2026-12-17T05:04:33.499Z"},
        {"start=2026-12-17T05:04:33Z", "start", "2026-12-17T05:04:33Z"},
        {"name=a%26b%3Dc&x=1", "name", "a&b=c"},  // an encoded separator stays in the value
        {"na%6De=v", "name", "v"},
        {"t=10%2B01%3a00", "t", "10+01:00"},
        {"t=10+01:00", "t", "10+01:00"},  // "+" is no blank here
        {"p=100%", "p", "100%"},          // malformed escapes are kept
        {"p=%zz%4", "p", "%zz%4"},
        {"p=a%0D%0Ab%00", "p", "a%0D%0Ab%00"},  // control characters stay escaped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Request request;
        request.queryString = c.query;
        request.parseQuery();
        ASSERT_EQ(request.query.count(c.name), 1U);
        EXPECT_EQ(request.query.at(c.name), c.value);
    }
}

TEST(LoggableUrl, MasksEveryFormOfThePassword) {
    Request request;
    request.url = "http://admin:Zq9!Sekr1t@cam/x?pw=Zq9%21Sekr1t&p2=Zq9%21Sekr1t";
    request.password = "Zq9!Sekr1t";
    EXPECT_EQ(request.getLoggableUrl(), "http://admin:***@cam/x?pw=***&p2=***");
    request.password = "";
    EXPECT_EQ(request.getLoggableUrl(), request.url);
    request.password = "absent";
    EXPECT_EQ(request.getLoggableUrl(), request.url);
}

class ClientRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        recorder_ = QVLib::Container::create();
        recorder_->setParam(ParamName::UserName, "admin");
        recorder_->setParam(ParamName::Password, "p@ss word");
        camera_ = recorder_->createChild();
        camera_->setParam(ParamName::Address, "192.168.1.20");
        camera_->setParam(ParamName::Port, "8080");
        camera_->setParam(ParamName::Protocol, "http");
    }

    QVLib::AutoContainer recorder_;
    QVLib::Container* camera_ = nullptr;
};

TEST_F(ClientRequestTest, UrlValuesArePercentEncodedWhereTheyLand) {
    camera_->setParam(ParamName::Name, "front door 100%");
    QVLib::Request requestTemplate;
    requestTemplate.url = "{15}://{3}:{9}/cgi?name={2}";
    const Request request(requestTemplate, camera_);
    EXPECT_EQ(request.url, "http://192.168.1.20:8080/cgi?name=front%20door%20100%25");
}

TEST_F(ClientRequestTest, AValueCannotAddAQueryParameter) {
    camera_->setParam(ParamName::Name, "x&admin=1#y");
    QVLib::Request requestTemplate;
    requestTemplate.url = "{15}://{3}:{9}/cgi?name={2}";
    const Request request(requestTemplate, camera_);
    EXPECT_EQ(request.url, "http://192.168.1.20:8080/cgi?name=x%26admin%3D1%23y");
}

TEST_F(ClientRequestTest, MethodBodyHeadersChallengeAndInheritedCredentials) {
    QVLib::Request requestTemplate;
    requestTemplate.url = "{15}://{3}:{9}/set";
    requestTemplate.method = QVLib::Request::MethodByBody;
    requestTemplate.body = "address={3}";
    requestTemplate.headers = {{"X-Port", "{9}"}, {"X-Twice", "first"}, {"X-Twice", "{3}"}};
    requestTemplate.challenge.text = "WWW-Authenticate: Basic realm=\"cam\"";
    const Request request(requestTemplate, camera_);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "address=192.168.1.20");
    EXPECT_EQ(request.headers.at("X-Port"), "8080");
    EXPECT_EQ(request.headers.at("X-Twice"), "192.168.1.20");
    EXPECT_EQ(request.challenge, "WWW-Authenticate: Basic realm=\"cam\"");
    EXPECT_EQ(request.userName, "admin");
    EXPECT_EQ(request.password, "p@ss word");
    EXPECT_TRUE(request.bodyBytes.empty());
}

TEST_F(ClientRequestTest, BodyBytesAreCopiedAndAnXmlBodyIsEscaped) {
    QVLib::Request requestTemplate;
    requestTemplate.url = "{15}://{3}/upload";
    requestTemplate.bodyBytes = {1, 2, 3};
    Request request(requestTemplate, camera_);
    EXPECT_EQ(request.bodyBytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(request.method, "GET");

    camera_->setParam(ParamName::Name, "a<b&c");
    requestTemplate.body = "<Name>{2}</Name>";
    request = Request(requestTemplate, camera_);
    EXPECT_EQ(request.body, "<Name>a&lt;b&amp;c</Name>");
}

// The writer fills the credentials and the WS-Security token at sending time,
// but only where the template wrote the placeholders: a camera's value that
// holds the same text is sent as it is.
TEST_F(ClientRequestTest, SendTimePlaceholdersAreFilledOnlyWhereTheTemplateWroteThem) {
    // {10101} takes the camera's own credentials, never inherited ones.
    camera_->setParam(ParamName::UserName, "admin");
    camera_->setParam(ParamName::Password, "p@ss word");
    const std::string credentials = QVLib::base64Encode("admin:p@ss word", 15);
    struct Case {
        const char* name;
        std::string valueOf37;  // a value a camera reply could set
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // In the text sent: what must be there, what must not.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"credentials in a camera's header value",
         "{10101}",
         "",
         {{"X-Token", "t={37}"}, {"X-Own", "Basic {10101}"}},
         {"X-Token: t={10101}\r\n", "X-Own: Basic " + credentials + "\r\n"},
         {}},
        {"WS-Security in a camera's XML value",
         "{10011}{10012}{10102}",
         "<s:Envelope><Password>{10011}</Password><Nonce>{10012}</Nonce><Created>{10102}</Created>"
         "<Profile>{37}</Profile></s:Envelope>",
         {},
         {"<Profile>{10011}{10012}{10102}</Profile>"},
         {"<Password>{10011}", "<Nonce>{10012}", "<Created>{10102}"}},
        {"created only in a value fills nothing",
         "{10102}",
         "<s:Envelope><Password>{10011}</Password><Profile>{37}</Profile></s:Envelope>",
         {},
         {"<Password>{10011}</Password><Profile>{10102}</Profile>"},
         {}},
        {"length placeholder before the token",
         "x",
         "<a n=\"{l0}\">{37}<Created>{10102}</Created></a>",
         {},
         {"<a n=\"43\">x<Created>2"},
         {"{10102}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera_->setParam(ParamName::Profile, c.valueOf37);
        QVLib::Request requestTemplate;
        requestTemplate.url = "{15}://{3}:{9}/onvif/device_service";
        requestTemplate.method = QVLib::Request::MethodByBody;
        requestTemplate.body = c.body;
        requestTemplate.headers = c.headers;
        const Request request(requestTemplate, camera_);
        std::stringbuf out;
        ASSERT_EQ(QVLib::Network::Client::writeHttpRequest(out, request, 80, *QVLib::makeSystemClock()),
                  QVLib::Network::Client::kWriteRequestOk);
        const std::string text = out.str();
        for (const std::string& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << part;
        for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part;
    }
}

// From a camera's value to the request line: a value stays in its segment, a
// reported picture path keeps its segments, and whatever would climb is
// refused before anything is sent.
TEST_F(ClientRequestTest, PathValuesReachTheRequestLineOnlyAsTheirOwnSegments) {
    struct Case {
        ParamName param;
        const char* value;
        int expectedResult;
        const char* expectedLine;
    };
    const Case cases[] = {
        {ParamName::Name, "a/b c", QVLib::Network::Client::kWriteRequestOk, "GET /cgi/a%2Fb%20c/x HTTP/1.1"},
        {ParamName::StreamUri, "snap/pic.jpg", QVLib::Network::Client::kWriteRequestOk,
         "GET /cgi/snap/pic.jpg/x HTTP/1.1"},
        {ParamName::Name, "..", QVLib::Network::Client::kWriteRequestDotSegment, ""},
        {ParamName::Name, "../admin", QVLib::Network::Client::kWriteRequestDotSegment, ""},
        {ParamName::StreamUri, "snap/../../admin", QVLib::Network::Client::kWriteRequestDotSegment, ""},
        {ParamName::StreamUri, "%2e%2e", QVLib::Network::Client::kWriteRequestDotSegment, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        camera_->setParam(c.param, c.value);
        QVLib::Request requestTemplate;
        requestTemplate.url = "{15}://{3}:{9}/cgi/{" + std::to_string(static_cast<int>(c.param)) + "}/x";
        std::stringbuf out;
        EXPECT_EQ(QVLib::Network::Client::writeHttpRequest(out, Request(requestTemplate, camera_), 80,
                                                           *QVLib::makeSystemClock()),
                  c.expectedResult);
        EXPECT_EQ(out.str().substr(0, out.str().find("\r\n")), c.expectedLine);
        camera_->removeParam(c.param);
    }
}

TEST_F(ClientRequestTest, JsonAndFormBodiesEncodeTheirValues) {
    camera_->setParam(ParamName::Name, "x\",\"admin\":true,\"y\":\"&z=1");
    QVLib::Request requestTemplate;
    requestTemplate.url = "{15}://{3}:{9}/set";
    requestTemplate.method = QVLib::Request::MethodPost;
    requestTemplate.headers = {{"content-type", "application/json"}};
    requestTemplate.body = "{2}";
    EXPECT_EQ(Request(requestTemplate, camera_).body, "\"x\\\",\\\"admin\\\":true,\\\"y\\\":\\\"&z=1\"");
    requestTemplate.headers.clear();
    requestTemplate.body = "{\"name\":\"{2}\"}";
    EXPECT_EQ(Request(requestTemplate, camera_).body,
              "{\"name\":\"x\\\",\\\"admin\\\":true,\\\"y\\\":\\\"&z=1\"}");
    requestTemplate.body = "name={2}&enable=1";
    EXPECT_EQ(Request(requestTemplate, camera_).body,
              "name=x%22%2C%22admin%22%3Atrue%2C%22y%22%3A%22%26z%3D1&enable=1");
}

TEST(ConfiguredLoaderFactoryTest, NullContainerGivesAnEmptyContainerAndSetParamIsSeenLater) {
    QVLib::Request requestTemplate;
    requestTemplate.url = "http://{3}/x";
    QVLib::Network::Client::ConfiguredLoaderFactory factory(
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(
            std::make_shared<boost::asio::io_context>(), QVLib::makeSystemClock()),
        requestTemplate, nullptr);
    ASSERT_NE(factory.getContainer(), nullptr);
    EXPECT_EQ(factory.getContainer()->getParent(), nullptr);
    EXPECT_EQ(Request(factory.getRequest(), factory.getContainer()).url, "http://%7B3%7D/x");

    factory.setParam(ParamName::Address, "10.1.2.3");
    EXPECT_EQ(Request(factory.getRequest(), factory.getContainer()).url, "http://10.1.2.3/x");
}

TEST(ConfiguredLoaderFactoryTest, HoldsAReferenceOnTheContainer) {
    QVLib::AutoContainer camera = QVLib::Container::create();
    const int before = camera->getRefCount();
    {
        QVLib::Network::Client::ConfiguredLoaderFactory factory(
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(
                std::make_shared<boost::asio::io_context>(), QVLib::makeSystemClock()),
            QVLib::Request(), camera.get());
        EXPECT_EQ(camera->getRefCount(), before + 1);
        QVLib::Network::Client::ConfiguredLoaderFactory copy = factory;
        EXPECT_EQ(camera->getRefCount(), before + 2);
    }
    EXPECT_EQ(camera->getRefCount(), before);
}

TEST(RequestRecord, CopyTakesAReferenceOnTheUserContainer) {
    QVLib::AutoContainer user = QVLib::Container::create();
    Request request;
    request.user = user.get();
    const int before = user->getRefCount();
    {
        Request copy = request;
        EXPECT_EQ(user->getRefCount(), before + 1);
    }
    EXPECT_EQ(user->getRefCount(), before);
}

}  // namespace
}  // namespace QVLib::HttpServer
