#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeApi.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/DriverRegistry.h"

namespace QVLib {
namespace {

using Testing::FakeApi;

TEST(BaseHttpApiTest, Defaults) {
    const FakeApi api(IpCameraKind, "Test.Defaults");
    EXPECT_EQ(api.getModelName(), "Test.Defaults");  // the friendly name
    EXPECT_EQ(api.getInfo(InfoDescription), "");
    EXPECT_EQ(api.getMaxOpenStreams(), -1);
    EXPECT_EQ(api.getResolutions(), nullptr);
    EXPECT_FALSE(api.needsSession());
    EXPECT_EQ(api.getDefaultPort(), 80);
    EXPECT_EQ(api.getDefaultUserName(), "");
    EXPECT_EQ(api.getDefaultPassword(), "");
    EXPECT_FALSE(api.hasRecordedVideo());
    EXPECT_FALSE(api.hasQualityLevels());
    EXPECT_EQ(api.getQualityValue(1), "");
    EXPECT_EQ(api.getPtzCapabilities(), 0);
    EXPECT_EQ(api.getPresetCount(), 0);
    EXPECT_TRUE(api.getPresets().empty());
    EXPECT_TRUE(api.getBonjourPrefixes().empty());
    Network::Parser::IInitRequestParserPtr parser;
    EXPECT_EQ(api.getInitRequestParser(arInit0, parser), -1);
    EXPECT_EQ(parser, nullptr);
    EXPECT_EQ(api.getInitVideoParser(), nullptr);
}

// The base list: Name, Address, Port (80) and Protocol (http or https, "http").
TEST(BaseHttpApiTest, BaseCapabilityList) {
    const FakeApi api(IpCameraKind, "Test.BaseCaps");
    const CapabilityList* list = api.BaseHttpApi::getCapabilities();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list,
              FakeApi(IpCameraKind, "Test.Other").getCapabilities());  // one list for the program's life
    ASSERT_EQ(list->getCount(), 4);
    const ParamName order[] = {ParamName::Name, ParamName::Address, ParamName::Port, ParamName::Protocol};
    for (int i = 0; i < 4; ++i) {
        ParamName id{};
        const Capability* c = nullptr;
        ASSERT_EQ(list->getAt(i, id, c), 0);
        EXPECT_EQ(id, order[i]) << i;
        EXPECT_EQ(c->flags, 0) << i;
    }
    const Capability* c = nullptr;
    ASSERT_EQ(list->getCapability(ParamName::Name, c), 0);
    EXPECT_EQ(c->type, Capability::String);
    EXPECT_EQ(c->stringDefault, "");
    ASSERT_EQ(list->getCapability(ParamName::Address, c), 0);
    EXPECT_EQ(c->type, Capability::String);
    ASSERT_EQ(list->getCapability(ParamName::Port, c), 0);
    EXPECT_EQ(c->type, Capability::Int);
    EXPECT_EQ(c->intDefault, 80);
    ASSERT_EQ(list->getCapability(ParamName::Protocol, c), 0);
    EXPECT_EQ(c->type, Capability::StringEnum);
    EXPECT_EQ(c->stringDefault, "http");
    EXPECT_EQ(c->values, (std::vector<std::string>{"http", "https"}));
    EXPECT_EQ(c->names, c->values);
}

// Many threads ask for the lazily built base list at once (the main thread
// and the service thread do): all get the same complete list.
TEST(BaseHttpApiTest, BaseCapabilityListFromManyThreadsAtOnce) {
    std::atomic<bool> go{false};
    std::vector<const CapabilityList*> seen(8, nullptr);
    std::vector<int> counts(8, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const FakeApi api(IpCameraKind, "Test.Threads.Caps");
            while (!go.load()) std::this_thread::yield();
            seen[t] = api.getCapabilities();
            counts[t] = seen[t]->getCount();
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(counts[t], 4);
    }
}

TEST(BaseHttpApiTest, RequestsAndTheBaseUrlFallback) {
    FakeApi api(IpCameraKind, "Test.Requests");
    const Request::HeaderTemplate headers[] = {{"Accept", "image/jpeg"}, {"X-Session", "{8}"}};
    api.putRequest(arGetJpeg,
                   Request("{15}://{3}:{9}/jpg", "", headers, 2, Request::ModeOne, Request::MethodGet, 1));
    api.putInfo(InfoDescription, "A test camera");

    Request out;
    ASSERT_TRUE(api.getRequest(arGetJpeg, out));
    EXPECT_EQ(out.url, "{15}://{3}:{9}/jpg");
    EXPECT_EQ(out.parseErrorReplies, 1);
    ASSERT_EQ(out.headers.size(), 2u);
    EXPECT_EQ(out.headers[1], (std::pair<std::string, std::string>{"X-Session", "{8}"}));
    EXPECT_EQ(api.getInfo(InfoDescription), "A test camera");
    EXPECT_EQ(api.getInfo(InfoHelpLink), "");

    // 31 comes from the fallback when the driver has none of its own.
    Request probe;
    probe.body = "old";
    probe.mode = Request::ModeRtp;
    ASSERT_TRUE(api.getRequest(arBaseUrl, probe));
    EXPECT_EQ(probe.url, "{15}://{3}:{9}/");
    EXPECT_EQ(probe.mode, Request::ModeOne);
    EXPECT_EQ(probe.method, Request::MethodGet);
    EXPECT_TRUE(probe.body.empty() && probe.headers.empty());
    EXPECT_TRUE(api.hasRequest(arBaseUrl));

    // A missing id fails and leaves the record as it was.
    Request untouched;
    untouched.url = "keep";
    untouched.mode = Request::ModeTcp;
    for (int id : {0, 116, 30, 32, -1}) {
        EXPECT_FALSE(api.getRequest(id, untouched)) << id;
        EXPECT_FALSE(api.hasRequest(id)) << id;
    }
    EXPECT_EQ(untouched.url, "keep");
    EXPECT_EQ(untouched.mode, Request::ModeTcp);

    // A driver's own 31 wins over the fallback.
    api.putRequest(arBaseUrl, Request("{15}://{3}:{9}/index.html", "", nullptr, 0, 2, 0));
    ASSERT_TRUE(api.getRequest(arBaseUrl, probe));
    EXPECT_EQ(probe.url, "{15}://{3}:{9}/index.html");
}

TEST(ApiRequestEnumTest, JsonNamesOfRequestsAndModes) {
    const struct {
        const char* name;
        int32_t id;
    } requests[] = {
        {"init0", 0},          {"init9", 9},         {"oinit0", 20},
        {"oinit9", 29},        {"getJpeg", 101},     {"getAudio", 103},
        {"getLiveId", 116},    {"RTSP", 129},        {"ptzUp", 200},
        {"ptzDown", 201},      {"ptzLeft", 202},     {"ptzRight", 203},
        {"ptzUpLeft", 204},    {"ptzUpRight", 205},  {"ptzDownLeft", 206},
        {"ptzDownRight", 207}, {"ptzZoomIn", 208},   {"ptzZoomOut", 209},
        {"ptzStop", 210},      {"ptzZoomStop", 211}, {"ptzGotoPreset", 222},
        {"init10", -1},        {"init", -1},         {"Init0", -1},
        {"rtsp", -1},          {"oinitA", -1},       {"", -1},
    };
    for (const auto& c : requests) EXPECT_EQ(apiRequestIdFromName(c.name), c.id) << c.name;

    const struct {
        const char* name;
        int32_t mode;
    } modes[] = {{"stream", 1}, {"one", 2}, {"rtp", 3}, {"tcp", 4}, {"file", -1}, {"RTP", -1}, {"", -1}};
    for (const auto& c : modes) EXPECT_EQ(requestModeFromName(c.name), c.mode) << c.name;
}

TEST(RequestTest, DefaultsAndMethodNames) {
    Request request;
    EXPECT_EQ(request.mode, 2);
    EXPECT_EQ(request.method, 0);
    EXPECT_EQ(request.parseErrorReplies, 0);
    EXPECT_TRUE(request.url.empty() && request.body.empty() && request.bodyBytes.empty());
    EXPECT_TRUE(request.headers.empty() && request.challenge.text.empty());

    const struct {
        int method;
        const char* body;
        const char* name;
    } cases[] = {
        {0, "", "GET"}, {0, "x", "GET"},     {1, "", "POST"}, {2, "", "PUT"},    {3, "x", "DELETE"},
        {4, "", "GET"}, {4, "<a/>", "POST"}, {-1, "", "GET"}, {99, "b", "POST"},
    };
    for (const auto& c : cases) {
        request.method = c.method;
        request.body = c.body;
        EXPECT_EQ(Request::methodName(request), c.name) << c.method << " '" << c.body << "'";
    }

    // A copy owns its texts.
    Request copy = request;
    request.body.assign("changed");
    EXPECT_EQ(copy.body, "b");
}

TEST(RequestTest, ConstructorsResolveTheMethodByBody) {
    const Request::HeaderTemplate headers[] = {{"SOAPAction", "a"}, {"Content-Type", "b"}, {"Extra", "c"}};
    const struct {
        const char* body;
        int32_t method;
        int32_t stored;
    } cases[] = {
        {"", Request::MethodByBody, Request::MethodGet},
        {"<x/>", Request::MethodByBody, Request::MethodPost},
        {"", Request::MethodPost, Request::MethodPost},
        {"<x/>", Request::MethodGet, Request::MethodGet},
        {"", Request::MethodDelete, Request::MethodDelete},
        {"a=1", Request::MethodPut, Request::MethodPut},
    };
    for (const auto& c : cases) {
        const Request text("{41}", c.body, headers, 2, Request::ModeStream, c.method, 1);
        EXPECT_EQ(text.method, c.stored) << c.body << " " << c.method;
        EXPECT_EQ(text.body, c.body);
        EXPECT_TRUE(text.bodyBytes.empty());

        std::vector<uint8_t> bytes(c.body, c.body + std::char_traits<char>::length(c.body));
        const Request raw("{41}", bytes, headers, 2, Request::ModeStream, c.method);
        EXPECT_EQ(raw.method, c.stored) << c.body << " " << c.method;
        EXPECT_TRUE(raw.body.empty());
        EXPECT_EQ(raw.bodyBytes, bytes);
        EXPECT_EQ(raw.parseErrorReplies, 0);
    }

    // Only the given number of headers is copied, in array order.
    const Request r("u", "", headers, 2, Request::ModeRtp, Request::MethodGet, 1);
    EXPECT_EQ(r.url, "u");
    EXPECT_EQ(r.mode, Request::ModeRtp);
    EXPECT_EQ(r.parseErrorReplies, 1);
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].first, "SOAPAction");
    EXPECT_EQ(r.headers[1].second, "b");
    EXPECT_TRUE(r.challenge.text.empty());
    EXPECT_TRUE(Request("u", "", nullptr, 0, 2, 0).headers.empty());
}

