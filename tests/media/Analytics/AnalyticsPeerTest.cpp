// Detectors on pictures made by ffmpeg's lavfi sources at test time: a moving
// box on a still background, a brightness step and sensor-like noise, as JPEG
// pictures and as H.264 key frames. Results are checked within tolerances.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/Analytics/Group/GroupBuilder.h"
#include "media/Analytics/Group/MotionDetector.h"
#include "media/Codecs/CodecTestUtil.h"
#include "support/Peers.h"

namespace QVLib::Analytics {
namespace {

namespace fs = std::filesystem;
using Testing::Bytes;

class AnalyticsPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::system("command -v ffmpeg >/dev/null 2>&1") == 0, "ffmpeg is not installed");
        char pattern[] = "/tmp/qv_analytics_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs ffmpeg with a filter graph; the output goes to dir_/name.
    void ffmpeg(const std::string& graph, const std::string& output, const std::string& name) {
        const std::string cmd = "ffmpeg -v error -y -filter_complex \"" + graph + "\" " + output + " " +
                                (fs::path(dir_) / name).string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    std::vector<AutoVideoSample> jpegs(const std::string& prefix, int count) {
        std::vector<AutoVideoSample> out;
        for (int i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%02d.jpg", prefix.c_str(), i);
            Bytes b = Testing::readFile((fs::path(dir_) / name).string());
            out.push_back(Testing::jpegSample(b));
            out.back()->setTime(i * 0.2);
        }
        return out;
    }

    static std::shared_ptr<Group> motionGroup() {
        auto group = std::make_shared<Group>();
        group->addDetector(kMotionEventType, 15,
                           std::make_shared<MotionDetector>(0, Polygons{}, group.get()));
        return group;
    }

    std::string dir_;
};

// A 64 x 64 white box crossing a still 640 x 480 background at 100 pixels a
// second, 5 pictures a second: 20 pixels between pictures.
const char* const kMovingBox =
    "color=c=0x505050:s=640x480:r=5[bg];color=c=white:s=64x64:r=5[box];"
    "[bg][box]overlay=x='100+t*100':y=200:shortest=1";

void expectBoxMotion(Group& group, const std::vector<AutoVideoSample>& pictures, int width, int height) {
    ASSERT_EQ(group.process(pictures[0].get()).results.at(0).level, 0);  // first frame
    for (size_t n = 1; n < pictures.size(); ++n) {
        GroupResult r = group.process(pictures[n].get());
        ASSERT_EQ(r.code, 0);
        const DetectorResult& d = r.results.at(0);
        EXPECT_TRUE(d.detected) << n << " level " << d.level;
        ASSERT_EQ(d.overlay.rects.size(), 1u) << n;
        const Rect& rect = d.overlay.rects[0];
        // The rectangle spans the box's trailing edge before and its leading
        // edge now, within a few analysis pixels.
        const double left = (100.0 + 20.0 * (n - 1)) / width;
        const double right = (100.0 + 20.0 * n + 64.0) / width;
        EXPECT_NEAR(rect.x, left, 0.03) << n;
        EXPECT_NEAR(rect.x + rect.w, right, 0.03) << n;
        EXPECT_NEAR(rect.y, 1.0 - 264.0 / height, 0.03) << n;  // from the bottom
        EXPECT_NEAR(rect.h, 64.0 / height, 0.03) << n;
        EXPECT_TRUE(r.image);
        EXPECT_NE(r.image->getType(), VideoSample::kJpeg);
        EXPECT_NE(r.image->getType(), VideoSample::kH264);
    }
}

TEST_F(AnalyticsPeer, MovingBoxInJpegPictures) {
    ffmpeg(kMovingBox, "-frames:v 8 -q:v 3", "box%02d.jpg");
    auto group = motionGroup();
    expectBoxMotion(*group, jpegs("box", 8), 640, 480);
}

TEST_F(AnalyticsPeer, MovingBoxInH264KeyFrames) {
    ffmpeg(kMovingBox, "-frames:v 8 -c:v libx264 -g 1 -bf 0 -pix_fmt yuv420p -f h264", "box.h264");
    std::vector<AutoVideoSample> samples = Testing::h264Samples(Testing::readFile(dir_ + "/box.h264"));
    ASSERT_EQ(samples.size(), 8u);
    for (const auto& s : samples) ASSERT_TRUE(s.getIsKeyFrame());
    auto group = motionGroup();
    expectBoxMotion(*group, samples, 640, 480);
}

TEST_F(AnalyticsPeer, BrightnessStepAndNoiseAreNotMotion) {
    // A textured gray still picture (no pixel near white), then the same 10%
    // brighter, as when a light comes on.
    ffmpeg(
        "nullsrc=s=640x480:r=5:d=0.2,geq=lum='96+48*sin(X/20)*cos(Y/15)':cb=128:cr=128,split[a][b];"
        "[b]eq=brightness=0.1[c];[a][c]concat=n=2",
        "-frames:v 2 -q:v 2", "step%02d.jpg");
    // Strong per-picture noise on a mid-gray background.
    ffmpeg("color=c=0x808080:s=640x480:r=5,noise=alls=30:allf=t", "-frames:v 6 -q:v 3", "noise%02d.jpg");
    for (const auto& [prefix, count] : {std::pair{"step", 2}, std::pair{"noise", 6}}) {
        auto group = motionGroup();
        const auto pictures = jpegs(prefix, count);
        for (const auto& p : pictures) {
            GroupResult r = group->process(p.get());
            ASSERT_EQ(r.code, 0);
            EXPECT_LE(r.results.at(0).level, 15) << prefix;
            EXPECT_FALSE(r.results.at(0).detected) << prefix;
        }
    }
}

}  // namespace
}  // namespace QVLib::Analytics
