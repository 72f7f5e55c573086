// The camera model catalogue: the whole built-in catalogue as the service
// start registers it (counts per table, lookups, brand lists), the drivers
// its rows become, what their requests send once a camera's values are filled
// in, and the refusal of faulty tables (duplicate type names and the like)
// shown on small fixtures.

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Catalogue/DynamicIpCamera.h"
#include "devices/Catalogue/DynamicJsonCamera.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "DriverTestUtil.h"

namespace QVLib {
namespace {

using CameraModels::BrandRecordEntry;
using CameraModels::CatalogueTables;
using CameraModels::JpegModelEntry;
using CameraModels::PtzRequestEntry;
using CameraModels::PtzSetEntry;
using CameraModels::RtspModelEntry;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The listed IP-camera drivers, by type name, after the service start's registration.
// The drivers as the service start registers them.
DriverRegistry& catalogue() {
    static DriverRegistry registry;
    static const bool loaded = (Devices::registerCameraCatalogue(registry), true);
    (void)loaded;
    return registry;
}

std::map<std::string, IHttpApi*> listedCameras() {
    std::map<std::string, IHttpApi*> result;
    for (int i = 0, n = catalogue().countApisOfKind(IpCameraKind); i < n; ++i) {
        IHttpApi* api = catalogue().getApiOfKind(IpCameraKind, i);
        result[api->getTypeName()] = api;
    }
    return result;
}

IHttpApi* driver(const std::string& typeName) {
    IHttpApi* api = catalogue().findApi(typeName);
    EXPECT_NE(api, nullptr) << typeName;
    return api;
}

Request requestOf(const IHttpApi* api, int id) {
    Request request;
    EXPECT_TRUE(api && api->getRequest(id, request)) << id;
    return request;
}

// A camera whose credentials hold every character that could change a
// request's structure if it were inserted raw.
AutoContainer hostileCamera() {
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::Protocol, "http");
    camera->setParam(ParamName::Address, "192.0.2.7");
    camera->setParam(ParamName::Port, "8080");
    camera->setParam(ParamName::PortRTSP, "554");
    camera->setParam(ParamName::UserName, "ad@m/n");
    camera->setParam(ParamName::Password, "p&w?x=/@#1");
    return camera;
}

// A registry of its own, for the fixture tables.
class MapRegistry : public CameraModels::IDriverRegistry {
  public:
    IHttpApi* find(const std::string& typeName) const override {
        auto it = listed.find(typeName);
        if (it != listed.end()) return it->second;
        it = hidden.find(typeName);
        return it != hidden.end() ? it->second : nullptr;
    }
    // The registry owns what the catalogue hands it.
    void add(const std::string& typeName, IHttpApi* api) override {
        owned.emplace_back(api);
        listed[typeName] = api;
    }
    void addHidden(const std::string& typeName, IHttpApi* api) override {
        owned.emplace_back(api);
        hidden[typeName] = api;
    }

