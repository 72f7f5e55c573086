// The recorder's init replies read into a client Container, from replies
// written here; the replies of a running recorder are read in
// InitRepliesPeerTest.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/LogCapture.h"
#include "viewer/init/InitRequestFactory.h"

namespace Viewer {
namespace {

using QVLib::Container;
using QVLib::ContainerType;
using QVLib::ParamName;

class InitReplies : public ::testing::Test {
  protected:
    InitReplies() { reset(); }

    void reset() {
        client = Container::create();
        client->setParam(ParamName::Id, "0");
        client->setParam(ParamName::V, "before");
        for (const char* id : {"1", "2"}) {
            Container* camera = client->createChild();
            camera->setParam(ParamName::Id, id);
            camera->setParam(ParamName::Name, std::string("Camera ") + id);
        }
    }

    int parse(int index, const std::string& reply) {
        Bridge::Testing::FakeLoader loader(nullptr, nullptr, index, "init");
        loader.receive(std::vector<uint8_t>(reply.begin(), reply.end()));
        error.clear();
        return parser.parseInitRequest(index, loader, client.get(), error);
    }

    // The client's cameras as "Id:Name" texts, in order.
    std::vector<std::string> cameras() const {
        std::vector<std::string> out;
        for (const Container* child : client->getChildren())
            out.push_back(child->getParam(ParamName::Id, false) + ":" +
                          child->getParam(ParamName::Name, false));
        return out;
    }

    VelmoraNvrInitParser parser;
    QVLib::AutoContainer client;
    std::string error;
};

TEST_F(InitReplies, MalformedRepliesFailWithATextAndLeaveTheClientAsItWas) {
    const std::string unexpected = VelmoraNvrInitParser::kUnexpectedResponse;
    const std::string unexpectedList = QVLib::VelmoraNvrApi::kUnexpectedList;
    struct Case {
        int index;
        std::string reply;
        std::string error;
    } cases[] = {
        {0, "", unexpected},
        {0, "<html>Service Unavailable</html>", unexpected},
        {0, "\xff\xfe{\"version\": \"1\"}", "the reply is not UTF-8 text"},
        {0, std::string(200, '[') + std::string(200, ']'), unexpected},
        {1, "[{\"Id\": \"1\", \"Name\": \"cut", unexpected},
        // An error object, a bare value or a list of values is no camera
        // list: read as one it would take every camera away.
        {1, "{\"success\": \"false\", \"error\": \"Not authorized\"}", unexpectedList},
        {1, "\"cameras\"", unexpectedList},
        {1, "[1, 2]", unexpectedList},
        {1, "[{\"Id\": \"1\"}, \"2\"]", unexpectedList},
        {2, "{\"Id\": \"1\", \"Name\": \"admin\"}", unexpected},
        {3, "\"storage\"", unexpected},
        {5, "{\"Id\": \"1\", \"Name\": \"Nights\", \"Schedule\": \"x\"}", unexpected},
        {4, "[]", "invalid index"},
        {6, "{}", "invalid index"},
    };
    for (const Case& c : cases) {
        QVLib::Testing::ScopedLogCapture log;
        reset();
        EXPECT_EQ(parse(c.index, c.reply), QVInitRequestParserProtocol::kFailed) << c.index << " " << c.reply;
        EXPECT_EQ(error, c.error) << c.index << " " << c.reply;
        EXPECT_EQ(cameras(), (std::vector<std::string>{"1:Camera 1", "2:Camera 2"})) << c.reply;
        EXPECT_EQ(client->getParam(ParamName::V, false), "before") << c.reply;
        EXPECT_EQ(client->getNamedChildCount(), 0) << c.reply;
        if (c.error == "invalid index") {
            EXPECT_TRUE(log.logged("invalid index"));
        }
    }
}

TEST_F(InitReplies, TheReplyEndsAtItsFirstNulByte) {
    EXPECT_EQ(parse(0, std::string("{\"version\": \"7.1\"}\0garbage", 26)),
              QVInitRequestParserProtocol::kSendNext);
    EXPECT_EQ(client->getParam(ParamName::V, false), "7.1");
}

TEST_F(InitReplies, SystemInformationSetsTheVersionAndAsksForTheNextRequest) {
    EXPECT_EQ(parse(0, "{\"name\": \"office\"}"), QVInitRequestParserProtocol::kSendNext);
    EXPECT_EQ(client->getParam(ParamName::V, false), "before");
    EXPECT_EQ(parse(0, "{\"version\": 20231, \"name\": \"office\"}"), QVInitRequestParserProtocol::kSendNext);
    EXPECT_EQ(client->getParam(ParamName::V, false), "20231");
}

TEST_F(InitReplies, TheCameraListRenamesAddsAndRemovesCameras) {
    client->getChild(0)->setParam(ParamName::Address, "kept");
    const std::string reply = R"([
        {"Id": "1", "Name": "Door", "PtzCapabilities": "3", "Address": "10.0.0.5"},
        {"Id": "3", "Name": "Yard", "UUID": "c3", "Port": "554"},
        {"Name": "No id"}
    ])";
    ASSERT_EQ(parse(1, reply), QVInitRequestParserProtocol::kDone) << error;
    EXPECT_EQ(cameras(), (std::vector<std::string>{"1:Door", "3:Yard"}));
    const Container* door = client->getChild(0);
    EXPECT_EQ(door->getParam(ParamName::PtzCapabilities, false), "3");
    EXPECT_EQ(door->getParam(ParamName::Address, false), "kept");
    EXPECT_FALSE(door->hasParam(ParamName::IsCamera, false));
    const Container* yard = client->getChild(1);
    EXPECT_EQ(yard->getParamInt(ParamName::IsCamera, false), 1);
    EXPECT_EQ(yard->getParamInt(ParamName::IsRecording, false), 1);
    EXPECT_EQ(yard->getParam(ParamName::UUID, false), "c3");
    EXPECT_FALSE(yard->hasParam(ParamName::Port, false));

