#include "media/Export/SpoolingMovieWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib {

namespace {

// Numbered names tried before giving up on a folder full of them.
constexpr int kMaxNumberedNames = 1000;
constexpr int kHiddenNameLength = 12;

// fsync of a file or folder by path: 0 or errno.
int syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = 0;
    if (::fsync(fd) != 0) result = errno;
    ::close(fd);
    return result;
}

// Gives `from` the name `to` unless a file has it: 0, or the errno (EEXIST
// when the name is taken). A hard link where the file system has them,
// else rename without replacing.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

// "<folder>/.<name>.<random>.partial": hidden beside the movie, new, and
// ending as the movie writer's own temporary files do.
std::string hiddenNameBeside(const std::string& path) {
    static const std::string kNameCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + randomString(kHiddenNameLength, kNameCharacters) + ".partial";
}

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int syncFile(const std::string& path) {
    return syncPath(path, O_RDONLY);
}

int syncFolder(const std::string& folder) {
    return syncPath(folder, O_RDONLY | O_DIRECTORY);
}

int moveToFreeName(const std::string& from, const std::string& wanted, std::string* given) {
    const size_t slash = wanted.find_last_of('/');
    const size_t dot = wanted.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? wanted.substr(0, dot) : wanted;
    const std::string extension = hasExtension ? wanted.substr(dot) : std::string();
    std::string path = wanted;
    for (int n = 2;; ++n) {
        const int error = renameNoReplace(from, path);
        if (error == 0) break;
        if (error != EEXIST || n > kMaxNumberedNames) return error;
        path = stem + " (" + std::to_string(n) + ")" + extension;
    }
    if (given != nullptr) *given = path;
    return 0;
}

int32_t SpoolingMovieWriter::begin(const std::string& spoolFolder, const Options& options) {
    writer_.setLimitInBytes(options.limitBytes);
    writer_.setForcedFps(options.forcedFps);
    writer_.setMaxFileSize(options.maxMovieBytes);
    return writer_.spoolTo(spoolFolder);
}

int32_t SpoolingMovieWriter::add(const AutoVideoSample& sample) {
    return writer_.addSample(sample);
}

int32_t SpoolingMovieWriter::finish(const std::string& path, Naming naming, Written* written) {
    if (writer_.numSamples() == 0) return QVQTFileWriter::kNoSamples;
    QVQTFileInfo info;
    if (writer_.getFileInfo(&info) != 0) return QVQTFileWriter::kNoMovie;
    const std::string temporary = naming == Naming::kReplace ? path + ".writing" : hiddenNameBeside(path);
    if (const int32_t result = writer_.writeToFile(temporary); result != 0) return result;
    int error = syncFile(temporary);
    std::string given = path;
    if (error == 0) {
        if (naming == Naming::kFreeName) {
            error = moveToFreeName(temporary, path, &given);
        } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        logError(__FILE__, __LINE__, "movie not completed", path + " " + std::strerror(error));
        return error;
    }
    // The movie is whole under its name; the name itself lasts a crash once
    // the folder is synced. A folder that cannot be synced loses no movie.
    if (const int folderError = syncFolder(folderOf(given)); folderError != 0)
        logError(__FILE__, __LINE__, "movie folder not synced", given + " " + std::strerror(folderError));
    if (written != nullptr) {
        written->path = given;
        written->info = info;
        written->numSamples = writer_.numSamples();
    }
    return 0;
}

}  // namespace QVLib
