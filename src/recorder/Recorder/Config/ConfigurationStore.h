// The recorder's configuration: one Container tree (identity, ports,
// cameras, users, schedules, mail and FTP accounts, maps) kept in
// "qvnvr.config" in the archive form, with the configuration as it was
// before the last save in "qvnvr.config.2".
//
// The file is replaced atomically: the new tree goes to a temporary file in
// the same folder (mode 0600), which is synced and renamed over the file;
// the file being replaced is first linked as the ".2" copy. The folder is
// kept at mode 0700. Whenever the process dies, the file or its ".2" copy
// holds a whole configuration.
//
// The owner (the Recorder) supplies what loading starts: the cameras, the
// FTP upload thread, the recording locations, and the catalogue backup that
// follows every save.
//
// Threads: every operation runs on the recorder service thread; the tree is
// not locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "QVLib/Container/Container.h"
#include "recorder/Recorder/Config/ConfigurationUpgrade.h"
#include "recorder/Recorder/Config/RecorderId.h"

namespace QVLib {
class DriverRegistry;
}

namespace QVLib::Network::ICE {
class ICEServer;
}

namespace QVLib::Recorder {

class VideoFolderManager;

// What the FTP upload thread gets from an FTP account.
struct FtpUploadSettings {
    std::string server;          // parameter 3 "Address"
    int port = 0;                // parameter 9 "Port"
    std::string userName;        // parameter 11
    std::string password;        // parameter 12; never logged
    std::string remoteFolder;    // parameter 106 "F"; empty: the server's root
    std::string recorderFolder;  // "rec__" and the letters and digits of the recorder's Name
};

// Registers the storage folder with the video folder manager and makes it a
// recording location. The failed step's error; the folder and the failure
// are logged.
std::error_code initDefaultVideoStorageFolder(VideoFolderManager& manager, const std::string& storageFolder);

class ConfigurationStore {
  public:
    // The version written by this program (root parameter 122 "V").
    static constexpr int kCurrentVersion = kCurrentConfigurationVersion;
    // Suffix of the copy of the configuration as it was before the last save.
    static constexpr const char* kPreviousSuffix = ".2";
    // Suffix of the file being written.
    static constexpr const char* kTemporarySuffix = ".tmp";
    // Suffix of an unusable file moved out of the way; a number is added
    // when that name is taken.
    static constexpr const char* kDamagedSuffix = ".damaged";
    static constexpr int kMaxDamagedCopies = 20;

    // A new configuration's HTTP port: 37000 + random % 20000.
    static constexpr int kDefaultHttpPortBase = 37000;
    static constexpr uint32_t kDefaultHttpPortSpan = 20000;
    // A stored configuration without an HTTP port: 47000 + (signed random % 1000).
    static constexpr int kMissingHttpPortBase = 47000;
    static constexpr int32_t kMissingHttpPortSpan = 1000;
    // A stored configuration without an HTTPS port: the HTTP port + 3.
    static constexpr int kMissingHttpsPortOffset = 3;
    // With HTTP off the plain listener opens on the HTTPS port - 10.
    static constexpr int kPlainListenerOffset = 10;
    static constexpr int kMaxPort = 65535;

    // Results of save.
    enum SaveResult : int {
        kSaved = 0,
        kSaveArchiveFailed = -1,  // the tree could not be written in the archive form
        kSaveFolderFailed = -2,   // the folder could not be made
        kSaveWriteFailed = -3,    // the temporary file could not be written or synced
        kSaveRenameFailed = -4,   // the new file could not be put in place
    };

    // Results of setPorts.
    enum PortsResult : int {
        kPortsSet = 0,
        kPortsHttpOutOfRange = -1,   // HTTP port not in 0..65535
        kPortsHttpsOutOfRange = -2,  // HTTPS port not in 0..65535
        kPortsBothOff = -3,          // HTTP and HTTPS would both be 0
        kPortsHttpsTooLow = -4,      // HTTP off needs an HTTPS port above 10
        kPortsSaveFailed = -5,       // the ports were valid but could not be saved; nothing changed
    };

    // The steps of save, for the fault seam.
    enum class SaveStep {
        WriteTemporary,  // the temporary file is opened and written
        SyncTemporary,   // it is synced and closed
        LinkPrevious,    // the current file is linked under the ".2" copy's temporary name
        RenamePrevious,  // that link replaces the ".2" copy
        RenameFile,      // the temporary file replaces the configuration file
        SyncFolder,      // the folder is synced
    };

    struct Hooks {
        // After every successful save: requests the catalogue backup.
        std::function<void()> onSaved;
        // Starts one camera of the loaded tree (its recording chain).
        std::function<void(Container* camera)> startCamera;
        // A load failed after cameras may have been started from the partly
        // loaded tree: stop them (close their graphs). The tree is dropped
        // right after.
        std::function<void()> discardLoaded;
        // Hands the first FTP account to the FTP upload thread.
        std::function<void(const FtpUploadSettings& settings)> startFtpUploader;
    };

