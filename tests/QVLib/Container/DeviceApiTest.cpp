#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeApi.h"
#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/DeviceRequest.h"

namespace QVLib {
namespace {

using Testing::FakeApi;

// The registry lives for the whole process and never forgets a driver, so
// every test uses names and kinds of its own.

TEST(BaseHttpApiTest, Defaults) {
    const FakeApi api(IpCameraKind, "Test.Defaults");
    const BaseHttpApi& base = api;
    EXPECT_EQ(base.BaseHttpApi::getResolutions(), nullptr);
    const CapabilityList* capabilities = base.BaseHttpApi::getCapabilities();
    ASSERT_NE(capabilities, nullptr);
    EXPECT_EQ(capabilities->getCount(), 0);
    EXPECT_EQ(capabilities, base.BaseHttpApi::getCapabilities());  // one list for the program's life
    EXPECT_TRUE(api.getBonjourPrefixes().empty());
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

TEST(DeviceApiFactoryTest, LookupPrefersTheListedRegistry) {
    static FakeApi listed(IpCameraKind, "Test.Lookup");
    static FakeApi hidden(IpCameraKind, "Test.Lookup");
    static FakeApi hiddenOnly(IpCameraKind, "Test.Lookup.Old");
    DeviceApiFactory::registerHiddenApi("Test.Lookup", &hidden);
    EXPECT_EQ(DeviceApiFactory::findApi("Test.Lookup"), &hidden);
    DeviceApiFactory::registerApi("Test.Lookup", &listed);
    DeviceApiFactory::registerHiddenApi("Test.Lookup.Old", &hiddenOnly);

    EXPECT_EQ(DeviceApiFactory::findApi("Test.Lookup"), &listed);
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Lookup"), &listed);
    EXPECT_EQ(DeviceApiFactory::findApi("Test.Lookup.Old"), &hiddenOnly);
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Lookup.Old"), &hiddenOnly);
    EXPECT_EQ(DeviceApiFactory::findApi("test.lookup"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Lookup.Missing"), nullptr);
    EXPECT_EQ(DeviceApiFactory::findApi(""), nullptr);

    // A null driver is refused, not stored.
    DeviceApiFactory::registerApi("Test.Lookup", nullptr);
    EXPECT_EQ(DeviceApiFactory::findApi("Test.Lookup"), &listed);
}

TEST(DeviceApiFactoryTest, EnumerationByKindWalksTypeNamesInByteOrder) {
    constexpr int32_t kind = 901;
    static FakeApi vendorUpper(kind, "Vendor.Cam");
    static FakeApi vendorLower(kind, "vendor.cam");
    static FakeApi generic(kind, " Generic.Cam");
    static FakeApi high(kind,
                        "\xC3\x9C"
                        "ber.Cam");
    static FakeApi otherKind(kind + 1, "A.Other");
    static FakeApi hiddenSameKind(kind, "0.Hidden");
    DeviceApiFactory::registerApi("Vendor.Cam", &vendorUpper);
    DeviceApiFactory::registerApi(
        "\xC3\x9C"
        "ber.Cam",
        &high);
    DeviceApiFactory::registerApi("vendor.cam", &vendorLower);
    DeviceApiFactory::registerApi(" Generic.Cam", &generic);
    DeviceApiFactory::registerApi("A.Other", &otherKind);
    DeviceApiFactory::registerHiddenApi("0.Hidden", &hiddenSameKind);

    ASSERT_EQ(DeviceApiFactory::countApisOfKind(kind), 4);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 0), &generic);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 1), &vendorUpper);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 2), &vendorLower);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 3), &high);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 4), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, -1), nullptr);
    EXPECT_EQ(DeviceApiFactory::countApisOfKind(kind + 1), 1);
    EXPECT_EQ(DeviceApiFactory::countApisOfKind(kind + 2), 0);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind + 2, 0), nullptr);
}

TEST(DeviceApiFactoryTest, ReplacingADriverChangesEveryLaterLookup) {
    constexpr int32_t kind = 903;
    static FakeApi first(kind, "Test.Replace");
    static FakeApi second(kind, "Test.Replace");
    DeviceApiFactory::registerApi("Test.Replace", &first);
    DeviceApiFactory::registerApi("Test.Replace", &second);
    EXPECT_EQ(DeviceApiFactory::findApi("Test.Replace"), &second);
    EXPECT_EQ(DeviceApiFactory::countApisOfKind(kind), 1);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 0), &second);
}

// The viewer reads the registry on the main thread while the service thread
// registers the catalogue's drivers. Two readers look up and enumerate while a
// writer registers; every reader sees either nothing or a complete entry.
TEST(DeviceApiFactoryTest, ReadersAndAWriterAtOnce) {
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
            const int count = DeviceApiFactory::countApisOfKind(kind);
            if (count < lastCount) ++badReads;  // the registry only grows
            lastCount = count;
            for (int i = 0; i < kDrivers; i += 37) {
                const std::string name = "Test.Threads." + std::to_string(1000 + i);
                IHttpApi* api = DeviceApiFactory::findApi(name);
                if (api && api->getTypeName() != name) ++badReads;
            }
            if (IHttpApi* api = DeviceApiFactory::getApiOfKind(kind, 0)) {
                if (api->getKind() != kind) ++badReads;
            }
        }
    };

    std::thread other(reader);
    start = true;
    std::thread writer([&] {
        for (auto& d : drivers) DeviceApiFactory::registerApi(d.getTypeName(), &d);
        done = true;
    });
    reader();  // this thread is the second reader
    writer.join();
    other.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(DeviceApiFactory::countApisOfKind(kind), kDrivers);
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, 0), &drivers.front());
    EXPECT_EQ(DeviceApiFactory::getApiOfKind(kind, kDrivers - 1), &drivers.back());
}

}  // namespace
}  // namespace QVLib
