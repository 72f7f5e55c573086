#include "recorder/Recorder/Config/ConfigurationStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "QVLib/Container/Forms/ContainerArchive.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Network/ICE/ICEServer.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace QVLib::Recorder {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::string errnoText(int error) {
    return std::strerror(error);
}

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// fsync of a file or folder by name: 0 or the errno.
int syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// Writes all bytes to a new file of mode 0600 (an old one of that name is
// removed first). 0 or the errno.
int writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes, bool sync) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return errno;
    int error = 0;
    // The umask may only have narrowed the mode; make it exactly 0600.
    if (::fchmod(fd, kFileMode) != 0) error = errno;
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(path.c_str());
    return error;
}

// Makes the folder (and its parents) when missing and keeps it at 0700. 0 or
// the errno.
int preparePrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        const std::string parent = folderOf(folder);
        if (parent != folder) {
            if (const std::error_code ec = Util::FileSystem::createDirectories(parent)) return ec.value();
        }
        if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
        if (::stat(folder.c_str(), &st) != 0) return errno;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) return errno;
    return 0;
}

void logSaveFailure(int line, const char* step, int error, const std::string& path) {
    logError(__FILE__, line, "Recorder::save failed",
             std::string(step) + ": " + errnoText(error) + " " + path);
}

// Only letters and digits (ASCII) of the text, in order.
std::string lettersAndDigits(const std::string& text) {
    std::string out;
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    return out;
}

}  // namespace

std::error_code initDefaultVideoStorageFolder(VideoFolderManager& manager, const std::string& storageFolder) {
    std::string folder = storageFolder;
    int pathId = 0;
    std::error_code ec = manager.registerDefaultFolder(folder, pathId);
    if (!ec) ec = manager.addStorageLocation(pathId);
    if (ec)
        logError(__FILE__, __LINE__, "initDefaultVideoStorageFolder failed", folder + ": " + ec.message());
    return ec;
}

ConfigurationStore::ConfigurationStore(std::string configPath, std::string storageFolder, Hooks hooks,
                                       Options options, const DriverRegistry* drivers)
    : configPath_(std::move(configPath)),
      storageFolder_(std::move(storageFolder)),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      drivers_(drivers),
      root_(Container::create()) {
    if (!options_.listInterfaces) options_.listInterfaces = &listNetworkInterfaces;
}

ConfigurationStore::~ConfigurationStore() = default;

void ConfigurationStore::setVideoFolderManager(std::shared_ptr<VideoFolderManager> manager) {
    folderManager_ = std::move(manager);
}

void ConfigurationStore::setRoot(AutoContainer root) {
    root_ = root ? std::move(root) : Container::create();
}

uint32_t ConfigurationStore::processRandom() {
    static std::mutex mutex;
    static std::optional<std::mt19937> generator;
    std::lock_guard<std::mutex> lock(mutex);
    if (!generator) generator.emplace(std::random_device{}());
    return (*generator)();
}

uint32_t ConfigurationStore::nextRandom() {
    return options_.random ? options_.random() : processRandom();
}

int ConfigurationStore::readTree(const std::string& path, AutoContainer& tree, std::string& error) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return 1;
        error = errnoText(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return -1;
    }
    if (st.st_size <= 0) {
        error = "empty file";
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > ContainerArchive::kMaxArchiveBytes) {
        error = "larger than the archive limit";
        return -1;
    }
    std::vector<uint8_t> bytes;
    if (const int rc = File::readFile(path, bytes); rc != 0) {
        error = "read failed (" + std::to_string(rc) + ")";
        return -1;
    }
    AutoContainer loaded;
    if (const int rc = ContainerArchive::load(bytes, loaded, drivers_, &error);
        rc != ContainerArchive::kOk || !loaded) {
        if (error.empty()) error = "archive error " + std::to_string(rc);
        return -1;
    }
    tree = std::move(loaded);
    return 0;
}

