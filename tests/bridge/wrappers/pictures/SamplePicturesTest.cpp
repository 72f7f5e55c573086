#include "bridge/wrappers/pictures/SamplePictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

#include "support/LogCapture.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::VideoSample;

std::vector<uint8_t> pixels(int width, int height, int bytesPerPixel, std::vector<uint8_t> pixel) {
    std::vector<uint8_t> out;
    for (int i = 0; i < width * height; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    (void)bytesPerPixel;
    return out;
}

AutoVideoSample jpegOf(const QImage& image, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return VideoSample::createJpegFromBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                             static_cast<uint64_t>(bytes.size()));
}

TEST(SamplePictures, RawPixelsOfEachKindGiveTheirColours) {
    struct Case {
        const char* what;
        AutoVideoSample sample;
        bool shared;
    };
    // Red, with alpha 255, in each kind's byte order.
    Case cases[] = {
        {"RGB", VideoSample::createRgb24Sample(640, 480, pixels(640, 480, 3, {255, 0, 0}).data()), true},
        {"B,G,R,A", VideoSample::createRgb32Sample(4, 2, pixels(4, 2, 4, {0, 0, 255, 255}).data()), true},
        {"A,R,G,B", VideoSample::createRgb32SampleType4(4, 2, pixels(4, 2, 4, {255, 255, 0, 0}).data()),
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.sample);
        QImage image = Bridge::imageFromSample(c.sample.get());
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.sample->getWidth(), c.sample->getHeight()));
        EXPECT_EQ(image.pixel(1, 1), qRgba(255, 0, 0, 255));
        EXPECT_EQ(image.constBits() == c.sample->getData(), c.shared)
            << "shares the bytes when the kind allows";
    }
    QImage rgb = Bridge::imageFromSample(cases[0].sample.get());
    EXPECT_EQ(rgb.bytesPerLine(), 1920);
}

TEST(SamplePictures, TheImageKeepsTheSampleAliveUntilItIsGone) {
    auto bytes = pixels(2, 2, 3, {1, 2, 3});
    VideoSample* raw = nullptr;
    QImage image;
    {
        AutoVideoSample sample = VideoSample::createRgb24Sample(2, 2, bytes.data());
        raw = sample.get();
        raw->retain();  // a probe reference, to watch the count
        image = Bridge::imageFromSample(raw);
    }
    QImage copy = image;
    image = QImage();
    EXPECT_EQ(copy.pixel(0, 0), qRgb(1, 2, 3)) << "the sample's bytes are still there";
    copy = QImage();
    // Only the probe is left: releasing it destroys the sample (ASan checks).
    raw->release();
}

TEST(SamplePictures, SamplesWithoutAPictureGiveNoneAndDrawNothing) {
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
    AutoVideoSample h264 = VideoSample::create(bytes, sizeof bytes, VideoSample::kH264, nullptr, 4, 4);
    AutoVideoSample audio = VideoSample::createAudioSample(bytes, sizeof bytes);
    AutoVideoSample gray = VideoSample::createGraySample(2, 2, bytes);
    AutoVideoSample badJpeg = VideoSample::create(bytes, sizeof bytes, VideoSample::kJpeg, nullptr, 0, 0);
    auto shortRgb = VideoSample::create(bytes, sizeof bytes, VideoSample::kRgb24, nullptr, 640, 480);
    QImage canvas(8, 8, QImage::Format_ARGB32);
    canvas.fill(Qt::blue);
    const QImage before = canvas;
    for (const AutoVideoSample* s : {&h264, &audio, &gray, &badJpeg, &shortRgb}) {
        ASSERT_TRUE(*s);
        EXPECT_TRUE(Bridge::imageFromSample(s->get()).isNull()) << (*s)->getType();
        QPainter painter(&canvas);
        Bridge::drawSample(s->get(), painter, QRectF(0, 0, 8, 8));
    }
    EXPECT_EQ(canvas, before);
    EXPECT_TRUE(Bridge::imageFromSample(nullptr).isNull());
}

TEST(SamplePictures, AFourByThreeSampleIsCentredInAWideRectangle) {
    EXPECT_EQ(Bridge::aspectFitRect(QSizeF(640, 480), QRectF(0, 0, 1600, 900)), QRectF(200, 0, 1200, 900));
    QImage white(40, 30, QImage::Format_RGB32);
    white.fill(Qt::white);
    AutoVideoSample sample = jpegOf(white);
    ASSERT_TRUE(sample);
    QImage canvas(160, 90, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        Bridge::drawSample(sample.get(), painter, QRectF(0, 0, 160, 90));
    }
    // Margins of 20 on either side, the picture between them.
    for (int y : {1, 45, 88}) {
        EXPECT_EQ(canvas.pixel(10, y), qRgb(0, 0, 0));
        EXPECT_EQ(canvas.pixel(149, y), qRgb(0, 0, 0));
        EXPECT_GT(qGray(canvas.pixel(22, y)), 240);
        EXPECT_GT(qGray(canvas.pixel(137, y)), 240);
    }
}

TEST(SamplePictures, ResizingToJpegAtAQuality) {
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 4));
    AutoVideoSample source = jpegOf(picture, 95);
    AutoVideoSample low, high;
    ASSERT_EQ(Bridge::resizeToJpeg(source.get(), &low, 32, 24, 0.1), 0);
    ASSERT_EQ(Bridge::resizeToJpeg(source.get(), &high, 32, 24, 0.95), 0);
    ASSERT_TRUE(low && high);
    EXPECT_EQ(low->getType(), VideoSample::kJpeg);
    EXPECT_EQ(low->getWidth(), 32);
    EXPECT_EQ(low->getHeight(), 24);
    EXPECT_LT(low->getSize(), high->getSize()) << "a lower quality gives fewer bytes";
    const QImage decoded = Bridge::imageFromSample(high.get());
    EXPECT_EQ(decoded.size(), QSize(32, 24));
}

TEST(SamplePictures, ResizingRefusesMissingInput) {
    auto sink = std::make_shared<QVLib::Testing::CapturingSink>();
    QVLib::setLogSink(sink);
    const uint8_t byte = 0;
    AutoVideoSample empty = VideoSample::create(&byte, 0, VideoSample::kJpeg, nullptr, 0, 0);
    AutoVideoSample kept = VideoSample::createBuiltinJpeg80x60();
    AutoVideoSample out = kept;
    EXPECT_EQ(Bridge::resizeToJpeg(empty.get(), &out, 32, 24, 0.5), Bridge::kNoSample);
    EXPECT_EQ(Bridge::resizeToJpeg(nullptr, &out, 32, 24, 0.5), Bridge::kNoSample);
    EXPECT_EQ(Bridge::resizeToJpeg(kept.get(), nullptr, 32, 24, 0.5), Bridge::kNoSample);
    EXPECT_EQ(Bridge::resizeToJpeg(kept.get(), &out, 0, 24, 0.5), Bridge::kNoBitmap);
    EXPECT_EQ(out.get(), kept.get()) << "the holder keeps what it held";
    EXPECT_EQ(sink->countContaining("zero pointer + -10"), 3);
    EXPECT_EQ(Bridge::createJpegSample(QImage(), &out, 0.5), Bridge::kNoImage);
    QVLib::setLogSink(nullptr);
}

}  // namespace
