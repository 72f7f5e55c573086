#include "viewer/session/ClipWriting.h"

#include <filesystem>
#include <system_error>

namespace Viewer {

namespace {

class SpoolingClipWriter final : public IClipDiskWriter {
  public:
    int32_t begin(const std::string& spoolFolder, int64_t limitBytes) override {
        writer_.setLimitInBytes(limitBytes);
        return writer_.spoolTo(spoolFolder);
    }
    int32_t add(const QVLib::AutoVideoSample& sample) override { return writer_.addSample(sample); }
    int32_t finish(const std::string& path, SavedClip* clip) override {
        QVLib::QVQTFileInfo info;
        int32_t result = writer_.getFileInfo(&info);
        if (result == 0) result = writer_.writeToFile(path);
        if (result != 0) return result;
        clip->path = path;
        clip->info = info;
        clip->numSamples = writer_.numSamples();
        return 0;
    }

  private:
    QVLib::QVQTFileWriter writer_;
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
