#include "ui/imageview/QVVideoView.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Codecs/CodecTestUtil.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "platform/core/Timers.h"
#include "ui/imageview/QVImageOverlayView.h"

namespace {

using namespace std::chrono_literals;
using QVLib::AutoVideoSample;
using QVLib::Codecs::Video::VideoCodecFactory;

AutoVideoSample jpegOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, 0.9), 0);
    return sample;
}

struct RecordingDelegate : Ui::QVVideoViewDelegate {
    int shown = 0;
    std::vector<QRectF> zooms;
    QTransform lastScale;
    double lastTx = 0;
    double lastTy = 0;
    void willDisplaySample(const QVLib::VideoSample*) override { ++shown; }
    void videoSetOneRect(const QRectF& zoom, const QTransform& scale, double tx, double ty) override {
        zooms.push_back(zoom);
        lastScale = scale;
        lastTx = tx;
        lastTy = ty;
    }
};

class VideoViewTest : public ::testing::Test {
  protected:
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::unique_ptr<Ui::QVVideoView> view = std::make_unique<Ui::QVVideoView>(timers);

    void SetUp() override { view->resize(320, 240); }

    // Runs ticks (on the manual clock) and the decoder's replies until the
    // condition holds. The decoder's thread decides how long that takes in
    // real time: under ThreadSanitizer on a loaded machine, far longer than
    // alone.
    bool runUntil(const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&] {
                timers.advance(40ms);
                return done();
            },
            60000);
    }
    // Runs ticks until the queue is empty and every decode came back.
    void drain(std::size_t decodedBefore, std::size_t expectDecoded) {
        ASSERT_TRUE(runUntil([&] {
            return view->queuedCount() == 0 && view->decodedCount() - decodedBefore >= expectDecoded;
        }));
    }
};

TEST_F(VideoViewTest, JpegPicturesAreShownAndASizeChangeStartsAfresh) {
    view->setSample(jpegOf({320, 240}, Qt::red));
    drain(0, 1);
    QImage shown = view->shownPicture();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    EXPECT_GT(qRed(shown.pixel(160, 120)), 200);
    EXPECT_LT(qGreen(shown.pixel(160, 120)), 60);

    // Twice the view's size: decoded at half size straight away.
    view->setSample(jpegOf({640, 480}, Qt::blue));
    drain(1, 1);
    shown = view->shownPicture();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    EXPECT_GT(qBlue(shown.pixel(160, 120)), 200);
    EXPECT_FALSE(view->isFailed());
    EXPECT_EQ(view->droppedCount(), 0u);
}

TEST_F(VideoViewTest, H264StartsAtAKeyFrameAndPlaysOn) {
    using namespace QVLib::Testing;
    const auto samples = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_GE(samples.size(), 4u);
    view->setIsLive(true);
    // A picture before any key frame cannot be decoded: dropped.
    view->setSample(samples[1]);
    ASSERT_TRUE(runUntil([&] { return view->queuedCount() == 0; }));
    EXPECT_EQ(view->droppedCount(), 1u);
    EXPECT_EQ(view->decodedCount(), 0u);

    for (std::size_t i = 0; i < 4; ++i) view->setSample(samples[i]);
    drain(0, 4);
    // Scaled to the 320 x 240 view while converted.
    EXPECT_EQ(view->shownPicture().size(), QSize(320, 180));
    EXPECT_EQ(view->droppedCount(), 1u);

    // Another stream of another size: the view starts again at its key frame.
    const auto other = h264Samples(readFile(std::string(QV_TEST_DATA) + "/h264/main_640x480.h264"));
    ASSERT_FALSE(other.empty());
    view->setSample(other[0]);
    drain(4, 1);
    EXPECT_EQ(view->shownPicture().size(), QSize(320, 240));
    EXPECT_FALSE(view->isFailed());
}

