#include "viewer/session/ClipWriting.h"

#include <filesystem>
#include <system_error>

#include "media/Export/SpoolingMovieWriter.h"

namespace Viewer {

namespace {

class SpoolingClipWriter final : public IClipDiskWriter {
  public:
    int32_t begin(const std::string& spoolFolder, int64_t limitBytes) override {
        QVLib::SpoolingMovieWriter::Options options;
        options.limitBytes = limitBytes;
        return writer_.begin(spoolFolder, options);
    }
    int32_t add(const QVLib::AutoVideoSample& sample) override { return writer_.add(sample); }
    int32_t finish(const std::string& path, SavedClip* clip) override {
        // A clip never replaces another file: a numbered name where the
        // clip's is taken.
        QVLib::SpoolingMovieWriter::Written written;
        const int32_t result = writer_.finish(path, QVLib::SpoolingMovieWriter::Naming::kFreeName, &written);
        if (result != 0) return result;
        clip->path = written.path;
        clip->info = written.info;
        clip->numSamples = written.numSamples;
        return 0;
    }

  private:
    QVLib::SpoolingMovieWriter writer_;
};

}  // namespace

std::unique_ptr<IClipDiskWriter> makeSpoolingClipWriter() {
    return std::make_unique<SpoolingClipWriter>();
}

std::optional<uint64_t> freeBytesAt(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<uint64_t>(space.available);
}

}  // namespace Viewer
