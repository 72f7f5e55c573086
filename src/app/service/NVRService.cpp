#include "app/service/NVRService.h"

#include "notify/cloud/Uploader.h"
#include "notify/ftp/FtpUploadThread.h"
#include "notify/push/ManagerAPNS.h"

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <functional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include "QVLib/Event/EventManager.h"
#include "QVLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "QVLib/Util/AllocatorTuning.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "api/HttpRecorderApi.h"
#include "api/IUserAuthenticator.h"
#include "media/Codecs/Resizers.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/Recorder.h"
#include "app/service/RecorderLogins.h"
#include "app/service/DetectionRoutes.h"
#include "app/service/RecorderRoutes.h"
#include "server/common/Server.h"
#include "server/direct/Connection.h"
#include "server/direct/HttpsConnection.h"

namespace QVLib {

// The login check of the REST front is the Recorder's.
class NVRService::Authenticator final : public RecorderLogins {
  public:
    using RecorderLogins::RecorderLogins;
};

struct NVRService::Signals {
    explicit Signals(boost::asio::io_context& io) : set(io) {}
    boost::asio::signal_set set;
};

namespace {

// The whole text of a secret's file, without a final line break. The file
// must be a regular file that neither its group nor others can read or
// write; otherwise the secret is not used and the reason is logged (without
// the secret).
bool readOwnerOnlyFile(const std::string& path, std::string& out) {
    if (path.empty()) return false;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        logError(__FILE__, __LINE__, "secret file missing", path);
        return false;
    }
    if ((status.st_mode & 077) != 0) {
        logError(__FILE__, __LINE__, "secret file readable by others (needs mode 0600)", path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return !out.empty();
}

// Event pictures become thumbnails through the media layer's resizer.
class ResizerThumbnailEncoder final : public IThumbnailEncoder {
  public:
    int resizeToJpeg(const AutoVideoSample& in, AutoVideoSample& out, int width, int height,
                     double quality) override {
        return OtherSampleResizer::resizeToJpeg(in.get(), &out, width, height, quality);
    }
};

// Opens one listener; null when its acceptor cannot be opened at all (logged
// by the server).
std::shared_ptr<HttpServer::Server> openListener(boost::asio::io_context& io,
                                                 const std::shared_ptr<HttpRecorderApi>& api,
                                                 std::shared_ptr<HttpServer::IConnectionFactory> factory,
                                                 uint16_t port, bool retryOtherPorts, uint16_t& boundPort,
                                                 const HttpServer::ConnectionLimits& limits,
                                                 const std::shared_ptr<IClock>& clock) {
    try {
        HttpServer::ServerOptions options;
        options.limits = limits;
        options.clock = clock;
        auto server = std::make_shared<HttpServer::Server>(io, api, std::move(factory), port, retryOtherPorts,
                                                           boundPort, options);
        server->start();
        return server;
    } catch (const boost::system::system_error& error) {
        logError(__FILE__, __LINE__, "open listener", error.what());
        boundPort = 0;
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<NVRService> NVRService::create(const NVRServiceParams& params) {
    // Every connection, movie file and camera holds a descriptor: the
    // distribution's default soft limit (1024) is far below what the system
    // allows and what the listeners' caps need.
    Util::raiseOpenFileLimit();
    // Held back from the connections and everything else in the process,
    // for the movies and the catalogue.
    Util::holdDescriptorReserve();
    // Streamed replies queue megabytes of pieces that drain and refill;
    // their pages are kept rather than given back and faulted in again. The
    // cameras' threads share as many arenas as there are processors.
    Util::tuneAllocator();
    RecorderRuntimeSettings settings = params.runtime;
    settings.tlsFolder = params.tlsFolder;
    if (settings.mediaFolder.empty()) settings.mediaFolder = params.storageFolder;
    auto runtime = std::make_unique<RecorderRuntime>(settings);
    if (params.configureRuntime) params.configureRuntime(*runtime);
    return std::shared_ptr<NVRService>(new NVRService(std::move(runtime), params));
}

NVRService::NVRService(std::unique_ptr<RecorderRuntime> runtime, const NVRServiceParams& params)
    : runtime_(std::move(runtime)), io_(runtime_->io), logFolder_(params.logFolder) {
    // The caps stay well under the open-file limit, with every listener full.
    const uint64_t fileLimit = Util::openFileLimit();
    limits_ = HttpServer::fitToOpenFileLimit(params.connectionLimits, fileLimit, kMaxListeners);
    if (limits_.maxConnections != params.connectionLimits.maxConnections ||
        limits_.maxPendingConnections != params.connectionLimits.maxPendingConnections) {
        logError(__FILE__, __LINE__, "connection caps lowered to fit the open-file limit",
                 std::to_string(limits_.maxConnections) + " served, " +
                     std::to_string(limits_.maxPendingConnections) + " pending per listener, limit " +
                     std::to_string(fileLimit));
    }
    {
        Network::MailSendingThread::Options mail;
        // Results reach the service thread through the loop; once the loop
        // is gone they are dropped.
        std::weak_ptr<boost::asio::io_context> loop = io_;
        mail.post = [loop](std::function<void()> work) {
            if (const auto io = loop.lock()) boost::asio::post(*io, std::move(work));
        };
        mail.defaultSecurity = params.mailSecurity;
        mail.extraCaFile = params.mailExtraCaFile;
        mail_ = std::make_shared<Network::MailSendingThread>(std::move(mail));
        ftp_ = std::make_shared<Network::FtpUploadThread>();
    }
    push_ = std::make_shared<Server::APNSServer>(*io_, "push gateway", params.push);
    // The configuration is saved through the Recorder, made below.
    pushManager_ =
        std::make_shared<Server::ManagerAPNS>(push_, [this] { return recorder_ ? recorder_->save() : -1; });
    {
        Network::Cloud::Storage::Google::Uploader::Options cloud;
        if (!params.cloudStorage.apiBase.empty()) cloud.apiBase = params.cloudStorage.apiBase;
        cloud.clock = runtime_->clock;
        cloud_ =
            std::make_shared<Network::Cloud::Storage::Google::Uploader>(runtime_->loaders, std::move(cloud));
        std::string token;
        if (!params.cloudStorage.bucket.empty() && readOwnerOnlyFile(params.cloudStorage.tokenFile, token))
            cloud_->setCredentials(params.cloudStorage.bucket, params.cloudStorage.folder, token);
    }
    Recorder::Recorder::Options options;
    options.clock = runtime_->clock;
    options.drivers = runtime_->drivers.get();
    options.mailSender = mail_;
    options.pushNotifier = pushManager_;
    options.uploads.ftp = ftp_;
    options.uploads.cloud = cloud_;
    std::weak_ptr<Network::FtpUploadThread> ftp = ftp_;
    options.startFtpUploader = [ftp](const Recorder::FtpUploadSettings& settings) {
        if (const auto uploader = ftp.lock())
            uploader->setAccount({settings.server, settings.port, settings.userName, settings.password,
                                  settings.remoteFolder, settings.recorderFolder});
    };
    options.backupThread = runtime_->backup.get();
    options.transcoderQueue = runtime_->transcoder;
    options.streams = runtime_->streams;
    RecorderRuntime* shared = runtime_.get();
    options.discovery = [shared]() -> std::shared_ptr<ICameraDiscovery> { return shared->discovery; };
    recorder_ = std::make_shared<Recorder::Recorder>(*runtime_->catalogue, io_, params.tlsFolder,
                                                     params.configPath, params.storageFolder,
                                                     Recorder::RecorderComponents{}, std::move(options));
    // Before the start, whose cameras may raise events at once.
    recorder_->getEventManager()->setThumbnailEncoder(std::make_shared<ResizerThumbnailEncoder>());
    recorder_->getEventManager()->addListener(cloud_);
    signals_ = std::make_unique<Signals>(*io_);
    recorder_->start(params.databaseFolder, params.applicationName);
    pushManager_->setUsers(
        AutoContainer(recorder_->getConfiguration().root()->getNamedChild(ContainerType::Users)));
    push_->init();

    if (params.httpPortOverride >= 0 || params.httpsPortOverride >= 0) {
        std::optional<int> http;
        std::optional<int> https;
        if (params.httpPortOverride >= 0) http = params.httpPortOverride;
        if (params.httpsPortOverride >= 0) https = params.httpsPortOverride;
        const int result = recorder_->getConfiguration().setPorts(http, https);
        if (result != 0) logError(__FILE__, __LINE__, "set ports", result);
    }

    authenticator_ = std::make_unique<Authenticator>(*recorder_);

    int httpPort = recorder_->getHttpPort();
    const int httpsPort = recorder_->getHttpsPort();
    registerRoutes(*this, params.storageFolder, params.webArchive, params.secondWebArchive, httpPort != 0,
                   params.pairingEndpoints);

    // The plain listener always exists: with HTTP off it sits below HTTPS.
    if (httpPort == 0) httpPort = httpsPort - kPlainListenerOffset;
    wantedHttpPort_ = params.systemPickedPorts ? 0 : static_cast<uint16_t>(httpPort);
    httpServer_ = openListener(*io_, api_, std::make_shared<HttpServer::ConnectionFactory>(), wantedHttpPort_,
                               true, httpPort_, limits_, runtime_->clock);
    if (wantedHttpPort_ != 0 && httpPort_ != wantedHttpPort_) {
        // The configured port was busy: take it over once it frees up.
        uint16_t unused = 0;
        httpServer2_ = openListener(*io_, api_, std::make_shared<HttpServer::ConnectionFactory>(),
                                    wantedHttpPort_, false, unused, limits_, runtime_->clock);
    }

    const auto& context = runtime_->tls;
    if (httpsPort != 0 && context) {
        wantedHttpsPort_ = params.systemPickedPorts ? 0 : static_cast<uint16_t>(httpsPort);
        httpsServer_ = openListener(*io_, api_, std::make_shared<HttpServer::HttpsConnectionFactory>(context),
                                    wantedHttpsPort_, true, httpsPort_, limits_, runtime_->clock);
        if (wantedHttpsPort_ != 0 && httpsPort_ != wantedHttpsPort_) {
            uint16_t unused = 0;
            httpsServer2_ =
                openListener(*io_, api_, std::make_shared<HttpServer::HttpsConnectionFactory>(context),
                             wantedHttpsPort_, false, unused, limits_, runtime_->clock);
        }
    }
    api_->setHttpsPort(httpsPort_);
    api_->setRedirectHost(params.redirectHost);
    api_->startLocalAccessServer(httpPort_);

    Network::Discovery::DiscoverySettings discovery;
    discovery.drivers = runtime_->drivers.get();
    discovery.clock = runtime_->clock;
    runtime_->discovery = std::make_shared<CameraDiscoveryManager>(
        runtime_->loaders, std::string(), httpsPort_ != 0 ? httpsPort_ : httpPort_, discovery);

    if (params.handleSignals) {
        // The first of these signals ends the service; adding one that cannot
        // be installed throws ("add").
        for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT}) {
            boost::system::error_code error;
            signals_->set.add(signalNumber, error);
            if (error) throw boost::system::system_error(error, "add");
        }
        signals_->set.async_wait([this](const boost::system::error_code& error, int) {
            if (!error) terminate();
        });
    }
    std::signal(SIGPIPE, SIG_IGN);

    runtime_->backup->start();
}

NVRService::~NVRService() {
    // The password worker stops before the user store it reads goes away,
    // whoever still holds the front.
    if (api_) api_->checkOffThread({});
    // The loop has returned or never ran: finish what stop would have done.
    if (recorder_ && !recorder_->isStopped()) recorder_->stopAndWait();
    runtime_->backup->stop();
    // What may still touch the catalogue goes before the runtime that owns
    // it, in the order the members would go.
    signals_.reset();
    for (auto* server : {&httpsServer2_, &httpServer2_, &httpsServer_, &httpServer_}) server->reset();
    api_.reset();
    authenticator_.reset();
    recorder_.reset();
    pushManager_.reset();
    push_.reset();
    cloud_.reset();
}

void NVRService::registerRoutes(NVRService& service, const std::string& storageFolder,
                                const std::vector<uint8_t>& webArchive,
                                const std::vector<uint8_t>& secondWebArchive, bool /*httpEnabled*/,
                                bool pairingEndpoints) {
    service.api_ = std::make_shared<HttpRecorderApi>(
        *service.authenticator_, service.recorder_->localAccessToken(), service.runtime_->clock);
    // Passwords are compared with their hashes on a worker; the result comes
    // back to the service thread through the loop.
    std::weak_ptr<boost::asio::io_context> io = service.io_;
    service.api_->checkOffThread([io](std::function<void()> work) {
        if (const auto loop = io.lock()) boost::asio::post(*loop, std::move(work));
    });
    addRecorderRoutes(*service.api_, *service.recorder_, *service.io_,
                      {service.mail_.get(), service.ftp_.get(), service.pushManager_, service.cloud_.get()},
                      {storageFolder, webArchive, secondWebArchive});
    addDetectionRoutes(*service.api_, *service.recorder_, *service.io_, service.runtime_->streams);
    if (pairingEndpoints) addPairingRoutes(*service.api_, *service.recorder_, *service.io_);
}

void NVRService::run() {
    io_->run();
}

void NVRService::stop() {
    boost::asio::post(*io_, [this] {
        if (terminating_) return;
        terminating_ = true;
        stopListeners();
        finish();
    });
}

void NVRService::terminate() {
    if (terminating_) return;
    terminating_ = true;
    logError(__FILE__, __LINE__, "terminate", "stopping the service");
    rotateErrorLog();
    stopListeners();
    finish();
}

std::string NVRService::getLocalAccessToken() {
    return recorder_->localAccessToken().getLocalAccessToken();
}

void NVRService::rotateErrorLog() {
    if (logFolder_.empty()) return;
    const std::filesystem::path folder(logFolder_);
    std::error_code ignored;
    std::filesystem::rename(folder / kErrorLogName, folder / kOldLogName, ignored);
    std::filesystem::remove(folder / kErrorLogName, ignored);
}

void NVRService::stopListeners() {
    for (auto* server : {&httpServer_, &httpsServer_, &httpServer2_, &httpsServer2_}) {
        if (*server) (*server)->stop();
    }
}

void NVRService::finish() {
    // The Recorder writes and catalogues every open movie and then the last
    // backup; the backup thread then ends after one more copy.
    recorder_->stop([this] {
        runtime_->backup->requestBackup();
        runtime_->backup->stop();
        signals_->set.cancel();
        terminated_ = true;
        io_->stop();
    });
}

}  // namespace QVLib
