// The analytics group: entries, thresholds, failures and the shared stages.

#include <gtest/gtest.h>

#include <functional>

#include "AnalyticsTestUtil.h"
#include "media/Analytics/Group/Group.h"
#include "media/Codecs/IDecoder.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace QVLib::Analytics {
namespace {

using Testing::Frame;

// A detector that asks its group for one stage and reports a fixed level or code.
class FakeDetector : public IDetector {
  public:
    enum class Stage { None, Decoded, Gray, Scaled };
    FakeDetector(Group* group, Stage stage, int level = 0, int code = 0)
        : group_(group), stage_(stage), level_(level), code_(code) {}
    std::string getName() override { return "Fake"; }
    int process(const VideoSample*, DetectorResult* result) override {
        ++runs;
        switch (stage_) {
            case Stage::Decoded:
                seen = group_->getDecodedSample();
                break;
            case Stage::Gray:
                seen = group_->getGraySample();
                break;
            case Stage::Scaled:
                seen = group_->getScaledSample();
                break;
            case Stage::None:
                break;
        }
        if (stage_ != Stage::None && !seen) return -10;
        result->level = level_;
        return code_;
    }
    void reset() override {}

    int runs = 0;
    AutoVideoSample seen;

  private:
    Group* group_;
    Stage stage_;
    int level_, code_;
};
using Stage = FakeDetector::Stage;

AutoVideoSample rgbPicture(int w, int h) {
    AutoVideoSample s = VideoSample::createRgb24Sample(w, h, nullptr);
    for (uint64_t i = 0; i < s->getSize(); ++i) s->getData()[i] = static_cast<uint8_t>(i * 7);
    return s;
}

AutoVideoSample jpegPicture(int w, int h) {
    auto encoder = Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
    AutoVideoSample rgb = rgbPicture(w, h);
    AutoVideoSample jpeg;
    EXPECT_EQ(encoder->encode(rgb.get(), &jpeg, 0.8), 0);
    return jpeg;
}

TEST(Group, NoEntriesGivesNothing) {
    Group group;
    GroupResult r = group.process(Frame{}.sample().get());
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.results.empty());
    EXPECT_FALSE(r.image);
}

TEST(Group, DetectedIsStrictlyAboveTheThreshold) {
    for (const auto& [level, detected] : {std::pair{15, false}, std::pair{16, true}}) {
        Group group;
        group.addDetector(3000, 15, std::make_shared<FakeDetector>(&group, Stage::None, level));
        GroupResult r = group.process(Frame{}.sample().get());
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].detected, detected) << level;
        EXPECT_EQ(r.results[0].eventType, 3000);
        EXPECT_EQ(r.results[0].level, level);
    }
}

TEST(Group, AFailingDetectorEndsTheRun) {
    for (int failing = 0; failing < 2; ++failing) {
        Group group;
        auto a = std::make_shared<FakeDetector>(&group, Stage::None, 50, failing == 0 ? -7 : 0);
        auto b = std::make_shared<FakeDetector>(&group, Stage::None, 50, failing == 1 ? -7 : 0);
        auto c = std::make_shared<FakeDetector>(&group, Stage::None, 50);
        group.addDetector(1, 0, a);
        group.addDetector(2, 0, b);
        group.addDetector(3, 0, c);
        GroupResult r = group.process(Frame{}.sample().get());
        EXPECT_EQ(r.code, -7);
        EXPECT_EQ(r.results.size(), static_cast<size_t>(failing));  // earlier results stay
        EXPECT_EQ(b->runs, failing == 0 ? 0 : 1);
        EXPECT_EQ(c->runs, 0);
    }
}

