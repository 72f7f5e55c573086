// The cameras endpoint through a real listener: what each operation answers,
// who sees which camera, and that refused requests leave the cameras as they
// were. Camera passwords go in and never come out, in replies or in the log.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Util/InputLog.h"
#include "api/endpoints/DevicesCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecorderCameras.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerJson;
using QVLib::ParamName;

constexpr const char* kDriverType = "Test.Devices.Dome";
// Every password of the fixture holds this marker.
constexpr const char* kSecret = "pw-";

// The drivers the endpoint and the fake recorder find.
QVLib::DriverRegistry& testDrivers() {
    static QVLib::DriverRegistry registry;
    return registry;
}

QVLib::Testing::FakeApi& devicesDriver() {
    static QVLib::Testing::FakeApi api(1, kDriverType);
    static const bool registered = [] {
        api.setFriendlyName("Acme | Dome 2");
        testDrivers().registerApi(kDriverType, &api);
        return true;
    }();
    (void)registered;
    return api;
}

// The Recorder's camera operations over a Cameras collection of its own, as
// the Recorder does them, counting the calls that would change something.
class DevicesFakeCameras : public QVLib::Recorder::CRUD::IRecorderCameras {
  public:
    DevicesFakeCameras() { reset(); }

    // Cameras 1 and 3 with the driver (3 with a preset child), 5 that is no
    // camera, 7 without a driver; the collection's id counter at 7.
    void reset() {
        calls = 0;
        cameras_ = Container::create();
        cameras_->setParamInt(ParamName::Id, 7);
        Container* door = camera(1, "Door", true);
        door->setParam(ParamName::Address, "10.0.0.1");
        door->setParamInt(ParamName::Port, 80);
        door->setParam(ParamName::UserName, "admin");
        door->setParam(ParamName::Password, "pw-door");
        door->setParam(ParamName::StreamUri, "rtsp://10.0.0.1/live");
        Container* yard = camera(3, "Yard", true);
        yard->setParam(ParamName::Password, "pw-yard");
        Container* preset = yard->createChild();
        preset->setParamInt(ParamName::Id, 1);
        preset->setParam(ParamName::Name, "Gate");
        preset->setParam(ParamName::UUID, "u-gate");
        preset->setParam(ParamName::Password, "pw-preset");
        Container* relay = camera(5, "Relay", false);
        relay->setParamInt(ParamName::IsCamera, 0);
        camera(7, "Shed", false);
    }

    Container* getCameras() override { return cameras_.get(); }
    int addCamera(Container* description, std::vector<std::pair<std::string, std::string>>&) override {
        ++calls;
        QVLib::IHttpApi* api = testDrivers().findApi(description->getParam(ParamName::DeviceType, false));
        if (!api) return -10;
        const int id = cameras_->getParamInt(ParamName::Id, false) + 1;
        Container* added = cameras_->createChild();
        added->copyParams(description);
        added->setApi(api);
        added->setParamInt(ParamName::IsCamera, 1);
        added->setParamInt(ParamName::Id, id);
        cameras_->setParamInt(ParamName::Id, id);
        description->setParamInt(ParamName::Id, id);
        return 0;
    }
    int removeCamera(int cameraId) override {
        ++calls;
        Container* found = cameras_->findChild(ParamName::Id, cameraId);
        if (!found) return -1;
        cameras_->removeChild(found);
        return 0;
    }
    int updateCamera(Container* changes) override {
        ++calls;
        Container* found = cameras_->findChild(ParamName::Id, changes->getParamInt(ParamName::Id, false));
        if (!found) return -1;
        for (const auto& [id, value] : changes->getParamMap().params)
            if (id != ParamName::Id && id != ParamName::UUID && id != ParamName::CurrentUUID)
                found->setParam(id, value);
        return 0;
    }

    // Everything stored, passwords included.
    std::string snapshot() const { return ContainerJson::toJson(cameras_.get(), true); }
    std::string param(int cameraId, ParamName id) const {
        const Container* found = cameras_->findChild(ParamName::Id, cameraId);
        return found ? found->getParam(id, false) : "<no camera>";
    }

