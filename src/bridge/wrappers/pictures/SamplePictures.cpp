#include "bridge/wrappers/pictures/SamplePictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Bridge {
namespace {

void releaseSample(void* sample) {
    static_cast<const QVLib::VideoSample*>(sample)->release();
}

// The picture of raw pixels over the sample's own bytes, or null when the
// bytes are too few for the width and height.
QImage sharedImage(const QVLib::VideoSample* sample, QImage::Format format, int bytesPerPixel) {
    const int width = sample->getWidth();
    const int height = sample->getHeight();
    if (width <= 0 || height <= 0 || sample->getData() == nullptr) return {};
    const qsizetype rowLength = static_cast<qsizetype>(sample->getSize() / static_cast<uint64_t>(height));
    if (rowLength < static_cast<qsizetype>(width) * bytesPerPixel) return {};
    sample->retain();
    QImage image(sample->getData(), width, height, rowLength, format, &releaseSample,
                 const_cast<QVLib::VideoSample*>(sample));
    if (image.isNull()) sample->release();
    return image;
}

}  // namespace

QImage imageFromSample(const QVLib::VideoSample* sample) {
    if (sample == nullptr) return {};
    switch (sample->getType()) {
        case QVLib::VideoSample::kJpeg:
        case QVLib::VideoSample::kPng: {
            if (sample->getData() == nullptr || sample->getSize() == 0) return {};
            QImage image;
            image.loadFromData(QByteArrayView(sample->getData(), static_cast<qsizetype>(sample->getSize())),
                               sample->getType() == QVLib::VideoSample::kJpeg ? "JPEG" : "PNG");
            return image;
        }
        case QVLib::VideoSample::kRgb24:
            return sharedImage(sample, QImage::Format_RGB888, 3);
        // 32-bit words 0xAARRGGBB in host (little-endian) order: B, G, R, A in memory.
        case QVLib::VideoSample::kBgra32:
            return sharedImage(sample, QImage::Format_ARGB32, 4);
        case QVLib::VideoSample::kArgb32: {
            // A, R, G, B in memory: read as R, G, B, A words and rotate each
            // pixel into the form above (a copy; Qt has no such format).
            QImage shared = sharedImage(sample, QImage::Format_RGBA8888, 4);
            if (shared.isNull()) return {};
            QImage image(shared.width(), shared.height(), QImage::Format_ARGB32);
            for (int y = 0; y < shared.height(); ++y) {
                const uchar* in = shared.constScanLine(y);
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < shared.width(); ++x, in += 4) out[x] = qRgba(in[1], in[2], in[3], in[0]);
            }
            return image;
        }
        default:
            return {};
    }
}

QRectF aspectFitRect(QSizeF inner, const QRectF& outer) {
    if (inner.width() <= 0 || inner.height() <= 0) return outer;
    const double scale = std::min(outer.width() / inner.width(), outer.height() / inner.height());
    const QSizeF size(inner.width() * scale, inner.height() * scale);
    return QRectF(outer.x() + (outer.width() - size.width()) / 2,
                  outer.y() + (outer.height() - size.height()) / 2, size.width(), size.height());
}

void drawSample(const QVLib::VideoSample* sample, QPainter& painter, const QRectF& rect) {
    const QImage image = imageFromSample(sample);
    if (image.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, sample->getType() != QVLib::VideoSample::kJpeg &&
                                                               sample->getType() != QVLib::VideoSample::kPng);
    painter.drawImage(aspectFitRect(image.size(), rect), image);
    painter.restore();
}

int resizeToJpeg(const QVLib::VideoSample* sample, QVLib::AutoVideoSample* out, int width, int height,
                 double quality) {
    if (sample == nullptr || sample->getData() == nullptr || out == nullptr || sample->getSize() == 0) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "zero pointer", kNoSample);
        return kNoSample;
    }
    if (width <= 0 || height <= 0 || width > QVLib::VideoSample::kMaxWidth ||
        height > QVLib::VideoSample::kMaxHeight) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "CGBitmapContextCreate", width * height);
        return kNoBitmap;
    }
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "CGBitmapContextCreate", width * height);
        return kNoBitmap;
    }
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        drawSample(sample, painter, QRectF(0, 0, width, height));
    }
    return createJpegSample(bitmap, out, quality);
}

int createJpegSample(const QImage& image, QVLib::AutoVideoSample* out, double quality) {
    if (image.isNull() || out == nullptr) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "initWithCGImage", kNoImage);
        return kNoImage;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)) || bytes.isEmpty()) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "representationUsingType", kEncodeFailed);
        return kEncodeFailed;
    }
    QVLib::AutoVideoSample made = QVLib::VideoSample::createJpegFromBuffer(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size()));
    if (!made) {
        out->release();
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "createJpegSample", kNoJpegSample);
        return kNoJpegSample;
    }
    *out = std::move(made);
    return 0;
}

}  // namespace Bridge
