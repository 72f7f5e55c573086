#include "recorder/Recorder/Storage/Readers/PullFileReader.h"

#include <cstring>
#include <new>
#include <string>

#include "QVLib/Util/Log.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"

namespace QVLib::Recorder::Storage {

namespace {

std::string cameraText(int32_t cameraId) {
    return "camera " + std::to_string(cameraId);
}

// A log comment: what failed, then the code.
std::string withCode(const std::string& detail, int code) {
    return detail + ": " + std::to_string(code);
}

}  // namespace

std::shared_ptr<PullFileReader> PullFileReader::create(Catalogue& catalogue, int32_t cameraId,
                                                       std::shared_ptr<ScheduleTester> schedule) {
    return std::make_shared<PullFileReader>(catalogue, cameraId, std::move(schedule));
}

PullFileReader::PullFileReader(Catalogue& catalogue, int32_t cameraId,
                               std::shared_ptr<ScheduleTester> schedule)
    : catalogue_(catalogue),
      cameraId_(cameraId),
      schedule_(std::move(schedule)),
      readAhead_([this](uint64_t offset, const iovec* buffers, int count) {
          return movie_.readVector(offset, buffers, count);
      }) {}

PullFileReader::~PullFileReader() = default;

void PullFileReader::close() {
    failed_ = true;
    readAhead_.clear();
    movie_.close();
}

int32_t PullFileReader::fail(int32_t code) {
    failed_ = true;
    return code != 0 ? code : kFailed;
}

bool PullFileReader::isScheduled(const RecordedFile& file) const {
    if (!schedule_) return true;
    return schedule_->isIn(Time(file.startTime)) || schedule_->isIn(Time(file.endTime));
}

int32_t PullFileReader::seek(Time time, ReadDirection direction) {
    const std::string timeText = time.to3339Z();
    SlowOperationTimer timer(__FILE__, __LINE__, timeText.c_str());
    if (failed_) {
        logError(__FILE__, __LINE__, "seek on a failed reader", timeText + " " + cameraText(cameraId_));
        return kFailed;
    }
    seekTime_ = time.getCFAbsoluteTime();
    direction_ = direction;

    RecFileDB files(catalogue_);
    bool taken = false;
    uint64_t minimumId = 0;
    for (;;) {
        RecordedFileList found;
        const int rc = files.selectFiles(cameraId_, time.getTicks(), 0, 1, minimumId, found);
        if (rc != 0) {
            logError(__FILE__, __LINE__, "recorded file query failed", withCode(cameraText(cameraId_), rc));
            return fail(rc);
        }
        if (found.empty()) break;
        if (isScheduled(found.front())) {
            file_ = found.front();
            taken = true;
            break;
        }
        minimumId = found.front().id + 1;
    }
    if (!taken) {
        RecordedFileList latest;
        const int rc = files.selectLastFiles(cameraId_, 1, latest);
        if (rc != 0 || latest.empty()) {
            logError(__FILE__, __LINE__, "no recording to seek",
                     timeText + " " + withCode(cameraText(cameraId_), rc));
            return fail(rc);
        }
        file_ = latest.front();
    }
    return openCurrent();
}

int32_t PullFileReader::openCurrent() {
    SlowOperationTimer timer(__FILE__, __LINE__, file_.path.c_str());
    RecFileDB files(catalogue_);
    for (int attempt = 1;; ++attempt) {
        int32_t rc = 0;
        readAhead_.clear();
        {
            SlowOperationTimer attemptTimer(__FILE__, __LINE__, file_.path.c_str());
            // The samples' bytes are read anyway: their leading SEI is
            // looked for then, not with a read a sample here.
            rc = movie_.open(file_.path, QuickTime::LeadingSei::kLeftToCaller);
        }
        badEntryLogged_ = false;
        if (rc == 0) {
            const double fileStart = Time::toCFAbsoluteTime(file_.startTime);
            const auto& entries = movie_.entries();
            if (forward()) {
                size_t k = 0;
                while (k < entries.size() && fileStart + entries[k].time < seekTime_ - kSeekSlackSeconds) ++k;
                if (k == entries.size()) {
                    logError(__FILE__, __LINE__, "no sample at or after the seek time", file_.path);
                    return fail(kFailed);
                }
                cursor_ = k;
            } else {
                cursor_ = 0;
                for (size_t k = entries.size(); k > 0; --k) {
                    if (fileStart + entries[k - 1].time <= seekTime_ + kSeekSlackSeconds) {
                        cursor_ = k - 1;
                        break;
                    }
                }
            }
            return 0;
        }

        // Pass over this file. Its row goes only when the file is gone for
        // certain; a file that is there but cannot be read stays as it is.
        if (rc == RecordedMovieIndex::kUnreadable && isVerifiablyAbsent(file_.path)) {
            const int deleteRc = files.deleteFile(file_.id);
            logError(__FILE__, __LINE__, "recorded file missing, row removed",
                     withCode(file_.path, deleteRc));
        } else {
            logError(__FILE__, __LINE__, "recorded file skipped", withCode(file_.path, rc));
        }
        RecordedFileList adjacent;
        const int queryRc = files.selectFilesFromId(cameraId_, file_.id, forward() ? 1 : -1, adjacent, 0);
        if (queryRc != 0 || adjacent.empty()) {
            logError(__FILE__, __LINE__, "no further recorded file",
                     withCode(file_.path, queryRc != 0 ? queryRc : rc));
            return fail(queryRc);
        }
        if (attempt >= kMaxOpenAttempts) {
            logError(__FILE__, __LINE__, "too many unreadable recorded files",
                     withCode(cameraText(cameraId_), rc));
            return fail(kFailed);
        }
        file_ = adjacent.front();
    }
}

int32_t PullFileReader::openNext(double minEndTime) {
    RecFileDB files(catalogue_);
    uint64_t afterId = file_.id;
    for (;;) {
        RecordedFileList next;
        const int rc = files.selectFilesFromId(cameraId_, afterId, 1, next, minEndTime);
        if (rc != 0 || next.empty()) {
            logError(__FILE__, __LINE__, "no further recorded file", withCode(cameraText(cameraId_), rc));
            return fail(rc);
        }
        if (isScheduled(next.front())) {
            file_ = next.front();
            return openCurrent();
        }
        afterId = next.front().id;
    }
}

int32_t PullFileReader::openPrevious() {
    RecordedFileList previous;
    const int rc = RecFileDB(catalogue_).selectFilesFromId(cameraId_, file_.id, -1, previous, 0);
    if (rc != 0 || previous.empty()) {
        failed_ = true;
        return kNoEarlierFile;
    }
    file_ = previous.front();
    return openCurrent();
}

int32_t PullFileReader::stepBack() {
    if (cursor_ > 0) {
        --cursor_;
        return 0;
    }
    return openPrevious();
}

std::unique_ptr<uint8_t[]> PullFileReader::withoutLeadingSei(QuickTime::QtSampleEntry& entry,
                                                             std::unique_ptr<uint8_t[]> bytes,
                                                             bool& leftOut) {
    const auto size = static_cast<uint64_t>(entry.size);
    const uint64_t skip = QuickTime::QtFileFormat::leadingSeiBytes(bytes.get(), size);
    if (skip == 0) return bytes;
    // A sample of the SEI alone is one the whole-file reader leaves out.
    if (skip >= size) {
        leftOut = true;
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> rest;
    try {
        rest = std::make_unique_for_overwrite<uint8_t[]>(size - skip);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(rest.get(), bytes.get() + skip, size - skip);
    entry.offset += static_cast<int32_t>(skip);
    entry.size -= static_cast<int32_t>(skip);
    return rest;
}

int32_t PullFileReader::read(AutoVideoSample& out, double minEndTime) {
    if (failed_) return kFailed;
    for (;;) {
        if (forward() && cursor_ >= movie_.entries().size()) {
            if (const int32_t rc = openNext(minEndTime); rc != 0) return rc;
            continue;
        }
        const QuickTime::QtSampleEntry& entry = movie_.entries()[cursor_];
        const double time = entry.ticks != 0 ? Time::toCFAbsoluteTime(entry.ticks)
                                             : Time::toCFAbsoluteTime(file_.startTime) + entry.time;
        QuickTime::QtSampleEntry made = entry;
        std::unique_ptr<uint8_t[]> bytes = readAhead_.take(movie_.entries(), cursor_, direction_);
        bool leftOut = false;
        if (bytes && entry.leadingSeiUnchecked) bytes = withoutLeadingSei(made, std::move(bytes), leftOut);
        AutoVideoSample sample;
        if (!leftOut)
            sample = QuickTime::QtFileFormat::adoptSample(made, movie_.mediaType(), std::move(bytes));
        const bool usable = sample && (sample.getIsJpeg() || sample.getIsH264() || sample.getIsAudio());
        if (leftOut || !usable || (!forward() && sample.getIsDeltaFrame())) {
            if (!leftOut && !usable && !badEntryLogged_) {
                // One bad entry does not end the playback: it is passed over
                // like the frames a backward read leaves out.
                badEntryLogged_ = true;
                logError(__FILE__, __LINE__, "recorded sample skipped",
                         file_.path + " size " + std::to_string(made.size));
            }
            if (forward()) {
                ++cursor_;
            } else if (const int32_t rc = stepBack(); rc != 0) {
                return rc;
            }
            continue;
        }

        sample->setTime(time);
        out = sample;
        if (forward()) {
            ++cursor_;
            return 0;
        }
        if (cursor_ > 0) {
            --cursor_;
            return 0;
        }
        // The first sample of the file: the previous file is made ready for
        // the next read. When there is none, or none can be opened, the
        // reader has failed and ends after this sample, which is still
        // handed out whole.
        openPrevious();
        return 0;
    }
}

}  // namespace QVLib::Recorder::Storage
