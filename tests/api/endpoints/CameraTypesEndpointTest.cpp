// The camera-types endpoints through a real listener: the two list forms
// with their exact text, the type and camera reads, their refusals, and the
// whole built-in catalogue answered as JSON that python3 reads and that the
// viewer's reader reads back.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "api/HttpRecorderApi.h"
#include "api/endpoints/CameraTypesCRUD.h"
#include "api/support/EndpointHarness.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Catalogue/CameraTypeCatalogue.h"
#include "server/common/Responder.h"
#include "recorder/Recorder/Factory/RecorderFactory.h"
#include "recorder/Recorder/Interfaces/IRecorderCameraTypes.h"
#include "support/Peers.h"

namespace {

using QVLib::Capability;
using QVLib::CapabilityList;
using QVLib::ParamName;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

class FakeCameraTypes : public QVLib::Recorder::CRUD::IRecorderCameraTypes {
  public:
    void listCameraTypes(std::map<std::string, std::string>& out) override { out = types; }
    int getCameraType(const std::string& typeName, CapabilityList& out) override {
        asked = typeName;
        const auto it = settings.find(typeName);
        if (it == settings.end()) return -1;
        out = it->second;
        return 0;
    }
    int getCameraCapabilities(int cameraId, CapabilityList& out, std::string& typeName) override {
        if (cameraId != 7) return -1;
        out = settings.at("A B");
        typeName = "A B";
        return 0;
    }
    std::map<std::string, std::string> types;
    std::map<std::string, CapabilityList> settings;
    std::string asked;
};

Capability text(std::string value) {
    Capability c;
    c.type = Capability::String;
    c.stringDefault = std::move(value);
    return c;
}

class CameraTypesEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CapabilityList list;
        list.setCapability(ParamName::Name, text("A | B #1"));
        list.setCapability(ParamName::Address, text(""));
        list.setCapability(ParamName::ServerMotionDetection, text("1"));  // not shown by a type read
        fake.settings["A B"] = list;
        h.add("/qvnvr/cameratypes/types", std::make_shared<QVLib::HttpServer::CameraTypesCRUD>(&fake));
        h.add("/qvnvr/cameratypes/cameras",
              std::make_shared<QVLib::HttpServer::CameraTypesCamerasCRUD>(&fake));
        h.start();
    }

    FakeCameraTypes fake;
    EndpointHarness h;
};

TEST_F(CameraTypesEndpointTest, ListsInEitherFormByVersion) {
    fake.types = {{"X.Y.JPEG", "X | Y (JPEG)"}, {"X.Y.H264", "X | Y (H.264)"}, {"a/b", "Z"}};
    const std::string form1 =
        "{\n"
        "    \"ver\": \"1\",\n"
        "    \"types\": [\n"
        "        {\n"
        "            \"id\": \"X.Y.H264\",\n"
        "            \"name\": \"X | Y (H.264)\"\n"
        "        },\n"
        "        {\n"
        "            \"id\": \"X.Y.JPEG\",\n"
        "            \"name\": \"X | Y (JPEG)\"\n"
        "        },\n"
        "        {\n"
        "            \"id\": \"a\\/b\",\n"
        "            \"name\": \"Z\"\n"
        "        }\n"
        "    ]\n"
        "}\n";
    // The request parser drops a parameter without a value, so "v=" lists as if absent.
    for (const char* query : {"", "?v=0", "?v=-3", "?v=1", "?v="})
        EXPECT_EQ(h.get(std::string("/qvnvr/cameratypes/types") + query).body, form1) << query;

    const std::string form2 = h.get("/qvnvr/cameratypes/types?v=2").body;
    EXPECT_EQ(
        form2.rfind("{\n    \"ver\": \"2\",\n    \"brands\": [\n        {\n            \"name\": \"X\"", 0),
        0u)
        << form2;
    EXPECT_NE(form2.find("\"name\": \"H264\",\n                            \"id\": \"X.Y.H264\""),
              std::string::npos)
        << form2;
    EXPECT_EQ(h.get("/qvnvr/cameratypes/types?v=10").body, form2);

    for (const char* query : {"?v=2x", "?v=two", "?v=%202"}) {
        const HttpReply reply = h.get(std::string("/qvnvr/cameratypes/types") + query);
        EXPECT_EQ(reply.message(), QVLib::HttpRecorderApi::kIncorrectRequest) << query;
    }

    fake.types.clear();
    EXPECT_EQ(h.get("/qvnvr/cameratypes/types").body, "{\n    \"ver\": \"1\",\n    \"types\": \"\"\n}\n");
    EXPECT_EQ(h.get("/qvnvr/cameratypes/types?v=2").body,
              "{\n    \"ver\": \"2\",\n    \"brands\": \"\"\n}\n");
}

