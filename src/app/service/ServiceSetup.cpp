#include "app/service/ServiceSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogFile.h"
#include "QVLib/Util/LogSink.h"

namespace QVLib::ServiceSetup {

const char* const kInstalledResourceFolder = QV_INSTALLED_RESOURCE_DIR;

namespace {

// Every line goes to stderr and to the error log file.
class ErrorLogWriter {
  public:
    explicit ErrorLogWriter(std::string path) : file_(std::move(path)) {}
    void operator()(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        file_.write(line);
    }

  private:
    LogFile file_;
    std::mutex mutex_;
};

}  // namespace

std::string xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/" + fallback;
}

std::string defaultDataFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share") + "/" + kApplicationName;
}

std::string defaultLogFolder() {
    return xdgFolder("XDG_STATE_HOME", ".local/state") + "/" + kApplicationName;
}

std::string tokenFilePath(const std::string& base) {
    return base + "/" + kTokenFileName;
}

bool writeTokenFile(const std::string& path, const std::string& token, std::string& error) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // fchmod: a temporary file left by an earlier run keeps its own mode.
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size()) &&
              ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(failure);
    }
    return ok;
}

bool makePrivateFolder(const std::string& path, std::string& error) {
    std::error_code failure;
    std::filesystem::create_directories(path, failure);
    if (failure) {
        error = "cannot make " + path + ": " + failure.message();
        return false;
    }
    ::chmod(path.c_str(), 0700);
    return true;
}

std::string resourceFolder(const std::string& buildFolder) {
    // Never taken from the working directory: a folder there could pass any
    // pages off as the recorder's own.
    std::error_code unreadable;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    if (unreadable || !program.is_absolute()) return kInstalledResourceFolder;
    std::error_code missing;
    const std::filesystem::path installed = program.parent_path().parent_path() / "share" / "qvrecorder";
    if (std::filesystem::is_directory(installed, missing)) return installed.string();
    // The build names its resource folder relative to the program's own.
    const std::filesystem::path build(buildFolder);
    if (build.is_absolute()) return buildFolder;
    return (program.parent_path() / build).lexically_normal().string();
}

std::vector<uint8_t> readArchive(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (const int error = File::readFile(path, bytes); error != 0) {
        logError(__FILE__, __LINE__, "web archive not read", path + ": " + std::to_string(error));
        bytes.clear();
    }
    return bytes;
}

std::string storageFolderPath(const std::string& base) {
    return base + "/qv_storage";
}

bool prepareServiceParams(const std::string& base, const std::string& logFolder, const std::string& resources,
                          NVRServiceParams& params, std::string& error) {
    if (!makePrivateFolder(base + "/qv_storage/qvdb", error)) return false;
    ::chmod(base.c_str(), 0700);
    ::chmod((base + "/qv_storage").c_str(), 0700);
    params.configPath = base + "/qv_storage/qvnvr.config";
    params.databaseFolder = base + "/qv_storage/qvdb";
    params.storageFolder = storageFolderPath(base);
    params.tlsFolder = base + "/ssl/";
    params.applicationName = kApplicationName;
    params.logFolder = logFolder;
    params.webArchive = readArchive(resources + "/web.zip");
    params.secondWebArchive = readArchive(resources + "/n.zip");
    return true;
}

std::function<void(const std::string& line)> errorLogWriter(const std::string& logFolder) {
    return [writer = std::make_shared<ErrorLogWriter>(logFolder + "/" + NVRService::kErrorLogName)](
               const std::string& line) { (*writer)(line); };
}

void installErrorLog(const std::string& logFolder) {
    setLogSink(std::make_shared<DefaultLogSink>(DefaultLogSink::Clock{}, errorLogWriter(logFolder)));
}

}  // namespace QVLib::ServiceSetup