TEST(DriverRegistryTest, LookupPrefersTheListedRegistry) {
    DriverRegistry registry;
    static FakeApi listed(IpCameraKind, "Test.Lookup");
    static FakeApi hidden(IpCameraKind, "Test.Lookup");
    static FakeApi hiddenOnly(IpCameraKind, "Test.Lookup.Old");
    registry.registerHiddenApi("Test.Lookup", &hidden);
    EXPECT_EQ(registry.findApi("Test.Lookup"), &hidden);
    registry.registerApi("Test.Lookup", &listed);
    registry.registerHiddenApi("Test.Lookup.Old", &hiddenOnly);

    EXPECT_EQ(registry.findApi("Test.Lookup"), &listed);
    EXPECT_EQ(registry.findApi("Test.Lookup.Old"), &hiddenOnly);
    EXPECT_EQ(registry.findApi("test.lookup"), nullptr);
    EXPECT_EQ(registry.findApi("Test.Lookup.Missing"), nullptr);
    EXPECT_EQ(registry.findApi(""), nullptr);

    // A null driver is refused, not stored.
    registry.registerApi("Test.Lookup", nullptr);
    EXPECT_EQ(registry.findApi("Test.Lookup"), &listed);
}

TEST(DriverRegistryTest, EnumerationByKindWalksTypeNamesInByteOrder) {
    DriverRegistry registry;
    constexpr int32_t kind = 901;
    static FakeApi vendorUpper(kind, "Vendor.Cam");
    static FakeApi vendorLower(kind, "vendor.cam");
    static FakeApi generic(kind, " Generic.Cam");
    static FakeApi high(kind,
                        "\xC3\x9C"
                        "ber.Cam");
    static FakeApi otherKind(kind + 1, "A.Other");
    static FakeApi hiddenSameKind(kind, "0.Hidden");
    registry.registerApi("Vendor.Cam", &vendorUpper);
    registry.registerApi(
        "\xC3\x9C"
        "ber.Cam",
        &high);
    registry.registerApi("vendor.cam", &vendorLower);
    registry.registerApi(" Generic.Cam", &generic);
    registry.registerApi("A.Other", &otherKind);
    registry.registerHiddenApi("0.Hidden", &hiddenSameKind);

    ASSERT_EQ(registry.countApisOfKind(kind), 4);
    EXPECT_EQ(registry.getApiOfKind(kind, 0), &generic);
    EXPECT_EQ(registry.getApiOfKind(kind, 1), &vendorUpper);
    EXPECT_EQ(registry.getApiOfKind(kind, 2), &vendorLower);
    EXPECT_EQ(registry.getApiOfKind(kind, 3), &high);
    EXPECT_EQ(registry.getApiOfKind(kind, 4), nullptr);
    EXPECT_EQ(registry.getApiOfKind(kind, -1), nullptr);
    EXPECT_EQ(registry.countApisOfKind(kind + 1), 1);
    EXPECT_EQ(registry.countApisOfKind(kind + 2), 0);
    EXPECT_EQ(registry.getApiOfKind(kind + 2, 0), nullptr);
}

