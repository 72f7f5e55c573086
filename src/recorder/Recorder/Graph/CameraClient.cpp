#include "recorder/Recorder/Graph/CameraClient.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <boost/system/error_code.hpp>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::Recorder {

namespace {

using Network::Client::ConfiguredLoaderFactory;
using Network::Parser::IInitRequestParserPtr;

// Start-up requests of the first set and of the second set.
constexpr int kLastInit = arInit9;
constexpr int kLastSecondInit = arOInit9;
// PTZ loaders carry this id; their replies are not read.
constexpr int kPtzLoaderId = 1;
// Port of the camera's address when its Port parameter is 0.
constexpr int kDefaultHttpPort = 80;
constexpr int kDefaultHttpsPort = 443;
// How much of a refusing reply goes into the log line.
constexpr std::size_t kMaxLoggedReplyBytes = 2048;

// addressState and initState values (CameraStatus).
constexpr int kStateDone = 0;
constexpr int kStateRunning = 1;
constexpr int kStatePending = 2;
constexpr int kStateFailed = 3;

// The request of each PTZ command 1 to 12; commands 13 to 22 repeat 1 to 10.
constexpr int kPtzRequests[] = {
    arPtzUpLeft, arPtzUp,        arPtzUpRight, arPtzLeft,    arPtzRight,    arPtzDownLeft,
    arPtzDown,   arPtzDownRight, arPtzZoomIn,  arPtzZoomOut, arPtzZoomStop, arPtzStop,
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A host as compared with the camera's address: trimmed, without the
// brackets of an IPv6 literal, in lower case.
std::string comparableHost(const std::string& host) {
    return lower(unbracketedHost(trimSpace(host)));
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

// The text shown for a loader failure. Failures a loader finds itself (a
// full buffer, a silent peer) carry no code, whose message would read
// "Success".
std::string failureText(const boost::system::error_code& error) {
    return error ? error.message() : std::string("Request failed");
}

std::string receivedText(const CameraClient::IUrlLoaderPtr& loader) {
    const CircularBuffer* data = loader->getReceivedData();
    return data ? data->toString() : std::string();
}

}  // namespace

CameraClient::CameraClient(std::shared_ptr<IClientDelegate> delegate, Container* camera,
                           Network::Client::AsioUrlLoaderFactoryPtr loaders)
    : delegate_(delegate), camera_(camera), loaders_(std::move(loaders)) {
    if (!camera) throw std::invalid_argument("camera");
    if (!camera->getApi()) throw std::invalid_argument("camera api");
    if (!delegate) throw std::invalid_argument("delegate");
    if (!loaders_) throw std::invalid_argument("loaders");
    status_.addressState = kStatePending;
    status_.initState = kStatePending;
}

CameraClient::~CameraClient() {
    cancelLoaders();
}

int CameraClient::ptzRequestOf(int command) {
    if (command < kFirstPtzCommand || command > kLastPtzCommand) return -1;
    constexpr int kTableSize = static_cast<int>(std::size(kPtzRequests));
    // 13 to 22 stand for 1 to 10.
    const int index = command <= kTableSize ? command - 1 : command - 1 - kTableSize;
    return kPtzRequests[index];
}

void CameraClient::cancelLoaders() {
    if (initLoader_) {
        initLoader_->close();
        initLoader_.reset();
    }
    std::vector<IUrlLoaderPtr> loaders;
    loaders.swap(ptzLoaders_);
    for (const IUrlLoaderPtr& loader : loaders) {
        if (loader) loader->close();
    }
}

int CameraClient::close() {
    cancelLoaders();
    camera_.reset();
    delegate_.reset();
    return 0;
}

std::string CameraClient::cameraName() const {
    return camera_ ? camera_->getParam(ParamName::Name, Inherit::Yes) : std::string();
}

void CameraClient::rebuildPresets() {
    const IHttpApi* api = camera_->getApi();
    const int32_t ptz = api->getPtzCapabilities();
    if (ptz == 0) return;
    camera_->setParamInt(ParamName::PtzCapabilities, ptz);
    // Each preset becomes a child of the camera: beyond what a camera has,
    // the driver's list is cut and its count refused.
    const std::vector<PtzPreset> presets = api->getPresets();
    if (!presets.empty()) {
        if (presets.size() > static_cast<std::size_t>(kMaxPtzPresets)) {
            logError(__FILE__, __LINE__, "presets beyond the limit refused",
                     cameraName() + ": " + std::to_string(presets.size()));
        }
        for (std::size_t i = 0; i < presets.size() && i < static_cast<std::size_t>(kMaxPtzPresets); ++i) {
            Container* child = camera_->createChild();
            child->setParam(ParamName::Id, presets[i].first);
            child->setParam(ParamName::Name, presets[i].second);
        }
        return;
    }
    const int count = api->getPresetCount();
    if (count > kMaxPtzPresets) {
        logError(__FILE__, __LINE__, "preset count refused", cameraName() + ": " + std::to_string(count));
        return;
    }
    for (int i = 1; i <= count; ++i) {
        Container* child = camera_->createChild();
        child->setParamInt(ParamName::Id, i);
        child->setParamInt(ParamName::Name, i);
    }
}

int CameraClient::init() {
    if (!camera_) return -1;
    cancelLoaders();
    status_.addressState = kStatePending;
    status_.initState = kStatePending;
    camera_->removeAllChildren();
    rebuildPresets();
    camera_->removeParam(ParamName::BaseUrl);
    status_.redirectedBaseUrl.clear();

    const IHttpApi* api = camera_->getApi();
    if (camera_->hasParam(ParamName::Address, Inherit::Yes) &&
        camera_->getCapabilities().hasCapability(ParamName::Port) && api->hasRequest(arBaseUrl)) {
        return sendInitRequest(arBaseUrl);
    }
    return startInitRequests();
}

int CameraClient::startInitRequests() {
    if (!camera_) return -1;
    status_.addressState = kStateDone;
    if (camera_->getApi()->hasRequest(arInit0)) {
        status_.initState = kStateRunning;
        return sendInitRequest(arInit0);
    }
    return firstSetDone();
}

int CameraClient::firstSetDone() {
    if (!camera_) return -1;
    if (camera_->getApi()->hasRequest(arOInit0)) return sendInitRequest(arOInit0);
    initComplete();
    return 0;
}

void CameraClient::initComplete() {
    status_.initState = kStateDone;
    // A copy: the delegate may close this client from inside the call.
    if (const std::shared_ptr<IClientDelegate> delegate = delegate_.lock()) delegate->clientInitComplete();
}

void CameraClient::failWith(const std::string& text) {
    // The text may come from a driver's parser or a loader and name a URL.
    const std::string shown = Util::redact(text);
    logError(__FILE__, __LINE__, "camera start-up failed", cameraName() + ": " + shown);
    status_.initState = kStateFailed;
    status_.initError = shown;
    if (const std::shared_ptr<IClientDelegate> delegate = delegate_.lock()) delegate->clientInitFailed();
}

int CameraClient::sendInitRequest(int requestId) {
    if (!camera_) return -1;
    const IHttpApi* api = camera_->getApi();
    QVLib::Request request;
    if (!api->getDeviceRequest(requestId, camera_.get(), request)) {
        logError(__FILE__, __LINE__, "start-up request missing",
                 cameraName() + ": " + std::to_string(requestId));
        failWith(kInternalError);
        return -2;
    }
    IUrlLoaderPtr loader = startLoader(request, camera_.get(), requestId);
    if (!loader) {
        failWith(kInternalError);
        return -2;
    }
    initLoader_ = std::move(loader);
    return 0;
}

CameraClient::IUrlLoaderPtr CameraClient::startLoader(const QVLib::Request& request, Container* fill,
                                                      int loaderId) {
    try {
        ConfiguredLoaderFactory factory(loaders_, request, fill);
        // The camera's own choice of trusting a certificate it pinned.
        if (const auto policy = Network::InputStreams::InputStreamFactory::tlsPeerPolicyOf(camera_)) {
            factory.setTlsPeerPolicy(*policy);
        }
        return factory.load(shared_from_this(), loaderId, nullptr);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, "camera request not started", cameraName() + ": " + e.what());
        return nullptr;
    }
}

bool CameraClient::removePtzLoader(const IUrlLoaderPtr& loader) {
    const auto it = std::find(ptzLoaders_.begin(), ptzLoaders_.end(), loader);
    if (it == ptzLoaders_.end()) return false;
    ptzLoaders_.erase(it);
    return true;
}

void CameraClient::urlLoaderComplete(IUrlLoaderPtr loader) {
    if (!loader) return;
    if (loader != initLoader_) {
        // A PTZ command's reply is not read. Anything else is a loader this
        // client already closed (after close() or a new init): ignored.
        if (removePtzLoader(loader)) loader->close();
        return;
    }
    if (!camera_) return;
    const int requestId = loader->getId();

    if (requestId == arBaseUrl) {
        takeAddressProbe(loader);
        return;
    }
    if (requestId >= arOInit0 && requestId <= kLastSecondInit) {
        loader->close();
        initLoader_.reset();
        if (requestId < kLastSecondInit && camera_->getApi()->hasRequest(requestId + 1)) {
            sendInitRequest(requestId + 1);
        } else {
            initComplete();
        }
        return;
    }
    if (requestId < arInit0 || requestId > kLastInit) {
        // Only the ids above are ever given to a start-up loader.
        loader->close();
        initLoader_.reset();
        failWith(kInternalError);
        return;
    }
    handleInitReply(requestId, loader);
}

void CameraClient::urlLoaderReceivedData(IUrlLoaderPtr loader) {
    // The address probe reads the head alone (its status and Location): a
    // camera whose base URL is its video stream never ends that answer, and
    // the loader would give up on it once its buffer was full.
    if (!loader || loader != initLoader_ || !camera_ || loader->getId() != arBaseUrl) return;
    if (loader->areResponseHeadersComplete()) takeAddressProbe(loader);
}

void CameraClient::takeAddressProbe(const IUrlLoaderPtr& loader) {
    try {
        // The head only: a body may already follow it.
        std::string head = receivedText(loader);
        if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) head.resize(end + 2);
        readAddressProbe(head);
    } catch (const std::exception& e) {
        // The probe only offers a better base: without it the camera's
        // own address is used.
        logError(__FILE__, __LINE__, "camera reply not read", cameraName() + ": " + Util::redact(e.what()));
    }
    loader->close();
    initLoader_.reset();
    startInitRequests();
}

