// Camera models described by JSON: how one description builds a driver and
// inherits from its bases, the start-up reply parser a description declares,
// the loader's handling of failing documents, and the stored collection.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Catalogue/DynamicJsonApiColl.h"
#include "devices/Catalogue/DynamicJsonCamera.h"
#include "devices/Catalogue/DynamicJsonInitRequestParser.h"
#include "support/LogCapture.h"

namespace {

using QVLib::Capability;
using QVLib::IHttpApi;
using QVLib::ParamName;
using QVLib::Request;
using QVLib::Devices::DynamicJsonApiColl;
using QVLib::Devices::DynamicJsonCamera;
using QVLib::Devices::JsonDescription;

class OwningRegistry : public QVLib::CameraModels::IDriverRegistry {
  public:
    IHttpApi* find(const std::string& typeName) const override {
        if (auto it = listed.find(typeName); it != listed.end()) return it->second;
        auto it = hidden.find(typeName);
        return it != hidden.end() ? it->second : nullptr;
    }
    void add(const std::string& typeName, IHttpApi* api) override {
        owned.emplace_back(api);
        listed[typeName] = api;
    }
    void addHidden(const std::string& typeName, IHttpApi* api) override {
        owned.emplace_back(api);
        hidden[typeName] = api;
    }
    const DynamicJsonCamera* json(const std::string& typeName) const {
        return dynamic_cast<const DynamicJsonCamera*>(find(typeName));
    }

    std::map<std::string, IHttpApi*> listed;
    std::map<std::string, IHttpApi*> hidden;
    std::vector<std::unique_ptr<IHttpApi>> owned;
};

Request requestOf(const IHttpApi& api, int id) {
    Request r;
    EXPECT_TRUE(api.getRequest(id, r)) << id;
    return r;
}

const Capability* capabilityOf(const IHttpApi& api, ParamName id) {
    const Capability* c = nullptr;
    return api.getCapabilities()->getCapability(id, c) == 0 ? c : nullptr;
}

// --- one description -----------------------------------------------------------------

TEST(JsonCameraTest, ReadsEveryPartOfADescription) {
    const DynamicJsonCamera camera(R"({
        "name": "T.One", "friendlyName": "Acme | One MJPEG", "model": "One",
        "defaultUserName": "admin", "defaultPassword": "",
        "requests": [
            {"name": "init0", "url": "/setup", "body": "a={34}",
             "headers": [{"name": "Content-Type", "value": "application/x-www-form-urlencoded"}]},
            {"name": "getJpeg", "url": "/video.mjpg", "mode": "stream"},
            {"name": "RTSP", "absurl": "rtsp://{3}:{86}/live.sdp", "mode": "rtp"},
            {"name": "ptzUp", "url": "/up", "mode": "udp"},
            {"name": "ptzUp", "url": "/up2"}
        ],
        "capabilities": [{"param": "Quality", "kind": "StringEnum", "default": "60",
                          "enum": [{"id": "40"}, {"id": "60"}]},
                         {"param": "NotAParameter", "kind": "Int"}],
        "resolutions": [{"w": 640, "h": "480"}, {"w": "480", "h": "640"}, {"w": "320", "h": "240", "cmd": "small"}],
        "ptz": {"caps": "Continuous4|ContinuousZoom|Presets", "presetsEnum": [{"id": "7"}, {"id": "8", "name": "Gate"}],
                "presets": "5"},
        "bonjourPrefixes": ["Acme"],
        "hidden": "true"
    })",
                                   {});
    EXPECT_EQ(camera.getTypeName(), "T.One");
    EXPECT_EQ(camera.getFriendlyName(), "Acme | One MJPEG");
    EXPECT_EQ(camera.getModelName(), "One");
    EXPECT_EQ(camera.getKind(), QVLib::IpCameraKind);
    EXPECT_FALSE(camera.isHidden());  // "true" is no integer

    const Request init = requestOf(camera, QVLib::arInit0);
    EXPECT_EQ(init.url, "{15}://{3}:{9}/setup");
    EXPECT_EQ(init.method, Request::MethodPost);  // it has a body
    ASSERT_EQ(init.headers.size(), 1u);
    EXPECT_EQ(init.headers[0].first, "Content-Type");
    EXPECT_EQ(requestOf(camera, QVLib::arGetJpeg).mode, Request::ModeStream);
    EXPECT_EQ(requestOf(camera, QVLib::arGetJpeg).method, Request::MethodGet);
    EXPECT_EQ(requestOf(camera, QVLib::arRtsp).url, "rtsp://{3}:{86}/live.sdp");
    EXPECT_EQ(requestOf(camera, QVLib::arRtsp).mode, Request::ModeRtp);
    // A later request of the same name replaces the earlier one; an unknown mode is "one".
    EXPECT_EQ(requestOf(camera, QVLib::arPtzUp).url, "{15}://{3}:{9}/up2");
    EXPECT_EQ(requestOf(camera, QVLib::arPtzUp).mode, Request::ModeOne);
    // The base-URL probe every driver has.
    EXPECT_EQ(requestOf(camera, QVLib::arBaseUrl).url, "{15}://{3}:{9}/");

    // The IP-camera set, the credentials' defaults, the RTSP pair and the description's own.
    for (ParamName id :
         {ParamName::Name, ParamName::Address, ParamName::Port, ParamName::Protocol, ParamName::UserName,
          ParamName::Password, ParamName::RtspDriver, ParamName::PortRTSP, ParamName::Quality})
        EXPECT_NE(capabilityOf(camera, id), nullptr) << QVLib::getParamKey(id);
    EXPECT_EQ(camera.getCapabilities()->getCount(), 9);
    EXPECT_EQ(capabilityOf(camera, ParamName::UserName)->stringDefault, "admin");
    EXPECT_EQ(capabilityOf(camera, ParamName::PortRTSP)->intDefault, 554);
    EXPECT_EQ(camera.getDefaultUserName(), "admin");

    // 640x480 and 480x640 have the same area: the second is dropped.
    ASSERT_EQ(camera.getResolutions()->size(), 2u);
    EXPECT_EQ(camera.getResolutions()->begin()->command, "small");
    EXPECT_EQ(camera.getResolutions()->rbegin()->command, "640x480");

    EXPECT_EQ(camera.getPtzCapabilities(), 1 | 4 | 64);
    EXPECT_EQ(camera.getPresetCount(), 0);  // "presets" is read only without "presetsEnum"
    EXPECT_EQ(camera.getPresets(), (std::vector<QVLib::PtzPreset>{{"7", "7"}, {"8", "Gate"}}));
    EXPECT_EQ(camera.getBonjourPrefixes(), std::vector<std::string>{"Acme"});
}