    int calls = 0;

  private:
    Container* camera(int id, const std::string& name, bool withDriver) {
        Container* c = cameras_->createChild();
        c->setParamInt(ParamName::Id, id);
        c->setParam(ParamName::Name, name);
        c->setParam(ParamName::UUID, "u-" + name);
        c->setParamInt(ParamName::IsCamera, 1);
        if (withDriver) c->setApi(&devicesDriver());
        return c;
    }

    AutoContainer cameras_;
};

// The property-tree writer's text of a flat object, with optional children.
std::string treeJson(const std::vector<std::pair<std::string, std::string>>& members,
                     const std::vector<std::vector<std::pair<std::string, std::string>>>& children = {}) {
    boost::property_tree::ptree tree;
    for (const auto& [key, value] : members) tree.put(key, value);
    if (!children.empty()) {
        boost::property_tree::ptree array;
        for (const auto& child : children) {
            boost::property_tree::ptree element;
            for (const auto& [key, value] : child) element.put(key, value);
            array.push_back({"", element});
        }
        tree.add_child("children", array);
    }
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    return out.str();
}

const std::string kDoor =
    "{\n"
    "    \"Id\": \"1\",\n"
    "    \"Name\": \"Door\",\n"
    "    \"Address\": \"10.0.0.1\",\n"
    "    \"Port\": \"80\",\n"
    "    \"UserName\": \"admin\",\n"
    "    \"DeviceType\": \"Test.Devices.Dome\",\n"
    "    \"StreamUri\": \"rtsp:\\/\\/10.0.0.1\\/live\",\n"
    "    \"UUID\": \"u-Door\",\n"
    "    \"DeviceTypeFriendlyName\": \"Acme | Dome 2\"\n"
    "}\n";
const std::string kYard = treeJson({{"Id", "3"},
                                    {"Name", "Yard"},
                                    {"DeviceType", kDriverType},
                                    {"UUID", "u-Yard"},
                                    {"DeviceTypeFriendlyName", "Acme | Dome 2"}},
                                   {{{"Id", "1"}, {"Name", "Gate"}, {"UUID", "u-gate"}}});
const std::string kRelay = treeJson({{"Id", "5"}, {"Name", "Relay"}, {"UUID", "u-Relay"}});
const std::string kShed = treeJson({{"Id", "7"}, {"Name", "Shed"}, {"UUID", "u-Shed"}});

const std::string kFailedAdd = "{\n    \"success\": \"false\"\n}\n";

using Check = std::function<void(const DevicesFakeCameras&)>;

struct Case {
    std::string what;
    std::string method;
    std::string path;
    std::string body;
    // "token", or a user of the harness ("admin", "viewer", "blind").
    std::string who;
    int status;
    // The whole reply when it begins with "{" or "[", else its message.
    std::string expect;
    // Calls that reach the Recorder's camera operations.
    int calls;
    // What is stored afterwards; null: exactly what was stored before.
    Check stored = nullptr;
};