void CameraClient::handleInitReply(int requestId, const IUrlLoaderPtr& loader) {
    const IHttpApi* api = camera_->getApi();
    IInitRequestParserPtr parser;
    if (api->getInitRequestParser(requestId, parser) != 0 || !parser) {
        // Nothing reads this reply, whatever its status.
        loader->close();
        initLoader_.reset();
        if (requestId < kLastInit && api->hasRequest(requestId + 1)) {
            sendInitRequest(requestId + 1);
        } else {
            firstSetDone();
        }
        return;
    }

    // The reply is the camera's: nothing it holds may throw out of here (to
    // the service thread's loop). Only reading is guarded, so that a
    // delegate's own failure is never taken for the camera's.
    std::string reply;
    int status = 0;
    bool statusRead = false;
    try {
        reply = receivedText(loader);
        statusRead = parseHttpStatusLines(split(reply, "\n"), status) == 0;
    } catch (const std::exception& e) {
        failUnreadable(loader, e.what());
        return;
    }
    if (statusRead) {
        if (isAuthFailureStatus(status)) {
            logError(__FILE__, __LINE__, "camera refused access",
                     Util::redact(loader->getUrl() + " " + reply.substr(0, kMaxLoggedReplyBytes)));
            loader->close();
            initLoader_.reset();
            failWith(kAccessDenied + std::to_string(status));
            return;
        }
        if (status >= 400) {
            QVLib::Request request;
            api->getDeviceRequest(requestId, camera_.get(), request);
            if (request.parseErrorReplies != 1) {
                loader->close();
                initLoader_.reset();
                failWith(kCameraError + std::to_string(status));
                return;
            }
        }
    }

    std::string error;
    int result = 0;
    try {
        const auto* begin = reinterpret_cast<const uint8_t*>(reply.data());
        result = parser->parse(requestId, begin, begin + reply.size(), camera_.get(), error);
    } catch (const std::exception& e) {
        failUnreadable(loader, e.what());
        return;
    } catch (...) {
        failUnreadable(loader, "unknown exception");
        return;
    }
    loader->close();
    initLoader_.reset();
    switch (result) {
        case Network::Parser::InitNext:
            // The first set ends with request 9: a parser that asks for more
            // is asking for a request no driver has.
            if (requestId >= kLastInit) {
                logError(__FILE__, __LINE__, "start-up request missing",
                         cameraName() + ": " + std::to_string(requestId + 1));
                failWith(kInternalError);
            } else {
                sendInitRequest(requestId + 1);
            }
            break;
        case Network::Parser::InitRestart:
            init();
            break;
        case Network::Parser::InitComplete:
            firstSetDone();
            break;
        default:
            failWith(error);
            break;
    }
}

