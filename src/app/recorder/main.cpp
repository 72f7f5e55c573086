// qvrecorder: the recorder service on its own, in the foreground.
//
// Data lives under $XDG_DATA_HOME/Trevalo (or the folder given with --data),
// the error log under $XDG_STATE_HOME/Trevalo. The local access token is
// written to a file of mode 0600 whose path is printed; the token itself is
// never printed or logged. SIGINT, SIGTERM or SIGQUIT end the service after
// every open movie is written and the last catalogue backup is taken.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"
#include "app/service/NVRService.h"
#include "app/service/ServiceSetup.h"

namespace {

namespace ServiceSetup = QVLib::ServiceSetup;

bool parsePort(const char* text, int& port) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// A connection cap: a whole number from 1 to 1000000.
bool parseCap(const char* text, std::size_t& cap) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 1000000) return false;
    cap = static_cast<std::size_t>(value);
    return true;
}

void usage() {
    const QVLib::HttpServer::ConnectionLimits defaults;
    std::fprintf(stderr,
                 "usage: qvrecorder [--data DIR] [--http-port N] [--https-port N] [--system-picked-ports]\n"
                 "                  [--host-name NAME]\n"
                 "                  [--max-connections N] [--max-connections-per-address N]\n"
                 "                  [--max-pending-connections N] [--max-pending-per-address N]\n"
                 "                  [--mail-ca-file FILE] [--mail-accept-untrusted-certificates]\n"
                 "                  [--mail-allow-plain-text]\n"
                 "                  [--push-gateway HOST[:PORT]] [--push-certificate FILE]\n"
                 "                  [--push-key FILE] [--push-ca-file FILE]\n"
                 "                  [--cloud-bucket NAME] [--cloud-folder PREFIX] [--cloud-token-file FILE]\n"
                 "                  [--cloud-api URL] [--pairing-endpoints]\n"
                 "  --data DIR        keep the recorder's data in DIR (default $XDG_DATA_HOME/%s)\n"
                 "  --http-port N     store N as the HTTP port (0: off)\n"
                 "  --https-port N    store N as the HTTPS port (0: off)\n"
                 "  --system-picked-ports  listen on ports the system picks, printed below; the\n"
                 "                    stored ports stay as they are\n"
                 "  --host-name NAME  the name or address that remote plain HTTP requests are\n"
                 "                    redirected to over HTTPS (default: the address they reached)\n"
                 "  --max-connections N              requests served at once per listener (%zu)\n"
                 "  --max-connections-per-address N  of them from one address (%zu)\n"
                 "  --max-pending-connections N      connections without a whole request yet (%zu)\n"
                 "  --max-pending-per-address N      of them from one address (%zu)\n"
                 "  --mail-ca-file FILE  trust the certificates in FILE (PEM) for mail servers too\n"
                 "  --mail-accept-untrusted-certificates  send mail to servers whose certificate\n"
                 "                    does not verify (self-signed)\n"
                 "  --mail-allow-plain-text  send mail, and the account's password, to servers\n"
                 "                    that offer no STARTTLS\n"
                 "  --push-gateway HOST[:PORT]  send push notifications to this gateway (port 2195)\n"
                 "  --push-certificate FILE  the client certificate (PEM) for the push gateway\n"
                 "  --push-key FILE   its private key (PEM; default: in the certificate file)\n"
                 "  --push-ca-file FILE  trust the certificates in FILE (PEM) for the gateway too\n"
                 "  --cloud-bucket NAME  upload recordings to this cloud-storage bucket\n"
                 "  --cloud-folder PREFIX  below this prefix (with its trailing \"/\")\n"
                 "  --cloud-token-file FILE  the storage access token (file of mode 0600)\n"
                 "  --cloud-api URL   the storage API's address (default the provider's)\n"
                 "  --pairing-endpoints  serve the device pairing and partner token requests\n"
                 "                    (off: their paths are unknown)\n",
                 ServiceSetup::kApplicationName, defaults.maxConnections, defaults.maxConnectionsPerAddress,
                 defaults.maxPendingConnections, defaults.maxPendingPerAddress);
}

}  // namespace