TEST(DevicesEndpoint, OperationsAnswerAndStoreAsTheRecorderExpects) {
    QVTest::EndpointHarness h;
    // A restricted user without any camera.
    h.addUser(4, "blind", "secret4", 2);
    DevicesFakeCameras fake;
    h.add("/qvnvr/devices", std::make_shared<QVLib::HttpServer::DevicesCRUD>(fake, testDrivers()));
    h.start();
    QVLib::Testing::ScopedLogCapture log;

    const std::string longName(QVLib::HttpServer::DevicesCRUD::kMaxValueBytes + 1, 'n');
    const std::string okName(QVLib::HttpServer::DevicesCRUD::kMaxValueBytes, 'n');
    const std::string add = std::string("{\"DeviceType\": \"") + kDriverType + "\", \"Name\": \"Porch\", ";
    // Arrays nested this deep, as the value of a member the endpoint does not take.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };

    const std::vector<Case> cases = {
        // Listing: cameras only, each as the user may see it, never a password.
        {"list", "GET", "/qvnvr/devices", "", "token", 200, "[" + kDoor + "," + kYard + "," + kShed + "]", 0},
        {"list as a user with every camera", "GET", "/qvnvr/devices?x=1", "", "admin", 200,
         "[" + kDoor + "," + kYard + "," + kShed + "]", 0},
        {"list as the viewer", "GET", "/qvnvr/devices/", "", "viewer", 200, "[" + kYard + "]", 0},
        {"list as a user without cameras", "GET", "/qvnvr/devices", "", "blind", 200, "[]", 0},

        // Reading one camera.
        {"read", "GET", "/qvnvr/devices/1", "", "token", 200, kDoor, 0},
        {"read with a sign", "GET", "/qvnvr/devices/+3", "", "token", 200, kYard, 0},
        {"read what is no camera", "GET", "/qvnvr/devices/5", "", "token", 200, kRelay, 0},
        {"read missing", "GET", "/qvnvr/devices/99", "", "token", 200, "unexpected device ID", 0},
        {"read own camera as the viewer", "GET", "/qvnvr/devices/3", "", "viewer", 200, kYard, 0},
        {"read another camera as the viewer", "GET", "/qvnvr/devices/1", "", "viewer", 200,
         "unexpected device ID.", 0},
        {"read missing as the viewer", "GET", "/qvnvr/devices/99", "", "viewer", 200, "unexpected device ID.",
         0},
        {"read a non-number", "GET", "/qvnvr/devices/abc", "", "token", 200, "incorrect request", 0},
        {"read a number with a tail", "GET", "/qvnvr/devices/1x", "", "token", 200, "incorrect request", 0},
        {"read past the int range", "GET", "/qvnvr/devices/4294967297", "", "token", 200, "incorrect request",
         0},

        // Adding: taken members are stored, others ignored; the reply names the new id.
        {"add", "POST", "/qvnvr/devices",
         add + "\"Password\": \"pw-new\", \"Port\": 8080, \"NeedAudio\": true, \"Id\": \"50\", "
               "\"UUID\": \"u-1\", \"VideoCodec\": \"H.264\", \"PtzCapabilities\": \"3\", \"Bogus\": {\"a\": "
               "1}, "
               "\"Address\": \"\"}",
         "admin", 200,
         "{\n    \"success\": \"true\",\n    \"message\": \"camera is added\",\n    \"id\": \"8\"\n}\n", 1,
         [](const DevicesFakeCameras& f) {
             EXPECT_EQ(f.param(8, ParamName::Name), "Porch");
             EXPECT_EQ(f.param(8, ParamName::Password), "pw-new");
             EXPECT_EQ(f.param(8, ParamName::Port), "8080");
             EXPECT_EQ(f.param(8, ParamName::NeedAudio), "1");
             EXPECT_NE(f.param(8, ParamName::UUID), "u-1");
             EXPECT_EQ(f.param(8, ParamName::VideoCodec), "");
             EXPECT_EQ(f.param(8, ParamName::PtzCapabilities), "");
             EXPECT_EQ(f.param(8, ParamName::Address), "");
             EXPECT_EQ(f.param(50, ParamName::Name), "<no camera>");
         }},
        {"add a value of the longest length", "POST", "/qvnvr/devices",
         std::string("{\"DeviceType\": \"") + kDriverType + "\", \"Name\": \"" + okName + "\"}", "token", 200,
         "camera is added", 1,
         [&](const DevicesFakeCameras& f) { EXPECT_EQ(f.param(8, ParamName::Name), okName); }},
        {"add without a driver", "POST", "/qvnvr/devices", "{\"Name\": \"Porch\"}", "token", 200, kFailedAdd,
         1},
        {"add of an unknown type", "POST", "/qvnvr/devices", "{\"DeviceType\": \"No.Such\"}", "token", 200,
         kFailedAdd, 1},
        {"add as the viewer", "POST", "/qvnvr/devices", add + "\"Password\": \"pw-x\"}", "viewer", 401, "",
         0},
        {"add broken JSON", "POST", "/qvnvr/devices", add + "\"Password\": \"pw-x\"", "token", 200,
         "could not parse JSON", 0},
        {"add an empty body", "POST", "/qvnvr/devices", "", "token", 200, "could not parse JSON", 0},
        {"add an array", "POST", "/qvnvr/devices", "[{\"DeviceType\": \"Test.Devices.Dome\"}]", "token", 200,
         "could not parse JSON", 0},
        {"add a bare text", "POST", "/qvnvr/devices", "\"Porch\"", "token", 200, "could not parse JSON", 0},
        {"add a port that is no number", "POST", "/qvnvr/devices", add + "\"Port\": \"http\"}", "token", 200,
         "invalid value of Port", 0},
        {"add a port out of range", "POST", "/qvnvr/devices", add + "\"Port\": 70000}", "token", 200,
         "invalid value of Port", 0},
        {"add a fractional schedule", "POST", "/qvnvr/devices", add + "\"Schedule\": 1.5}", "token", 200,
         "invalid value of Schedule", 0},
        {"add an object as a name", "POST", "/qvnvr/devices",
         std::string("{\"DeviceType\": \"") + kDriverType + "\", \"Name\": {\"first\": \"Porch\"}}", "token",
         200, "invalid value of Name", 0},
        {"add an array as an address", "POST", "/qvnvr/devices", add + "\"Address\": [\"10.0.0.9\"]}",
         "token", 200, "invalid value of Address", 0},
        {"add a null password", "POST", "/qvnvr/devices", add + "\"Password\": null}", "token", 200,
         "invalid value of Password", 0},
        {"add an over-long name", "POST", "/qvnvr/devices",
         std::string("{\"DeviceType\": \"") + kDriverType + "\", \"Name\": \"" + longName + "\"}", "token",
         200, "value too long for Name", 0},

        // Changing: the driver type stays, empty values keep what is stored.
        {"update", "PUT", "/qvnvr/devices/1",
         "{\"Name\": \"Front door\", \"DeviceType\": \"No.Such\", \"Address\": \"\", \"Password\": "
         "\"pw-changed\", "
         "\"UUID\": \"u-2\", \"FishEye\": false}",
         "admin", 200, "camera is updated", 1,
         [](const DevicesFakeCameras& f) {
             EXPECT_EQ(f.param(1, ParamName::Name), "Front door");
             EXPECT_EQ(f.param(1, ParamName::DeviceType), kDriverType);
             EXPECT_EQ(f.param(1, ParamName::Address), "10.0.0.1");
             EXPECT_EQ(f.param(1, ParamName::Password), "pw-changed");
             EXPECT_EQ(f.param(1, ParamName::FishEye), "0");
             EXPECT_EQ(f.param(1, ParamName::UUID), "u-Door");
         }},
        {"update by POST", "POST", "/qvnvr/devices/3", "{\"Name\": \"Garden\"}", "token", 200,
         "camera is updated", 1,
         [](const DevicesFakeCameras& f) { EXPECT_EQ(f.param(3, ParamName::Name), "Garden"); }},
        {"update missing", "PUT", "/qvnvr/devices/99", "{\"Name\": \"Ghost\"}", "token", 200,
         "could not update camera", 1},
        {"update as the viewer", "PUT", "/qvnvr/devices/3", "{\"Name\": \"Mine\"}", "viewer", 401, "", 0},
        {"update broken JSON", "PUT", "/qvnvr/devices/1", "{\"Name\": \"Front door\", \"Password\": \"pw-x\"",
         "token", 200, "could not parse JSON", 0},
        {"update a port with a tail", "PUT", "/qvnvr/devices/1",
         "{\"Name\": \"Front door\", \"PortRTSP\": \"554x\"}", "token", 200, "invalid value of PortRTSP", 0},
        {"update an over-long stream address", "PUT", "/qvnvr/devices/1",
         "{\"StreamUri\": \"rtsp://" + longName + "\"}", "token", 200, "value too long for StreamUri", 0},
        {"update a non-number", "PUT", "/qvnvr/devices/one", "{\"Name\": \"Front door\"}", "token", 200,
         "incorrect request", 0},
        {"update with a member nested a little", "PUT", "/qvnvr/devices/1",
         "{\"Name\": \"Front door\", \"Notes\": " + nested(8) + "}", "token", 200, "camera is updated", 1,
         [](const DevicesFakeCameras& f) { EXPECT_EQ(f.param(1, ParamName::Name), "Front door"); }},
        {"update with a member nested too deeply", "PUT", "/qvnvr/devices/1",
         "{\"Name\": \"Front door\", \"Notes\": " + nested(20000) + "}", "token", 200, "could not parse JSON",
         0},

        // Removing.
        {"remove", "DELETE", "/qvnvr/devices/3", "", "admin", 200, "camera is deleted", 1,
         [](const DevicesFakeCameras& f) {
             EXPECT_EQ(f.param(3, ParamName::Name), "<no camera>");
             EXPECT_EQ(f.param(1, ParamName::Name), "Door");
         }},
        {"remove missing", "DELETE", "/qvnvr/devices/99", "", "token", 200, "could not delete camera", 1},
        {"remove as the viewer", "DELETE", "/qvnvr/devices/3", "", "viewer", 401, "", 0},
        {"remove a non-number", "DELETE", "/qvnvr/devices/3;1", "", "token", 200, "incorrect request", 0},
    };

    const bool python = QVTest::havePython3();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        h.onService([&] {
            fake.reset();
            before = fake.snapshot();
        });
        const std::string auth = c.who == "token" ? h.token() : h.as(c.who);
        const QVTest::HttpReply reply = h.request(c.method, c.path, c.body, auth);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 200) {
            if (!c.expect.empty() && (c.expect[0] == '{' || c.expect[0] == '[')) {
                EXPECT_EQ(reply.body, c.expect);
            } else {
                EXPECT_EQ(reply.message(), c.expect) << reply.body;
            }
            EXPECT_EQ(reply.header("Content-Type"), "application/json");
            if (python) {
                EXPECT_TRUE(QVTest::isValidJson(reply.body)) << reply.body;
            }
        }
        EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << reply.body;
        h.onService([&] {
            EXPECT_EQ(fake.calls, c.calls);
            if (c.stored) {
                c.stored(fake);
            } else {
                EXPECT_EQ(fake.snapshot(), before);
            }
        });
    }

    // Nothing logged on the way, refusals included, carries a password.
    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.message.find(kSecret), std::string::npos) << call.message;
        EXPECT_EQ(call.comment.find(kSecret), std::string::npos) << call.comment;
    }
    QV_REQUIRE_PEER(python, "python3 is not installed");
}

