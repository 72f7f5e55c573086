// The recorder client's model: its camera store and the client's own
// cameras are one list, whichever of them asked the recorder for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecorderClientHarness.h"
#include "viewer/recorder/RecorderModel.h"

namespace RecorderClientTesting {
namespace {

constexpr const char* kDevices = "/qvnvr/devices";
constexpr const char* kOneDevice = "/qvnvr/devices/2";

std::vector<int> storeIds(const Viewer::Recorder::CameraStore& store) {
    std::vector<int> ids;
    for (const Viewer::Recorder::CameraRecord& camera : store.records()) ids.push_back(camera.id);
    return ids;
}

std::vector<std::string> clientIds(const Container& client) {
    std::vector<std::string> ids;
    for (const Container* camera : client.getChildren())
        ids.push_back(camera->getParam(ParamName::Id, false));
    return ids;
}

using RecorderClientModel = HarnessOf<RecordingManager>;

TEST_F(RecorderClientModel, TheLoginListAndTheStoresOwnListAreOneList) {
    auto client = makeClient();
    Viewer::Recorder::RecorderModel* model = client->recorderModel();
    ASSERT_NE(model, nullptr);
    Viewer::Recorder::CameraStore& cameras = model->cameras();

    // The login's list fills the store, with each camera's UUID.
    logIn(*client,
          R"([{"Id": "1", "Name": "Gate", "UUID": "u-1"}, {"Id": "2", "Name": "Yard", "UUID": "u-2"}])");
    EXPECT_EQ(storeIds(cameras), (std::vector<int>{1, 2}));
    EXPECT_EQ(cameras.findByUuid("u-2")->name.toStdString(), "Yard");

    // A list the store asks for (a window's refresh) becomes the client's
    // cameras, and the manager hears of the camera it adds.
    cameras.refresh();
    answer(kDevices, R"([{"Id": "2", "Name": "Yard"}, {"Id": "5", "Name": "Porch", "UUID": "u-5"}])");
    EXPECT_EQ(storeIds(cameras), (std::vector<int>{2, 5}));
    EXPECT_EQ(clientIds(*client->container()), (std::vector<std::string>{"2", "5"}));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"touched 5"}));

    // A removal through the store: the recorder's next list, read by the
    // store, leaves the client without the camera too.
    cameras.remove(2);
    answer(kOneDevice, R"({"success": "true"})");
    EXPECT_EQ(storeIds(cameras), (std::vector<int>{5}));
    answer(kDevices, R"([{"Id": "5", "Name": "Porch"}])");
    EXPECT_EQ(clientIds(*client->container()), (std::vector<std::string>{"5"}));
}

TEST_F(RecorderClientModel, TheModelGoesWithTheClientContainer) {
    auto client = makeClient();
    ASSERT_NE(client->recorderModel(), nullptr);
    client->recorderModel()->cameras().refresh();
    EXPECT_EQ(waiting(kDevices).size(), 1u);
    client->deleteContainer();
    EXPECT_EQ(client->recorderModel(), nullptr);
    // Its request went with it.
    EXPECT_TRUE(waiting(kDevices).empty());
}

}  // namespace
}  // namespace RecorderClientTesting