TEST(JsonCameraTest, RtspCapabilitiesComeOnlyFromALowerCaseRtspAbsoluteUrlAndYieldToTheDescriptions) {
    const struct {
        const char* request;
        bool rtspAdded;
    } cases[] = {
        {R"({"name":"getJpeg","absurl":"rtsp://{3}:{86}/live.sdp"})", true},
        {R"({"name":"getJpeg","absurl":"RTSP://{3}:{86}/live.sdp"})", false},
        {R"({"name":"getJpeg","absurl":"http://{3}/x.jpg"})", false},
        {R"({"name":"getJpeg","url":"rtsp://x"})", false},
    };
    for (const auto& c : cases) {
        const DynamicJsonCamera camera(std::string(R"({"name":"T","requests":[)") + c.request + "]}", {});
        EXPECT_EQ(capabilityOf(camera, ParamName::RtspDriver) != nullptr, c.rtspAdded) << c.request;
        EXPECT_EQ(capabilityOf(camera, ParamName::PortRTSP) != nullptr, c.rtspAdded) << c.request;
    }
    const DynamicJsonCamera own(R"({"name":"T","requests":[{"name":"getJpeg","absurl":"rtsp://{3}:{86}/a"}],
        "capabilities":[{"param":"PortRTSP","kind":"Int","default":"8554"}]})",
                                {});
    EXPECT_EQ(capabilityOf(own, ParamName::PortRTSP)->intDefault, 8554);
}

TEST(JsonCameraTest, HeirsTakeRequestsFromTheFirstBaseAndSettingsFromTheLast) {
    const DynamicJsonCamera first(R"({"name":"B1","friendlyName":"B | 1","hidden":"1","model":"M1",
        "defaultUserName":"root",
        "requests":[{"name":"getJpeg","url":"/b1.jpg"},
                    {"name":"init0","url":"/i","response":{"parser":"textNameValuePairs","lineSeparator":"\n",
                     "pairSeparator":"=","rules":[],"result":"next"}}],
        "capabilities":[{"param":"Quality","kind":"String","default":"first"},
                        {"param":"Profile","kind":"String","default":"first"}],
        "resolutions":[{"w":"320","h":"240"}],
        "ptz":{"caps":"Relative4","presetsEnum":[{"id":"1"}]},"bonjourPrefixes":["one"]})",
                                  {});
    const DynamicJsonCamera second(R"({"name":"B2","model":"M2","defaultUserName":"admin",
        "requests":[{"name":"getJpeg","url":"/b2.jpg"},{"name":"ptzUp","url":"/b2up"}],
        "capabilities":[{"param":"Quality","kind":"String","default":"second"}],
        "resolutions":[{"w":"240","h":"320","cmd":"tall"}],
        "ptz":{"caps":"Continuous8","presets":"4"},"bonjourPrefixes":["two"]})",
                                   {});
    EXPECT_TRUE(first.isHidden());
    EXPECT_EQ(DynamicJsonCamera::baseClassNames(R"({"baseClass":"B1","name":"H","baseClass":"B2"})"),
              (std::vector<std::string>{"B1", "B2"}));

    const DynamicJsonCamera heir(R"({"name":"H","baseClass":"B1","baseClass":"B2",
        "requests":[{"name":"init0","url":"/own-init"}],
        "ptz":{"presetsEnum":[{"id":"9","name":"Own"}]},"bonjourPrefixes":["own"]})",
                                 {&first, &second});
    EXPECT_FALSE(heir.isHidden());  // never inherited
    EXPECT_EQ(heir.getFriendlyName(), "");
    EXPECT_EQ(heir.getModelName(), "M2");
    EXPECT_EQ(heir.getDefaultUserName(), "admin");
    EXPECT_EQ(capabilityOf(heir, ParamName::UserName)->stringDefault, "admin");
    EXPECT_EQ(requestOf(heir, QVLib::arGetJpeg).url, "{15}://{3}:{9}/b1.jpg");
    EXPECT_EQ(requestOf(heir, QVLib::arPtzUp).url, "{15}://{3}:{9}/b2up");
    // The heir's own init0 replaces the request but keeps the inherited parser.
    EXPECT_EQ(requestOf(heir, QVLib::arInit0).url, "{15}://{3}:{9}/own-init");
    QVLib::Network::Parser::IInitRequestParserPtr parser;
    ASSERT_EQ(heir.getInitRequestParser(QVLib::arInit0, parser), 0);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(heir.getInitRequestParser(QVLib::arInit1, parser), -1);
    EXPECT_EQ(capabilityOf(heir, ParamName::Quality)->stringDefault, "second");
    EXPECT_EQ(capabilityOf(heir, ParamName::Profile)->stringDefault, "first");
    ASSERT_EQ(heir.getResolutions()->size(), 1u);  // equal area: the first base's stays
    EXPECT_EQ(heir.getResolutions()->begin()->command, "320x240");
    EXPECT_EQ(heir.getPtzCapabilities(), 3);
    EXPECT_EQ(heir.getPresetCount(), 4);
    EXPECT_EQ(heir.getPresets(), (std::vector<QVLib::PtzPreset>{{"1", "1"}, {"9", "Own"}}));
    EXPECT_EQ(heir.getBonjourPrefixes(), (std::vector<std::string>{"one", "two", "own"}));
}