    std::map<std::string, IHttpApi*> listed;
    std::map<std::string, IHttpApi*> hidden;
    std::vector<std::unique_ptr<IHttpApi>> owned;
};

// --- the built-in catalogue, as the service start registers it --------------------------

TEST(CameraCatalogueTest, RegistersEveryTableWithItsExactCount) {
    const std::map<std::string, IHttpApi*> listed = listedCameras();
    std::set<std::string> brandNames, rtspNames;
    for (const BrandRecordEntry& record : CameraModels::builtinTables().brandRecords)
        brandNames.insert(std::string(record.name));
    // Other tests of this program may register drivers of their own.
    for (const RtspModelEntry& row : CameraModels::builtinTables().rtspModels)
        rtspNames.insert("RTSP." + std::string(row.name));

    int rtsp = 0, jpeg = 0, mjpeg = 0, onvif = 0, brands = 0;
    for (const auto& [typeName, api] : listed) {
        rtsp += rtspNames.count(typeName) ? 1 : 0;
        jpeg += startsWith(typeName, "JPEG.");
        mjpeg += startsWith(typeName, "MJPEG.");
        onvif += startsWith(typeName, "ONVIF.");
        brands += brandNames.count(typeName) ? 1 : 0;
    }
    EXPECT_EQ(rtsp, 411);
    EXPECT_EQ(jpeg, 160);
    EXPECT_EQ(mjpeg, 342);
    EXPECT_EQ(onvif, 9);
    EXPECT_EQ(brandNames.size(), 166u);
    EXPECT_EQ(brands, 165);  // one record is found by name only

    // Of the records, 19 have PTZ requests and 62 fetch one picture per request.
    int ptz = 0, onePicture = 0;
    for (const std::string& name : brandNames) {
        const IHttpApi* api = catalogue().findApi(name);
        ASSERT_NE(api, nullptr) << name;
        ptz += api->getPtzCapabilities() != 0 ? 1 : 0;
        onePicture += requestOf(api, arGetJpeg).mode == Request::ModeOne ? 1 : 0;
    }
    EXPECT_EQ(ptz, 19);
    EXPECT_EQ(onePicture, 62);

    // The hidden record is found, but no list offers it; its models are listed.
    EXPECT_EQ(listed.count("Foscam"), 0u);
    ASSERT_NE(catalogue().findApi("Foscam"), nullptr);
    EXPECT_EQ(catalogue().findApi("Foscam")->getTypeName(), "Foscam");
    EXPECT_EQ(listed.count("Foscam | FI8910"), 1u);
    // The program's own drivers stay as they were.
    EXPECT_EQ(catalogue().findApi(" ONVIF.IpCamera"), OnvifIpCamera::getInstance());

    // A second start-up call registers nothing twice and throws nothing.
    EXPECT_NO_THROW(Devices::registerCameraCatalogue(catalogue()));
    EXPECT_EQ(listedCameras().size(), listed.size());
}

// How often the tables use each path: the paths shared by several models, the
// number of distinct paths, and no other path as common as the least common
// of those named.
TEST(CameraCatalogueTest, TablesShareTheirPathsAsTheModelListSays) {
    std::map<std::string, int> jpeg, mjpeg, records;
    for (const JpegModelEntry& row : CameraModels::builtinTables().jpegModels) {
        if (!row.jpegPath.empty()) ++jpeg[std::string(row.jpegPath)];
        if (!row.mjpegPath.empty()) ++mjpeg[std::string(row.mjpegPath)];
    }
    for (const BrandRecordEntry& record : CameraModels::builtinTables().brandRecords)
        ++records[std::string(record.path)];
    const struct {
        const char* table;
        const std::map<std::string, int>& uses;
        std::map<std::string, int> shared;
        std::size_t distinct;  // 0: not fixed
    } cases[] = {
        {"JPEG paths",
         jpeg,
         {{"/cgi-bin/video.jpg", 23},
          {"/image/jpeg.cgi", 18},
          {"/cgi/jpg/image.cgi", 9},
          {"/image.jpg", 9},
          {"/jpg/image.jpg", 8},
          {"/cgi-bin/jpg/image.cgi", 7},
          {"/liveimg.cgi", 6},
          {"/snapshot.jpg?user={11}&pwd={12}", 5},
          {"/snapshot.cgi?user={11}&pwd={12}", 5}},
         58},
        {"MJPEG paths",
         mjpeg,
         {{"/video.cgi", 26},
          {"/cgi/mjpg/mjpeg.cgi", 24},
          {"/livestream.cgi?user={11}&pwd={12}", 19},
          {"/video.mjpg", 18},
          {"/mjpeg.cgi", 14},
          {"/videostream.cgi", 12},
          {"/video/mjpg.cgi", 11},
          {"/videostream.cgi?user={11}&pwd={12}", 11},
          {"/GetData.cgi", 9}},
         96},
        {"record paths",
         records,
         {{"/cgi-bin/video.jpg", 14},
          {"/videostream.cgi?user={11}&pwd={12}", 12},
          {"/video/mjpg.cgi", 11},
          {"/cgi/mjpg/mjpeg.cgi", 10},
          {"/video.cgi", 8},
          {"/stream.jpg", 7},
          {"/mjpg/video.mjpg", 6},
          {"/image.jpg", 6},
          {"/mjpeg.cgi", 6},
          {"/jpg/image.jpg", 5},
          {"/tmpfs/auto.jpg", 5}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        int least = 1 << 30;
        for (const auto& [path, count] : c.shared) {
            EXPECT_EQ(c.uses.count(path) ? c.uses.at(path) : 0, count) << path;
            least = std::min(least, count);
        }
        for (const auto& [path, count] : c.uses) {
            if (!c.shared.count(path)) {
                EXPECT_LT(count, least) << path;
            }
        }
        if (c.distinct != 0) {
            EXPECT_EQ(c.uses.size(), c.distinct);
        }
    }
}

TEST(CameraCatalogueTest, BrandListsPlaceEveryEntryAndSurviveNamesWithTwoBars) {
    DriverRegistry::BrandModels brands;
    ASSERT_NO_THROW(brands = catalogue().getBrandsInCategory(IpCameraKind));

    // One brand gathers the models of every table.
    const auto& dahua = brands.at("Dahua");
    EXPECT_EQ(dahua.at("ONVIF")->getTypeName(), "ONVIF.Dahua");
    EXPECT_EQ(dahua.at("H.264")->getTypeName(), "RTSP.Dahua | H.264");
    EXPECT_EQ(dahua.at("(JPEG)")->getTypeName(), "JPEG.Dahua | (JPEG)");
    // A name without a bar is brand and model at once.
    EXPECT_EQ(brands.at("ZKiVision H.264").at("ZKiVision H.264")->getTypeName(), "RTSP.ZKiVision H.264");
    // The two ONVIF entries with a model hold two bars: left out of the
    // lists (and logged), found by type name, and the rest of the brand listed.
    EXPECT_EQ(brands.at("Trendnet").count("TV-IP321 | ONVIF"), 0u);
    EXPECT_TRUE(brands.at("Trendnet").count("TV-IP100 (MJPEG)"));
    EXPECT_NE(catalogue().findApi("ONVIF.Trendnet | TV-IP321"), nullptr);
}

// --- what the rows become ------------------------------------------------------------------

TEST(CameraCatalogueTest, RtspRowBecomesAnRtspDriverWithTheRowsDefaults) {
    // The later of the two rows under one name is the one kept.
    const IHttpApi* dericam = driver("RTSP.Dericam | H206 H.264");
    EXPECT_EQ(requestOf(dericam, arGetJpeg).url, "rtsp://{3}:{86}/iphone/11?{11}:{12}&");
    EXPECT_EQ(requestOf(dericam, arGetJpeg).mode, Request::ModeRtp);

    const IHttpApi* lumenera = driver("RTSP.Lumenera | H.264");
    const CapabilityList& caps = *lumenera->getCapabilities();
    EXPECT_EQ(Testing::capabilityOf(caps, ParamName::UserName).stringDefault, "admin");
    EXPECT_EQ(Testing::capabilityOf(caps, ParamName::Password).stringDefault, "");
    EXPECT_EQ(Testing::capabilityOf(caps, ParamName::PortRTSP).intDefault, 554);
    EXPECT_EQ(lumenera->getDefaultUserName(), "");  // the row's user reaches cameras as a setting default
    EXPECT_EQ(requestOf(driver("RTSP.Flir | N133 (RTSP)"), arGetJpeg).url, "rtsp://{3}:{86}");
}

TEST(CameraCatalogueTest, JpegAndMjpegRowsBecomeOneRequestDrivers) {
    struct Case {
        std::string typeName;
        std::string friendlyName;
        std::string url;
        int32_t mode;
    };
    const Case cases[] = {
        // A name without a bar gets one before the suffix.
        {"JPEG.Afreey | (JPEG)", "Afreey | (JPEG)", "{15}://{3}:{9}/imagep/picture.jpg", Request::ModeOne},
        // Both paths, even when equal, give two drivers that differ in mode.
        {"JPEG.A-Link | IPC1 (JPEG)", "A-Link | IPC1 (JPEG)", "{15}://{3}:{9}/cgi/jpg/image.cgi",
         Request::ModeOne},
        {"MJPEG.A-Link | IPC1 (MJPEG)", "A-Link | IPC1 (MJPEG)", "{15}://{3}:{9}/cgi/jpg/image.cgi",
         Request::ModeStream},
        {"MJPEG.Airlink101 | 500 (MJPEG)", "Airlink101 | 500 (MJPEG)", "{15}://{3}:{9}/cgi/mjpg/mjpeg.cgi",
         Request::ModeStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        const IHttpApi* api = driver(c.typeName);
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->getFriendlyName(), c.friendlyName);
        EXPECT_EQ(api->getModelName(), "");  // not the friendly name
        EXPECT_EQ(requestOf(api, arGetJpeg).url, c.url);
        EXPECT_EQ(requestOf(api, arGetJpeg).mode, c.mode);
        EXPECT_EQ(api->getPtzCapabilities(), 0);
        EXPECT_TRUE(api->getPresets().empty());
        EXPECT_EQ(api->getInfo(InfoProductLink), "");
        EXPECT_EQ(api->getCapabilities()->getCount(), 6);
        EXPECT_FALSE(api->hasRequest(arPtzUp));
    }
    EXPECT_EQ(catalogue().findApi("JPEG.Airlink101 | 500 (JPEG)"), nullptr);
}

TEST(CameraCatalogueTest, BrandRecordsCarryTheirPtzRequestsAndPresets) {
    const IHttpApi* dcs5635 = driver("D-Link | DCS-5635");
    EXPECT_EQ(dcs5635->getModelName(), "D-Link | DCS-5635");
    EXPECT_EQ(dcs5635->getPtzCapabilities(), 0x28);
    for (int id : {arGetJpeg, arPtzUp, arPtzDown, arPtzLeft, arPtzRight, arPtzZoomIn, arPtzZoomOut})
        EXPECT_TRUE(dcs5635->hasRequest(id)) << id;
    EXPECT_FALSE(dcs5635->hasRequest(arPtzGotoPreset));
    EXPECT_EQ(requestOf(dcs5635, arPtzZoomOut).url,
              "{15}://{3}:{9}/cgi/ptdc.cgi?command=set_relative_zoom&zoom_mag=-0.3");

    // Only two records send POST: one with a body, one without.
    std::set<std::string> posting;
    for (const BrandRecordEntry& record : CameraModels::builtinTables().brandRecords) {
        const IHttpApi* api = driver(std::string(record.name));
        for (int id = 0; id < 300; ++id) {
            Request request;
            if (api->getRequest(id, request) && request.method == Request::MethodPost)
                posting.insert(std::string(record.name));
        }
    }
    EXPECT_EQ(posting, (std::set<std::string>{"D-Link | DCS-5010", "IPUX | ICS1330"}));
    EXPECT_EQ(requestOf(driver("D-Link | DCS-5010"), arPtzDownRight).body,
              "PanSingleMoveDegree=2&TiltSingleMoveDegree=2&PanTiltSingleMove=2");
    EXPECT_EQ(requestOf(driver("IPUX | ICS1330"), arPtzUp).body, "");

    // Fish-eye records list FishEye; no other driver of the collection does.
    int fishEye = 0;
    for (const auto& [typeName, api] : listedCameras())
        fishEye += api->getCapabilities()->hasCapability(ParamName::FishEye) ? 1 : 0;
    EXPECT_EQ(fishEye, 4);
    EXPECT_EQ(driver("Vivotek | FE8171 (JPEG)")->getCapabilities()->getCount(), 7);
}

TEST(CameraCatalogueTest, EveryPresetIdIsAWholeNumberWithAGotoRequest) {
    const std::regex whole("[0-9]+");
    int withPresets = 0;
    for (const auto& [typeName, api] : listedCameras()) {
        const std::vector<PtzPreset> presets = api->getPresets();
        if (presets.empty()) continue;
        // The JSON-described PTZ models are counted by their own tests.
        if (!dynamic_cast<const Devices::DynamicJsonCamera*>(api)) ++withPresets;
        SCOPED_TRACE(typeName);
        EXPECT_TRUE(api->getPtzCapabilities() & 0x40);
        EXPECT_TRUE(api->hasRequest(arPtzGotoPreset));
        for (const PtzPreset& preset : presets)
            EXPECT_TRUE(std::regex_match(preset.first, whole)) << preset.first;
    }
    EXPECT_EQ(withPresets, 14);  // the Foscam record itself is found by name only
    const std::vector<PtzPreset> setA = driver("Agasio")->getPresets();
    ASSERT_EQ(setA.size(), 8u);
    EXPECT_EQ(setA[2], PtzPreset("35", "3"));
}

// --- what the requests send -------------------------------------------------------------

TEST(CameraCatalogueTest, FilledValuesCannotChangeTheRequest) {
    struct Case {
        std::string typeName;
        int requestId;
        std::string url;
    };
    // User "ad@m/n", password "p&w?x=/@#1": in a query each keeps only
    // unreserved characters; in a path "/" is encoded so it adds no segment.
    const Case cases[] = {
        {"Agasio", arGetJpeg,
         "http://192.0.2.7:8080/videostream.cgi?user=ad%40m%2Fn&pwd=p%26w%3Fx%3D%2F%40%231"},
        {"RTSP.Allnet | ALL2212 H.264", arGetJpeg,
         "rtsp://192.0.2.7:554/live/av0?user=ad%40m%2Fn&passwd=p%26w%3Fx%3D%2F%40%231"},
        {"RTSP.Fullview | IP-D-H1834 H.264", arGetJpeg,
         "rtsp://192.0.2.7:554/0/ad@m%2Fn:p&w%3Fx=%2F@%231/main"},
        {"RTSP.Edimax | IC-9000 H.264", arGetJpeg, "rtsp://192.0.2.7:554/ad@m%2Fn.p&w%3Fx=%2F@%231"},
        {"RTSP.ELP | 3100 H.264", arGetJpeg,
         "rtsp://192.0.2.7:554/user=ad@m%2Fn&password=p&w%3Fx=%2F@%231&channel=1&stream=0.sdp/trackID=3"},
    };
    AutoContainer camera = hostileCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        const HttpServer::Request sent(requestOf(driver(c.typeName), c.requestId), camera.get());
        EXPECT_EQ(sent.url, c.url);
    }
}

TEST(CameraCatalogueTest, GotoPresetSendsThePresetIdAndTheCredentials) {
    AutoContainer camera = hostileCamera();
    camera->setParam(ParamName::UserName, "admin");
    camera->setParam(ParamName::Password, "secret");
    camera->setParam(ParamName::Id, driver("wanscam")->getPresets()[2].first);
    const HttpServer::Request sent(requestOf(driver("wanscam"), arPtzGotoPreset), camera.get());
    EXPECT_EQ(sent.url, "http://192.0.2.7:8080/decoder_control.cgi?command=35&user=admin&pwd=secret");

    // In a form body the preset id is a field value and nothing more.
    camera->setParam(ParamName::Id, "1&PanTiltSingleMove=0");
    const HttpServer::Request posted(requestOf(driver("D-Link | DCS-5010"), arPtzGotoPreset), camera.get());
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.body, "PanTiltPresetPositionMove=1%26PanTiltSingleMove%3D0");
}

// --- the table-described driver ----------------------------------------------------------

TEST(DynamicIpCameraTest, AnswersFromItsFieldsAndKeepsTheLastRequestPerId) {
    DynamicIpCamera camera;
    EXPECT_EQ(camera.getKind(), IpCameraKind);
    EXPECT_FALSE(camera.hasRecordedVideo());
    EXPECT_EQ(camera.getModelName(), "");
    camera.setFriendlyName("Brand | Model");
    EXPECT_EQ(camera.getModelName(), "");

    camera.addRequest(arGetJpeg, Request("{15}://{3}:{9}/a.jpg", "", nullptr, 0, Request::ModeOne, 0));
    camera.addRequest(arGetJpeg, Request("{15}://{3}:{9}/b.mjpg", "", nullptr, 0, Request::ModeStream, 0));
    EXPECT_EQ(requestOf(&camera, arGetJpeg).url, "{15}://{3}:{9}/b.mjpg");
    EXPECT_EQ(requestOf(&camera, arGetJpeg).mode, Request::ModeStream);
    EXPECT_FALSE(camera.hasRequest(arPtzUp));
    EXPECT_TRUE(camera.hasRequest(arBaseUrl));  // every driver answers the base-URL probe

    // Reading the capabilities twice gives the same six; the fish-eye flag adds
    // a seventh and clearing it takes it away again.
    EXPECT_EQ(camera.getCapabilities()->getCount(), 6);
    EXPECT_EQ(camera.getCapabilities()->getCount(), 6);
    camera.setFishEye(true);
    EXPECT_EQ(camera.getCapabilities()->getCount(), 7);
    EXPECT_TRUE(camera.getCapabilities()->hasCapability(ParamName::FishEye));
    camera.setFishEye(false);
    EXPECT_EQ(camera.getCapabilities()->getCount(), 6);

    camera.setPresets({{"1", "1"}, {"2", "2"}});
    EXPECT_EQ(camera.getPresets().size(), 2u);
    EXPECT_EQ(camera.getPresetCount(), 0);
}

// --- faulty tables --------------------------------------------------------------------------

constexpr RtspModelEntry kRtsp[] = {{"Acme | H.264", "/live", "", ""}, {"Bolt | H.264", "", "admin", ""}};
constexpr RtspModelEntry kRtspTwice[] = {{"Acme | H.264", "/live", "", ""},
                                         {"Acme | H.264", "/other", "", ""}};
constexpr std::string_view kOnvif[] = {"Acme"};
constexpr JpegModelEntry kJpeg[] = {{"Acme", "/a.jpg", "/a.mjpg"}};
constexpr JpegModelEntry kJpegTwice[] = {{"Acme", "/a.jpg", ""}, {"Acme |", "/b.jpg", ""}};
constexpr BrandRecordEntry kBrands[] = {{"Acme | Pan", "", false, false, 1, "/v.cgi", "P"},
                                        {"Acme", "", false, true, 2, "/s.jpg", ""}};
constexpr BrandRecordEntry kBrandNamedLikeBuiltin[] = {{" IpCamera.rtsp", "", false, false, 1, "/v.cgi", ""}};
constexpr BrandRecordEntry kBrandWithUnknownSet[] = {{"Acme", "", false, false, 1, "/v.cgi", "Q"}};
constexpr BrandRecordEntry kBrandWithBadMode[] = {{"Acme", "", false, false, 3, "/v.cgi", ""}};
constexpr BrandRecordEntry kBrandWithBadPath[] = {{"Acme", "", false, false, 1, "v.cgi", ""}};
constexpr PtzSetEntry kSets[] = {{"P", 0x41, 10, 5, 2}};
constexpr PtzRequestEntry kSetRequests[] = {{"P", 200, 0, "/up", ""}, {"P", 222, 1, "/go", "to={1}"}};

CatalogueTables fixture() {
    return CatalogueTables{kRtsp, kOnvif, kJpeg, kBrands, kSets, kSetRequests};
}

TEST(CameraCatalogueTablesTest, AFixtureRegistersUnderTheRulesOfEachTable) {
    MapRegistry registry;
    const CameraModels::CatalogueCounts counts = CameraModels::registerCatalogue(fixture(), registry);
    EXPECT_EQ(counts.brandRecords, 2);
    EXPECT_EQ(counts.jpeg, 1);
    EXPECT_EQ(counts.mjpeg, 1);
    EXPECT_EQ(counts.onvif, 1);
    EXPECT_EQ(counts.rtsp, 2);
    std::vector<std::string> names;
    for (const auto& [name, api] : registry.listed) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Acme | Pan", "JPEG.Acme | (JPEG)", "MJPEG.Acme | (MJPEG)",
                                               "ONVIF.Acme", "RTSP.Acme | H.264", "RTSP.Bolt | H.264"}));
    EXPECT_EQ(registry.hidden.count("Acme"), 1u);
    EXPECT_EQ(registry.listed.at("ONVIF.Acme")->getFriendlyName(), "Acme | ONVIF");
    EXPECT_FALSE(OnvifIpCamera::isOnvifApi(registry.listed.at("ONVIF.Acme")));

    const IHttpApi* pan = registry.listed.at("Acme | Pan");
    EXPECT_EQ(pan->getPresets(), (std::vector<PtzPreset>{{"10", "1"}, {"15", "2"}}));
    EXPECT_EQ(requestOf(pan, arPtzGotoPreset).method, Request::MethodPost);
    EXPECT_EQ(requestOf(pan, arPtzGotoPreset).mode, Request::ModeOne);
    EXPECT_EQ(requestOf(pan, arPtzUp).url, "{15}://{3}:{9}/up");
}

