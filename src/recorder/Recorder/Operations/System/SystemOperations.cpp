#include "recorder/Recorder/Operations/System/SystemOperations.h"

#include <algorithm>
#include <stdexcept>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Network/ICE/ICEServer.h"

namespace QVLib::Recorder {

namespace {

// The direct child whose own Id is the text (a child without an Id would
// otherwise inherit the collection's counter).
Container* findByIdText(const Container* collection, const std::string& id) {
    if (collection == nullptr) return nullptr;
    for (Container* child : collection->getChildren()) {
        if (child != nullptr && child->hasParam(ParamName::Id, Inherit::No) &&
            child->getParam(ParamName::Id, Inherit::No) == id)
            return child;
    }
    return nullptr;
}

}  // namespace

SystemOperations::SystemOperations(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.root || !hooks_.save || !hooks_.setPorts || !hooks_.importOldInstallation)
        throw std::invalid_argument("SystemOperations needs the configuration root, save, ports and import");
    clock_ = QVLib::requireClock(hooks_.clock, "SystemOperations");
    if (!hooks_.discovery) hooks_.discovery = []() -> std::shared_ptr<ICameraDiscovery> { return nullptr; };
}

Container* SystemOperations::collection(ContainerType type) const {
    Container* root = hooks_.root();
    return root ? root->findNamedChild(type) : nullptr;
}

int SystemOperations::saveResult() {
    const int rc = hooks_.save();
    if (rc == 0) return 0;
    logError(__FILE__, __LINE__, "configuration not saved", rc);
    return kSaveFailed;
}

std::shared_ptr<Network::ICE::ICEServer> SystemOperations::endpoint() const {
    return hooks_.cloudEndpoint ? hooks_.cloudEndpoint() : nullptr;
}

// IRecorderSystemInfo

CRUD::SystemInfo SystemOperations::getSystemInfo() {
    CRUD::SystemInfo info;
    info.friendlyVersion = kFriendlyVersion;
    info.modelName = kModelName;
    info.version = kVersion;
    // The cloud endpoint would give the cloud id; there is none.
    if (const Container* root = hooks_.root()) {
        info.name = root->getParam(ParamName::Name, Inherit::No);
        info.id = root->getParam(ParamName::Id, Inherit::No);
        info.httpPort = root->getParamInt(ParamName::Port, Inherit::No);
        info.httpsPort = root->getParamInt(ParamName::Port2, Inherit::No);
        if (const Container* cameras = root->findNamedChild(ContainerType::Cameras))
            info.cameras = cameras->getChildCount();
    }
    return info;
}

int SystemOperations::setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) {
    return hooks_.setPorts(httpPort, httpsPort);
}

int SystemOperations::refreshCloud() {
    if (auto cloud = endpoint()) cloud->updateRecorder();
    return 0;
}

void SystemOperations::logCameras() {
    const Container* cameras = collection(ContainerType::Cameras);
    if (cameras == nullptr) return;
    for (const Container* camera : cameras->getChildren()) {
        if (camera == nullptr) continue;
        const std::string where = camera->getParam(ParamName::Address, Inherit::Yes) + ":" +
                                  camera->getParam(ParamName::Port, Inherit::Yes) + ">" +
                                  camera->getParam(ParamName::BaseUrl, Inherit::Yes);
        const IHttpApi* api = camera->getApi();
        // The address fields are the user's text and may carry credentials.
        logError(__FILE__, __LINE__, Util::redact(where), api ? api->getTypeName() : std::string());
    }
}

std::string SystemOperations::importOldInstallation() {
    return hooks_.importOldInstallation();
}

// Accounts

AutoContainer SystemOperations::copyAccount(ContainerType type, int accountId) const {
    const Container* stored = findByIdText(collection(type), std::to_string(accountId));
    if (stored == nullptr) return AutoContainer();
    AutoContainer copy = Container::create();
    copy->copyParams(stored);
    // The password is only ever written, never read back.
    copy->removeParam(ParamName::Password);
    return copy;
}

Container* SystemOperations::findAccount(ContainerType type, const Container* given) const {
    if (given == nullptr || !given->hasParam(ParamName::Id, Inherit::No)) return nullptr;
    return findByIdText(collection(type), given->getParam(ParamName::Id, Inherit::No));
}

AutoContainer SystemOperations::getMailAccount(int accountId) {
    return copyAccount(ContainerType::MailAccounts, accountId);
}

int SystemOperations::updateMailAccount(Container* account) {
    Container* stored = findAccount(ContainerType::MailAccounts, account);
    if (stored == nullptr) return kNotFound;
    stored->copyParams(account);
    return saveResult();
}

AutoContainer SystemOperations::getFtpAccount(int accountId) {
    return copyAccount(ContainerType::FtpAccounts, accountId);
}

