#include "recorder/Recorder/Storage/Readers/FileReader.h"

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"

namespace QVLib::Recorder::Storage {

FileReader::FileReader(Catalogue& catalogue, std::shared_ptr<IRecordedSampleSink> sink, int32_t cameraId,
                       uint64_t startTicks, uint64_t endTicks, RecordedAudio audio)
    : sink_(std::move(sink)),
      cameraId_(cameraId),
      startTicks_(startTicks),
      endTicks_(endTicks),
      audio_(audio) {
    if (!sink_) return;
    listFiles(catalogue);
    for (const RecordedFile& file : files_)
        if (!serveFile(file)) break;
    files_.clear();
    sink_->onRecordedEnd();
}

void FileReader::listFiles(Catalogue& catalogue) {
    RecFileDB db(catalogue);
    int rc = db.selectFiles(cameraId_, startTicks_, endTicks_, 0, 0, files_);
    if (rc != 0) {
        logError(__FILE__, __LINE__, "no files", cameraId_);
        files_.clear();
        return;
    }
    if (!files_.empty()) return;
    rc = db.selectFiles(cameraId_, startTicks_, 0, kLaterFiles, 0, files_);
    if (rc == 0 && files_.empty()) rc = db.selectFiles(cameraId_, 0, endTicks_, kEarlierFiles, 0, files_);
    if (rc != 0 || files_.empty()) {
        logError(__FILE__, __LINE__, "no files",
                 "camera " + std::to_string(cameraId_) + ": " + std::to_string(rc));
        files_.clear();
        return;
    }
    endTicks_ = files_.back().endTime;
}

bool FileReader::serveFile(const RecordedFile& file) {
    RecordedMovie movie;
    if (const int32_t rc = movie.load(file.path); rc != 0) {
        logError(__FILE__, __LINE__, "recorded file skipped", file.path + ": " + std::to_string(rc));
        return true;
    }
    const double fileStart = Time::toCFAbsoluteTime(file.startTime);
    const double start = Time::toCFAbsoluteTime(startTicks_);
    const double end = Time::toCFAbsoluteTime(endTicks_);
    bool skipLogged = false;
    for (const QuickTime::QtSampleEntry& entry : movie.entries) {
        // The sound track's clock starts at its own first sample, which may
        // come after the file's first picture: its samples take their
        // absolute time from the file where it carries one.
        const double time =
            entry.isAudio && entry.ticks != 0 ? Time::toCFAbsoluteTime(entry.ticks) : fileStart + entry.time;
        if (time > end) return false;
        if (time < start - kStartSlackSeconds) continue;
        const bool wanted = !entry.isAudio || audio_ == RecordedAudio::kInclude;
        AutoVideoSample sample;
        if (wanted)
            sample = QuickTime::QtFileFormat::createSample(entry, movie.mediaType, movie.bytes.data(),
                                                           movie.bytes.size());
        const bool usable = sample && (entry.isAudio ? sample->getType() == VideoSample::kAudio
                                                     : (sample.getIsJpeg() || sample.getIsH264()));
        if (!usable) {
            if (!skipLogged) {
                skipLogged = true;
                logError(__FILE__, __LINE__, "recorded sample skipped",
                         file.path + " size " + std::to_string(entry.size));
            }
            continue;
        }
        sample->setTime(time);
        sink_->onRecordedSample(sample);
    }
    return true;
}

}  // namespace QVLib::Recorder::Storage
