#include "ui/imageview/QVVideoViewRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Ui::VideoViewRules;

// Queues written as letters: J JPEG, K key frame, P other H.264 picture,
// R raw RGB.
std::vector<PictureKind> queueOf(const std::string& letters) {
    std::vector<PictureKind> queue;
    for (char c : letters) {
        switch (c) {
            case 'J':
                queue.push_back(PictureKind::Jpeg);
                break;
            case 'K':
                queue.push_back(PictureKind::H264Key);
                break;
            case 'P':
                queue.push_back(PictureKind::H264Delta);
                break;
            default:
                queue.push_back(PictureKind::Rgb);
                break;
        }
    }
    return queue;
}

std::string trimmed(const std::string& letters) {
    const std::vector<bool> kept = keptAfterTrimming(queueOf(letters));
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i)
        if (kept[i]) out += letters[i];
    return out;
}

TEST(VideoViewTrimming, KeepsWhatTheRulesKeep) {
    const struct {
        const char* queue;
        const char* kept;
    } cases[] = {
        {"JJJ", "JJJ"},              // three displayable pictures wait: nothing happens
        {"JJJJ", "J"},               // four: only the newest stays
        {"PKPKPKPK", "PKK"},         // up to the first key frame, and the newest
        {"PKPKPKPKP", "PKPKPKPKP"},  // the newest is not a key frame
        {"KPPKPKPK", "KK"},          // the first key frame is the oldest picture
        {"PPPKKP", "PPPKKP"},        // two displayable only
        {"RJJJJ", "RJJJJ"},          // raw pictures at the head: nothing is cut
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.queue), c.kept) << c.queue;
}

TEST(VideoViewTick, LiveIntervalFollowsTheFrameRate) {
    const struct {
        double fps;
        double offset;
        std::size_t displayable;
        std::size_t waiting;
        double interval;
        double offsetAfter;
    } cases[] = {
        // 25 pictures a second, one non-displayable picture left: 0.05 is cut
        // to 1/25 - 0.002 and lowered by 1 ms per waiting picture.
        {25, 0, 0, 1, 0.037, 0.01},
        // No measured rate: base 0.1 plus the correction.
        {0, 0, 0, 0, 0.11, 0.01},
        // Waiting key frames lower the correction: 0.04 - 0.005, then 1 ms
        // less for each of the five.
        {25, 0, 5, 5, 0.030, -0.005},
        // The floor 1/fps - 0.01 holds a large negative correction up.
        {25, -0.1, 2, 2, 0.028, -0.102},
        // Never below 1/60 s ...
        {100, -0.5, 3, 40, 1.0 / 60.0, -0.503},
        // ... nor above 0.5 s (1 fps would ask for 0.998).
        {1, 0.01, 0, 0, 0.5, 0.01},
        // The correction never grows beyond 0.01.
        {25, 0.008, 0, 0, 0.038, 0.01},
    };
    for (const auto& c : cases) {
        const LiveTick tick = liveTickInterval(c.fps, c.offset, c.displayable, c.waiting);
        EXPECT_NEAR(tick.intervalSeconds, c.interval, 1e-9) << c.fps << " fps, " << c.waiting << " waiting";
        EXPECT_NEAR(tick.delayOffset, c.offsetAfter, 1e-9) << c.fps << " fps, " << c.waiting << " waiting";
    }
    EXPECT_DOUBLE_EQ(recordedTickInterval(false), 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(recordedTickInterval(true), 1.0 / 3.0);
}

TEST(VideoViewGeometry, FitsOrFillsCentred) {
    const Box view{0, 0, 400, 300};
    EXPECT_EQ(pictureRect(1280, 720, view, Gravity::AspectFit), (Box{0, 37.5, 400, 225}));
    EXPECT_EQ(pictureRect(1280, 720, view, Gravity::AspectFill),
              (Box{-66.66666666666669, 0, 533.3333333333334, 300}));
    EXPECT_EQ(pictureRect(300, 400, view, Gravity::AspectFit), (Box{87.5, 0, 225, 300}));
    EXPECT_EQ(pictureRect(0, 720, view, Gravity::AspectFit), Box{});
    EXPECT_EQ(pictureRect(1280, 720, Box{0, 0, 0, 300}, Gravity::AspectFill), Box{});
}

TEST(VideoViewGeometry, ZoomPutsThePictureOnTheRectangle) {
    // The whole picture: nothing moves.
    EXPECT_EQ(zoomTransform({0, 0, 1, 1}, 400, 300), (ZoomTransform{1, 1, 0, 0}));
    // Twice as large, its left bottom quarter off the view: the picture's
    // corner (0, 0) lands at scale * (0 + t) = (-200, -150).
    const ZoomTransform z = zoomTransform({-0.5, -0.5, 2, 2}, 400, 300);
    EXPECT_EQ(z, (ZoomTransform{2, 2, -100, -75}));
    EXPECT_DOUBLE_EQ(z.scaleX * (400 + z.tx), 600);  // the right edge at 1.5 view widths
    EXPECT_EQ(zoomTransform({0.2, 0.2, 0, 1}, 400, 300), ZoomTransform{});
}

}  // namespace