// What users without full rights see of a camera's URLs, which URL schemes
// a camera may be given, and that no taken text holds a control character.
TEST(DevicesEndpoint, UrlsAndTextsOfCameras) {
    QVTest::EndpointHarness h;
    DevicesFakeCameras fake;
    h.add("/qvnvr/devices", std::make_shared<QVLib::HttpServer::DevicesCRUD>(fake, testDrivers()));
    h.start();
    const std::string withUser = "rtsp://yard:s3cr%40t@10.0.0.3:554/live?ch=1";
    const std::string withoutUser = "rtsp://10.0.0.3:554/live?ch=1";
    const auto reset = [&] {
        h.onService([&] {
            fake.reset();
            Container* yard = fake.getCameras()->findChild(ParamName::Id, 3);
            yard->setParam(ParamName::StreamUri, withUser);
            yard->findChild(ParamName::Id, 1)->setParam(ParamName::StreamUri, "http://u:p@10.0.0.3/preset");
        });
    };
    const auto stored = [&](int cameraId, ParamName id) {
        std::string value;
        h.onService([&] { value = fake.param(cameraId, id); });
        return value;
    };
    const auto shown = [](const QVTest::HttpReply& reply) {
        return reply.body.find(":s3cr") != std::string::npos || reply.body.find("u:p@") != std::string::npos;
    };

    // The viewer sees the URLs without user information, in lists, reads and
    // children; full rights see them whole.
    reset();
    for (const char* path : {"/qvnvr/devices", "/qvnvr/devices/3"}) {
        const QVTest::HttpReply viewer = h.get(path, h.as("viewer"));
        EXPECT_FALSE(shown(viewer)) << viewer.body;
        EXPECT_NE(viewer.body.find("rtsp:\\/\\/10.0.0.3:554\\/live?ch=1"), std::string::npos) << viewer.body;
        EXPECT_NE(viewer.body.find("http:\\/\\/10.0.0.3\\/preset"), std::string::npos) << viewer.body;
        EXPECT_TRUE(shown(h.get(path, h.as("admin"))));
        EXPECT_TRUE(shown(h.get(path, h.token())));
    }

    // Sending the shown form back keeps the stored credentials; another URL
    // replaces them.
    EXPECT_EQ(
        h.put("/qvnvr/devices/3", "{\"StreamUri\": \"" + withoutUser + "\", \"Name\": \"Garden\"}", h.token())
            .message(),
        "camera is updated");
    EXPECT_EQ(stored(3, ParamName::StreamUri), withUser);
    EXPECT_EQ(stored(3, ParamName::Name), "Garden");
    EXPECT_EQ(
        h.put("/qvnvr/devices/3", "{\"StreamUri\": \"rtsp://10.0.0.3:554/other\"}", h.token()).message(),
        "camera is updated");
    EXPECT_EQ(stored(3, ParamName::StreamUri), "rtsp://10.0.0.3:554/other");

    // Schemes: what the stream clients speak; a path, and nothing else, for
    // a driver that reads files.
    static QVLib::Testing::FakeApi fileDriver(1, "Test.Devices.File");
    static const bool fileRegistered = [] {
        fileDriver.putRequest(QVLib::arGetJpeg,
                              QVLib::Request("{41}", std::string(), nullptr, 0, QVLib::Request::ModeFile,
                                             QVLib::Request::MethodByBody, 0));
        testDrivers().registerApi("Test.Devices.File", &fileDriver);
        return true;
    }();
    (void)fileRegistered;
    const std::string invalid = QVLib::HttpServer::DevicesCRUD::kInvalidValue;
    struct SchemeCase {
        std::string driver;
        std::string member;
        std::string value;
        bool taken;
    };
    const SchemeCase schemes[] = {
        {kDriverType, "StreamUri", "rtsp://10.0.0.9/live", true},
        {kDriverType, "StreamUri", "RTSP://10.0.0.9/live", true},
        {kDriverType, "StreamUri", "https://10.0.0.9/mjpg", true},
        {kDriverType, "StreamUri", "http://10.0.0.9/mjpg", true},
        {kDriverType, "StreamUri", "10.0.0.9/mjpg", true},
        {kDriverType, "StreamUri", "gopher://10.0.0.9:70/1", false},
        {kDriverType, "StreamUri", "ftp://10.0.0.9/x.jpg", false},
        {kDriverType, "StreamUri", "file:///etc/passwd", false},
        {kDriverType, "Protocol", "https", true},
        {kDriverType, "Protocol", "gopher", false},
        {"Test.Devices.File", "StreamUri", "/srv/qv/door.jpg", true},
        {"Test.Devices.File", "StreamUri", "file:///srv/qv/door.jpg", false},
        {"Test.Devices.File", "StreamUri", "http://10.0.0.9/x.jpg", false},
    };
    for (const SchemeCase& c : schemes) {
        SCOPED_TRACE(c.driver + " " + c.member + " " + c.value);
        reset();
        const QVTest::HttpReply added = h.post(
            "/qvnvr/devices",
            "{\"DeviceType\": \"" + c.driver + "\", \"" + c.member + "\": \"" + c.value + "\"}", h.token());
        EXPECT_EQ(added.message(), c.taken ? "camera is added" : invalid + c.member) << added.body;
        EXPECT_EQ(stored(8, ParamName::DeviceType), c.taken ? c.driver : "<no camera>");
        const QVTest::HttpReply updated =
            h.put(c.driver == kDriverType ? "/qvnvr/devices/1" : "/qvnvr/devices/8",
                  "{\"" + c.member + "\": \"" + c.value + "\"}", h.token());
        if (c.driver == kDriverType) {
            EXPECT_EQ(updated.message(), c.taken ? "camera is updated" : invalid + c.member) << updated.body;
            EXPECT_EQ(
                stored(1, c.member == "Protocol" ? ParamName::Protocol : ParamName::StreamUri) == c.value,
                c.taken);
        }
    }

    // Control characters: refused in every taken text, whoever sends it.
    struct TextCase {
        std::string member;
        std::string json;  // the value as written in JSON
        bool taken;
    };
    const TextCase texts[] = {
        {"Name", "Door\\u001b[2J", false},
        {"Name", "Door\\ttwo", false},
        {"Name", "Door\\u0085", false},
        {"Name", "Door\\u007f", false},
        {"StreamUri", "rtsp://10.0.0.1/live\\r\\nCSeq: 9", false},
        {"UserName", "adm\\u0000in", false},
        {"Password", "pw-\\n", false},
        {"Name", "Caf\\u00e9 \\u00a0Door", true},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.member + " " + c.json);
        reset();
        const std::string before = stored(1, c.member == "Name" ? ParamName::Name : ParamName::StreamUri);
        const QVTest::HttpReply updated =
            h.put("/qvnvr/devices/1", "{\"" + c.member + "\": \"" + c.json + "\"}", h.token());
        EXPECT_EQ(updated.message(), c.taken ? "camera is updated" : invalid + c.member) << updated.body;
        const QVTest::HttpReply added = h.post("/qvnvr/devices",
                                               std::string("{\"DeviceType\": \"") + kDriverType + "\", \"" +
                                                   c.member + "\": \"" + c.json + "\"}",
                                               h.token());
        EXPECT_EQ(added.message(), c.taken ? "camera is added" : invalid + c.member) << added.body;
        if (!c.taken) {
            EXPECT_EQ(stored(1, c.member == "Name" ? ParamName::Name : ParamName::StreamUri), before);
        }
    }
}

