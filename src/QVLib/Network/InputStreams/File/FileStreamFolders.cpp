#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "QVLib/Services/AppInfo.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"

namespace QVLib::Network::InputStreams {

namespace fs = std::filesystem;

namespace {

// The recorder's storage folder inside the application's data folder.
constexpr const char* kStorageFolderName = "qv_storage";

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // A service started without a HOME still has a password entry.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// Absolute, with "." and ".." removed and the symbolic links of its existing
// part followed; no trailing separator.
std::optional<fs::path> resolve(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error) return std::nullopt;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    resolved = resolved.lexically_normal();
    if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
    return resolved;
}

// True when `path` lies below `folder` (whole components compared, so
// "/data/media2/x" is not inside "/data/media").
bool isInside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

// The location of an open file as the kernel keeps it for the descriptor:
// every link already followed, whatever has happened to the name since.
std::optional<fs::path> openedLocation(int fd) {
    std::error_code error;
    const fs::path location = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error || !location.is_absolute()) return std::nullopt;
    return location.lexically_normal();
}

}  // namespace

bool FileStreamFolders::isInsideAllowed(const fs::path& file) const {
    for (const std::string& folder : folders_) {
        if (folder.empty()) continue;
        const std::optional<fs::path> allowed = resolve(folder);
        if (allowed && isInside(file, *allowed)) return true;
    }
    return false;
}

std::string FileStreamFolders::defaultMediaFolder() {
    fs::path base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The XDG Base Directory Specification ignores relative values.
    if (dataHome && *dataHome && fs::path(dataHome).is_absolute()) {
        base = dataHome;
    } else {
        const std::string home = homeFolder();
        if (home.empty() || !fs::path(home).is_absolute()) return {};
        base = fs::path(home) / ".local" / "share";
    }
    return (base / QVLib::AppInfo::getBundleName() / kStorageFolderName).string();
}

FileStreamFolders::FileStreamFolders() {
    std::string folder = defaultMediaFolder();
    if (!folder.empty()) folders_.push_back(std::move(folder));
}

bool FileStreamFolders::resolveAllowed(const std::string& path, std::string& resolved) const {
    if (path.empty()) {
        QVLib::logError(__FILE__, __LINE__, "file camera without a path", "");
        return false;
    }
    const std::optional<fs::path> file = resolve(path);
    if (!file) {
        QVLib::logError(__FILE__, __LINE__, "file camera path cannot be resolved", QVLib::Util::redact(path));
        return false;
    }
    if (isInsideAllowed(*file)) {
        resolved = file->string();
        return true;
    }
    QVLib::logError(__FILE__, __LINE__, "file camera path is outside the allowed folders, refused",
                    QVLib::Util::redact(path));
    return false;
}

FileStreamFolders::OpenResult FileStreamFolders::openAllowed(const std::string& path,
                                                             QVLib::File::FileDescriptor& file) const {
    // The name is checked first, so that nothing outside is ever opened when
    // the file system holds still.
    std::string resolved;
    if (!resolveAllowed(path, resolved)) return OpenResult::Refused;
    QVLib::File::FileDescriptor opened;
    if (QVLib::File::openRegularFile(resolved, opened) != 0) return OpenResult::Unreadable;
    // Then the file actually opened: where the system says it lies.
    const std::optional<fs::path> location = openedLocation(opened.get());
    if (!location || !isInsideAllowed(*location)) {
        QVLib::logError(__FILE__, __LINE__, "file camera file is outside the allowed folders, refused",
                        QVLib::Util::redact(path));
        return OpenResult::Refused;
    }
    file = std::move(opened);
    return OpenResult::Opened;
}

}  // namespace QVLib::Network::InputStreams