TEST(CameraCatalogueTablesTest, AFaultyTableStopsTheStartNamingTheFault) {
    struct Case {
        const char* what;
        CatalogueTables tables;
        std::string message;  // part of the error text
    };
    CatalogueTables rtspTwice = fixture();
    rtspTwice.rtspModels = kRtspTwice;
    CatalogueTables jpegTwice = fixture();
    jpegTwice.jpegModels = kJpegTwice;
    CatalogueTables builtinName = fixture();
    builtinName.brandRecords = kBrandNamedLikeBuiltin;
    CatalogueTables unknownSet = fixture();
    unknownSet.brandRecords = kBrandWithUnknownSet;
    CatalogueTables badMode = fixture();
    badMode.brandRecords = kBrandWithBadMode;
    CatalogueTables badPath = fixture();
    badPath.brandRecords = kBrandWithBadPath;
    const Case cases[] = {
        {"same RTSP name twice", rtspTwice, "duplicate type name \"RTSP.Acme | H.264\""},
        {"bare and barred name meet", jpegTwice, "duplicate type name \"JPEG.Acme | (JPEG)\""},
        {"name of a program driver", builtinName, "duplicate type name \" IpCamera.rtsp\""},
        {"unknown PTZ set", unknownSet, "unknown PTZ set \"Q\""},
        {"mode 3 for an HTTP path", badMode, "mode of \"Acme\""},
        {"path without a slash", badPath, "path of \"Acme\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapRegistry registry;
        DynamicIpCamera programDriver;
        registry.listed[" IpCamera.rtsp"] = &programDriver;
        try {
            CameraModels::registerCatalogue(c.tables, registry);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    // A table with a fault registers none of its drivers.
    MapRegistry registry;
    CameraModels::CatalogueCounts counts;
    CatalogueTables tables = fixture();
    tables.rtspModels = kRtspTwice;
    EXPECT_THROW(CameraModels::registerRtspModels(tables, registry, counts), CameraModels::DuplicateTypeName);
    EXPECT_TRUE(registry.listed.empty());
}

}  // namespace
}  // namespace QVLib
