// The background-model detector, the face detector's pacing and the group
// builder.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>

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

// Two drawn faces (light oval, dark eyes and brows, nose, mouth) side by side
// on a dark 640 x 480 picture, as 32-bit B, G, R, A pixels.
AutoVideoSample twoFaces() {
    cv::Mat img(480, 640, CV_8UC1, cv::Scalar(60));
    const auto face = [&](int cx, int cy, int s) {
        cv::ellipse(img, {cx, cy}, {s * 3 / 4, s}, 0, 0, 360, cv::Scalar(200), -1);
        cv::ellipse(img, {cx - s / 3, cy - s / 4}, {s / 6, s / 12}, 0, 0, 360, cv::Scalar(30), -1);
        cv::ellipse(img, {cx + s / 3, cy - s / 4}, {s / 6, s / 12}, 0, 0, 360, cv::Scalar(30), -1);
        cv::rectangle(img, {cx - s / 2, cy - s / 2}, {cx - s / 6, cy - s / 2 + s / 16}, cv::Scalar(40), -1);
        cv::rectangle(img, {cx + s / 6, cy - s / 2}, {cx + s / 2, cy - s / 2 + s / 16}, cv::Scalar(40), -1);
        cv::ellipse(img, {cx, cy + s / 2}, {s / 3, s / 10}, 0, 0, 360, cv::Scalar(70), -1);
        cv::line(img, {cx, cy - s / 6}, {cx, cy + s / 4}, cv::Scalar(150), s / 10);
    };
    face(200, 240, 80);
    face(450, 240, 80);
    cv::GaussianBlur(img, img, {0, 0}, 3);
    AutoVideoSample out = VideoSample::createRgb32Sample(640, 480, nullptr);
    cv::Mat bgra(480, 640, CV_8UC4, out->getData());
    cv::cvtColor(img, bgra, cv::COLOR_GRAY2BGRA);
    out->setTime(5.0);
    return out;
}

TEST(FaceDetector, TwoFacesGiveLevel100AndTwoRectanglesFromTheBottom) {
    ASSERT_TRUE(isFaceDetectionSupported());
    Group group;
    group.addDetector(3002, 50, std::make_shared<FaceDetector>(Polygons{}, &group));
    GroupResult r = group.process(twoFaces().get());
    ASSERT_EQ(r.code, 0);
    const DetectorResult& d = r.results.at(0);
    EXPECT_EQ(d.level, 100);
    EXPECT_TRUE(d.detected);
    EXPECT_EQ(d.overlay.cat, 2);
    EXPECT_EQ(d.overlay.color, 0x00FF00u);
    EXPECT_EQ(d.overlay.level, 0);
    ASSERT_EQ(d.overlay.rects.size(), 2u);
    std::vector<Rect> rects = d.overlay.rects;
    std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
    // Each face's oval spans x 140..260 and 390..510, y 160..320 from the top.
    const double centres[] = {200.0 / 640, 450.0 / 640};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(rects[i].x + rects[i].w / 2, centres[i], 0.04) << i;
        EXPECT_NEAR(rects[i].y + rects[i].h / 2, 1.0 - 240.0 / 480, 0.08) << i;  // y from the bottom
        EXPECT_GT(rects[i].w, 0.15);
        EXPECT_LT(rects[i].w, 0.5);
    }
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
