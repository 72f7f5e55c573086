#include "recorder/Recorder/Storage/Readers/RecordedPictures.h"

#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Recorder/Storage/Readers/FileReader.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"

namespace QVLib::Recorder::Storage {

namespace {

// The files of the stretch as FileReader lists them; endTicks moves to the
// end of the last file when other files stand in for a stretch without any.
RecordedFileList listStretch(Catalogue& catalogue, int32_t cameraId, uint64_t startTicks,
                             uint64_t& endTicks) {
    RecFileDB db(catalogue);
    RecordedFileList files;
    db.selectFiles(cameraId, startTicks, endTicks, 0, 0, files);
    if (!files.empty()) return files;
    db.selectFiles(cameraId, startTicks, 0, FileReader::kLaterFiles, 0, files);
    if (files.empty()) db.selectFiles(cameraId, 0, endTicks, FileReader::kEarlierFiles, 0, files);
    if (files.empty()) {
        logError(__FILE__, __LINE__, "no files", "camera " + std::to_string(cameraId));
        return files;
    }
    endTicks = files.back().endTime;
    return files;
}

}  // namespace

void RecordedPictures::clear() {
    listed_.clear();
    reachedEnd_ = false;
    files_.clear();
    pictures_.clear();
    held_.clear();
    heldBytes_ = 0;
}

int32_t RecordedPictures::update(Catalogue& catalogue, int32_t cameraId, uint64_t startTicks,
                                 uint64_t endTicks) {
    uint64_t end = endTicks;
    const RecordedFileList listing = listStretch(catalogue, cameraId, startTicks, end);

    // Only whole files appended to what the set already holds are read on
    // their own; anything else is read again from the start.
    bool extends = cameraId == cameraId_ && startTicks == startTicks_ && endTicks == endTicks_ &&
                   held_.empty() && listing.size() >= listed_.size();
    auto file = listing.begin();
    for (std::size_t i = 0; extends && i < listed_.size(); ++i, ++file) extends = file->id == listed_[i];
    if (!extends) {
        clear();
        cameraId_ = cameraId;
        startTicks_ = startTicks;
        endTicks_ = endTicks;
        file = listing.begin();
    }

    const double start = Time::toCFAbsoluteTime(startTicks);
    const double endSeconds = Time::toCFAbsoluteTime(end);
    for (; file != listing.end(); ++file) {
        listed_.push_back(file->id);
        if (!reachedEnd_ && !indexFile(*file, start, endSeconds)) reachedEnd_ = true;
    }
    return 0;
}

bool RecordedPictures::indexFile(const RecordedFile& file, double start, double end) {
    RecordedMovie movie;
    ++moviesRead_;
    if (const int32_t rc = movie.load(file.path); rc != 0) {
        logError(__FILE__, __LINE__, "recorded file skipped", file.path + ": " + std::to_string(rc));
        return true;
    }
    const auto fileIndex = static_cast<uint32_t>(files_.size());
    files_.push_back(Movie{file.id, file.path, movie.mediaType});
    const bool h264 = movie.mediaType && movie.mediaType->getIsH264();
    const double fileStart = Time::toCFAbsoluteTime(file.startTime);
    bool skipLogged = false;
    for (const QuickTime::QtSampleEntry& entry : movie.entries) {
        if (entry.isAudio) continue;
        const double time = fileStart + entry.time;
        if (time > end) return false;
        if (time < start - FileReader::kStartSlackSeconds) continue;
        // The picture's bytes as a sample would hold them: a JPEG picture
        // from its start to its end code inside the entry.
        Picture picture{time, fileIndex, static_cast<uint32_t>(entry.size),
                        static_cast<uint64_t>(entry.offset)};
        bool usable =
            entry.offset >= 0 && entry.size > 0 &&
            static_cast<uint64_t>(entry.offset) + static_cast<uint64_t>(entry.size) <= movie.bytes.size();
        if (usable && !h264) {
            uint64_t first = 0;
            uint64_t last = 0;
            usable = VideoSample::createJpegFromBuffer(movie.bytes.data() + entry.offset,
                                                       static_cast<uint64_t>(entry.size), &first, &last)
                         .get() != nullptr;
            picture.offset += first;
            picture.size = static_cast<uint32_t>(last - first);
        }
        if (!usable) {
            if (!skipLogged) {
                skipLogged = true;
                logError(__FILE__, __LINE__, "recorded sample skipped",
                         file.path + " size " + std::to_string(entry.size));
            }
            continue;
        }
        pictures_.push_back(picture);
    }
    return true;
}

void RecordedPictures::add(const AutoVideoSample& sample) {
    if (!sample) return;
    Picture picture;
    picture.time = sample->getTime();
    picture.offset = held_.size();
    pictures_.push_back(picture);
    held_.push_back(sample);
    heldBytes_ += sample->getSize();
}

bool RecordedPictures::isH264(std::size_t index) const {
    const Picture& picture = pictures_[index];
    if (picture.file == kHeld) return held_[picture.offset].getIsH264();
    const MediaTypePtr& mediaType = files_[picture.file].mediaType;
    return mediaType && mediaType->getIsH264();
}

AutoVideoSample RecordedPictures::read(std::size_t index) const {
    const Picture& picture = pictures_[index];
    if (picture.file == kHeld) return held_[picture.offset];
    const Movie& file = files_[picture.file];
    std::vector<uint8_t> bytes;
    if (const int rc = QVLib::File::readFile(file.path, bytes, picture.offset, picture.size); rc != 0) {
        // Removed since (retention, a user's removal) or out of reach.
        logError(__FILE__, __LINE__, "recorded picture unreadable", file.path + ": " + std::to_string(rc));
        return {};
    }
    AutoVideoSample sample =
        file.mediaType && file.mediaType->getIsH264()
            ? VideoSample::createH264Sample(bytes.data(), bytes.size(), file.mediaType.get())
            : VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
    if (!sample) {
        logError(__FILE__, __LINE__, "recorded picture unreadable",
                 file.path + ": changed since it was read");
        return {};
    }
    sample->setTime(picture.time);
    return sample;
}

uint64_t RecordedPictures::byteSize() const {
    uint64_t bytes = sizeof(*this) + pictures_.capacity() * sizeof(Picture) +
                     listed_.capacity() * sizeof(uint64_t) + held_.capacity() * sizeof(AutoVideoSample) +
                     heldBytes_;
    for (const Movie& file : files_) bytes += sizeof(Movie) + file.path.capacity();
    return bytes;
}

}  // namespace QVLib::Recorder::Storage
