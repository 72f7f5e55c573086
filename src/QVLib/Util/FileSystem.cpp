#include "QVLib/Util/FileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <vector>

#include "QVLib/Util/Log.h"

namespace QVLib::Util::FileSystem {
namespace {

namespace fs = std::filesystem;

// Paths in the mounts table escape blank, tab, LF and backslash as a
// backslash and three octal digits (see getmntent(3)).
std::string unescapeMountPath(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// True when `path` is `root` or lies below it (component-wise, so "/mntx"
// is not below "/mnt").
bool isAtOrBelow(const std::string& path, std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) return false;
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

// Kernel and service file systems that hold no files of their own; one
// mounted under a volume root (an automount trigger on /mnt, a binfmt_misc
// or a debug file system) is no volume.
bool isPseudoFileSystem(const std::string& type) {
    static const char* const kPseudo[] = {
        "autofs", "binfmt_misc", "bpf",        "cgroup",     "cgroup2",   "configfs", "debugfs",
        "devpts", "devtmpfs",    "efivarfs",   "fusectl",    "hugetlbfs", "mqueue",   "nsfs",
        "proc",   "pstore",      "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",    "tracefs",
    };
    return std::any_of(std::begin(kPseudo), std::end(kPseudo), [&](const char* p) { return type == p; });
}

std::string effectiveUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_name)
        return result->pw_name;
    return {};
}

}  // namespace

VolumeSources defaultVolumeSources() {
    VolumeSources sources;
    sources.roots.push_back("/media");
    const std::string user = effectiveUserName();
    if (!user.empty() && user.find('/') == std::string::npos) sources.roots.push_back("/run/media/" + user);
    sources.roots.push_back("/mnt");
    return sources;
}

std::vector<std::string> listVolumes() {
    return listVolumes(defaultVolumeSources());
}

std::vector<std::string> listVolumes(const VolumeSources& sources) {
    std::vector<std::string> volumes;
    try {
        std::ifstream mounts(sources.mountsFile);
        if (!mounts) {
            QVLib::logError(__FILE__, __LINE__, "cannot read the mounts table", sources.mountsFile);
            return volumes;
        }
        std::string line;
        while (std::getline(mounts, line)) {
            // device, mount point, type, options, dump, pass
            std::istringstream fields(line);
            std::string device, mountPoint, type;
            if (!(fields >> device >> mountPoint)) continue;
            if (fields >> type && isPseudoFileSystem(type)) continue;
            mountPoint = unescapeMountPath(mountPoint);
            if (mountPoint.empty() || mountPoint.front() != '/') continue;
            const bool underRoot =
                std::any_of(sources.roots.begin(), sources.roots.end(),
                            [&](const std::string& r) { return isAtOrBelow(mountPoint, r); });
            if (!underRoot) continue;
            if (std::find(volumes.begin(), volumes.end(), mountPoint) != volumes.end()) continue;
            std::error_code ec;
            // A mount point that vanished or cannot be examined is not usable.
            if (!fs::is_directory(fs::status(mountPoint, ec)) || ec) continue;
            volumes.push_back(mountPoint);
        }
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, e, "");
    }
    return volumes;
}

std::error_code createDirectories(const std::string& path) {
    std::error_code ec;
    try {
        if (fs::is_directory(fs::status(path, ec)) && !ec) return {};
        ec.clear();
        fs::create_directories(path, ec);
    } catch (const std::exception&) {
        // Only allocation can throw here.
        ec = std::make_error_code(std::errc::not_enough_memory);
    }
    if (ec) QVLib::logError(__FILE__, __LINE__, ec.message() + "_" + path, ec.value());
    return ec;
}

}  // namespace QVLib::Util::FileSystem
