#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"

#include <cmath>
#include <filesystem>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::OutputStreams {

bool uploadSelects(int32_t mode, bool eventSeen) {
    switch (mode) {
        case kUploadEvery:
            return true;
        case kUploadWithEvent:
            return eventSeen;
        case kUploadWithoutEvent:
            return !eventSeen;
        default:
            return false;
    }
}

namespace {

class QueueTranscoder final : public IUploadTranscoder {
  public:
    explicit QueueTranscoder(std::shared_ptr<Recorder::X264FileTranscoderQueue> queue)
        : queue_(std::move(queue)) {}
    int32_t transcode(const std::string& path, int32_t width, int32_t height, Time start, Time end,
                      std::shared_ptr<Recorder::ITranscoderQueueDelegate> delegate) override {
        return queue_->transcode(path, width, height, start, end, std::move(delegate));
    }

  private:
    std::shared_ptr<Recorder::X264FileTranscoderQueue> queue_;
};

double secondsOf(const AutoVideoSample& sample) {
    return sample->getTime();
}

}  // namespace

std::shared_ptr<IUploadTranscoder> makeUploadTranscoder(
    std::shared_ptr<Recorder::X264FileTranscoderQueue> queue) {
    if (!queue) return nullptr;
    return std::make_shared<QueueTranscoder>(std::move(queue));
}

std::shared_ptr<QuickTimeFileOutputStream> QuickTimeFileOutputStream::create(
    int32_t cameraId, int32_t ftpMode, int32_t cloudMode, std::shared_ptr<Recorder::IFilenameGenerator> names,
    FileWriterThread* writerThread, Uploads uploads, Limits limits) {
    if (!names || writerThread == nullptr) {
        logError(__FILE__, __LINE__, "movie output without file names or writer", cameraId);
        return nullptr;
    }
    return std::make_shared<QuickTimeFileOutputStream>(cameraId, ftpMode, cloudMode, std::move(names),
                                                       writerThread, std::move(uploads), limits);
}

QuickTimeFileOutputStream::QuickTimeFileOutputStream(int32_t cameraId, int32_t ftpMode, int32_t cloudMode,
                                                     std::shared_ptr<Recorder::IFilenameGenerator> names,
                                                     FileWriterThread* writerThread, Uploads uploads,
                                                     Limits limits)
    : cameraId_(cameraId),
      ftpMode_(ftpMode),
      cloudMode_(cloudMode),
      names_(std::move(names)),
      writerThread_(writerThread),
      uploads_(std::move(uploads)),
      limits_(limits) {}

void QuickTimeFileOutputStream::closeAfterGap(double seconds) {
    if (!writer_ || writer_->getSampleCount() == 0) return;
    const Time last(writer_->getStartTime().getTicks() + writer_->getDuration());
    if (seconds > last.getCFAbsoluteTime() + kGapSeconds) flush();
}

int32_t QuickTimeFileOutputStream::addSample(const AutoVideoSample& sample, bool event) {
    if (!sample) {
        logError(__FILE__, __LINE__, "null sample", cameraId_);
        return -1;
    }
    closeAfterGap(secondsOf(sample));
    if (!writer_) writer_ = std::make_shared<Recorder::QTFileWriter>();

    const bool cutPoint = sample.getIsJpeg() || (sample.getIsH264() && sample.getIsKeyFrame());
    const uint64_t duration = writer_->getDuration();
    const bool holds = writer_->getSampleCount() > 0;
    if (!holds && !cutPoint && pictureSeen_) {
        // A new file begins with a picture. What comes before it - frames
        // that refer to a key frame of the closed file (the camera's reader
        // hands out what it held once a stalled connection is dropped, after
        // the gap rule closed the file) and sound - would make a movie with
        // nothing to show, so it is left out. An event it carried belongs
        // to the file that begins next.
        ++stats_.samplesBeforePicture;
        if (event) eventSeen_ = true;
        return 0;
    }
    if (cutPoint) pictureSeen_ = true;
    const bool overBound =
        holds && (duration >= limits_.maxFileTicks ||
                  writer_->getTotalBytes() + static_cast<int64_t>(sample->getSize()) > limits_.maxFileBytes);
    if (overBound || (cutPoint && duration >= kCutTicks)) {
        const int32_t rc = flush();
        if (!writer_) writer_ = std::make_shared<Recorder::QTFileWriter>();
        if (rc != 0) return rc;
    }
    // Marked only now, after any cut, so the file that holds the event sample
    // is the one its upload rule sees.
    const int32_t rc = writer_->addSample(sample);
    if (rc == 0 && event) eventSeen_ = true;
    return rc;
}