void ConfigurationStore::load() {
    SlowOperationTimer slow(__FILE__, __LINE__, "Recorder::load");
    std::string error;
    AutoContainer tree;
    const int mainResult = readTree(configPath_, tree, error);
    if (mainResult == 1) {
        createDefaultConfiguration();
        return;
    }
    if (mainResult == 0) {
        root_ = std::move(tree);
        if (finishLoad(error)) return;
    }
    discardRoot();
    logError(__FILE__, __LINE__, "Recorder::load failed", configPath_ + ": " + error);

    // The copy of the configuration before the last save.
    const std::string previous = getPreviousPath();
    error.clear();
    AutoContainer copy;
    const int copyResult = readTree(previous, copy, error);
    if (copyResult == 0) {
        // The copy becomes the file: one rename, so the file is whole at
        // every instant. Should the rename fail, the next save writes the
        // tree loaded from the copy over the file anyway.
        if (::rename(previous.c_str(), configPath_.c_str()) == 0) {
            ::chmod(configPath_.c_str(), kFileMode);
            if (const int rc = syncPath(folderOf(configPath_), O_RDONLY | O_DIRECTORY))
                logError(__FILE__, __LINE__, "sync folder", errnoText(rc));
        } else {
            logError(__FILE__, __LINE__, "restore previous configuration", errnoText(errno) + " " + previous);
        }
        logError(__FILE__, __LINE__, "loaded previous configuration", previous);
        root_ = std::move(copy);
        if (finishLoad(error)) return;
        logError(__FILE__, __LINE__, "Recorder::load failed", previous + ": " + error);
        discardRoot();
    } else if (copyResult < 0) {
        logError(__FILE__, __LINE__, "Recorder::load failed", previous + ": " + error);
    }

    // Neither can be used: both are kept aside for a later look, and a new
    // configuration takes the file's place.
    keepAside(configPath_);
    if (copyResult != 1) keepAside(previous);
    createDefaultConfiguration();
}

bool ConfigurationStore::finishLoad(std::string& error) {
    try {
        Container* r = root_.get();
        // A port no listener can have (a damaged or hand-edited file) is
        // refused and taken as missing; with HTTP off, an HTTPS port that
        // leaves the plain listener nowhere (both off included) gets HTTP
        // back on its default.
        for (const ParamName name : {ParamName::Port, ParamName::Port2}) {
            if (!r->hasParam(name, Inherit::No)) continue;
            const std::string text = r->getParam(name, Inherit::No);
            int value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 0 &&
                value <= kMaxPort)
                continue;
            logError(__FILE__, __LINE__, "stored port refused, default used",
                     std::string(name == ParamName::Port ? "HTTP " : "HTTPS ") + text);
            r->removeParam(name);
        }
        const bool httpOff =
            r->hasParam(ParamName::Port, Inherit::No) && r->getParamInt(ParamName::Port, Inherit::No) == 0;
        if (httpOff && (!r->hasParam(ParamName::Port2, Inherit::No) ||
                        r->getParamInt(ParamName::Port2, Inherit::No) <= kPlainListenerOffset)) {
            logError(__FILE__, __LINE__, "stored ports refused, default HTTP port used",
                     "HTTP 0, HTTPS " + r->getParam(ParamName::Port2, Inherit::No));
            r->removeParam(ParamName::Port);
        }
        if (!r->hasParam(ParamName::Port, Inherit::No)) {
            const int32_t remainder = static_cast<int32_t>(nextRandom()) % kMissingHttpPortSpan;
            r->setParamInt(ParamName::Port, kMissingHttpPortBase + remainder);
        }
        if (!r->hasParam(ParamName::Port2, Inherit::No))
            r->setParamInt(ParamName::Port2,
                           r->getParamInt(ParamName::Port, Inherit::No) + kMissingHttpsPortOffset);

        Container* mail = r->getNamedChild(ContainerType::MailAccounts);
        if (mail->getChildCount() == 0) mail->createChild()->setParamInt(ParamName::Id, 1);
        Container* ftp = r->getNamedChild(ContainerType::FtpAccounts);
        if (ftp->getChildCount() == 0)
            ftp->createChild()->setParamInt(ParamName::Id, 1);
        else
            startFtpUploader(ftp->getChild(0));

        if (Container* cameras = r->findNamedChild(ContainerType::Cameras)) {
            const std::vector<Container*> list = cameras->getChildren();
            if (hooks_.startCamera)
                for (Container* camera : list) hooks_.startCamera(camera);
        }

        if (folderManager_) {
            folderManager_->loadLocations();
            folderManager_->setCameras(AutoContainer(r->getNamedChild(ContainerType::Cameras)));
            if (folderManager_->getAvailable().empty() && folderManager_->getFull().empty())
                initDefaultVideoStorageFolder();
        }

        upgradeConfiguration(*r, UpgradeContext{options_.faceDetectionSupported, drivers_});
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    return false;
}

void ConfigurationStore::discardRoot() {
    if (hooks_.discardLoaded) {
        try {
            hooks_.discardLoaded();
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "discardLoaded");
        } catch (...) {
            logError(__FILE__, __LINE__, "discardLoaded", "unknown exception");
        }
    }
    root_ = Container::create();
}

