#include "viewer/export/ExportDiskWriter.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "media/Export/SpoolingMovieWriter.h"
#include "media/QuickTime/QtFileFormat.h"

namespace Viewer {

namespace {

// Below this many free bytes a failed write is taken for a full disk.
constexpr std::uintmax_t kFullDiskMarginBytes = 16ULL * 1024 * 1024;

using QVLib::QVQTFileWriter;
using QVLib::SpoolingMovieWriter;

class SpoolingExportWriter final : public IExportDiskWriter {
  public:
    explicit SpoolingExportWriter(int64_t maxMovieBytes) : maxMovieBytes_(maxMovieBytes) {}

    int begin(const std::string& folder, int forcedFps) override {
        folder_ = folder;
        // An export is as long as the user asks; the movie format alone
        // stops it below 2^31 bytes (kMovieFull).
        SpoolingMovieWriter::Options options;
        options.forcedFps = forcedFps;
        options.maxMovieBytes = maxMovieBytes_;
        if (writer_.begin(folder, options) != 0) return writeFailureIn(folder);
        return 0;
    }

    int add(const QVLib::AutoVideoSample& sample) override {
        if (writer_.add(sample) == 0) return 0;
        return writer_.isFull() ? kMovieFull : writeFailureIn(folder_);
    }

    int finish(const std::string& path, SavedClip* clip) override {
        // An export never replaces another file: a numbered name where the
        // movie's is taken.
        SpoolingMovieWriter::Written written;
        const int32_t result = writer_.finish(path, SpoolingMovieWriter::Naming::kFreeName, &written);
        if (result == QVQTFileWriter::kNoSamples || result == QVQTFileWriter::kNoMovie) return kNoVideo;
        if (result == QVQTFileWriter::kWriteFailed || result == QVQTFileWriter::kOutOfMemory || result == EIO)
            return writeFailureIn(std::filesystem::path(path).parent_path().string());
        if (result != 0) return result;
        clip->path = written.path;
        clip->info = written.info;
        clip->numSamples = written.numSamples;
        return 0;
    }

  private:
    const int64_t maxMovieBytes_;
    std::string folder_;
    SpoolingMovieWriter writer_;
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
