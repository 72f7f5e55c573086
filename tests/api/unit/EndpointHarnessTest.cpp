// The shared endpoint harness itself: a request reaches an endpoint through
// the real listener with each kind of credentials, and its reply is parsed.
#include <gtest/gtest.h>

#include "api/support/EndpointHarness.h"
#include "support/Peers.h"

namespace {

TEST(EndpointHarness, RequestsReachTheEndpointWithEachCredential) {
    QVTest::EndpointHarness h;
    h.add("/qvnvr/devices", std::make_shared<QVTest::RecordingCrud>());
    h.start();

    const QVTest::HttpReply byToken = h.get("/qvnvr/devices/7");
    EXPECT_EQ(byToken.status, 200);
    EXPECT_EQ(byToken.message(), "read");
    EXPECT_EQ(byToken.json("id"), "7");
    EXPECT_EQ(byToken.header("content-type"), "application/json");

    EXPECT_EQ(h.get("/qvnvr/devices", h.as("viewer")).json("user"), "2");
    EXPECT_EQ(h.post("/qvnvr/devices", "{}", h.as("viewer")).status, 401);
    EXPECT_EQ(h.post("/qvnvr/devices", "{}", h.as("admin")).message(), "create");
    EXPECT_EQ(h.get("/qvnvr/devices", std::string()).status, 401);

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(byToken.body)) << byToken.body;
    EXPECT_FALSE(QVTest::isValidJson("{\"a\": }"));
}

}  // namespace
