#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "devices/DriverTestUtil.h"
#include "devices/PseudoDrivers.h"

namespace QVLib {
namespace {

using Testing::expectCapability;
using Testing::ExpectedCapability;
using Testing::idsOf;

constexpr int32_t kReadOnly = 2;

TEST(PseudoDriversTest, SavedItemDrivers) {
    const struct {
        IHttpApi* api;
        int32_t kind;
        const char* typeName;
        const char* friendlyName;
        std::vector<ParamName> capabilities;
    } cases[] = {
        {SnapshotApi::getInstance(), 8, "Snapshot", "Snapshot", {ParamName::Name, ParamName::Comment}},
        {SnapshotGroupApi::getInstance(), 9, "SnapshotGroup", "Snapshots", {}},
        {MovieApi::getInstance(),
         10,
         "Movie",
         "Movie",
         {ParamName::Name, ParamName::StartTime, ParamName::EndTime, ParamName::Comment,
          ParamName::SavedMoviePath}},
        {MovieGroupApi::getInstance(), 11, "MovieGroup", "Movies", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeName);
        EXPECT_EQ(c.api->getKind(), c.kind);
        EXPECT_EQ(c.api->getTypeName(), c.typeName);
        EXPECT_EQ(c.api->getFriendlyName(), c.friendlyName);
        EXPECT_EQ(idsOf(*c.api->getCapabilities()), c.capabilities);
        EXPECT_EQ(c.api->getCapabilities(), c.api->getCapabilities());
        EXPECT_FALSE(c.api->hasRecordedVideo());
        EXPECT_EQ(c.api->getInfo(InfoDescription), "");
        // No requests of their own; only the base-URL fallback, which nobody asks them for.
        for (int id : {0, 20, 101, 102, 116, 129, 200, 222, 300}) EXPECT_FALSE(c.api->hasRequest(id)) << id;
        EXPECT_TRUE(c.api->hasRequest(arBaseUrl));
    }

    const CapabilityList& movie = *MovieApi::getInstance()->getCapabilities();
    expectCapability(movie, {ParamName::Name, Capability::String, "", 0, 0, {}, {}});
    expectCapability(movie, {ParamName::Comment, Capability::String, "", 0, 0, {}, {}});
    for (ParamName id : {ParamName::SavedMoviePath, ParamName::StartTime, ParamName::EndTime}) {
        expectCapability(movie, {id, Capability::String, "", 0, kReadOnly, {}, {}});
    }
    const CapabilityList& snapshot = *SnapshotApi::getInstance()->getCapabilities();
    expectCapability(snapshot, {ParamName::Name, Capability::String, "", 0, 0, {}, {}});
    expectCapability(snapshot, {ParamName::Comment, Capability::String, "", 0, 0, {}, {}});
}

TEST(PseudoDriversTest, SavedPicturesGoIntoOneGroupPerCamera) {
    AutoContainer camera = Container::create();
    Container* first = addSnapshotContainer(camera.get());
    ASSERT_NE(first, nullptr);
    Container* group = camera->findNamedChild(ContainerType::Snapshots);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getParent(), camera.get());
    EXPECT_EQ(group->getApi(), SnapshotGroupApi::getInstance());
    EXPECT_EQ(group->getParam(ParamName::DeviceType, false), "SnapshotGroup");
    EXPECT_EQ(group->getParam(ParamName::Category, false), "9");
    EXPECT_EQ(group->getParam(ParamName::Name, false), "Snapshots");
    EXPECT_EQ(group->getRefCount(), 1);  // the camera's reference only

    EXPECT_EQ(first->getParent(), group);
    EXPECT_EQ(first->getApi(), SnapshotApi::getInstance());
    EXPECT_EQ(first->getParam(ParamName::DeviceType, false), "Snapshot");
    EXPECT_EQ(first->getParam(ParamName::Category, false), "8");
    EXPECT_EQ(first->getRefCount(), 1);