TEST(Group, StagesAreMadeOncePerPictureAndClearedOnTheNext) {
    Group group;
    auto a = std::make_shared<FakeDetector>(&group, Stage::Scaled);
    auto b = std::make_shared<FakeDetector>(&group, Stage::Scaled);
    group.addDetector(1, 0, a);
    group.addDetector(2, 0, b);
    AutoVideoSample first = rgbPicture(640, 480);
    group.process(first.get());
    EXPECT_EQ(a->seen.get(), b->seen.get());
    EXPECT_EQ(a->seen->getType(), VideoSample::kGray);
    EXPECT_EQ(a->seen->getWidth(), 240);
    EXPECT_EQ(a->seen->getHeight(), 180);
    // Raw pixels never need a decoder; the big picture needs the resizer.
    EXPECT_FALSE(group.hasDecoder());
    EXPECT_TRUE(group.hasResizer());
    // The stage stays reachable after the run, until the next one.
    EXPECT_TRUE(group.getScaledSample());
    AutoVideoSample second = rgbPicture(640, 480);
    group.process(second.get());
    EXPECT_EQ(group.getDecodedSample().get(), second.get());
}

TEST(Group, GrayAtAnalysisSizeNeedsNoResizer) {
    Group group;
    auto a = std::make_shared<FakeDetector>(&group, Stage::Scaled);
    group.addDetector(1, 0, a);
    AutoVideoSample gray = Frame{}.sample();
    group.process(gray.get());
    EXPECT_EQ(a->seen.get(), gray.get());
    EXPECT_FALSE(group.hasResizer());
}

TEST(Group, JpegResultImageIsTheDecodedColourPicture) {
    AutoVideoSample jpeg = jpegPicture(320, 240);
    ASSERT_TRUE(jpeg);
    {
        Group group;
        group.addDetector(1, 0, std::make_shared<FakeDetector>(&group, Stage::Decoded));
        GroupResult r = group.process(jpeg.get());
        ASSERT_EQ(r.code, 0);
        ASSERT_TRUE(r.image);
        EXPECT_NE(r.image->getType(), VideoSample::kJpeg);
        EXPECT_NE(r.image->getType(), VideoSample::kGray);
        // The hardware decoder's pictures may be half size.
        EXPECT_TRUE(r.image->getWidth() == 320 || r.image->getWidth() == 160) << r.image->getWidth();
        EXPECT_TRUE(group.hasDecoder());
    }
    {
        // No detector asked for pixels: the camera's own picture.
        Group group;
        group.addDetector(1, 0, std::make_shared<FakeDetector>(&group, Stage::None));
        EXPECT_EQ(group.process(jpeg.get()).image.get(), jpeg.get());
        EXPECT_FALSE(group.hasDecoder());
    }
}

TEST(Group, UndecodableInputFailsTheDetectorThatNeedsIt) {
    Group group;
    group.addDetector(1, 0, std::make_shared<FakeDetector>(&group, Stage::Scaled));
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0xFF, 0xD9};
    AutoVideoSample bad = VideoSample::create(junk, sizeof junk, VideoSample::kJpeg, nullptr, 64, 64);
    EXPECT_EQ(group.process(bad.get()).code, -10);
    EXPECT_EQ(group.process(nullptr).code, -10);
}

TEST(DetectorWrap, CopiesTheFirstResultOrLeavesItAlone) {
    auto group = std::make_shared<Group>();
    auto inner = std::make_shared<FakeDetector>(group.get(), Stage::None, 33);
    group->addDetector(3000, 10, inner);
    DetectorWrap wrap(group, inner);
    EXPECT_EQ(wrap.getName(), "Fake");
    DetectorResult r;
    EXPECT_EQ(wrap.process(Frame{}.sample().get(), &r), 0);
    EXPECT_EQ(r.level, 33);
    EXPECT_TRUE(r.detected);

    auto empty = std::make_shared<Group>();
    DetectorWrap none(empty, inner);
    DetectorResult untouched;
    untouched.level = 77;
    EXPECT_EQ(none.process(Frame{}.sample().get(), &untouched), 0);
    EXPECT_EQ(untouched.level, 77);
}

}  // namespace
}  // namespace QVLib::Analytics