TEST(DriverRegistryTest, ReplacingADriverChangesEveryLaterLookup) {
    DriverRegistry registry;
    constexpr int32_t kind = 903;
    static FakeApi first(kind, "Test.Replace");
    static FakeApi second(kind, "Test.Replace");
    registry.registerApi("Test.Replace", &first);
    registry.registerApi("Test.Replace", &second);
    EXPECT_EQ(registry.findApi("Test.Replace"), &second);
    EXPECT_EQ(registry.countApisOfKind(kind), 1);
    EXPECT_EQ(registry.getApiOfKind(kind, 0), &second);
}

TEST(DriverRegistryTest, ServerEnumerationTakesKinds2And4) {
    DriverRegistry registry;
    const int before = registry.countServerApis();
    static FakeApi recorder(RecorderKind, "Test.Server.B");
    static FakeApi server(ServerKind, "Test.Server.A");
    static FakeApi camera(IpCameraKind, "Test.Server.C");
    static FakeApi hidden(RecorderKind, "Test.Server.Hidden");
    registry.registerApi("Test.Server.B", &recorder);
    registry.registerApi("Test.Server.A", &server);
    registry.registerApi("Test.Server.C", &camera);
    registry.registerHiddenApi("Test.Server.Hidden", &hidden);

    ASSERT_EQ(registry.countServerApis(), before + 2);
    std::vector<IHttpApi*> servers;
    for (int i = 0; i < before + 2; ++i) servers.push_back(registry.getServerApi(i));
    const auto a = std::find(servers.begin(), servers.end(), &server);
    const auto b = std::find(servers.begin(), servers.end(), &recorder);
    ASSERT_TRUE(a != servers.end() && b != servers.end());
    EXPECT_EQ(b - a, 1);  // type-name order
    EXPECT_EQ(registry.getServerApi(before + 2), nullptr);
    EXPECT_EQ(registry.getServerApi(-1), nullptr);
}