TEST_F(VideoViewTest, ADecodingErrorWaitsForTheNextKeyFrame) {
    using namespace QVLib::Testing;
    const auto good = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_GE(good.size(), 3u);
    // The key frame's slice header kept, its data overwritten.
    AutoVideoSample broken = QVLib::VideoSample::createH264Sample(good[0]->getData(), good[0]->getSize(),
                                                                  good[0]->getMediaType().get());
    for (uint64_t i = 12; i < broken->getSize(); ++i) broken->getData()[i] = static_cast<uint8_t>(i * 37);

    view->setSample(broken);
    ASSERT_TRUE(runUntil([&] { return view->queuedCount() == 0 && view->droppedCount() >= 1; }));
    // The pictures after the broken one cannot be decoded: dropped, not fed.
    view->setSample(good[1]);
    view->setSample(good[2]);
    ASSERT_TRUE(runUntil([&] { return view->queuedCount() == 0; }));
    EXPECT_EQ(view->droppedCount(), 3u);
    EXPECT_EQ(view->decodedCount(), 0u);

    // A key frame starts decoding again.
    view->setSample(good[0]);
    view->setSample(good[1]);
    drain(0, 2);
    EXPECT_FALSE(view->shownPicture().isNull());
    EXPECT_FALSE(view->isFailed());
}

TEST_F(VideoViewTest, WithoutADecoderTheViewFails) {
    using namespace QVLib::Testing;
    const bool hardware = VideoCodecFactory::isAppleH264DecoderEnabled();
    const bool ffmpeg = VideoCodecFactory::isFfmpegH264DecoderEnabled();
    VideoCodecFactory::setAppleH264DecoderEnabled(false);
    VideoCodecFactory::setFfmpegH264DecoderEnabled(false);
    const auto samples = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    view->setSample(samples[0]);
    view->setSample(samples[1]);
    const bool failed = runUntil([&] { return view->isFailed(); });
    VideoCodecFactory::setAppleH264DecoderEnabled(hardware);
    VideoCodecFactory::setFfmpegH264DecoderEnabled(ffmpeg);
    ASSERT_TRUE(failed);
    EXPECT_EQ(view->queuedCount(), 0u);
    // From now on every picture is dropped.
    view->setSample(jpegOf({64, 48}, Qt::green));
    ASSERT_TRUE(runUntil([&] { return view->queuedCount() == 0; }));
    EXPECT_TRUE(view->shownPicture().isNull());
}

TEST_F(VideoViewTest, QueueingAppliesTheTrimmingAndIgnoresNonPictures) {
    // Nothing is taken from the queue while the clock stands still.
    for (int i = 0; i < 3; ++i) view->setSample(jpegOf({32, 24}, Qt::white));
    EXPECT_EQ(view->queuedCount(), 3u);
    const AutoVideoSample newest = jpegOf({32, 24}, Qt::black);
    view->setSample(newest);
    EXPECT_EQ(view->queuedCount(), 1u);
    EXPECT_EQ(view->sample().get(), newest.get());
    EXPECT_EQ(view->droppedCount(), 3u);

    // An SEI unit alone (NAL type 6) is no picture.
    const uint8_t sei[] = {0, 0, 0, 3, 0x06, 0x05, 0x80};
    using namespace QVLib::Testing;
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    view->setSample(QVLib::VideoSample::createH264Sample(sei, sizeof sei, h264[0]->getMediaType().get()));
    view->setSample(AutoVideoSample());
    EXPECT_EQ(view->queuedCount(), 1u);

    view->clearSamples();
    EXPECT_EQ(view->queuedCount(), 0u);
    EXPECT_FALSE(view->sample());
}

// A new view polls every third of a second until it is told it is live, and
// a live view without a measured frame rate ticks every 0.1 s: neither may
// hold back a picture that finds nothing else waiting.
TEST_F(VideoViewTest, APictureThatFindsNothingWaitingIsOfferedWithoutTheLongPoll) {
    RecordingDelegate delegate;
    view->setViewDelegate(&delegate);
    view->setIsLive(true);
    view->setSample(jpegOf({32, 24}, Qt::white));
    timers.advance(1ms);
    EXPECT_EQ(delegate.shown, 1);

    // Only one picture counted: the next tick is more than 0.1 s away.
    timers.advance(10ms);
    view->setSample(jpegOf({32, 24}, Qt::gray));
    view->setSample(jpegOf({32, 24}, Qt::black));
    timers.advance(24ms);
    EXPECT_EQ(delegate.shown, 1);
    timers.advance(1ms);
    EXPECT_EQ(delegate.shown, 2);
    // The picture that waited behind it keeps the paced interval.
    timers.advance(16ms);
    EXPECT_EQ(delegate.shown, 2);
    view->setViewDelegate(nullptr);
}