TEST(JsonCameraTest, ADescriptionThatCannotBeReadThrows) {
    for (
        const char* bad : {
            R"({"friendlyName":"no name"})",
            R"({"name":"T","requests":[{"name":"getJpeg"}]})",
            R"({"name":"T","requests":[{"name":"fetchPicture","url":"/x"}]})",
            R"({"name":"T","resolutions":[{"w":"640"}]})",
            R"({"name":"T","resolutions":[{"w":"640","h":"tall"}]})",
            R"({"name":"T","ptz":{"presets":"many"}})",
            R"({"name":"T","ptz":{"presets":"100000"}})",
            R"({"name":"T","capabilities":[{"param":"Port"}]})",
            R"({"name":"T","requests":[{"name":"init0","url":"/x","response":{"parser":"xml",)"
            R"("lineSeparator":"\n","pairSeparator":"=","rules":[]}}]})",
            R"({"name":"T","requests":[{"name":"init0","url":"/x","response":{"parser":"textNameValuePairs",)"
            R"("lineSeparator":"\n","pairSeparator":"=","rules":[{"rule":"setAll"}]}}]})",
            R"({"name":"T","requests":[{"name":"init0","url":"/x","response":{"parser":"textNameValuePairs",)"
            R"("lineSeparator":"\n","pairSeparator":"=","rules":[{"rule":"setParamValue","filter":"(",)"
            R"("param":"ModelName","value":"_1"}]}}]})",
            R"({"name":"T", )",
        })
        EXPECT_ANY_THROW(DynamicJsonCamera(bad, {})) << bad;
}

// --- the start-up reply parser of the CNB descriptions ---------------------------------

class CnbInitParser : public ::testing::Test {
  protected:
    int parse(const std::string& reply) {
        std::string error;
        return parser->parse(0, reinterpret_cast<const uint8_t*>(reply.data()),
                             reinterpret_cast<const uint8_t*>(reply.data() + reply.size()), camera.get(),
                             error);
    }

    const DynamicJsonCamera* cnb = nullptr;
    OwningRegistry registry;
    QVLib::Network::Parser::IInitRequestParserPtr parser;
    QVLib::AutoContainer camera = QVLib::Container::create();

    void SetUp() override {
        DynamicJsonApiColl::load(DynamicJsonApiColl::descriptions(), registry);
        cnb = registry.json("CNBIpCamera.RTSP");
        ASSERT_NE(cnb, nullptr);
        ASSERT_EQ(cnb->getInitRequestParser(QVLib::arInit0, parser), 0);
    }
};

TEST_F(CnbInitParser, LaterRulesWinAndValuesAreTrimmed) {
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                    "sysinfo.platform=P1\r\nsysinfo.modelname= M2 \r\na=b=c\nnovalue\n"),
              0);  // no "result": the first start-up set is complete
    EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "M2");
    EXPECT_FALSE(camera->hasParam(ParamName::PtzCapabilities, false));
    EXPECT_TRUE(camera->getChildren().empty());
}

