#include "viewer/session/ClipWriting.h"

#include <unistd.h>

#include <QUuid>

#include <filesystem>
#include <system_error>

#include "viewer/session/Snapshots.h"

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
        // Written under a hidden name beside the clip, then given the clip's
        // name or a numbered one: a clip never replaces another file.
        const std::filesystem::path target(path);
        const std::filesystem::path partial =
            target.parent_path() /
            ("." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".clip.part");
        if (result == 0) result = writer_.writeToFile(partial.string());
        if (result != 0) return result;
        QString given;
        if (const int error = moveToFreeName(QString::fromStdString(partial.string()),
                                             QString::fromStdString(path), &given);
            error != 0) {
            ::unlink(partial.c_str());
            return error;
        }
        clip->path = given.toStdString();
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