void ConfigurationStore::keepAside(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    for (int n = 0; n < kMaxDamagedCopies; ++n) {
        std::string aside = path + kDamagedSuffix;
        if (n > 0) aside += "." + std::to_string(n);
        if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            logError(__FILE__, __LINE__, "unusable configuration kept as", aside);
            return;
        }
        logError(__FILE__, __LINE__, "keep unusable configuration", errnoText(errno) + " " + path);
        return;
    }
    logError(__FILE__, __LINE__, "keep unusable configuration", "no free name beside " + path);
}

void ConfigurationStore::createDefaultConfiguration() {
    Container* r = root_.get();
    std::string id;
    if (makeRecorderId(id) != 0) id = createUuidString();
    r->setParam(ParamName::Id, id);
    r->setParamInt(ParamName::Port,
                   kDefaultHttpPortBase + static_cast<int>(nextRandom() % kDefaultHttpPortSpan));
    r->setParamInt(ParamName::Port2, 0);
    initDefaultVideoStorageFolder();
    Container* cameras = r->getNamedChild(ContainerType::Cameras);
    addDefaultSchedules(*r->getNamedChild(ContainerType::Schedules));
    r->getNamedChild(ContainerType::MailAccounts)->createChild()->setParamInt(ParamName::Id, 1);
    r->getNamedChild(ContainerType::FtpAccounts)->createChild()->setParamInt(ParamName::Id, 1);
    if (folderManager_) folderManager_->setCameras(AutoContainer(cameras));
    save();
}

int ConfigurationStore::failStep(SaveStep step) {
    return options_.beforeSaveStep ? options_.beforeSaveStep(step) : 0;
}

int ConfigurationStore::save() {
    std::vector<uint8_t> bytes;
    std::string archiveError;
    if (ContainerArchive::save(root_, bytes, &archiveError) != ContainerArchive::kOk) {
        logError(__FILE__, __LINE__, "Recorder::save failed", "archive: " + archiveError);
        return kSaveArchiveFailed;
    }
    const std::string folder = folderOf(configPath_);
    if (const int rc = preparePrivateFolder(folder)) {
        logSaveFailure(__LINE__, "folder", rc, folder);
        return kSaveFolderFailed;
    }

    const std::string temporary = configPath_ + kTemporarySuffix;
    int rc = failStep(SaveStep::WriteTemporary);
    if (rc == 0) rc = writeNewFile(temporary, bytes, false);
    if (rc == 0) {
        rc = failStep(SaveStep::SyncTemporary);
        if (rc == 0) rc = syncPath(temporary, O_RDONLY);
        if (rc != 0) ::unlink(temporary.c_str());
    }
    if (rc != 0) {
        logSaveFailure(__LINE__, "write", rc, temporary);
        return kSaveWriteFailed;
    }

    // The file being replaced becomes the ".2" copy. A link keeps it in
    // place as the file until the rename below; a failure here leaves the
    // older copy and is not a reason to keep the new configuration back.
    const std::string previous = getPreviousPath();
    struct stat st {};
    if (::lstat(configPath_.c_str(), &st) == 0) {
        const std::string previousTemporary = previous + kTemporarySuffix;
        ::unlink(previousTemporary.c_str());
        rc = failStep(SaveStep::LinkPrevious);
        if (rc == 0 && ::link(configPath_.c_str(), previousTemporary.c_str()) != 0) {
            rc = errno;
            // A file system without hard links: copy the bytes instead.
            std::vector<uint8_t> current;
            if (File::readFile(configPath_, current) == 0 &&
                writeNewFile(previousTemporary, current, true) == 0)
                rc = 0;
        }
        if (rc == 0) {
            ::chmod(previousTemporary.c_str(), kFileMode);
            rc = failStep(SaveStep::RenamePrevious);
            if (rc == 0 && ::rename(previousTemporary.c_str(), previous.c_str()) != 0) rc = errno;
        }
        if (rc != 0) {
            ::unlink(previousTemporary.c_str());
            logError(__FILE__, __LINE__, "keep previous configuration", errnoText(rc) + " " + previous);
        }
    } else {
        // No file yet: no copy of an older one either.
        ::unlink(previous.c_str());
    }

    rc = failStep(SaveStep::RenameFile);
    if (rc == 0 && ::rename(temporary.c_str(), configPath_.c_str()) != 0) rc = errno;
    if (rc != 0) {
        ::unlink(temporary.c_str());
        logSaveFailure(__LINE__, "rename", rc, configPath_);
        return kSaveRenameFailed;
    }
    rc = failStep(SaveStep::SyncFolder);
    if (rc == 0) rc = syncPath(folder, O_RDONLY | O_DIRECTORY);
    // The new file is in place; only its survival of a power loss is unsure.
    if (rc != 0) logError(__FILE__, __LINE__, "sync folder", errnoText(rc) + " " + folder);

    if (cloudEndpoint_) cloudEndpoint_->updateRecorder();
    if (hooks_.onSaved) hooks_.onSaved();
    return kSaved;
}