TEST_F(VideoViewTest, ARemovedViewNoLongerTicks) {
    view->removeFromSuperview();
    EXPECT_EQ(timers.pendingCount(), 0u);
    view->setSample(jpegOf({32, 24}, Qt::white));
    timers.advance(1s);
    QTest::qWait(20);
    EXPECT_EQ(view->queuedCount(), 1u);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(VideoViewTest, ZoomTellsTheDelegateOnlyOfChanges) {
    RecordingDelegate delegate;
    view->setViewDelegate(&delegate);
    view->setSample(jpegOf({32, 24}, Qt::white));
    drain(0, 1);
    EXPECT_EQ(delegate.shown, 1);
    const std::size_t before = delegate.zooms.size();

    view->setOneRect(QRectF(0, 0, 1, 1));
    EXPECT_EQ(delegate.zooms.size(), before);
    view->setOneRect(QRectF(-0.5, -0.25, 2, 2));
    ASSERT_EQ(delegate.zooms.size(), before + 1);
    EXPECT_EQ(delegate.zooms.back(), QRectF(-0.5, -0.25, 2, 2));
    EXPECT_EQ(delegate.lastScale, QTransform::fromScale(2, 2));
    EXPECT_DOUBLE_EQ(delegate.lastTx, 320 * -0.5 / 2);
    EXPECT_DOUBLE_EQ(delegate.lastTy, 240 * -0.25 / 2);
    view->setViewDelegate(nullptr);
}

TEST_F(VideoViewTest, PaintsFittedOrZoomed) {
    view->setSample(jpegOf({160, 60}, Qt::white));
    drain(0, 1);
    const auto whiteAt = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) > 200; };

    // Fitted: 320 x 120 in the middle of 320 x 240, black bars above and below.
    QImage fitted = view->grab().toImage();
    EXPECT_TRUE(whiteAt(fitted, 160, 120));
    EXPECT_FALSE(whiteAt(fitted, 160, 20));
    EXPECT_FALSE(whiteAt(fitted, 160, 220));

    // The picture put on the upper right quarter (y grows upward).
    view->setOneRect(QRectF(0.5, 0.5, 0.5, 0.5));
    QImage zoomed = view->grab().toImage();
    EXPECT_TRUE(whiteAt(zoomed, 240, 60));
    EXPECT_FALSE(whiteAt(zoomed, 80, 60));
    EXPECT_FALSE(whiteAt(zoomed, 240, 180));

    // Filling: the picture covers the whole view, its sides cut off.
    Ui::QVVideoView filling(timers);
    filling.setFitsInWindow(true);
    filling.resize(320, 240);
    filling.setSample(jpegOf({160, 60}, Qt::white));
    const bool shown = runUntil([&] { return !filling.shownPicture().isNull(); });
    ASSERT_TRUE(shown);
    const QImage filled = filling.grab().toImage();
    EXPECT_TRUE(whiteAt(filled, 160, 5));
    EXPECT_TRUE(whiteAt(filled, 5, 235));
}

// Every pixel of the view is painted, whatever lay below it: the picture
// where it lies and black around it, also where the picture's edges fall
// between pixels and where the zoom moves it partly out of the view.
TEST_F(VideoViewTest, PaintsEveryPixelWhateverLayBelow) {
    view->setSample(jpegOf({160, 60}, Qt::red));
    drain(0, 1);
    const auto overWhite = [&] {
        QImage image(view->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        view->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    const auto whitePixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) > 200;
        return n;
    };
    for (const QSize size : {QSize(320, 240), QSize(321, 241), QSize(317, 239)})
        for (const QRectF one :
             {QRectF(0, 0, 1, 1), QRectF(0.5, 0.5, 0.5, 0.5), QRectF(-0.13, 0.21, 1.7, 1.3)}) {
            view->resize(size);
            view->setOneRect(one);
            EXPECT_EQ(whitePixels(overWhite()), 0) << size.width() << " x " << size.height() << " in "
                                                   << one.x() << ", " << one.y() << " " << one.width();
        }
    // The bars of the fitted picture are black.
    view->resize(320, 240);
    view->setOneRect(QRectF(0, 0, 1, 1));
    const QImage fitted = overWhite();
    EXPECT_EQ(fitted.pixel(160, 20), qRgb(0, 0, 0));
    EXPECT_EQ(fitted.pixel(160, 220), qRgb(0, 0, 0));
    EXPECT_GT(qRed(fitted.pixel(160, 120)), 200);
}

}  // namespace