int main(int argc, char** argv) {
    QVLib::NVRServiceParams params;
    std::string base = ServiceSetup::defaultDataFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--data" && hasValue) {
            base = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--http-port" && hasValue && parsePort(argv[i + 1], params.httpPortOverride)) {
            ++i;
        } else if (arg == "--https-port" && hasValue && parsePort(argv[i + 1], params.httpsPortOverride)) {
            ++i;
        } else if (arg == "--system-picked-ports") {
            params.systemPickedPorts = true;
        } else if (arg == "--host-name" && hasValue) {
            params.redirectHost = argv[++i];
        } else if (arg == "--max-connections" && hasValue &&
                   parseCap(argv[i + 1], params.connectionLimits.maxConnections)) {
            ++i;
        } else if (arg == "--max-connections-per-address" && hasValue &&
                   parseCap(argv[i + 1], params.connectionLimits.maxConnectionsPerAddress)) {
            ++i;
        } else if (arg == "--max-pending-connections" && hasValue &&
                   parseCap(argv[i + 1], params.connectionLimits.maxPendingConnections)) {
            ++i;
        } else if (arg == "--max-pending-per-address" && hasValue &&
                   parseCap(argv[i + 1], params.connectionLimits.maxPendingPerAddress)) {
            ++i;
        } else if (arg == "--mail-ca-file" && hasValue) {
            params.mailExtraCaFile = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--mail-accept-untrusted-certificates") {
            params.mailSecurity.acceptUntrustedCertificate = true;
        } else if (arg == "--mail-allow-plain-text") {
            params.mailSecurity.allowPlainText = true;
        } else if (arg == "--push-gateway" && hasValue) {
            const std::string gateway = argv[++i];
            const auto colon = gateway.rfind(':');
            if (colon != std::string::npos && gateway.find(':') == colon) {
                params.push.host = gateway.substr(0, colon);
                params.push.port = gateway.substr(colon + 1);
            } else {
                params.push.host = gateway;
            }
        } else if (arg == "--push-certificate" && hasValue) {
            params.push.certificateFile = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--push-key" && hasValue) {
            params.push.keyFile = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--push-ca-file" && hasValue) {
            params.push.caFile = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--cloud-bucket" && hasValue) {
            params.cloudStorage.bucket = argv[++i];
        } else if (arg == "--cloud-folder" && hasValue) {
            params.cloudStorage.folder = argv[++i];
        } else if (arg == "--cloud-api" && hasValue) {
            params.cloudStorage.apiBase = argv[++i];
        } else if (arg == "--cloud-token-file" && hasValue) {
            params.cloudStorage.tokenFile = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--pairing-endpoints") {
            params.pairingEndpoints = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "qvrecorder: unexpected argument: %s\n", arg.c_str());
            usage();
            return 2;
        }
    }

    const std::string logFolder = ServiceSetup::defaultLogFolder();
    std::string folderError;
    if (!ServiceSetup::makePrivateFolder(logFolder, folderError)) {
        std::fprintf(stderr, "qvrecorder: %s\n", folderError.c_str());
        return 1;
    }
    ServiceSetup::installErrorLog(logFolder);
    if (!ServiceSetup::prepareServiceParams(
            base, logFolder, ServiceSetup::resourceFolder(QV_BUILD_RESOURCE_DIR), params, folderError)) {
        std::fprintf(stderr, "qvrecorder: %s\n", folderError.c_str());
        return 1;
    }

    std::shared_ptr<QVLib::NVRService> service;
    try {
        service = QVLib::NVRService::create(params);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvrecorder: the service could not start: %s\n", error.what());
        return 1;
    }

    const std::string tokenPath = ServiceSetup::tokenFilePath(base);
    std::string tokenError;
    if (!ServiceSetup::writeTokenFile(tokenPath, service->getLocalAccessToken(), tokenError)) {
        std::fprintf(stderr, "qvrecorder: %s\n", tokenError.c_str());
        service->stop();
        service->run();
        return 1;
    }
    std::printf("qvrecorder: data in %s\n", base.c_str());
    std::printf("qvrecorder: listening on http://127.0.0.1:%u/\n", service->httpPort());
    if (service->httpsPort() != 0)
        std::printf("qvrecorder: listening on https://127.0.0.1:%u/\n", service->httpsPort());
    if (service->configuredHttpPort() != 0 && service->httpPort() != service->configuredHttpPort())
        std::printf("qvrecorder: waiting for http port %u to free up\n", service->configuredHttpPort());
    if (service->httpsPort() != service->configuredHttpsPort() && service->configuredHttpsPort() != 0)
        std::printf("qvrecorder: waiting for https port %u to free up\n", service->configuredHttpsPort());
    std::printf("qvrecorder: local access token in %s\n", tokenPath.c_str());
    std::printf("qvrecorder: error log in %s/%s\n", logFolder.c_str(), QVLib::NVRService::kErrorLogName);
    std::fflush(stdout);

    service->run();
    const bool clean = service->terminated();
    service.reset();
    std::printf("qvrecorder: stopped\n");
    return clean ? 0 : 1;
}