void ConfigurationStore::initDefaultVideoStorageFolder() {
    if (!folderManager_) {
        logError(__FILE__, __LINE__, "initDefaultVideoStorageFolder failed", "no video folder manager");
        return;
    }
    Recorder::initDefaultVideoStorageFolder(*folderManager_, storageFolder_);
}

void ConfigurationStore::startFtpUploader(const Container* account) {
    if (!account || !hooks_.startFtpUploader) return;
    FtpUploadSettings settings;
    settings.server = account->getParam(ParamName::Address, Inherit::No);
    settings.port = account->getParamInt(ParamName::Port, Inherit::No);
    settings.userName = account->getParam(ParamName::UserName, Inherit::No);
    settings.password = account->getParam(ParamName::Password, Inherit::No);
    settings.remoteFolder = account->getParam(ParamName::F, Inherit::No);
    settings.recorderFolder = "rec__" + lettersAndDigits(root_->getParam(ParamName::Name, Inherit::No));
    hooks_.startFtpUploader(settings);
}

int ConfigurationStore::getHttpPort() const {
    return root_->getParamInt(ParamName::Port, Inherit::No);
}

int ConfigurationStore::getHttpsPort() const {
    return root_->getParamInt(ParamName::Port2, Inherit::No);
}

int ConfigurationStore::setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) {
    const int oldHttp = getHttpPort();
    const int oldHttps = getHttpsPort();
    const int http = httpPort.value_or(oldHttp);
    const int https = httpsPort.value_or(oldHttps);
    int refusal = kPortsSet;
    if (httpPort && (*httpPort < 0 || *httpPort > kMaxPort))
        refusal = kPortsHttpOutOfRange;
    else if (httpsPort && (*httpsPort < 0 || *httpsPort > kMaxPort))
        refusal = kPortsHttpsOutOfRange;
    else if (http == 0 && https == 0)
        refusal = kPortsBothOff;
    else if (http == 0 && https <= kPlainListenerOffset)
        refusal = kPortsHttpsTooLow;
    if (refusal != kPortsSet) {
        logError(__FILE__, __LINE__, "setPorts refused",
                 std::to_string(http) + " " + std::to_string(https) + " (" + std::to_string(refusal) + ")");
        return refusal;
    }

    Container* r = root_.get();
    const bool hadHttp = r->hasParam(ParamName::Port, Inherit::No);
    const bool hadHttps = r->hasParam(ParamName::Port2, Inherit::No);
    const std::string storedHttp = r->getParam(ParamName::Port, Inherit::No);
    const std::string storedHttps = r->getParam(ParamName::Port2, Inherit::No);
    if (httpPort && *httpPort != oldHttp) {
        r->setParamInt(ParamName::Port, *httpPort);
        logError(__FILE__, __LINE__, "changed HTTP Port", *httpPort);
    }
    if (httpsPort && *httpsPort != oldHttps) {
        r->setParamInt(ParamName::Port2, *httpsPort);
        logError(__FILE__, __LINE__, "changed HTTPS Port", *httpsPort);
    }
    if (save() != kSaved) {
        // Memory stays what the file holds.
        if (hadHttp)
            r->setParam(ParamName::Port, storedHttp);
        else
            r->removeParam(ParamName::Port);
        if (hadHttps)
            r->setParam(ParamName::Port2, storedHttps);
        else
            r->removeParam(ParamName::Port2);
        return kPortsSaveFailed;
    }
    return kPortsSet;
}

std::string ConfigurationStore::importOldInstallation() {
    logError(__FILE__, __LINE__, "importOldInstallation", kNothingToImport);
    return kNothingToImport;
}

int ConfigurationStore::makeRecorderId(std::string& out) const {
    std::optional<std::string> id = recorderIdFromInterfaces(options_.listInterfaces());
    if (!id) {
        logError(__FILE__, __LINE__, "could not find mac address", -1);
        return -1;
    }
    out = std::move(*id);
    return 0;
}

}  // namespace QVLib::Recorder
