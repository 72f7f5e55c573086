// The background-model detector, the face detector's pacing and the group
// builder.

#include <gtest/gtest.h>

#include "AnalyticsTestUtil.h"
#include "QVLib/Container/Container.h"
#include "media/Analytics/Group/GroupBuilder.h"
#include "media/Analytics/OpenCV/BackgroundSubstractor.h"
#include "media/Analytics/OpenCV/FaceDetector.h"

namespace QVLib::Analytics {
namespace {

using Testing::Frame;

TEST(BackgroundDetector, ForegroundMaskOfTheFullSizeGrayPicture) {
    Group group;
    auto detector = std::make_shared<CV::BackgroundSubstractor>(&group);
    EXPECT_EQ(detector->getName(), "Background Substractor");
    group.addDetector(1, 0, detector);
    AutoVideoSample still = VideoSample::createGraySample(320, 200, nullptr);
    std::fill_n(still->getData(), still->getSize(), 90);
    for (int i = 0; i < 30; ++i) group.process(still.get());
    AutoVideoSample moved = VideoSample::createGraySample(320, 200, still->getData());
    for (int y = 50; y < 90; ++y) std::fill_n(moved->getData() + y * 320 + 100, 40, 240);
    moved->setTime(12.5);
    GroupResult r = group.process(moved.get());
    ASSERT_EQ(r.code, 0);
    const AutoVideoSample& mask = r.results[0].image;
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->getType(), VideoSample::kGray);
    EXPECT_EQ(mask->getWidth(), 320);  // not scaled
    EXPECT_EQ(mask->getHeight(), 200);
    EXPECT_EQ(mask->getTime(), 12.5);
    EXPECT_EQ(mask->getData()[70 * 320 + 120], 255);
    EXPECT_EQ(mask->getData()[10 * 320 + 10], 0);
    EXPECT_EQ(r.results[0].level, 0);
    EXPECT_TRUE(r.results[0].overlay.rects.empty());

    DetectorResult none;
    EXPECT_EQ(detector->process(nullptr, nullptr), -10);
}

TEST(OpenCvInput, OnlyPixelTypesWrap) {
    EXPECT_EQ(CV::validateOpenCvInput(nullptr), -10);
    EXPECT_EQ(CV::validateOpenCvInput(Frame{}.sample().get()), 0);
    AutoVideoSample png = VideoSample::createPngSample(reinterpret_cast<const uint8_t*>("\x89PNG"), 4);
    EXPECT_EQ(CV::validateOpenCvInput(png.get()), -10);
}

TEST(FaceDetector, AnalysesAtMostOncePerSecondOfSampleTime) {
    ASSERT_TRUE(isFaceDetectionSupported()) << kFrontalFaceCascadePath;
    Group group;
    auto face = std::make_shared<FaceDetector>(Polygons{}, &group);
    EXPECT_EQ(face->getName(), "Face Detector");
    group.addDetector(3002, 50, face);
    const Frame plain;
    // 1.0, 1.5, 2.0, 2.5, 3.0: pictures 0.5 s apart, every second one analysed.
    for (int i = 0; i < 5; ++i) {
        GroupResult r = group.process(plain.sample(1.0 + 0.5 * i).get());
        EXPECT_EQ(r.results[0].level, 0);
        EXPECT_FALSE(r.results[0].detected);
    }
    EXPECT_EQ(face->getAnalysedCount(), 3);
    group.process(plain.sample(2.0).get());  // earlier than the last analysed
    EXPECT_EQ(face->getAnalysedCount(), 3);
    face->reset();
    group.process(plain.sample(2.0).get());
    EXPECT_EQ(face->getAnalysedCount(), 4);

    EXPECT_EQ(group.process(nullptr).code, -10);  // no picture at all
}

AutoContainer camera(std::initializer_list<ParamPair> pairs) {
    std::vector<ParamPair> list(pairs);
    return Container::create(nullptr, list.data(), static_cast<int>(list.size()));
}

TEST(GroupBuilder, EntriesFromTheCameraSettings) {
    EXPECT_TRUE(isMotionDetectionSupported());
    EXPECT_EQ(createGroup(camera({}).get())->getDetectorCount(), 0u);
    EXPECT_EQ(
        createGroup(
            camera({{ParamName::ServerMotionDetection, "0"}, {ParamName::ServerFaceDetection, "0"}}).get())
            ->getDetectorCount(),
        0u);
    EXPECT_EQ(
        createGroup(
            camera({{ParamName::ServerMotionDetection, "1"}, {ParamName::ServerFaceDetection, "1"}}).get())
            ->getDetectorCount(),
        isFaceDetectionSupported() ? 2u : 1u);
}

TEST(GroupBuilder, ThresholdTimesFiveAndAreasFromTheSettings) {
    // A 40-pixel band in five row pairs gives level 43; threshold settings
    // 8 (40) and 9 (45) fall either side of it.
    Frame band;
    band.fill(20, 40, 60, 50, 140);
    const struct {
        const char* threshold;
        const char* areas;
        bool detected;
    } cases[] = {
        {"8", "", true},
        {"9", "", false},
        {"8", "not json", true},
        {"8", "{}", true},
        {"8", R"({"polygons":[{"points":[{"x":0.5,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0.5,"y":1}]}]})",
         false},
    };
    for (const auto& c : cases) {
        AutoContainer cam = camera({{ParamName::ServerMotionDetection, "1"},
                                    {ParamName::ServerMotionDetectionThreshold, c.threshold}});
        cam->setParam(static_cast<ParamName>(7000), c.areas);
        auto group = createGroup(cam.get());
        ASSERT_EQ(group->getDetectorCount(), 1u);
        group->process(Frame{}.sample().get());
        GroupResult r = group->process(band.sample().get());
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].eventType, 3000);
        EXPECT_EQ(r.results[0].detected, c.detected) << c.threshold << " " << c.areas;
    }
}

TEST(GroupBuilder, SettingsAreInheritedFromTheParent) {
    AutoContainer parent = camera({{ParamName::ServerMotionDetection, "1"}});
    const ParamPair none[] = {{ParamName::Name, "cam"}};
    AutoContainer child = Container::create(parent.get(), none, 1);
    EXPECT_EQ(createGroup(child.get())->getDetectorCount(), 1u);
}

}  // namespace
}  // namespace QVLib::Analytics