TEST_F(CameraTypesEndpointTest, ReadsATypeFilteredAndACameraWhole) {
    const HttpReply type = h.get("/qvnvr/cameratypes/types/A%20B");
    EXPECT_EQ(fake.asked, "A B");
    EXPECT_EQ(type.body, R"({"ver":"2","name":"A B","capabilities":[)"
                         R"({"param":"Name","friendlyName":")" +
                             QVLib::getParamDisplayName(ParamName::Name) +
                             R"(","kind":"String","default":"A | B #1"},)" +
                             R"({"param":"Address","friendlyName":")" +
                             QVLib::getParamDisplayName(ParamName::Address) + R"(","kind":"String"}]})");

    const HttpReply camera = h.get("/qvnvr/cameratypes/cameras/7");
    EXPECT_NE(camera.body.find(QVLib::getParamKey(ParamName::ServerMotionDetection)), std::string::npos);
    CapabilityList back;
    ASSERT_EQ(QVLib::parseCameraTypeCapabilities(camera.body, back), 0);
    EXPECT_EQ(back.getCount(), 3);

    EXPECT_EQ(h.get("/qvnvr/cameratypes/types/Nope").message(), "unknown type");
    EXPECT_EQ(h.get("/qvnvr/cameratypes/cameras/8").message(), "unexpected camera 8");
    EXPECT_EQ(h.get("/qvnvr/cameratypes/cameras/x7").message(), QVLib::HttpRecorderApi::kIncorrectRequest);
}

TEST_F(CameraTypesEndpointTest, ACameraReadNeedsTheRightToSeeTheCamera) {
    h.addUser(3, "seven", "secret3", 2, {7});
    h.addUser(4, "everything", "secret4", 2, {0});
    // A user who may not see camera 7 learns nothing of it: the answer is
    // the one for a camera that does not exist.
    EXPECT_EQ(h.get("/qvnvr/cameratypes/cameras/7", h.as("viewer")).message(), "unexpected camera 7");
    for (const char* user : {"seven", "everything", "admin"}) {
        CapabilityList back;
        EXPECT_EQ(
            QVLib::parseCameraTypeCapabilities(h.get("/qvnvr/cameratypes/cameras/7", h.as(user)).body, back),
            0)
            << user;
    }
    // The type reads name no camera and stay open to every user.
    EXPECT_EQ(h.get("/qvnvr/cameratypes/types/A%20B", h.as("viewer")).status, 200);
}

// The lists are written straight from the map; the property tree's writer
// is the reference for every byte.
std::string treeForm(const std::map<std::string, std::string>& types, int version) {
    boost::property_tree::ptree root;
    if (version > 1) {
        QVLib::CameraTypeCatalogue catalogue;
        for (const auto& [typeName, friendlyName] : types) catalogue.addCameraType(typeName, friendlyName);
        root.put("ver", "2");
        root.add_child("brands", catalogue.toJson());
    } else {
        root.put("ver", "1");
        boost::property_tree::ptree list;
        for (const auto& [typeName, friendlyName] : types) {
            boost::property_tree::ptree type;
            type.put("id", typeName);
            type.put("name", friendlyName);
            list.push_back({"", type});
        }
        root.add_child("types", list);
    }
    return QVLib::HttpServer::writeJsonTree(root);
}

TEST(CameraTypesJsonTest, ListsMatchThePropertyTreeWriterByteForByte) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    const std::map<std::string, std::string> hostile = {
        {"a/b\\c\"d", "Q | \t\b\f\r\n (MJPEG)"},
        {std::string("nul\0x", 5), everyByte},
        {everyByte, "Brand | Model"},
        {"", ""},
    };
    QVLib::DriverRegistry drivers;
    QVLib::Devices::registerCameraCatalogue(drivers);
    std::map<std::string, std::string> catalogue;
    QVLib::Recorder::RecorderFactory::listCameraTypes(drivers, catalogue);
    for (const std::map<std::string, std::string>* types :
         {&hostile, static_cast<const std::map<std::string, std::string>*>(&catalogue)})
        for (int version : {1, 2})
            EXPECT_EQ(QVLib::HttpServer::writeCameraTypesJson(*types, version), treeForm(*types, version))
                << version;
}