int32_t QuickTimeFileOutputStream::timeTick(double nowSeconds) {
    closeAfterGap(nowSeconds);
    return 0;
}

int32_t QuickTimeFileOutputStream::flush() {
    if (!writer_ || writer_->getSampleCount() == 0) return 0;
    std::shared_ptr<Recorder::QTFileWriter> writer = std::move(writer_);
    writer_.reset();
    const bool eventSeen = eventSeen_;
    eventSeen_ = false;

    const Time start = writer->getStartTime();
    const Time end(start.getTicks() + writer->getDuration());
    Recorder::QTFileInfo info;
    if (const int32_t rc = writer->getFileInfo(info); rc != 0) {
        logError(__FILE__, __LINE__, "movie file info of camera " + std::to_string(cameraId_), rc);
        ++stats_.filesFailed;
        return rc;
    }
    RecordedFile record;
    record.startTime = start.getTicks();
    record.endTime = end.getTicks();
    record.channelKey = cameraId_;
    record.imagesCount = writer->getVideoSampleCount();
    record.previewOffset = info.dataOffset;
    record.previewLength = info.firstSampleSize;
    record.size = info.fileSize;

    auto item = std::make_shared<FileWriterThread::Item>();
    item->writer = writer;
    int pathId = 0;
    if (const int rc =
            names_->generateFileName(static_cast<unsigned>(cameraId_), start.getTicks(), pathId, item->path);
        rc != 0) {
        logError(__FILE__, __LINE__, "movie file name of camera " + std::to_string(cameraId_), rc);
        ++stats_.filesFailed;
        return rc;
    }
    record.pathKey = pathId;
    record.path = item->path;
    // The row must lead back to this name: the file of a second another file
    // of the camera began in carries its index.
    if (const auto name = RecFileDB::parseMovieName(std::filesystem::path(item->path).filename().string()))
        record.nameIndex = name->nameIndex;

    const int32_t width = writer->getWidth();
    const int32_t height = writer->getHeight();
    const int64_t totalBytes = writer->getTotalBytes();
    ++inFlight_;
    writerThread_->enqueue(
        item, [self = shared_from_this(), item, record, eventSeen, start, end, width, height, totalBytes] {
            self->fileWritten(item, record, eventSeen, start, end, width, height, totalBytes);
        });
    return 0;
}

void QuickTimeFileOutputStream::fileWritten(const std::shared_ptr<FileWriterThread::Item>& item,
                                            RecordedFile record, bool eventSeen, Time start, Time end,
                                            int32_t width, int32_t height, int64_t totalBytes) {
    --inFlight_;
    // The writer's samples are not needed any more.
    item->writer.reset();
    if (item->result != 0) {
        logError(__FILE__, __LINE__, "movie not written " + item->path, item->result);
        ++stats_.filesFailed;
        return;
    }
    if (const int rc = RecFileDB().insertFile(record); rc != 0) {
        logError(__FILE__, __LINE__, "movie not catalogued " + item->path, rc);
        ++stats_.filesNotCatalogued;
    } else {
        ++stats_.filesRecorded;
        stats_.bytesRecorded += record.size;
    }

    const UploadFile file{item->path, start, end, cameraId_};
    if (uploads_.ftp && uploadSelects(ftpMode_, eventSeen)) uploads_.ftp->addFile(file);
    if (!uploadSelects(cloudMode_, eventSeen)) return;
    const double seconds = Time::toCFAbsoluteTime(end.getTicks()) - Time::toCFAbsoluteTime(start.getTicks());
    // 64-bit: a minute of 4 Mbit/s video is 30 MB, whose bits overflow 32.
    const bool heavy =
        seconds > 1.0 && static_cast<int64_t>(std::trunc(static_cast<double>(totalBytes) * 8.0 / seconds)) >
                             kCloudDirectMaxBitsPerSecond;
    if (heavy && uploads_.transcoder) {
        uploads_.transcoder->transcode(item->path, width, height, start, end, shared_from_this());
    } else if (!heavy && uploads_.cloud) {
        uploads_.cloud->enqueueUpload(file);
    }
}

void QuickTimeFileOutputStream::transcodedFileReady(int, Recorder::X264FileTranscoderQueue&,
                                                    const std::string&, const std::string& outputPath,
                                                    Time start, Time end) {
    if (uploads_.cloud) uploads_.cloud->enqueueUpload({outputPath, start, end, cameraId_});
}

}  // namespace QVLib::Network::OutputStreams