TEST_F(CnbInitParser, AnyPtzConfigurationNameDeclaresPtzAndNinePresets) {
    EXPECT_EQ(parse("root.sysinfo_platform2=P7\nroot.ptzcfg.x=1\n"), 0);
    EXPECT_EQ(camera->getParam(ParamName::ModelName, false), "P7");  // the filter is searched anywhere
    EXPECT_EQ(camera->getParam(ParamName::PtzCapabilities, false), std::to_string(3 | 4 | 64));
    ASSERT_EQ(camera->getChildren().size(), 9u);
    EXPECT_EQ(camera->getChildren()[8]->getParam(ParamName::Id, false), "9");
    EXPECT_EQ(camera->getChildren()[8]->getParam(ParamName::Name, false), "9");
}

TEST(JsonInitParserTest, TheResultTellsTheClientHowToGoOn) {
    const struct {
        const char* result;
        int code;
    } cases[] = {{"next", 2}, {"retry", 1}, {"done", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        std::string description = R"({"name":"T","requests":[{"name":"init0","url":"/x","response":{)";
        if (c.result) description += std::string(R"("result":")") + c.result + "\",";
        description +=
            R"("parser":"textNameValuePairs","lineSeparator":"\n","pairSeparator":"=","rules":[]}}]})";
        const DynamicJsonCamera camera(description, {});
        QVLib::Network::Parser::IInitRequestParserPtr parser;
        ASSERT_EQ(camera.getInitRequestParser(QVLib::arInit0, parser), 0);
        auto container = QVLib::Container::create();
        std::string error;
        const uint8_t reply[] = "a=1";
        EXPECT_EQ(parser->parse(0, reply, reply + 3, container.get(), error), c.code);
    }
}

// --- the loader and the stored collection -------------------------------------------------

TEST(JsonCameraCollectionTest, AFailingDocumentIsLoggedOnceByNameAndTakesItsHeirsWithIt) {
    const JsonDescription documents[] = {
        {"01_ok.json",
         R"({"name":"Base","friendlyName":"A | Base","requests":[{"name":"getJpeg","url":"/a"}]})"},
        {"02_heir.json", R"({"name":"Heir","friendlyName":"A | Heir","baseClass":"Base"})"},
        {"03_broken.json", R"({"name":"Broken","defaultPassword":"s3cret","requests":[{"name":"getJpeg"}]})"},
        {"04_orphan.json", R"({"name":"Orphan","baseClass":"Broken"})"},
        {"05_early.json", R"({"name":"Early","baseClass":"Late"})"},
        {"06_late.json", R"({"name":"Late"})"},
        {"07_syntax.json", R"({"name":"Syntax","defaultPassword":"s3cret",)"},
        {"08_taken.json", R"({"name":"Taken","friendlyName":"mine"})"},
        {"09_hidden.json", R"({"name":"Hidden","hidden":"1"})"},
    };
    OwningRegistry registry;
    registry.add("Taken", new DynamicJsonCamera(R"({"name":"Taken","friendlyName":"theirs"})", {}));
    QVLib::Testing::ScopedLogCapture log;
    const auto counts = DynamicJsonApiColl::load(documents, registry);

    EXPECT_EQ(counts.listed, 3);  // Base, Heir, Late
    EXPECT_EQ(counts.hidden, 1);
    EXPECT_EQ(counts.skippedTaken, 1);
    EXPECT_EQ(counts.failed, 4);
    EXPECT_EQ(registry.find("Taken")->getFriendlyName(), "theirs");
    EXPECT_EQ(requestOf(*registry.find("Heir"), QVLib::arGetJpeg).url, "{15}://{3}:{9}/a");
    EXPECT_EQ(registry.hidden.count("Hidden"), 1u);
    for (const char* gone : {"Broken", "Orphan", "Early", "Syntax"})
        EXPECT_EQ(registry.find(gone), nullptr) << gone;

    const auto calls = log.calls();
    ASSERT_EQ(calls.size(), 4u);
    const char* names[] = {"Broken", "Orphan", "Early", "07_syntax.json"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string line = calls[i].message + " " + calls[i].comment;
        EXPECT_NE(line.find(names[i]), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    EXPECT_NE(calls[1].message.find("Broken"), std::string::npos);  // the missing base is named
}

TEST(JsonCameraCollectionTest, TheStoredCollectionLoadsWhole) {
    const auto documents = DynamicJsonApiColl::descriptions();
    ASSERT_EQ(documents.size(), 143u);
    // The program's own drivers may already hold two of the names.
    OwningRegistry registry;
    registry.add("CNBIpCamera", new DynamicJsonCamera(R"({"name":"CNBIpCamera"})", {}));
    registry.add("IpCamera.Ubiquiti", new DynamicJsonCamera(R"({"name":"IpCamera.Ubiquiti"})", {}));
    QVLib::Testing::ScopedLogCapture log;
    const auto counts = DynamicJsonApiColl::load(documents, registry);
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(counts.listed, 140);
    EXPECT_EQ(counts.hidden, 1);
    EXPECT_EQ(counts.skippedTaken, 2);
    ASSERT_EQ(registry.hidden.count("IpCamera.Lilin.BASE.PTZ"), 1u);

    // The stated statistics of the collection, counted on the drivers.
    std::map<int, int> withRequest;
    int ptz = 0, credentials = 0, posts = 0;
    const std::map<std::string, int> ids = {{"getJpeg", QVLib::arGetJpeg},
                                            {"ptzUp", QVLib::arPtzUp},
                                            {"ptzStop", QVLib::arPtzStop},
                                            {"ptzGotoPreset", QVLib::arPtzGotoPreset},
                                            {"init0", QVLib::arInit0}};
    OwningRegistry all;
    DynamicJsonApiColl::load(documents, all);
    ASSERT_EQ(all.listed.size() + all.hidden.size(), 143u);
    for (const auto* group : {&all.listed, &all.hidden}) {
        for (const auto& [name, api] : *group) {
            for (const auto& [text, id] : ids) withRequest[id] += api->hasRequest(id) ? 1 : 0;
            ptz += api->getPtzCapabilities() != 0 ? 1 : 0;
            credentials += api->getDefaultUserName().empty() ? 0 : 1;
            for (int id = 0; id < 300; ++id) {
                Request r;
                if (api->getRequest(id, r) && r.method == Request::MethodPost) ++posts;
            }
        }
    }
    // Heirs count what they inherit, so these are at least the documents' own counts.
    EXPECT_GE(withRequest[QVLib::arGetJpeg], 98);
    EXPECT_GE(withRequest[QVLib::arInit0], 17);
    EXPECT_GE(credentials, 17);
    EXPECT_GE(posts, 13);
    EXPECT_GE(ptz, 38);

    // The two descriptions given in full.
    const auto* acti = all.json("IpCamera.ACTI.MJPEG");
    ASSERT_NE(acti, nullptr);
    EXPECT_EQ(acti->getFriendlyName(), "ACTi | MJPEG");
    EXPECT_EQ(requestOf(*acti, QVLib::arGetJpeg).url,
              "{15}://{3}:{9}/cgi-bin/encoder?USER={11}&PWD={12}&GET_STREAM=VIDEO");
    EXPECT_EQ(requestOf(*acti, QVLib::arGetJpeg).mode, Request::ModeStream);
    EXPECT_EQ(capabilityOf(*acti, ParamName::FramesPerSecond)->getValueCount(), 18);
    EXPECT_EQ(capabilityOf(*acti, ParamName::Quality)->names,
              (std::vector<std::string>{"Good", "Better", "Best"}));
    const auto* actiPtz = all.json("IpCamera.ACTI.PTZ.MJPEG");
    ASSERT_NE(actiPtz, nullptr);
    EXPECT_EQ(actiPtz->getPtzCapabilities(), 8 | 16 | 32 | 64);
    EXPECT_EQ(actiPtz->getPresetCount(), 9);
    EXPECT_EQ(requestOf(*actiPtz, QVLib::arPtzGotoPreset).url,
              "{15}://{3}:{9}/cgi-bin/encoder?USER={11}&PWD={12}&PTZ_PRESET_GO={1}");
    EXPECT_TRUE(actiPtz->hasRequest(QVLib::arInit0));
    EXPECT_NE(capabilityOf(*actiPtz, ParamName::Quality), nullptr);

    // A listed heir of the hidden PTZ base and of a stream base; a two-level chain.
    const auto* lilin = all.json("IpCamera.Lilin.JPEG.PTZ");
    ASSERT_NE(lilin, nullptr);
    EXPECT_EQ(all.listed.count("IpCamera.Lilin.JPEG.PTZ"), 1u);
    EXPECT_TRUE(lilin->hasRequest(QVLib::arPtzUp));
    EXPECT_FALSE(lilin->getPresets().empty());
    EXPECT_EQ(requestOf(*lilin, QVLib::arGetJpeg).url,
              requestOf(*all.find("IpCamera.Lilin.JPEG"), QVLib::arGetJpeg).url);
    const auto* fi9816 = all.json("IpCamera.Foscam.FI9816");
    ASSERT_NE(fi9816, nullptr);
    EXPECT_EQ(fi9816->getDefaultUserName(), "admin");  // from FI9821v2, through FI9826
    EXPECT_TRUE(fi9816->hasRequest(QVLib::arPtzUp));
}

TEST(JsonCameraCollectionTest, TheDescriptionsCarryNoPasswords) {
    for (const JsonDescription& document : DynamicJsonApiColl::descriptions()) {
        const DynamicJsonCamera camera(std::string(document.text), {});
        EXPECT_EQ(camera.getDefaultPassword(), "") << document.file;
    }
}

}  // namespace
