#include "ui/tiles/media/QVTileRecorder.h"

#include <filesystem>
#include <system_error>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "media/Export/QVQTFileWriter.h"
#include "ui/tiles/QVSampleBuffer.h"

namespace Ui::TileMedia {

std::optional<uint64_t> QVTileRecorder::freeBytesAt(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path, error);
    if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<uint64_t>(space.available);
}

QVTileRecorder::QVTileRecorder(ITileRecordingHost& host, std::shared_ptr<QVLib::IClock> clock,
                               std::string moviesPath, int64_t movieLimitBytes)
    : host_(host),
      clock_(std::move(clock)),
      moviesPath_(std::move(moviesPath)),
      movieLimitBytes_(movieLimitBytes) {}

QVTileRecorder::~QVTileRecorder() = default;

void QVTileRecorder::onRecord() {
    if (fileWriter_) {
        writeMovie();
        return;
    }
    const std::optional<uint64_t> freeBytes = host_.moviesFolderFreeBytes();
    if (!freeBytes || *freeBytes < kMinFreeBytes) {
        const std::string comment =
            moviesPath_ +
            (freeBytes ? ": " + std::to_string(*freeBytes) + " bytes free" : ": free size unknown");
        QVLib::logError(__FILE__, __LINE__, kLowSpaceMessage, comment);
        host_.setRecordButton(false, QString::fromUtf8(kRecordToolTip));
        return;
    }
    host_.setRecordButton(true, QString::fromUtf8(kStopToolTip));
    host_.setViewRecording(true);
    fileWriter_ = std::make_unique<QVLib::QVQTFileWriter>();
    fileWriter_->setLimitInBytes(movieLimitBytes_);
    addPreRoll();
}

void QVTileRecorder::addPreRoll() {
    const QVSampleBuffer& buffer = host_.sampleBuffer();
    const QVLib::AutoVideoSample oldest = buffer.oldest();
    if (!oldest) return;
    // A buffer that spans less than the pre-roll starts the movie with its
    // oldest picture rather than with none.
    double offset = clock_->now().getCFAbsoluteTime() - kPreRollSeconds - oldest->getTime();
    if (offset < 0) offset = 0;
    QVLib::AutoVideoSample sample = buffer.sampleAtOffset(offset);
    // H.264 recordings start at the next live picture.
    if (!sample || !sample.getIsJpeg()) return;
    while (sample) {
        if (fileWriter_->addSample(sample) != 0) {
            writeMovie();
            return;
        }
        sample = buffer.nextAfter(sample.get());
    }
}

void QVTileRecorder::addPicture(const QVLib::AutoVideoSample& sample) {
    if (!fileWriter_ || !sample || sample->getType() == QVLib::VideoSample::kAudio) return;
    if (fileWriter_->numSamples() == 0 && sample.getIsDeltaFrame()) return;
    // A refused picture would take the movie past the writer's limit: the
    // movie ends without it.
    if (fileWriter_->addSample(sample) != 0) writeMovie();
}

void QVTileRecorder::writeMovie() {
    host_.setRecordButton(false, QString::fromUtf8(kRecordToolTip));
    host_.setViewRecording(false);
    std::unique_ptr<QVLib::QVQTFileWriter> writer = std::move(fileWriter_);
    if (writer && host_.camera() && writer->numSamples() > 0) host_.saveMovie(std::move(writer));
}

void QVTileRecorder::stop() {
    fileWriter_.reset();
}

void QVTileRecorder::onSaveImage() {
    const QVLib::AutoVideoSample picture = host_.displayedSample();
    if (host_.camera() && picture && picture.getIsJpeg()) {
        host_.saveImage(picture);
    } else {
        host_.setSaveImageButtonEnabled(false);
    }
}

}  // namespace Ui::TileMedia