TEST(CameraTypeIdTest, OnlyAPercentWithTwoHexDigitsIsDecoded) {
    const struct {
        const char* id;
        const char* decoded;
    } cases[] = {
        {"A%20B", "A B"}, {"%7c%7C", "||"}, {"A%2", "A%2"}, {"A%", "A%"},
        {"A%G0", "A%G0"}, {"A+B", "A+B"},   {"%%41", "%A"},
    };
    for (const auto& c : cases) EXPECT_EQ(QVLib::HttpServer::decodeTypeId(c.id), c.decoded) << c.id;
}

// Every type of the built-in catalogue, through the Recorder's own lookups.
class CatalogueTypes : public QVLib::Recorder::CRUD::IRecorderCameraTypes {
  public:
    CatalogueTypes() { QVLib::Devices::registerCameraCatalogue(drivers_); }
    void listCameraTypes(std::map<std::string, std::string>& out) override {
        QVLib::Recorder::RecorderFactory::listCameraTypes(drivers_, out);
    }
    int getCameraType(const std::string& typeName, CapabilityList& out) override {
        return QVLib::Recorder::RecorderFactory::getCameraType(drivers_, nullptr, typeName, out);
    }
    int getCameraCapabilities(int, CapabilityList&, std::string&) override { return -1; }

  private:
    QVLib::DriverRegistry drivers_;
};

std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(CameraTypesCatalogueTest, EveryTypeAnswersJsonThatReadsBack) {
    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    CatalogueTypes types;
    EndpointHarness h;
    h.add("/qvnvr/cameratypes/types", std::make_shared<QVLib::HttpServer::CameraTypesCRUD>(&types));
    h.start();

    std::map<std::string, std::string> all;
    types.listCameraTypes(all);
    ASSERT_GT(all.size(), 1000u);
    ASSERT_EQ(all.count("IpCamera.ACTI.PTZ.MJPEG"), 1u);
    EXPECT_TRUE(QVTest::isValidJson(h.get("/qvnvr/cameratypes/types").body));
    EXPECT_TRUE(QVTest::isValidJson(h.get("/qvnvr/cameratypes/types?v=2").body));

    char name[] = "/tmp/qv_cameratypes_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream out(name, std::ios::binary);
        for (const auto& [typeName, friendlyName] : all) {
            const HttpReply reply = h.get("/qvnvr/cameratypes/types/" + percentEncoded(typeName));
            ASSERT_EQ(reply.body.find('\n'), std::string::npos) << typeName;
            out << reply.body << "\n";

            CapabilityList expected, back;
            ASSERT_EQ(types.getCameraType(typeName, expected), 0);
            ASSERT_EQ(QVLib::parseCameraTypeCapabilities(reply.body, back), 0) << typeName;
            ASSERT_GT(back.getCount(), 0) << typeName;
            for (int i = 0; i < back.getCount(); ++i) {
                ParamName id{};
                const Capability *got = nullptr, *want = nullptr;
                ASSERT_EQ(back.getAt(i, id, got), 0);
                ASSERT_EQ(expected.getCapability(id, want), 0) << typeName;
                EXPECT_EQ(got->type, want->type) << typeName;
                EXPECT_EQ(got->stringDefault, want->type >= Capability::String ? want->stringDefault : "");
                EXPECT_EQ(got->values, want->values) << typeName;
            }
        }
    }
    // Each line one reply; python3 reads every one and checks the members' order.
    const std::string script =
        "import json,sys\n"
        "for line in open(sys.argv[1]):\n"
        "    d = json.loads(line, object_pairs_hook=lambda p: p)\n"
        "    assert [k for k, _ in d] == ['ver', 'name', 'capabilities'], d\n"
        "    for c in dict(d)['capabilities']:\n"
        "        keys = [k for k, _ in c]\n"
        "        order = ['param', 'friendlyName', 'kind', 'default', 'optional', 'enum']\n"
        "        assert keys == [k for k in order if k in keys], keys\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + name;
    const int status = std::system(command.c_str());
    std::remove(name);
    EXPECT_EQ(status, 0);
}

}  // namespace
