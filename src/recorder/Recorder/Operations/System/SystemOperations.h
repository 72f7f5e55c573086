// The recorder's system operations: its identity and ports, the camera
// diagnostics, the mail and FTP accounts, camera autodetection, the local
// access token, and the cloud operations.
//
// The recorder has no cloud endpoint in this system (the pointer the facade
// holds stays empty), so every cloud operation that needs one fails. The
// cloud token is still kept in the configuration, but no user is made for
// it: the cloud service's login would be a hidden user with full rights.
//
// Secrets: the mail and FTP passwords are never handed out by the read
// operations, and neither they, the cloud token nor the local access token
// are logged.
//
// Threads: every operation runs on the recorder service thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Interfaces/IAutodetectCameras.h"
#include "recorder/Recorder/Interfaces/IRecorderCloud.h"
#include "recorder/Recorder/Interfaces/IRecorderCloudCamera.h"
#include "recorder/Recorder/Interfaces/IRecorderCloudLink.h"
#include "recorder/Recorder/Interfaces/IRecorderFtpAccounts.h"
#include "recorder/Recorder/Interfaces/IRecorderMailAccounts.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"

namespace QVLib {
class ICameraDiscovery;
}

namespace QVLib::Network::ICE {
class ICEServer;
}

namespace QVLib::Recorder {

class SystemOperations final : public CRUD::IRecorderSystemInfo,
                               public CRUD::IRecorderMailAccounts,
                               public CRUD::IRecorderFtpAccounts,
                               public CRUD::IAutodetectCameras,
                               public CRUD::IRecorderCloud,
                               public CRUD::IRecorderCloudCamera,
                               public CRUD::IRecorderCloudLink,
                               public QVILocalAccessToken {
  public:
    // What the system information reports.
    static constexpr const char* kFriendlyVersion = "6.49";
    static constexpr const char* kModelName = "Trevalo";
    static constexpr int kVersion = 10;

    // Result codes.
    static constexpr int kNotFound = -1;            // no account or camera with that id
    static constexpr int kNoCloudEndpoint = -1;     // the operation needs the cloud endpoint
    static constexpr int kCloudCameraRefused = -2;  // a camera cannot be set up without the endpoint
    static constexpr int kEmptyToken = -3;          // setCloudToken: an empty token is refused
    static constexpr int kSaveFailed = -10;         // the change is made but could not be saved

    // Users made for the cloud service by older configurations.
    static constexpr const char* kCloudUserPrefix = "_cloud_";

    // How long the linking window stays open.
    static constexpr std::chrono::seconds kLinkWindow{60};

    struct Hooks {
        // The configuration root; loading replaces it, so it is asked each
        // time. Required.
        std::function<Container*()> root;
        // Writes the configuration: 0, or a negative code. Required.
        std::function<int()> save;
        // The configuration store's ports and import. Required.
        std::function<int(std::optional<int> httpPort, std::optional<int> httpsPort)> setPorts;
        std::function<std::string()> importOldInstallation;
        // Hands an FTP account to the FTP upload thread; none when empty.
        std::function<void(const Container* account)> startFtpUploader;
        // The camera discovery (the runtime's); none when empty. The discovery
        // may be null (autodetection does nothing).
        std::function<std::shared_ptr<ICameraDiscovery>()> discovery;
        // The cloud endpoint; none when empty (as in this system).
        std::function<std::shared_ptr<Network::ICE::ICEServer>()> cloudEndpoint;
        // The wall clock of the linking window; required.
        std::shared_ptr<IClock> clock;
    };

    // std::invalid_argument when a required hook is missing.
    explicit SystemOperations(Hooks hooks);

    // IRecorderSystemInfo
    CRUD::SystemInfo getSystemInfo() override;
    int setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) override;
    int refreshCloud() override;
    void logCameras() override;
    std::string importOldInstallation() override;

    // IRecorderMailAccounts
    AutoContainer getMailAccount(int accountId) override;
    int updateMailAccount(Container* account) override;

    // IRecorderFtpAccounts
    AutoContainer getFtpAccount(int accountId) override;
    int updateFtpAccount(Container* account) override;

    // IAutodetectCameras
    int startAutodetect() override;
    int getAutodetectedCameras(std::vector<DiscoveredCamera>& cameras) override;

    // IRecorderCloud
    bool isCloudConnected() override;
    int setCloudToken(const std::string& token, const std::string& second) override;
    int removeCloudToken() override;
    int getCloudState() override;
    int createPairingCode() override;
    int getPairingSecret(int pairingCode, std::string& secret) override;
    int removePairing() override;

    // IRecorderCloudCamera
    int getCloudUploadMode(int cameraId, int& mode) override;
    int setCloudCamera(int cameraId, int mode, int option, std::shared_ptr<void> answer) override;

    // IRecorderCloudLink
    int getCloudLink(std::string& link, int& secondsLeft) override;
    int openLinkWindow() override;
    int closeLinkWindow() override;

    // QVILocalAccessToken: the token is root parameter L. Setting it saves
    // and returns the save's result.
    std::string getLocalAccessToken() override;
    int setLocalAccessToken(const std::string& token) override;

    // Whether the linking window is open (now before its deadline).
    bool isLinkWindowOpen() const;
    // The root's Id without its dashes (the route table's recorder name).
    std::string getRecorderIdWithoutDashes();

  private:
    Container* collection(ContainerType type) const;
    AutoContainer copyAccount(ContainerType type, int accountId) const;
    // The stored account with the given Container's Id, or null.
    Container* findAccount(ContainerType type, const Container* given) const;
    int saveResult();
    std::shared_ptr<Network::ICE::ICEServer> endpoint() const;
    // Removes every user whose Name begins with kCloudUserPrefix; how many.
    int removeCloudUsers();

    Hooks hooks_;
    std::shared_ptr<IClock> clock_;
    Time linkDeadline_;
};

}  // namespace QVLib::Recorder
