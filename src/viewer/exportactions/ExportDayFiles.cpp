#include "viewer/exportactions/ExportDayFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "media/Export/SpoolingMovieWriter.h"
#include "media/QuickTime/QtFileFormat.h"

namespace Viewer {

namespace {

using ExportActionFiles::VolumeSplitter;
using QVLib::folderOf;
using QVLib::SpoolingMovieWriter;
using QVLib::syncFolder;
using QVLib::QuickTime::QtSampleEntry;

// The largest moov atom read: far above the index of any movie below 2^31
// bytes, so a damaged size cannot make us allocate gigabytes.
constexpr uint64_t kMaxIndexBytes = 256ull * 1024 * 1024;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A movie read through its index alone; its samples one at a time.
class MovieReader {
  public:
    // "" when the index was read, else why not.
    std::string open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return std::strerror(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return "cannot be read";
        const uint64_t length = static_cast<uint64_t>(st.st_size);
        if (length == 0) return "is empty";
        // The top-level atoms (ISO/IEC 14496-12, 4.2) up to the moov atom.
        uint64_t offset = 0;
        std::vector<uint8_t> moov;
        while (offset + 8 <= length) {
            uint8_t head[16];
            if (!readAt(offset, head, 8)) return "cannot be read";
            uint64_t size = be32(head);
            uint64_t headSize = 8;
            if (size == 1) {
                if (offset + 16 > length || !readAt(offset + 8, head + 8, 8)) return "is damaged";
                size = (uint64_t{be32(head + 8)} << 32) | be32(head + 12);
                headSize = 16;
            } else if (size == 0) {
                size = length - offset;
            }
            if (size < headSize || size > length - offset) return "is damaged";
            if (std::memcmp(head + 4, "moov", 4) == 0) {
                if (size > kMaxIndexBytes) return "is damaged (index too large)";
                moov.resize(size);
                if (!readAt(offset, moov.data(), moov.size())) return "cannot be read";
                break;
            }
            offset += size;
        }
        if (moov.empty()) return "is not a movie";
        QVLib::QuickTime::QtFileFormat format;
        const int32_t rc = format.readIndex(
            moov.data(), moov.size(), length,
            [this](uint64_t at, uint8_t* out, size_t count) { return readAt(at, out, count); }, entries_,
            mediaType_);
        if (rc != 0) return "is damaged (error " + std::to_string(rc) + ")";
        if (entries_.empty()) return "holds no samples";
        // Sound carries no absolute time of its own: its track starts with
        // the movie, as the pictures' absolute and track times show.
        for (const auto& e : entries_) {
            if (e.ticks != 0) {
                origin_ = QVLib::Time::toCFAbsoluteTime(e.ticks) - e.time;
                break;
            }
        }
        return {};
    }
    ~MovieReader() {
        if (fd_ >= 0) ::close(fd_);
    }

    const std::vector<QtSampleEntry>& entries() const { return entries_; }

    // The sample of an entry with its absolute time; null when its bytes
    // cannot be read or the movie carries no absolute time.
    QVLib::AutoVideoSample sample(const QtSampleEntry& entry) {
        if (!origin_ || entry.size <= 0) return {};
        buffer_.resize(static_cast<size_t>(entry.size));
        if (!readAt(static_cast<uint64_t>(entry.offset), buffer_.data(), buffer_.size())) return {};
        QtSampleEntry local = entry;
        local.offset = 0;
        QVLib::AutoVideoSample s =
            QVLib::QuickTime::QtFileFormat::createSample(local, mediaType_, buffer_.data(), buffer_.size());
        if (s)
            s->setTime(entry.ticks != 0 ? QVLib::Time::toCFAbsoluteTime(entry.ticks) : *origin_ + entry.time);
        return s;
    }

