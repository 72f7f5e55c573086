#include "ui/app/ResetFolders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Ui::ResetFolders {

namespace {

namespace fs = std::filesystem;

// The path with every existing part's links resolved and "."/".." gone.
fs::path resolved(const std::string& text) {
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::path(text), error);
    if (error) path = fs::path(text).lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

bool within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

}  // namespace

bool isSafeOwnFolder(const std::string& folder) {
    if (folder.empty()) return false;
    const fs::path path(folder);
    if (!path.is_absolute()) return false;
    const fs::path normal = resolved(folder);
    if (std::distance(normal.begin(), normal.end()) < 3) return false;  // "/" and "/x"
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const fs::path homePath = resolved(home);
        if (within(homePath, normal)) return false;  // the home folder or one above it
    }
    return true;
}

bool isOwnPath(const std::vector<std::string>& ownFolders, const std::string& target) {
    if (target.empty() || !fs::path(target).is_absolute()) return false;
    const fs::path path = resolved(target);
    for (const std::string& own : ownFolders)
        if (isSafeOwnFolder(own) && within(path, resolved(own))) return true;
    return false;
}

Outcome removeOwnFolders(const std::vector<std::string>& ownFolders,
                         const std::vector<std::string>& targets) {
    Outcome outcome;
    for (const std::string& target : targets) {
        if (!isOwnPath(ownFolders, target)) {
            outcome.refused.push_back(target);
            continue;
        }
        std::error_code error;
        // remove_all removes a symbolic link itself and does not follow it.
        fs::remove_all(fs::path(target), error);
        if (error)
            outcome.failed.push_back(target + ": " + error.message());
        else
            outcome.removed.push_back(target);
    }
    return outcome;
}

}  // namespace Ui::ResetFolders
