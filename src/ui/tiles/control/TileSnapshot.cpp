#include "ui/tiles/control/TileSnapshot.h"

#include <QBuffer>

#include <exception>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace Ui {

namespace {

QByteArray jpegBytes(const QVLib::VideoSample& sample) {
    QByteArray bytes(static_cast<qsizetype>(sample.getFileSize()), Qt::Uninitialized);
    if (bytes.isEmpty() ||
        sample.writeFile(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint64_t>(bytes.size())) != 0)
        return {};
    return bytes;
}

QByteArray encodeJpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "JPG", kSnapshotJpegQuality)) return {};
    return bytes;
}

}  // namespace

QImage decodeNewest(const std::vector<QVLib::AutoVideoSample>& run) {
    if (run.empty() || !run.front()) return {};
    try {
        const QVLib::VideoSample& first = *run.front();
        const QVLib::MediaTypePtr described = QVLib::MediaType::createForSample(&first);
        const QVLib::MediaType* type = first.getMediaType() ? first.getMediaType().get() : described.get();
        const auto decoder = QVLib::Codecs::Video::VideoCodecFactory::createDisplayDecoder(type);
        if (!decoder) return {};
        decoder->setOutputType(QVLib::VideoSample::kBgra32);
        QVLib::AutoVideoSample newest;
        for (const QVLib::AutoVideoSample& sample : run) {
            QVLib::AutoVideoSample picture;
            if (sample && decoder->decode(sample.get(), &picture) == 0 && picture) newest = picture;
        }
        if (!newest) return {};
        // A copy: the picture must not hold the decoder's buffer.
        return Bridge::imageFromSample(newest.get()).copy();
    } catch (const std::exception& e) {
        QVLib::logError(QVLib::LogTag::Video, __FILE__, __LINE__, e.what(), "decoding a picture to save");
        return {};
    }
}

std::function<QByteArray()> snapshotEncoder(std::vector<QVLib::AutoVideoSample> run, QImage shown) {
    return [run = std::move(run), shown = std::move(shown)]() -> QByteArray {
        if (run.size() == 1 && run.front() && run.front().getIsJpeg()) return jpegBytes(*run.front());
        const QImage decoded = decodeNewest(run);
        return encodeJpeg(decoded.isNull() ? shown : decoded);
    };
}

}  // namespace Ui