  private:
    bool readAt(uint64_t offset, uint8_t* out, size_t count) const {
        while (count > 0) {
            const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            count -= static_cast<size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
    std::vector<QtSampleEntry> entries_;
    QVLib::MediaTypePtr mediaType_;
    std::optional<double> origin_;
    std::vector<uint8_t> buffer_;
};

class DayWriter {
  public:
    explicit DayWriter(const ExportDayJob& job) : job_(job) {}

    ExportDayResult run() {
        std::string source = job_.movie;
        bool ok = true;
        if (job_.isDaily) ok = writeDaily(source);
        if (ok && job_.isMonthly) ok = writeMonthly(source);
        // The exporter's movie when no daily file took it over.
        if (source == job_.movie) ::unlink(job_.movie.c_str());
        result_.complete = ok;
        return std::move(result_);
    }

  private:
    void history(std::string line) { result_.history.push_back(std::move(line)); }

    bool writeDaily(std::string& source) {
        const std::string daily = ExportActionFiles::dailyFileName(job_.base, job_.dayStart);
        if (job_.resumed && fileExists(daily)) {
            // Written whole before the run that was cut short; this run holds
            // only the rest of the day.
            history("Kept " + daily + ", written before");
            return true;
        }
        MovieReader reader;
        const std::string why = reader.open(source);
        if (!why.empty()) {
            QVLib::logError(__FILE__, __LINE__, "export: day movie", source + " " + why);
            history("Failed to save video to " + daily);
            return false;
        }
        if (std::rename(source.c_str(), daily.c_str()) != 0 || syncFolder(folderOf(daily)) != 0) {
            QVLib::logError(__FILE__, __LINE__, "export: rename", daily + " " + std::strerror(errno));
            history("Failed to save video to " + daily);
            return false;
        }
        source = daily;
        savedLine(daily, reader.entries());
        return true;
    }

    void savedLine(const std::string& name, const std::vector<QtSampleEntry>& entries) {
        uint64_t first = 0;
        uint64_t last = 0;
        size_t count = 0;
        for (const auto& e : entries) {
            if (e.isAudio) continue;
            if (count == 0) first = e.ticks;
            last = e.ticks;
            ++count;
        }
        history("Saved " + std::to_string(count) + " images to " + name + ". From " +
                localTimeText(QVLib::Time::toCFAbsoluteTime(first)) + " to " +
                localTimeText(QVLib::Time::toCFAbsoluteTime(last)));
    }

    bool writeMonthly(const std::string& source) {
        MovieReader day;
        const std::string why = day.open(source);
        if (!why.empty()) {
            QVLib::logError(__FILE__, __LINE__, "export: day movie", source + " " + why);
            history("Failed to save video to " + job_.base);
            return false;
        }
        const auto last = ExportActionFiles::findLastVolume(job_.base, fileExists);
        MovieReader volume;
        bool carryVolume = false;
        int firstVolume = 1;
        if (last) {
            const std::string volumeWhy = volume.open(last->filename);
            if (!volumeWhy.empty()) {
                // Not a failure of this day: the volume stays as it is and the
                // day is kept out of the monthly volumes (a retry would meet
                // the same file).
                QVLib::logError(__FILE__, __LINE__, "export: volume", last->filename + " " + volumeWhy);
                history("Failed to read " + last->filename + ": the day is not added to the monthly volumes");
                return true;
            }
            firstVolume = last->number;
            carryVolume = true;
            const double volumeStart = QVLib::Time::toCFAbsoluteTime(volume.entries().front().ticks);
            const double dayStart = QVLib::Time::toCFAbsoluteTime(day.entries().front().ticks);
            const auto volumeMonth = ExportActionFiles::yearMonthOf(volumeStart);
            if (!(volumeMonth == ExportActionFiles::yearMonthOf(dayStart))) {
                // The day opens a new month: the old one's volumes keep their
                // bytes and only change names.
                if (!closeMonth(volumeMonth)) return false;
                firstVolume = 1;
                carryVolume = false;
            }
        }
        VolumeSplitter splitter(firstVolume, job_.volumeLimitBytes);
        auto writer = newWriter();
        if (!writer) return false;
        auto feed = [&](MovieReader& reader, bool withAudio) {
            for (const auto& entry : reader.entries()) {
                if (entry.isAudio && !withAudio) continue;
                QVLib::AutoVideoSample s = reader.sample(entry);
                if (!s) continue;
                const int volumeBefore = splitter.volume();
                switch (splitter.add(s->getTime(), s->getSize())) {
                    case VolumeSplitter::Step::kAdd:
                        break;
                    case VolumeSplitter::Step::kNextVolume:
                        if (!flush(*writer, volumeBefore)) return false;
                        writer = newWriter();
                        if (!writer) return false;
                        break;
                    case VolumeSplitter::Step::kCloseMonth:
                        if (!flush(*writer, volumeBefore)) return false;
                        if (!closeMonth(splitter.closedMonth())) return false;
                        writer = newWriter();
                        if (!writer) return false;
                        break;
                }
                if (writer->add(s) != 0) {
                    QVLib::logError(__FILE__, __LINE__, "export: sample refused", job_.base);
                }
            }
            return true;
        };
        if (carryVolume && !feed(volume, false)) return false;
        if (!feed(day, true)) return false;
        if (writer->numSamples() > 0) return flush(*writer, splitter.volume());
        return true;
    }

    std::unique_ptr<SpoolingMovieWriter> newWriter() {
        auto writer = std::make_unique<SpoolingMovieWriter>();
        // The volume limit is the splitter's; the writer only guards the
        // format's own.
        SpoolingMovieWriter::Options options;
        options.forcedFps = job_.forcedFps;
        if (writer->begin(folderOf(job_.base), options) != 0) {
            history("Failed to save video to " + job_.base);
            return nullptr;
        }
        return writer;
    }

    // Writes the open volume as volume n, replacing the volume of that name
    // only once it is complete and synced.
    bool flush(SpoolingMovieWriter& writer, int n) {
        const std::string name = ExportActionFiles::volumeFileName(job_.base, n);
        if (writer.finish(name, SpoolingMovieWriter::Naming::kReplace, nullptr) != 0) {
            history("Failed to save video to " + name);
            return false;
        }
        MovieReader written;
        if (written.open(name).empty()) savedLine(name, written.entries());
        return true;
    }

    // Renames the current month's volumes to the closed month's names. A
    // volume that keeps its name would be overwritten by the new month's
    // first volume, so a failed rename fails the step (the day is tried
    // again later) after the other volumes were moved.
    bool closeMonth(ExportActionFiles::YearMonth month) {
        bool ok = true;
        for (int n = 1; fileExists(ExportActionFiles::volumeFileName(job_.base, n)); ++n) {
            const std::string from = ExportActionFiles::volumeFileName(job_.base, n);
            const std::string to =
                ExportActionFiles::closedVolumeFileName(job_.base, month.year, month.month, n);
            if (std::rename(from.c_str(), to.c_str()) != 0) {
                QVLib::logError(__FILE__, __LINE__, "export: close month", from + " " + std::strerror(errno));
                history("Failed to move " + from + " to " + to);
                ok = false;
            }
        }
        if (syncFolder(folderOf(job_.base)) != 0) ok = false;
        return ok;
    }

    const ExportDayJob& job_;
    ExportDayResult result_;
};

}  // namespace

ExportDayResult writeExportDay(const ExportDayJob& job) {
    return DayWriter(job).run();
}

uint64_t lastDownloadedSampleTicks(const std::string& base) {
    QVLib::SlowOperationTimer timer(__FILE__, __LINE__, base.c_str());
    const auto last = ExportActionFiles::findLastVolume(base, fileExists);
    if (!last) return 0;
    MovieReader reader;
    const std::string why = reader.open(last->filename);
    if (!why.empty()) {
        QVLib::logError(__FILE__, __LINE__, "export: volume", last->filename + " " + why);
        return 0;
    }
    uint64_t newest = 0;
    for (const auto& e : reader.entries()) newest = std::max(newest, e.ticks);
    return newest;
}

std::string localTimeText(double referenceSeconds) {
    return QVLib::Time::fromCFAbsoluteTime(referenceSeconds).toLocalString();
}

}  // namespace Viewer