    // The same list again changes nothing; an empty list removes every camera.
    ASSERT_EQ(parse(1, reply), QVInitRequestParserProtocol::kDone);
    EXPECT_EQ(cameras(), (std::vector<std::string>{"1:Door", "3:Yard"}));
    ASSERT_EQ(parse(1, "[]"), QVInitRequestParserProtocol::kDone);
    EXPECT_TRUE(cameras().empty());
}

TEST_F(InitReplies, ListsAddTheirCompleteEntriesUnderTheirNamedChild) {
    QVLib::Testing::ScopedLogCapture log;
    ASSERT_EQ(parse(2, R"([{"Id": "1", "Name": "admin", "Role": "0"}, {"Id": "2"}])"),
              QVInitRequestParserProtocol::kSendNext);
    ASSERT_EQ(parse(3, R"([
        {"Id": "1", "Name": "disk", "Address": "/srv", "Capacity": 100, "Available": 40, "IsRecording": "true"},
        {"Id": "2", "Name": "usb", "Address": "/media/usb", "Capacity": 10, "Available": 9, "IsRecording": "0"},
        {"Id": "3", "Name": "gone", "Address": "/mnt", "Capacity": 10}
    ])"),
              QVInitRequestParserProtocol::kSendNext);
    EXPECT_TRUE(log.logged("missing storage parameter"));
    ASSERT_EQ(parse(5, R"([{"Id": "1", "Name": "Nights", "Schedule": "0-6", "Comment": "dark"},
                           {"Id": "2", "Name": "Days"}])"),
              QVInitRequestParserProtocol::kDone);
    EXPECT_TRUE(log.logged("missing schedule parameter"));

    const Container* users = client->findNamedChild(ContainerType::Users);
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(users->getChildCount(), 1);
    EXPECT_EQ(users->getChild(0)->getParam(ParamName::Name, false), "admin");

    const Container* storages = client->findNamedChild(ContainerType::Storages);
    ASSERT_NE(storages, nullptr);
    ASSERT_EQ(storages->getChildCount(), 2);
    const Container* disk = storages->getChild(0);
    EXPECT_EQ(disk->getParam(ParamName::Address, false), "/srv");
    EXPECT_EQ(disk->getParam(ParamName::Capacity, false), "100");
    EXPECT_EQ(disk->getParam(ParamName::Available, false), "40");
    EXPECT_EQ(disk->getParamInt(ParamName::IsRecording, false), 1);
    EXPECT_EQ(storages->getChild(1)->getParamInt(ParamName::IsRecording, false), 0);

    const Container* schedules = client->findNamedChild(ContainerType::Schedules);
    ASSERT_NE(schedules, nullptr);
    ASSERT_EQ(schedules->getChildCount(), 1);
    EXPECT_EQ(schedules->getChild(0)->getParam(ParamName::Schedule, false), "0-6");
    EXPECT_EQ(schedules->getChild(0)->getParam(ParamName::Comment, false), "dark");

    // A repeated reply adds its entries again.
    ASSERT_EQ(parse(2, R"([{"Id": "1", "Name": "admin"}])"), QVInitRequestParserProtocol::kSendNext);
    EXPECT_EQ(users->getChildCount(), 2);
}

TEST(QVInitRequestFactory, OnlyTheRecorderApiHasAnInitParser) {
    QVLib::Testing::FakeApi camera(1, "Camera");
    const QVInitRequestFactory factory;
    QVLib::IHttpApi* recorder = QVLib::VelmoraNvrApi::getInstance();
    auto first = factory.initParserForApi(recorder);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first.get(), factory.initParserForApi(recorder).get());
    EXPECT_NE(factory.timeParserForApi(recorder), nullptr);
    EXPECT_EQ(factory.initParserForApi(&camera), nullptr);
    EXPECT_EQ(factory.timeParserForApi(&camera), nullptr);
    EXPECT_EQ(factory.initParserForApi(nullptr), nullptr);
    EXPECT_EQ(factory.detailsParserForApi(recorder), nullptr);
    EXPECT_EQ(factory.cameraMdParserForApi(recorder), nullptr);
}

}  // namespace
}  // namespace Viewer
