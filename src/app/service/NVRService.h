// The composition root of the recorder service: it owns the runtime (the I/O
// context on which the whole service runs, the clock, the URL loaders, the
// stream factory, the TLS context, the catalogue backup thread, the
// re-encoding queue and the camera discovery manager), the Recorder, the REST
// front with its route table, the HTTP and HTTPS listeners and the signal
// set. Nothing of it is process-wide: two services run side by side in one
// process, each on its own thread.
//
// Threads: create, run, getLocalAccessToken and everything the service does
// run on the recorder service thread (create on the thread that then calls
// run: the catalogue belongs to it); stop may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/service/RecorderRuntime.h"
#include "notify/mail/MailSendingThread.h"
#include "notify/push/APNSServer.h"
#include "server/common/ConnectionLimits.h"

namespace boost::asio {
class io_context;
}

namespace QVLib {
namespace Network {
class FtpUploadThread;
}
namespace Network::Cloud::Storage::Google {
class Uploader;
}
namespace Server {
class ManagerAPNS;
}

class HttpRecorderApi;
namespace Recorder {
class Recorder;
}  // namespace Recorder
namespace HttpServer {
class Server;
}

// The one object that may end the process in an orderly way.
class IProgramTerminator {
  public:
    virtual ~IProgramTerminator() = default;
    virtual void terminate() = 0;
};

struct NVRServiceParams {
    // "<base>/qv_storage/qvnvr.config".
    std::string configPath;
    // "<base>/qv_storage/qvdb".
    std::string databaseFolder;
    // "<base>/qv_storage".
    std::string storageFolder;
    // "<base>/ssl/".
    std::string tlsFolder;
    std::string applicationName;
    // The two web archives served by the web files endpoint (empty when
    // missing).
    std::vector<uint8_t> webArchive;
    std::vector<uint8_t> secondWebArchive;
    // The service's own log folder, where terminate rotates "error.log" to
    // "old.log"; nothing is rotated when empty.
    std::string logFolder;
    // Stored as the configured ports before the listeners open (and saved),
    // when set; the configuration's ports otherwise.
    int httpPortOverride = -1;
    int httpsPortOverride = -1;
    // The listeners take ports the system picks instead of the configured
    // ones, which stay as they are; httpPort() and httpsPort() name them.
    // For programs run side by side, tests above all: no port is chosen
    // ahead and then found taken.
    bool systemPickedPorts = false;
    // The caps on each listener's connections; scaled down at start when
    // the open-file limit could not hold them all.
    HttpServer::ConnectionLimits connectionLimits;
    // The host name or address that the HTTPS redirect of remote plain HTTP
    // requests names; empty: the address each request arrived on.
    std::string redirectHost;
    // Whether the signals 2, 15 and 3 end the service. A process that hosts
    // more than one service (tests, a viewer with its own shutdown) turns it
    // off and calls stop or terminate itself.
    bool handleSignals = true;
    // The runtime's clock and URL loader settings (tlsFolder is taken from
    // above).
    RecorderRuntimeSettings runtime;
    // Called with the new runtime before the Recorder is built, so that the
    // host's choices (the RTSP clients its streams may use) hold for every
    // camera the Recorder starts.
    std::function<void(RecorderRuntime&)> configureRuntime;
    // What the mails of the recorder's accounts may do when a server falls
    // short of STARTTLS with a certificate that verifies; and certificates
    // (PEM) the mail thread trusts beside the system's.
    Network::MailSecurity mailSecurity;
    std::string mailExtraCaFile;
    // The push gateway and its client certificate; no push is ever sent
    // while the host or the certificate is missing.
    Server::PushGatewaySettings push;
    // The cloud-storage bucket, the folder inside it (with its trailing
    // "/") and the file holding the access token, which must be readable by
    // its owner only; nothing is uploaded while any is missing.
    struct CloudStorage {
        std::string bucket;
        std::string folder;
        std::string tokenFile;
        std::string apiBase;  // the storage API's when empty
    } cloudStorage;
    // Whether the REST API serves the device pairing and partner token
    // endpoints; off, their paths are unknown.
    bool pairingEndpoints = false;
};

class NVRService final : public IProgramTerminator {
  public:
    static constexpr const char* kErrorLogName = "error.log";
    static constexpr const char* kOldLogName = "old.log";
    // With the HTTP port off, the plain listener takes the HTTPS port minus
    // this.
    static constexpr int kPlainListenerOffset = 10;
    // The most listeners the service opens (HTTP and HTTPS, each with a
    // second one waiting for its configured port).
    static constexpr std::size_t kMaxListeners = 4;