int SystemOperations::updateFtpAccount(Container* account) {
    Container* stored = findAccount(ContainerType::FtpAccounts, account);
    if (stored == nullptr) return kNotFound;
    stored->copyParams(account);
    const int rc = saveResult();
    // The uploader takes the new settings whether or not the file could be
    // written: they are the ones in force.
    if (hooks_.startFtpUploader) hooks_.startFtpUploader(stored);
    return rc;
}

// IAutodetectCameras

int SystemOperations::startAutodetect() {
    auto discovery = hooks_.discovery();
    return discovery ? discovery->start() : 0;
}

int SystemOperations::getAutodetectedCameras(std::vector<DiscoveredCamera>& cameras) {
    auto discovery = hooks_.discovery();
    return discovery ? discovery->getCameras(cameras) : 0;
}

// IRecorderCloud

bool SystemOperations::isCloudConnected() {
    // Only an endpoint holding a token is connected, and there is none.
    return false;
}

int SystemOperations::removeCloudUsers() {
    Container* users = collection(ContainerType::Users);
    if (users == nullptr) return 0;
    std::vector<Container*> doomed;
    for (Container* user : users->getChildren()) {
        if (user != nullptr && user->getParam(ParamName::Name, Inherit::No).starts_with(kCloudUserPrefix))
            doomed.push_back(user);
    }
    for (Container* user : doomed) users->removeChild(user);
    return static_cast<int>(doomed.size());
}

int SystemOperations::setCloudToken(const std::string& token, const std::string& second) {
    if (token.empty()) {
        logError(__FILE__, __LINE__, "setCloudToken", "empty token refused");
        return kEmptyToken;
    }
    Container* root = hooks_.root();
    if (root == nullptr) return kSaveFailed;
    // No login is made for the token: without a cloud endpoint nothing
    // would use it, and a cloud user has full rights. One left by an older
    // configuration goes, so an earlier token stops being a password.
    if (removeCloudUsers() > 0) logError(__FILE__, __LINE__, "setCloudToken", "cloud users removed");
    root->setParam(ParamName::Token, token);
    root->setParam(ParamName::R, second);
    if (auto cloud = endpoint()) cloud->setTokens(token, second);
    return saveResult();
}

int SystemOperations::removeCloudToken() {
    Container* root = hooks_.root();
    if (root == nullptr) return kSaveFailed;
    removeCloudUsers();
    root->removeParam(ParamName::Token);
    root->removeParam(ParamName::R);
    if (auto cloud = endpoint()) cloud->removeToken();
    return saveResult();
}

int SystemOperations::getCloudState() {
    return kNoCloudEndpoint;
}

int SystemOperations::createPairingCode() {
    return kNoCloudEndpoint;
}

int SystemOperations::getPairingSecret(int, std::string&) {
    return kNoCloudEndpoint;
}

int SystemOperations::removePairing() {
    return kNoCloudEndpoint;
}

// IRecorderCloudCamera

int SystemOperations::getCloudUploadMode(int cameraId, int& mode) {
    const Container* camera = findByIdText(collection(ContainerType::Cameras), std::to_string(cameraId));
    if (camera == nullptr) return kNotFound;
    mode = camera->getParamInt(ParamName::CloudUploadMode, Inherit::Yes);
    return 0;
}

int SystemOperations::setCloudCamera(int cameraId, int, int, std::shared_ptr<void>) {
    if (findByIdText(collection(ContainerType::Cameras), std::to_string(cameraId)) == nullptr)
        return kNotFound;
    return kCloudCameraRefused;
}

// IRecorderCloudLink

int SystemOperations::getCloudLink(std::string&, int&) {
    return kNoCloudEndpoint;
}

int SystemOperations::openLinkWindow() {
    linkDeadline_ =
        Time(clock_->now().getTicks() + static_cast<uint64_t>(kLinkWindow.count()) * Time::kTicksPerSecond);
    return 0;
}

int SystemOperations::closeLinkWindow() {
    linkDeadline_ = Time();
    return 0;
}

bool SystemOperations::isLinkWindowOpen() const {
    return clock_->now().getTicks() < linkDeadline_.getTicks();
}

// QVILocalAccessToken

std::string SystemOperations::getLocalAccessToken() {
    const Container* root = hooks_.root();
    return root ? root->getParam(ParamName::L, Inherit::Yes) : std::string();
}

int SystemOperations::setLocalAccessToken(const std::string& token) {
    Container* root = hooks_.root();
    if (root == nullptr) return kSaveFailed;
    root->setParam(ParamName::L, token);
    return hooks_.save();
}

std::string SystemOperations::getRecorderIdWithoutDashes() {
    const Container* root = hooks_.root();
    std::string id = root ? root->getParam(ParamName::Id, Inherit::No) : std::string();
    std::erase(id, '-');
    return id;
}

}  // namespace QVLib::Recorder
