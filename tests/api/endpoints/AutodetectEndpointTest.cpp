// The autodetection endpoint through a real listener: discovery is started
// only for users with full rights; a restricted user is refused before any
// probe goes out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "api/endpoints/AutodetectCamerasCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IAutodetectCameras.h"

namespace {

using QVTest::EndpointHarness;
using QVTest::HttpReply;

class FakeDiscovery : public QVLib::Recorder::CRUD::IAutodetectCameras {
  public:
    int startAutodetect() override {
        ++starts;
        return 0;
    }
    int getAutodetectedCameras(std::vector<QVLib::DiscoveredCamera>& cameras) override {
        QVLib::DiscoveredCamera camera;
        camera.name = "Hall";
        camera.addresses = {"http://192.0.2.7/"};
        cameras.push_back(camera);
        return 0;
    }
    std::atomic<int> starts{0};
};

TEST(AutodetectEndpoint, OnlyFullRightsStartDiscovery) {
    FakeDiscovery discovery;
    EndpointHarness h;
    h.addUser(3, "all cameras", "secret3", 2, {0});
    h.add("/qvnvr/autodetect/cameras/", std::make_shared<QVLib::HttpServer::CRUD::AutodetectCameras>(
                                            &discovery, h.io(), std::chrono::milliseconds(1)));
    h.start();

    // Restricted users, even one who may see every camera, are refused and
    // no probe is sent for them.
    for (const char* user : {"viewer", "all cameras"}) {
        const HttpReply refused = h.get("/qvnvr/autodetect/cameras/", h.as(user));
        EXPECT_EQ(refused.status, 401) << user;
        EXPECT_EQ(refused.body.find("Hall"), std::string::npos) << user;
    }
    EXPECT_EQ(discovery.starts, 0);

    for (const std::string& auth : {h.as("admin"), h.token()}) {
        const HttpReply listed = h.get("/qvnvr/autodetect/cameras/", auth);
        EXPECT_EQ(listed.status, 200);
        EXPECT_NE(listed.body.find("\"Hall\""), std::string::npos) << listed.body;
    }
    EXPECT_EQ(discovery.starts, 2);
}

}  // namespace