void CameraClient::failUnreadable(const IUrlLoaderPtr& loader, const std::string& what) {
    logError(__FILE__, __LINE__, "camera reply not read", cameraName() + ": " + Util::redact(what));
    loader->close();
    initLoader_.reset();
    failWith(kUnreadableReply);
}

void CameraClient::urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& error) {
    if (!loader) return;
    if (loader != initLoader_) {
        if (removePtzLoader(loader)) {
            logError(__FILE__, __LINE__, "PTZ request failed", cameraName() + ": " + failureText(error));
            loader->close();
        }
        return;
    }
    if (!camera_) return;
    const std::string text = failureText(error);
    const int requestId = loader->getId();
    logError(__FILE__, __LINE__, "camera start-up request failed",
             cameraName() + ": request " + std::to_string(requestId) + ": " + text);
    if (requestId == arBaseUrl) {
        status_.addressState = kStateFailed;
        status_.addressError = text;
    }
    loader->close();
    initLoader_.reset();
    if (delegate_.expired()) return;
    if (requestId >= arOInit0 && requestId <= kLastSecondInit) {
        // The second set only tunes the camera: its failures do not stop video.
        initComplete();
    } else {
        failWith(text);
    }
}

void CameraClient::readAddressProbe(const std::string& reply) {
    const std::vector<std::string> lines = split(reply, "\n");
    int status = 0;
    if (parseHttpStatusLines(lines, status) != 0 || status < 300 || status > 399) return;

    const std::string address = camera_->getParam(ParamName::Address, Inherit::Yes);
    int cameraPort = camera_->getParamInt(ParamName::Port, Inherit::Yes);
    if (cameraPort == 0) cameraPort = kDefaultHttpPort;
    std::string cameraScheme = lower(trimSpace(camera_->getParam(ParamName::Protocol, Inherit::Yes)));
    if (cameraScheme.empty()) cameraScheme = "http";

    static const std::string kLocation = "Location:";
    for (const std::string& line : lines) {
        if (!startsWithIgnoringCase(line, kLocation)) continue;
        const std::string target = trimSpace(line.substr(kLocation.size()));
        std::string scheme;
        std::string host;
        std::string path;
        int port = -1;
        if (parseUrl(target, scheme, host, path, port, -1) != 0) continue;
        // Only an absolute URL without user information names a new base.
        if (target.compare(0, scheme.size() + 3 + host.size(), scheme + "://" + host) != 0) continue;
        if (port < 0) {
            // The same scheme keeps the camera's port; another scheme without
            // a port means that scheme's own (RFC 3986 section 3.2.3).
            const std::string newScheme = lower(scheme);
            if (newScheme == cameraScheme) {
                port = cameraPort;
            } else if (newScheme == "https") {
                port = kDefaultHttpsPort;
            } else if (newScheme == "http") {
                port = kDefaultHttpPort;
            } else {
                port = cameraPort;
            }
        }
        // The camera's credentials go wherever the base points: only the
        // camera's own host may be named, on another scheme or port.
        if (comparableHost(host) != comparableHost(address)) {
            logError(__FILE__, __LINE__, "address redirect to another host ignored",
                     cameraName() + ": " + Util::redact(target));
            return;
        }
        const std::string base = makeUrl(scheme, host, port);
        logError(__FILE__, __LINE__, "camera address redirected",
                 Util::redact(address + ":" + std::to_string(cameraPort) + " -> " + base));
        status_.redirectedBaseUrl = base;
        camera_->setParam(ParamName::BaseUrl, base);
        return;
    }
}