// A logged-in client that repeats a refused change decides how often its
// refusal is logged: within one second the place writes one line and counts
// the rest.
TEST(DevicesEndpoint, RepeatedRefusalsWriteALineASecond) {
    QVTest::EndpointHarness h;
    DevicesFakeCameras fake;
    h.add("/qvnvr/devices", std::make_shared<QVLib::HttpServer::DevicesCRUD>(fake, testDrivers()));
    h.start();
    QVLib::Testing::ScopedLogCapture log;
    const std::uint64_t leftOutBefore = QVLib::inputLogLimiter().leftOut();
    constexpr int kRefusals = 50;
    for (int i = 0; i < kRefusals; ++i) {
        const QVTest::HttpReply reply = h.put("/qvnvr/devices/1", "{\"Port\": \"http\"}", h.token());
        ASSERT_EQ(reply.message(), "invalid value of Port") << reply.body;
    }
    int lines = 0;
    for (const auto& call : log.calls()) lines += call.message.find("invalid value") != std::string::npos;
    // One line, and one more should the requests have straddled a second.
    EXPECT_LE(lines, 2) << lines << " lines";
    EXPECT_GE(QVLib::inputLogLimiter().leftOut() - leftOutBefore, static_cast<std::uint64_t>(kRefusals - 2));
}