    struct Options {
        // The process's random numbers (MT19937 seeded with the time at first use).
        std::function<uint32_t()> random;
        // Whether face detection is available (upgrade step 5). Unset: it is not.
        std::function<bool()> faceDetectionSupported;
        // The network interfaces the recorder identifier is made from.
        std::function<std::vector<NetworkInterface>()> listInterfaces;
        // Test seam: called before each save step; a non-zero errno makes that
        // step fail with it.
        std::function<int(SaveStep)> beforeSaveStep;
    };

    // configPath: "<base>/qv_storage/qvnvr.config"; storageFolder: the
    // service's "qv_storage" folder. The root starts as an empty Container.
    // drivers: the runtime's, by which the loaded cameras find theirs from
    // DeviceType; it outlives the store. None: cameras load without one.
    ConfigurationStore(std::string configPath, std::string storageFolder, Hooks hooks = {},
                       Options options = {}, const DriverRegistry* drivers = nullptr);
    ~ConfigurationStore();

    ConfigurationStore(const ConfigurationStore&) = delete;
    ConfigurationStore& operator=(const ConfigurationStore&) = delete;

    // The video folder manager whose locations loading checks and the
    // default configuration fills. Without one, both steps are left out.
    void setVideoFolderManager(std::shared_ptr<VideoFolderManager> manager);

    // The configuration root. load replaces it; callers keep no pointer
    // into the tree across a load.
    const AutoContainer& getRoot() const { return root_; }
    Container* root() const { return root_.get(); }
    // Replaces the root (the start sequence begins with an empty one).
    void setRoot(AutoContainer root);

    const std::string& getConfigPath() const { return configPath_; }
    std::string getPreviousPath() const { return configPath_ + kPreviousSuffix; }

    // The cloud endpoint; nothing sets it, so it is always empty.
    const std::shared_ptr<Network::ICE::ICEServer>& getCloudEndpoint() const { return cloudEndpoint_; }

    // Reads the configuration file; falls back to the ".2" copy when the
    // file is unusable, and makes a new configuration when neither can be
    // used (an unusable file is kept aside under kDamagedSuffix). Starts the
    // cameras, the FTP uploader and the locations, then upgrades an older
    // configuration.
    void load();
    // Fills the root with a new configuration and saves it.
    void createDefaultConfiguration();
    // Writes the root to the file (see the top of this file). kSaved or a
    // SaveResult, logged as "Recorder::save failed" with the step; the tree
    // in memory is never changed.
    int save();
    // Registers the storage folder as a recording location (logged on failure).
    void initDefaultVideoStorageFolder();
    // Hands the account's settings to the FTP upload hook.
    void startFtpUploader(const Container* account);

    // Root parameters 9 and 60; 0 when absent.
    int getHttpPort() const;
    int getHttpsPort() const;

    // Stores the ports given (0 switches one off, never both; with HTTP off
    // the HTTPS port must be above kPlainListenerOffset) and saves, also when
    // nothing changed. kPortsSet, or a PortsResult with nothing changed. The
    // listeners keep their ports until the next start.
    int setPorts(std::optional<int> httpPort, std::optional<int> httpsPort);

    // There is no older installation of this family on this system: changes
    // nothing and returns the text that says so.
    std::string importOldInstallation();
    static constexpr const char* kNothingToImport = "no older installation to import on this system";

    // The recorder identifier from the network interfaces: 0 and the text,
    // or -1 (logged "could not find mac address").
    int makeRecorderId(std::string& out) const;

    // The process-wide random numbers of the configuration: one MT19937
    // seeded once from std::random_device. Any thread.
    static uint32_t processRandom();

  private:
    // Reads and parses one file. 0; 1 when it does not exist; -1 when it
    // cannot be used (error says why).
    int readTree(const std::string& path, AutoContainer& tree, std::string& error) const;
    // Steps 3 to 9 of loading on the root. False (error says why) when one threw.
    bool finishLoad(std::string& error);
    // Stops what was started from the root and makes it an empty Container.
    void discardRoot();
    // Moves an unusable file to a free name beside it.
    void keepAside(const std::string& path);
    uint32_t nextRandom();
    int failStep(SaveStep step);

    std::string configPath_;
    std::string storageFolder_;
    Hooks hooks_;
    Options options_;
    const DriverRegistry* drivers_;
    AutoContainer root_;
    std::shared_ptr<VideoFolderManager> folderManager_;
    std::shared_ptr<Network::ICE::ICEServer> cloudEndpoint_;
};

}  // namespace QVLib::Recorder