TEST(DriverRegistryTest, BrandsInCategory) {
    DriverRegistry registry;
    constexpr int32_t kind = 907;
    struct Entry {
        const char* typeName;
        const char* friendlyName;
    };
    static const Entry entries[] = {
        {" Test.Brands.rtsp", "RTSP Stream"},  // generic: brand " Generic", model = friendly name
        {" Test.Brands.odd", "Odd | Name"},    // generic names are not split
        {"Test.Brands.M24", "Mobotix | M24"},
        {"Test.Brands.Mobotix", "Mobotix"},
        {"Test.Brands.CNB", "CNB"},
        {"Test.Brands.Same1", "Acme |  Cam "},
        {"Test.Brands.Same2", " Acme|Cam"},  // same brand and model, sorts later: wins
        {"Test.Brands.Generic", "Generic | Thing"},
        {"Test.Brands.Bad", "A | B | C"},  // logged and left out
    };
    static std::deque<FakeApi> apis;
    for (const Entry& e : entries) {
        apis.emplace_back(kind, e.typeName);
        apis.back().setFriendlyName(e.friendlyName);
        registry.registerApi(e.typeName, &apis.back());
    }
    auto api = [&](const char* typeName) { return registry.findApi(typeName); };

    const DriverRegistry::BrandModels brands = registry.getBrandsInCategory(kind);
    const DriverRegistry::BrandModels expected = {
        {" Generic",
         {{"RTSP Stream", api(" Test.Brands.rtsp")},
          {"Odd | Name", api(" Test.Brands.odd")},
          {"Thing", api("Test.Brands.Generic")}}},
        {"Acme", {{"Cam", api("Test.Brands.Same2")}}},
        {"CNB", {{"CNB", api("Test.Brands.CNB")}}},
        {"Mobotix", {{"M24", api("Test.Brands.M24")}, {"Mobotix", api("Test.Brands.Mobotix")}}},
    };
    EXPECT_EQ(brands, expected);
    EXPECT_EQ(brands.begin()->first, " Generic");  // sorts first
    EXPECT_TRUE(registry.getBrandsInCategory(kind + 1).empty());
}

