#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"

#include <algorithm>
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
    Catalogue& catalogue, int32_t cameraId, int32_t ftpMode, int32_t cloudMode,
    std::shared_ptr<Recorder::IFilenameGenerator> names, FileWriterThread* writerThread, Uploads uploads,
    Limits limits) {
    if (!names || writerThread == nullptr) {
        logError(__FILE__, __LINE__, "movie output without file names or writer", cameraId);
        return nullptr;
    }
    return std::make_shared<QuickTimeFileOutputStream>(
        catalogue, cameraId, ftpMode, cloudMode, std::move(names), writerThread, std::move(uploads), limits);
}

QuickTimeFileOutputStream::QuickTimeFileOutputStream(Catalogue& catalogue, int32_t cameraId, int32_t ftpMode,
                                                     int32_t cloudMode,
                                                     std::shared_ptr<Recorder::IFilenameGenerator> names,
                                                     FileWriterThread* writerThread, Uploads uploads,
                                                     Limits limits)
    : catalogue_(catalogue),
      cameraId_(cameraId),
      ftpMode_(ftpMode),
      cloudMode_(cloudMode),
      names_(std::move(names)),
      writerThread_(writerThread),
      uploads_(std::move(uploads)),
      limits_(limits) {}

void QuickTimeFileOutputStream::closeAfterGap(double seconds) {
    if (file_.samples == 0) return;
    if (seconds > Time::toCFAbsoluteTime(file_.lastTicks) + kGapSeconds) flush();
}

void QuickTimeFileOutputStream::openFile(const AutoVideoSample& first) {
    file_ = OpenFile();
    file_.firstTicks = Time::fromCFAbsoluteTime(secondsOf(first)).getTicks();
    file_.width = first->getWidth();
    file_.height = first->getHeight();
    std::string path;
    file_.nameResult =
        names_->generateFileName(static_cast<unsigned>(cameraId_), file_.firstTicks, file_.pathId, path);
    if (file_.nameResult != 0) {
        // Asked again a second on while it lasts: logged when it begins and
        // when its code changes, not at every try.
        if (nameFailures_++ == 0 || file_.nameResult != lastNameResult_)
            logError(__FILE__, __LINE__, "movie file name of camera " + std::to_string(cameraId_),
                     file_.nameResult);
        lastNameResult_ = file_.nameResult;
        return;
    }
    if (nameFailures_ != 0) {
        logError(__FILE__, __LINE__, "movie file name of camera " + std::to_string(cameraId_) + " again",
                 std::to_string(nameFailures_) + " tries failed");
        nameFailures_ = 0;
        lastNameResult_ = 0;
    }
    file_.movie = std::make_shared<Recorder::GrowingMovie>(path);
}

int32_t QuickTimeFileOutputStream::addSample(const AutoVideoSample& sample, bool event) {
    if (!sample) {
        logError(__FILE__, __LINE__, "null sample", cameraId_);
        return -1;
    }
    closeAfterGap(secondsOf(sample));

    const bool cutPoint = sample.getIsJpeg() || (sample.getIsH264() && sample.getIsKeyFrame());
    const bool holds = file_.samples > 0;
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
        holds && (file_.duration() >= limits_.maxFileTicks ||
                  file_.bytes + static_cast<int64_t>(sample->getSize()) > limits_.maxFileBytes);
    // A file that got no name (no location could take it, as on a full
    // volume while the oldest recordings are deleted) is given up at a
    // picture a second on rather than at the cut, so that the camera records
    // again as soon as a name can be had.
    const bool nameless = holds && file_.nameResult != 0 && file_.duration() >= kNameRetryTicks;
    // So is a file whose writes failed (a full disk): it keeps what reached
    // the disk, and the next file's name makes room where it can. Once per
    // outage: when the file before failed too, the disk is not being
    // mended by it, and the file waits for its cut.
    const bool failed = holds && file_.movie && !lastFileFailed_ && file_.movie->hasFailed() &&
                        file_.duration() >= kNameRetryTicks;
    if (overBound || (cutPoint && (nameless || failed || file_.duration() >= kCutTicks))) {
        if (const int32_t rc = flush(); rc != 0 && !nameless) return rc;
    }
    if (file_.samples == 0) openFile(sample);
    const auto size = static_cast<int64_t>(sample->getSize());
    ++file_.samples;
    if (!sample.getIsAudio()) ++file_.pictures;
    file_.bytes += size;
    file_.lastTicks = Time::fromCFAbsoluteTime(secondsOf(sample)).getTicks();
    if (file_.movie) writerThread_->append(file_.movie, sample);
    // Marked only now, after any cut, so the file that holds the event sample
    // is the one its upload rule sees.
    if (event) eventSeen_ = true;
    return 0;
}

int32_t QuickTimeFileOutputStream::timeTick(double nowSeconds) {
    closeAfterGap(nowSeconds);
    return 0;
}

int32_t QuickTimeFileOutputStream::flush() {
    if (file_.samples == 0) return 0;
    OpenFile file = std::move(file_);
    file_ = OpenFile();
    const bool eventSeen = eventSeen_;
    eventSeen_ = false;
    if (file.movie) lastFileFailed_ = file.movie->hasFailed();

    if (file.nameResult != 0) {
        ++stats_.filesFailed;
        return file.nameResult;
    }
    if (file.pictures == 0) {
        // No movie can be made of sound alone.
        logError(__FILE__, __LINE__, "movie without a picture of camera " + std::to_string(cameraId_), -1);
        writerThread_->abandon(file.movie);
        ++stats_.filesFailed;
        return -1;
    }
    const Time start(file.firstTicks);
    const Time end(file.lastTicks > file.firstTicks ? file.lastTicks : file.firstTicks);
    RecordedFile record;
    record.startTime = start.getTicks();
    record.endTime = end.getTicks();
    record.channelKey = cameraId_;
    record.imagesCount = file.pictures;
    record.pathKey = file.pathId;

    auto item = std::make_shared<FileWriterThread::Item>();
    item->movie = file.movie;
    item->path = file.movie->path();
    record.path = item->path;
    // The row must lead back to this name: the file of a second another file
    // of the camera began in carries its index.
    if (const auto name = RecFileDB::parseMovieName(std::filesystem::path(item->path).filename().string()))
        record.nameIndex = name->nameIndex;

    const int32_t width = file.width;
    const int32_t height = file.height;
    const int64_t totalBytes = file.bytes;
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
    if (item->result == 0 && item->movie && item->movie->cutShort()) {
        // Only the part written before the disk failed is in the movie.
        const uint64_t last = Time::fromCFAbsoluteTime(item->movie->lastKeptTime()).getTicks();
        end = Time(std::clamp(last, start.getTicks(), end.getTicks()));
        record.endTime = end.getTicks();
        record.imagesCount = item->movie->keptPictures();
    }
    item->movie.reset();
    if (item->result != 0) {
        logError(__FILE__, __LINE__, "movie not written " + item->path, item->result);
        ++stats_.filesFailed;
        return;
    }
    record.previewOffset = item->info.dataOffset;
    record.previewLength = item->info.firstSampleSize;
    record.size = item->info.fileSize;
    if (const int rc = RecFileDB(catalogue_).insertFile(record); rc != 0) {
        logError(__FILE__, __LINE__, "movie not catalogued " + item->path, rc);
        ++stats_.filesNotCatalogued;
    } else {
        ++stats_.filesRecorded;
        stats_.bytesRecorded += record.size;
    }

    const Recorder::UploadFile file{item->path, start, end, cameraId_};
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