int CameraClient::ptzMove(int command) {
    if (!camera_) {
        logError(__FILE__, __LINE__, "no camera", command);
        return kPtzNoCamera;
    }
    const int requestId = ptzRequestOf(command);
    if (requestId < 0) {
        logError(__FILE__, __LINE__, "PTZ command out of range",
                 cameraName() + ": " + std::to_string(command));
        return kPtzBadCommand;
    }
    QVLib::Request request;
    if (!camera_->getApi()->getDeviceRequest(requestId, camera_.get(), request)) {
        logError(__FILE__, __LINE__, "PTZ request missing", cameraName() + ": " + std::to_string(requestId));
        return kPtzNoRequest;
    }
    IUrlLoaderPtr loader = startLoader(request, camera_.get(), kPtzLoaderId);
    if (!loader) return kPtzNoRequest;
    ptzLoaders_.push_back(std::move(loader));
    return kPtzSent;
}

int CameraClient::ptzGotoPreset(int preset) {
    if (!camera_) {
        logError(__FILE__, __LINE__, "no camera", preset);
        return kPresetNoCamera;
    }
    QVLib::Request request;
    if (!camera_->getApi()->getDeviceRequest(arPtzGotoPreset, camera_.get(), request)) {
        logError(__FILE__, __LINE__, "PTZ request missing",
                 cameraName() + ": " + std::to_string(static_cast<int>(arPtzGotoPreset)));
        return kPresetNoRequest;
    }
    Container* child = camera_->findChild(ParamName::Id, preset);
    if (!child) {
        logError(__FILE__, __LINE__, "no preset", cameraName() + ": " + std::to_string(preset));
        return kPresetUnknown;
    }
    // The child holds the preset's Id; everything else comes from the camera
    // through the parent link.
    IUrlLoaderPtr loader = startLoader(request, child, kPtzLoaderId);
    if (!loader) return kPresetNoRequest;
    ptzLoaders_.push_back(std::move(loader));
    return kPresetSent;
}

}  // namespace QVLib::Recorder