// Built-in drivers count as the first registrations whenever they arrive: a
// driver registered before them under the same name keeps its place, one
// registered after them replaces them.
TEST(DriverRegistryTest, BuiltinDriversNeverReplaceRegisteredOnes) {
    DriverRegistry registry;
    constexpr int32_t kind = 909;
    static FakeApi catalogueA(kind, "Test.Builtin.A");
    static FakeApi builtinA(kind, "Test.Builtin.A");
    static FakeApi builtinB1(kind, "Test.Builtin.B");
    static FakeApi builtinB2(kind, "Test.Builtin.B");
    static FakeApi laterB(kind, "Test.Builtin.B");
    static FakeApi hiddenOld(kind, "Test.Builtin.Old");
    static FakeApi hiddenBuiltin(kind, "Test.Builtin.Old");
    registry.registerApi("Test.Builtin.A", &catalogueA);
    registry.registerHiddenApi("Test.Builtin.Old", &hiddenOld);

    IHttpApi* const listed[] = {&builtinA, &builtinB1, &builtinB2, nullptr};
    IHttpApi* const byName[] = {&hiddenBuiltin};
    registry.registerBuiltinApis(listed, byName);
    EXPECT_EQ(registry.findApi("Test.Builtin.A"), &catalogueA);
    EXPECT_EQ(registry.findApi("Test.Builtin.B"), &builtinB2);  // later in the list wins
    EXPECT_EQ(registry.findApi("Test.Builtin.Old"), &hiddenOld);
    EXPECT_EQ(registry.countApisOfKind(kind), 2);

    registry.registerApi("Test.Builtin.B", &laterB);
    EXPECT_EQ(registry.findApi("Test.Builtin.B"), &laterB);
    registry.registerBuiltinApis(listed, byName);  // a second call changes nothing
    EXPECT_EQ(registry.findApi("Test.Builtin.B"), &laterB);
}

// The camera-type detector's count follows drivers registered after its
// first use, so a detector that ran early still reaches the catalogue's drivers.
TEST(DriverRegistryTest, IpCameraCountFollowsLaterRegistrations) {
    DriverRegistry registry;
    const int before = registry.ipCameraApiCount();
    static FakeApi late(IpCameraKind, "Test.Late.Camera");
    registry.registerApi("Test.Late.Camera", &late);
    ASSERT_EQ(registry.ipCameraApiCount(), before + 1);
    bool found = false;
    for (int i = 0; i < before + 1; ++i) found = found || registry.ipCameraApiAt(i) == &late;
    EXPECT_TRUE(found);
    EXPECT_EQ(registry.ipCameraApiAt(before + 1), nullptr);
    EXPECT_EQ(registry.ipCameraApiAt(-1), nullptr);
}

TEST(ProbeHelpersTest, DirectJpegRequests) {
    static FakeApi plain(IpCameraKind, "Test.Direct.Plain");
    static FakeApi withInit(IpCameraKind, "Test.Direct.Init");
    withInit.putRequest(arInit0, Request("{15}://{3}:{9}/init", "", nullptr, 0, 2, 0));
    static FakeApi withLiveId(IpCameraKind, "Test.Direct.LiveId");
    withLiveId.putRequest(arGetLiveId, Request("{15}://{3}:{9}/live", "", nullptr, 0, 2, 0));
    static FakeApi withOInit(IpCameraKind, "Test.Direct.OInit");
    withOInit.putRequest(arOInit0, Request("{15}://{3}:{9}/ptz", "", nullptr, 0, 2, 0));

    const struct {
        const char* url;
        int32_t mode;
        const IHttpApi* api;
        bool direct;
    } cases[] = {
        {"{15}://{3}:{9}/jpg/image.jpg", 2, &plain, true},
        {"{15}://{3}:{9}", 2, &plain, true},
        {"{15}://{3}:{9}/jpg/image.jpg", 2, &withOInit, true},
        {"{15}://{3}:{9}/video.mjpg", 1, &plain, false},
        {"{15}://{3}:{9}/video", 3, &plain, false},
        {"{41}", 2, &plain, false},
        {"{15}://{3}:{9", 2, &plain, false},
        {"", 2, &plain, false},
        {"http://{3}:{9}/jpg", 2, &plain, false},
        {"x{15}://{3}:{9}/jpg", 2, &plain, false},
        {"{15}://{3}:{9}/jpg", 2, &withInit, false},
        {"{15}://{3}:{9}/jpg", 2, &withLiveId, false},
        {"{15}://{3}:{9}/jpg", 2, nullptr, false},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = c.url;
        request.mode = c.mode;
        EXPECT_EQ(isDirectJpegRequest(request, c.api), c.direct) << c.url << " mode " << c.mode;
    }
}