    // Builds and starts the service: the runtime (I/O context, loaders, TLS
    // context, drivers), then the Recorder, the routes, the listeners, the
    // local access token, discovery, the signal set and the backup thread.
    // Throws boost::system::system_error ("add") when a signal handler cannot
    // be installed.
    static std::shared_ptr<NVRService> create(const NVRServiceParams& params);

    ~NVRService() override;
    NVRService(const NVRService&) = delete;
    NVRService& operator=(const NVRService&) = delete;

    // Runs the I/O loop on the calling thread until it is stopped.
    void run();
    // Any thread: takes the last backup and stops the loop, so run returns.
    void stop();
    // Signals 2, 15 and 3 and the Recorder land here (service thread): rotates
    // the error log, stops the listeners, stops the Recorder (every open
    // movie is written and catalogued, then the last backup), stops the
    // backup thread and ends the loop. run then returns and terminated() is
    // true; the owner ends the process with status 0.
    void terminate() override;
    bool terminated() const { return terminated_; }

    // The token that the local access server made for the bound HTTP port.
    std::string getLocalAccessToken();
    // What the service runs on.
    RecorderRuntime& runtime() { return *runtime_; }
    // The REST front that serves every listener's requests.
    const std::shared_ptr<HttpRecorderApi>& requestHandler() const { return api_; }
    // The Recorder the routes serve; a server the service does not start
    // itself (an RTSP front, say) is set up over it on the service thread.
    const std::shared_ptr<Recorder::Recorder>& recorder() const { return recorder_; }
    // Lets requests arrive over HTTPS. Requests are never refused for their
    // transport here, so there is nothing to clear.
    void enableHttpsRequests() {}

    // The ports bound at start (0: none). The second listeners wait for the
    // configured ports.
    uint16_t httpPort() const { return httpPort_; }
    uint16_t httpsPort() const { return httpsPort_; }
    uint16_t configuredHttpPort() const { return wantedHttpPort_; }
    uint16_t configuredHttpsPort() const { return wantedHttpsPort_; }
    // The caps every listener has, after fitting them to the open-file limit.
    const HttpServer::ConnectionLimits& connectionLimits() const { return limits_; }

    // Builds the route table over the Recorder's interfaces and stores the
    // REST front in the service.
    static void registerRoutes(NVRService& service, const std::string& storageFolder,
                               const std::vector<uint8_t>& webArchive,
                               const std::vector<uint8_t>& secondWebArchive, bool httpEnabled,
                               bool pairingEndpoints = false);

  private:
    class Authenticator;
    struct Signals;

    NVRService(std::unique_ptr<RecorderRuntime> runtime, const NVRServiceParams& params);
    void rotateErrorLog();
    void stopListeners();
    void finish();

    // Destroyed last: everything below runs on it.
    std::unique_ptr<RecorderRuntime> runtime_;
    std::shared_ptr<boost::asio::io_context> io_;
    // The notification senders, each on a thread of its own.
    std::shared_ptr<Network::MailSendingThread> mail_;
    std::shared_ptr<Network::FtpUploadThread> ftp_;
    // The push sender and the cloud-storage queue run on the service thread.
    std::shared_ptr<Server::APNSServer> push_;
    std::shared_ptr<Server::ManagerAPNS> pushManager_;
    std::shared_ptr<Network::Cloud::Storage::Google::Uploader> cloud_;
    std::shared_ptr<Recorder::Recorder> recorder_;
    std::unique_ptr<Authenticator> authenticator_;
    std::shared_ptr<HttpRecorderApi> api_;
    std::shared_ptr<HttpServer::Server> httpServer_;
    std::shared_ptr<HttpServer::Server> httpsServer_;
    std::shared_ptr<HttpServer::Server> httpServer2_;
    std::shared_ptr<HttpServer::Server> httpsServer2_;
    std::unique_ptr<Signals> signals_;
    std::string logFolder_;
    uint16_t httpPort_ = 0;
    uint16_t httpsPort_ = 0;
    uint16_t wantedHttpPort_ = 0;
    uint16_t wantedHttpsPort_ = 0;
    HttpServer::ConnectionLimits limits_;
    bool terminating_ = false;
    bool terminated_ = false;
};

}  // namespace QVLib
