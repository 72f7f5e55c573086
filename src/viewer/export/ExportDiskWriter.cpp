#include "viewer/export/ExportDiskWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "QVLib/Util/Log.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/QtFileFormat.h"
#include "viewer/session/Snapshots.h"

namespace Viewer {

namespace {

// Below this many free bytes a failed write is taken for a full disk.
constexpr std::uintmax_t kFullDiskMarginBytes = 16ULL * 1024 * 1024;

// fsync of a file or folder by path: 0 or errno.
int syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = 0;
    if (::fsync(fd) != 0) result = errno;
    ::close(fd);
    return result;
}

class SpoolingExportWriter final : public IExportDiskWriter {
  public:
    explicit SpoolingExportWriter(int64_t maxMovieBytes) { writer_.setMaxFileSize(maxMovieBytes); }

    int begin(const std::string& folder, int forcedFps) override {
        folder_ = folder;
        // An export is as long as the user asks; the movie format alone
        // stops it below 2^31 bytes (kMovieFull).
        writer_.setLimitInBytes(0);
        writer_.setForcedFps(forcedFps);
        if (writer_.spoolTo(folder) != 0) return writeFailureIn(folder);
        return 0;
    }

    int add(const QVLib::AutoVideoSample& sample) override {
        if (writer_.addSample(sample) == 0) return 0;
        return writer_.isFull() ? kMovieFull : writeFailureIn(folder_);
    }

    int finish(const std::string& path, SavedClip* clip) override {
        QVLib::QVQTFileInfo info;
        if (writer_.numSamples() == 0 || writer_.getFileInfo(&info) != 0) return kNoVideo;
        const std::filesystem::path target(path);
        const std::string folder = target.parent_path().string();
        // A hidden name beside the movie: the final name appears only once
        // the movie is complete and on disk.
        const std::string partial =
            (target.parent_path() /
             ("." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".export.part"))
                .string();
        const int32_t written = writer_.writeToFile(partial);
        if (written == QVLib::QVQTFileWriter::kNoSamples || written == QVLib::QVQTFileWriter::kNoMovie)
            return kNoVideo;
        if (written != 0) return writeFailureIn(folder);
        int result = syncPath(partial, O_RDONLY);
        // The movie's name, or a numbered one when a file has it: an export
        // never replaces another file.
        QString given;
        if (result == 0)
            result = moveToFreeName(QString::fromStdString(partial), QString::fromStdString(path), &given);
        if (result != 0) {
            ::unlink(partial.c_str());
            QVLib::logError(__FILE__, __LINE__, "export: the movie could not be completed", path);
            return result == EIO ? writeFailureIn(folder) : result;
        }
        // The rename itself is kept only once the folder is synced.
        syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
        clip->path = given.toStdString();
        clip->info = info;
        clip->numSamples = writer_.numSamples();
        return 0;
    }

  private:
    std::string folder_;
    QVLib::QVQTFileWriter writer_;
};

}  // namespace

std::unique_ptr<IExportDiskWriter> makeSpoolingExportWriter() {
    return std::make_unique<SpoolingExportWriter>(QVLib::QuickTime::QtFileFormat::kMaxFileSize);
}

std::unique_ptr<IExportDiskWriter> makeSpoolingExportWriterUpTo(int64_t maxMovieBytes) {
    return std::make_unique<SpoolingExportWriter>(maxMovieBytes);
}

int writeFailureIn(const std::string& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error && space.available < kFullDiskMarginBytes) return ENOSPC;
    return EIO;
}

}  // namespace Viewer