TEST(ProbeHelpersTest, PrepareProbeContainer) {
    static FakeApi api(IpCameraKind, "Test.Probe");
    CapabilityList capabilities;
    Capability port;
    port.type = Capability::Int;
    port.intDefault = 8080;
    capabilities.setCapability(ParamName::Port, port);
    Capability text;
    text.type = Capability::String;
    text.stringDefault = "rtsp://default/stream";
    capabilities.setCapability(ParamName::StreamUri, text);
    text.stringDefault = "50";
    capabilities.setCapability(ParamName::Quality, text);
    api.setCapabilities(capabilities);
    api.setResolutions({Resolution(640, 480, "vga"), Resolution(1280, 1024, "sxga")});

    AutoContainer source = Container::create();
    source->clearParams();
    source->setParam(ParamName::Address, "10.0.0.7");
    source->setParam(ParamName::Port, "81");
    source->setParam(ParamName::UserName, "admin");

    AutoContainer probe = Container::create();
    probe->setParam(ParamName::Name, "stale");
    probe->setParam(ParamName::StreamUri, "rtsp://stale");
    probe->setParam(ParamName::Session, "old session");
    probe->addResolution(320, 240);

    prepareProbeContainer(&api, probe.get(), source.get());
    EXPECT_EQ(probe->getApi(), &api);
    EXPECT_FALSE(probe->hasParam(ParamName::Name, false));
    EXPECT_FALSE(probe->hasParam(ParamName::Session, false));
    EXPECT_FALSE(probe->hasParam(ParamName::StreamUri, false));  // removed even though it has a default
    EXPECT_EQ(probe->getParam(ParamName::Quality, false), "50");
    EXPECT_EQ(probe->getParam(ParamName::Port, false), "81");  // the source's value wins over the default
    EXPECT_EQ(probe->getParam(ParamName::Address, false), "10.0.0.7");
    EXPECT_EQ(probe->getParam(ParamName::UserName, false), "admin");
    EXPECT_EQ(probe->getParam(ParamName::ResolutionCmd, false), "sxga");  // nearest to 1280 x 960
    EXPECT_EQ(probe->getResolutionCount(), 2);
    EXPECT_EQ(probe->getCapabilities().getCount(), 3);
}

// The viewer reads the registry on the main thread while the service thread
// registers the catalogue's drivers. Two readers look up and enumerate while a
// writer registers; every reader sees either nothing or a complete entry.
TEST(DriverRegistryTest, ReadersAndAWriterAtOnce) {
    DriverRegistry registry;
    constexpr int32_t kind = 905;
    constexpr int kDrivers = 400;
    static std::deque<FakeApi> drivers;
    for (int i = 0; i < kDrivers; ++i) drivers.emplace_back(kind, "Test.Threads." + std::to_string(1000 + i));

    std::atomic<bool> start{false};
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};

    auto reader = [&] {
        while (!start.load()) std::this_thread::yield();
        int lastCount = 0;
        while (!done.load()) {
            const int count = registry.countApisOfKind(kind);
            if (count < lastCount) ++badReads;  // the registry only grows
            lastCount = count;
            for (int i = 0; i < kDrivers; i += 37) {
                const std::string name = "Test.Threads." + std::to_string(1000 + i);
                IHttpApi* api = registry.findApi(name);
                if (api && api->getTypeName() != name) ++badReads;
            }
            if (IHttpApi* api = registry.getApiOfKind(kind, 0)) {
                if (api->getKind() != kind) ++badReads;
            }
        }
    };

    std::thread other(reader);
    start = true;
    std::thread writer([&] {
        for (auto& d : drivers) registry.registerApi(d.getTypeName(), &d);
        done = true;
    });
    reader();  // this thread is the second reader
    writer.join();
    other.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(registry.countApisOfKind(kind), kDrivers);
    EXPECT_EQ(registry.getApiOfKind(kind, 0), &drivers.front());
    EXPECT_EQ(registry.getApiOfKind(kind, kDrivers - 1), &drivers.back());
}

}  // namespace
}  // namespace QVLib