    Container* second = addSnapshotContainer(camera.get());
    EXPECT_EQ(camera->findNamedChild(ContainerType::Snapshots), group);
    ASSERT_EQ(group->getChildCount(), 2);
    EXPECT_EQ(group->getChild(0), first);
    EXPECT_EQ(group->getChild(1), second);
    EXPECT_FALSE(camera->hasNamedChild(ContainerType::Movies));
    EXPECT_EQ(addSnapshotContainer(nullptr), nullptr);
}

TEST(PseudoDriversTest, SavedMovieJoinsAnExistingGroup) {
    AutoContainer camera = Container::create();
    // A "Movies" group made elsewhere, already holding one item.
    Container* existing = camera->getNamedChild(ContainerType::Movies);
    existing->setParam(ParamName::Comment, "kept");
    Container* old = existing->createChild();
    old->setParam(ParamName::Name, "old movie");

    Container* movie = addMovieContainer(camera.get());
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(camera->findNamedChild(ContainerType::Movies), existing);
    EXPECT_EQ(existing->getParam(ParamName::Comment, false), "kept");
    ASSERT_EQ(existing->getChildCount(), 2);
    EXPECT_EQ(existing->getChild(0), old);
    EXPECT_EQ(existing->getChild(1), movie);
    EXPECT_EQ(movie->getApi(), MovieApi::getInstance());
    EXPECT_EQ(movie->getParam(ParamName::Category, false), "10");

    // A camera without one gets a new group with the movie-group driver.
    AutoContainer other = Container::create();
    Container* fresh = addMovieContainer(other.get());
    Container* group = other->findNamedChild(ContainerType::Movies);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(fresh->getParent(), group);
    EXPECT_EQ(group->getApi(), MovieGroupApi::getInstance());
    EXPECT_EQ(group->getParam(ParamName::Category, false), "11");
    EXPECT_EQ(group->getParam(ParamName::Name, false), "Movies");
}

// A stored item finds its driver again by its DeviceType, although no list by
// kind offers the pseudo drivers.
TEST(PseudoDriversTest, RestoredByTypeNameOnly) {
    DriverRegistry registry;
    Devices::registerBuiltinDrivers(registry);
    const struct {
        const char* typeName;
        IHttpApi* api;
    } cases[] = {
        {"Snapshot", SnapshotApi::getInstance()},
        {"SnapshotGroup", SnapshotGroupApi::getInstance()},
        {"Movie", MovieApi::getInstance()},
        {"MovieGroup", MovieGroupApi::getInstance()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry.findApi(c.typeName), c.api) << c.typeName;
        EXPECT_EQ(registry.countApisOfKind(c.api->getKind()), 0) << c.typeName;
    }
    AutoContainer camera = Container::create();
    Container* movie = addMovieContainer(camera.get());
    EXPECT_EQ(registry.findApi(movie->getParam(ParamName::DeviceType, false)), MovieApi::getInstance());
}

TEST(PseudoDriversTest, UnregisteredLocalSources) {
    DriverRegistry registry;
    Devices::registerBuiltinDrivers(registry);
    const JpegFileApi& file = *JpegFileApi::getInstance();
    EXPECT_EQ(file.getKind(), IpCameraKind);
    EXPECT_EQ(file.getTypeName(), "Camera.File");
    EXPECT_EQ(file.getFriendlyName(), "File");
    EXPECT_FALSE(file.hasRecordedVideo());
    Request video;
    ASSERT_TRUE(file.getRequest(arGetJpeg, video));
    EXPECT_EQ(video.url, "{41}");
    EXPECT_EQ(video.mode, Request::ModeFile);
    EXPECT_EQ(video.method, Request::MethodGet);
    const CapabilityList& fileCaps = *file.getCapabilities();
    EXPECT_EQ(idsOf(fileCaps),
              (std::vector<ParamName>{ParamName::Name, ParamName::StreamUri, ParamName::FishEye}));
    expectCapability(fileCaps, {ParamName::StreamUri, Capability::String, "file.jpg", 0, 0, {}, {}});
    expectCapability(fileCaps,
                     {ParamName::FishEye, Capability::StringEnum, "1", 0, 1, {"No", "Yes"}, {"0", "1"}});

    const MacLocalCamApi& local = *MacLocalCamApi::getInstance();
    EXPECT_EQ(local.getKind(), IpCameraKind);
    EXPECT_EQ(local.getTypeName(), "Mac.LocalCamera");
    EXPECT_EQ(local.getFriendlyName(), "Local Camera/iSight");
    EXPECT_TRUE(local.hasRequest(arGetJpeg));
    const Capability* quality = nullptr;
    ASSERT_EQ(local.getCapabilities()->getCapability(ParamName::Quality, quality), 0);
    EXPECT_EQ(quality->names, (std::vector<std::string>{"Good", "Better", "Best"}));

    // Registered nowhere.
    EXPECT_EQ(registry.findApi("Camera.File"), nullptr);
    EXPECT_EQ(registry.findApi("Mac.LocalCamera"), nullptr);
}

}  // namespace
}  // namespace QVLib