// The list keeps the JSON it built. After each kind of change, made through
// the API or straight in the configuration as the recorder's own parts make
// them, the next reply for each kind of user is what an endpoint that never
// saw an earlier request answers, and differs from the reply before.
TEST(DevicesEndpoint, ListRepliesShowEveryChangeAtOnce) {
    QVTest::EndpointHarness h;
    DevicesFakeCameras fake;
    // A record of the viewer's that the test can change (camera 3 only).
    const AutoContainer viewer = h.users().add(2, "viewer", "secret2", 2, {3});
    h.add("/qvnvr/devices", std::make_shared<QVLib::HttpServer::DevicesCRUD>(fake, testDrivers()));
    // The reference: a new endpoint for every request.
    struct Fresh : QVLib::HttpServer::DevicesCRUD {
        void list(QVLib::HttpServer::Request& request, QVLib::HttpServer::ResponderPtr responder) override {
            DevicesCRUD(cameras, testDrivers()).list(request, std::move(responder));
        }
        Fresh(QVLib::Recorder::CRUD::IRecorderCameras& c) : DevicesCRUD(c, testDrivers()), cameras(c) {}
        QVLib::Recorder::CRUD::IRecorderCameras& cameras;
    };
    h.add("/fresh/devices", std::make_shared<Fresh>(fake));
    h.start();
    static QVLib::Testing::FakeApi otherDriver(2, "Test.Devices.Other");
    otherDriver.setFriendlyName("Other | Box");

    const std::vector<std::string> who = {h.token(), h.as("viewer")};
    const auto lists = [&](const std::string& path) {
        std::vector<std::string> bodies;
        for (const std::string& auth : who) bodies.push_back(h.get(path, auth).body);
        return bodies;
    };
    const auto camera = [&](int id) { return fake.getCameras()->findChild(ParamName::Id, id); };
    using Change = std::function<void()>;
    const auto inConfiguration = [&](std::function<void()> f) { return [&h, f] { h.onService(f); }; };
    const std::string kDriver = kDriverType;
    const std::vector<std::pair<std::string, Change>> changes = {
        {"a camera's state", inConfiguration([&] { camera(3)->setParam(ParamName::VideoCodec, "H.264"); })},
        {"a child's parameter",
         inConfiguration([&] { camera(3)->getChild(0)->setParam(ParamName::Name, "G2"); })},
        {"a child added", inConfiguration([&] { camera(3)->createChild()->setParamInt(ParamName::Id, 2); })},
        {"a child removed", inConfiguration([&] { camera(3)->removeChild(camera(3)->getChild(1)); })},
        {"a URL's user information",
         inConfiguration([&] { camera(3)->setParam(ParamName::StreamUri, "rtsp://u:p@10.0.0.3/a"); })},
        {"the same URL with other user information",
         inConfiguration([&] { camera(3)->setParam(ParamName::StreamUri, "rtsp://v:q@10.0.0.3/a"); })},
        {"a parameter removed", inConfiguration([&] { camera(3)->removeParam(ParamName::VideoCodec); })},
        {"another driver", inConfiguration([&] { camera(3)->setApi(&otherDriver); })},
        {"the driver's name", inConfiguration([&] { otherDriver.setFriendlyName("Other | Box 2"); })},
        {"updated through the API",
         [&] { ASSERT_TRUE(h.put("/qvnvr/devices/3", "{\"Name\": \"Back yard\"}").success()); }},
        {"added through the API",
         [&] {
             ASSERT_TRUE(h.post("/qvnvr/devices", "{\"DeviceType\": \"" + kDriver + "\", \"Name\": \"P\"}")
                             .success());
         }},
        {"removed through the API", [&] { ASSERT_TRUE(h.del("/qvnvr/devices/1").success()); }},
        {"removed and another made in its place", inConfiguration([&] {
             fake.getCameras()->removeChild(camera(7));
             Container* made = fake.getCameras()->createChild();
             made->setParamInt(ParamName::Id, 9);
             made->setParam(ParamName::Name, "Shed");
             made->setParamInt(ParamName::IsCamera, 1);
         })},
        {"no longer a camera", inConfiguration([&] { camera(9)->setParamInt(ParamName::IsCamera, 0); })},
        {"a camera given to the user",
         inConfiguration([&] { viewer->createChild()->setParamInt(ParamName::Id, 8); })},
        {"the user given full rights", inConfiguration([&] { viewer->setParamInt(ParamName::Role, 0); })},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const std::vector<std::string> before = lists("/qvnvr/devices");
        ASSERT_EQ(before, lists("/fresh/devices"));
        change();
        const std::vector<std::string> after = lists("/qvnvr/devices");
        EXPECT_EQ(after, lists("/fresh/devices"));
        EXPECT_NE(after, before);
    }
    otherDriver.setFriendlyName("Other | Box");
}

}  // namespace
