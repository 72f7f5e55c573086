#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "devices/GenericDrivers.h"
#include "devices/PseudoDrivers.h"

namespace QVLib {
namespace {

TEST(BuiltinDriversTest, ListedAndByNameRegistries) {
    DriverRegistry registry;
    Devices::registerBuiltinDrivers(registry);
    const struct {
        const char* typeName;
        IHttpApi* api;
    } listed[] = {
        {" IpCamera.mjpeg", MjpegIpCamera::getInstance()},
        {" IpCamera.jpeg", JpegIpCamera::getInstance()},
        {" IpCamera.rtsp", RtspIpCamera::getInstance()},
    };
    for (const auto& c : listed) EXPECT_EQ(registry.findApi(c.typeName), c.api) << c.typeName;

    // The generic drivers sort before every vendor's, JPEG first.
    ASSERT_GE(registry.countApisOfKind(IpCameraKind), 3);
    EXPECT_EQ(registry.getApiOfKind(IpCameraKind, 0), JpegIpCamera::getInstance());
    EXPECT_EQ(registry.getApiOfKind(IpCameraKind, 1), MjpegIpCamera::getInstance());
    EXPECT_EQ(registry.getApiOfKind(IpCameraKind, 2), RtspIpCamera::getInstance());
    EXPECT_EQ(registry.ipCameraApiAt(0), JpegIpCamera::getInstance());
    EXPECT_EQ(registry.ipCameraApiCount(), registry.countApisOfKind(IpCameraKind));

    // The model catalogue files them under " Generic" by their friendly names.
    const DriverRegistry::BrandModels brands = registry.getBrandsInCategory(IpCameraKind);
    ASSERT_TRUE(brands.count(" Generic"));
    EXPECT_EQ(brands.begin()->first, " Generic");
    const auto& generic = brands.at(" Generic");
    EXPECT_EQ(generic.at("JPEG Image"), JpegIpCamera::getInstance());
    EXPECT_EQ(generic.at("MJPEG Stream"), MjpegIpCamera::getInstance());
    EXPECT_EQ(generic.at("RTSP Stream"), RtspIpCamera::getInstance());

    // The camera-type detector may probe the JPEG driver's URL directly only
    // when it is a standard address; the generic drivers' {41} is not.
    Request video;
    ASSERT_TRUE(JpegIpCamera::getInstance()->getRequest(arGetJpeg, video));
    EXPECT_FALSE(isDirectJpegRequest(video, JpegIpCamera::getInstance()));

    // Unlisted drivers are not enumerated.
    for (int32_t kind : {SnapshotKind, SnapshotGroupKind, MovieKind, MovieGroupKind}) {
        EXPECT_EQ(registry.countApisOfKind(kind), 0) << kind;
    }
}

// A catalogue driver registered under a built-in name before the built-in
// drivers arrive keeps its place; calling the registration again changes nothing.
TEST(BuiltinDriversTest, RegistrationOnceAndAfterTheCatalogue) {
    static BaseRtspIpCamera catalogueRtsp(RtspModelRow{"Generic RTSP", "/x", "", ""});
    DriverRegistry registry;
    registry.registerApi(" IpCamera.rtsp", &catalogueRtsp);
    Devices::registerBuiltinDrivers(registry);
    Devices::registerBuiltinDrivers(registry);
    EXPECT_EQ(registry.findApi(" IpCamera.rtsp"), &catalogueRtsp);
    EXPECT_EQ(registry.findApi(" IpCamera.jpeg"), JpegIpCamera::getInstance());
}

// The main thread (viewer menus) and the service thread (configuration load,
// catalogue registration) reach the drivers for the first time at once. Every
// thread must see complete singletons, complete capability lists and complete
// registries.
TEST(BuiltinDriversTest, FirstUseFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    DriverRegistry registry;
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    std::vector<std::set<const void*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            if (t % 2 == 0) Devices::registerBuiltinDrivers(registry);
            for (int round = 0; round < 50; ++round) {
                const IHttpApi* apis[] = {RtspIpCamera::getInstance(),     MjpegIpCamera::getInstance(),
                                          JpegIpCamera::getInstance(),     SnapshotApi::getInstance(),
                                          SnapshotGroupApi::getInstance(), MovieApi::getInstance(),
                                          MovieGroupApi::getInstance()};
                for (const IHttpApi* api : apis) {
                    seen[t].insert(api);
                    const CapabilityList* list = api->getCapabilities();
                    seen[t].insert(list);
                    const int count = list->getCount();
                    if (count != 0 && count != 2 && count != 4 && count != 5 && count != 6) ++bad;
                }
                if (IHttpApi* found = registry.findApi(" IpCamera.jpeg")) {
                    if (found != JpegIpCamera::getInstance()) ++bad;
                }
                if (IHttpApi* found = registry.findApi("Movie")) {
                    if (found != MovieApi::getInstance()) ++bad;
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << t;
    EXPECT_EQ(registry.findApi(" IpCamera.jpeg"), JpegIpCamera::getInstance());
}

}  // namespace
}  // namespace QVLib
