// Everything one recorder shares among its parts and that used to be
// process-wide: the I/O context, the clock, the driver registry, the URL
// loaders with their settings and their cache of resolved endpoints, the
// input-stream factory with the folders its file cameras may read, the HTTPS
// server context, the catalogue (with its event cache) and its backup
// thread, the re-encoding queue and the camera discovery. The composition
// root (NVRService) makes one and hands its members by reference or shared
// pointer to whoever needs them, so two recorders (or a recorder and a
// viewer's own camera streams) run side by side in one process, each on its
// own I/O context.
//
// Threads: made and destroyed on the thread that owns the service; the
// members are used on the runtime's service thread (the one running io).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Util/Clock.h"

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace QVLib {

class CameraDiscoveryManager;
class Catalogue;
class DriverRegistry;
class DBBackupThread;
namespace Recorder {
class X264FileTranscoderQueue;
}
namespace Network::InputStreams {
class InputStreamFactory;
}

struct RecorderRuntimeSettings {
    // Where the HTTPS key and certificate live (made at first start).
    std::string tlsFolder;
    // The recorder's media folder, the one folder its file cameras may
    // replay from; empty: the default media folder.
    std::string mediaFolder;
    // The one clock of the runtime, handed to everything it makes; when null
    // the runtime, being the composition root, makes the system clock.
    std::shared_ptr<IClock> clock;
    // The URL loaders' inactivity tick and response-head time limit.
    std::chrono::milliseconds loaderTickPeriod = Network::Client::kInactivityTickPeriod;
    std::chrono::milliseconds responseHeadTimeout = Network::Client::kResponseHeadTimeout;
    // Domains whose hosts must always present a certificate that verifies.
    std::vector<std::string> trustedDomains;
};

class RecorderRuntime {
  public:
    // Makes the I/O context, the driver registry (the program's own drivers
    // and the camera model catalogue's, before anything loads a camera), the
    // loaders, the stream factory, the TLS context (null when HTTPS must stay
    // off, logged), the backup thread (not started) and the re-encoding queue
    // (not started). Registers the movie format and the overlay parser, which
    // are code shared by every runtime of the process and registered once.
    explicit RecorderRuntime(const RecorderRuntimeSettings& settings);
    // Stops the backup thread (one last copy when it ran).
    ~RecorderRuntime();
    RecorderRuntime(const RecorderRuntime&) = delete;
    RecorderRuntime& operator=(const RecorderRuntime&) = delete;

    const std::shared_ptr<boost::asio::io_context> io;
    const std::shared_ptr<IClock> clock;
    // The drivers this runtime's cameras, configuration, API and discovery
    // find by type name. Declared early: it outlives whatever points at it.
    const std::unique_ptr<DriverRegistry> drivers;
    const Network::Client::AsioUrlLoaderFactoryPtr loaders;
    const std::shared_ptr<Network::InputStreams::InputStreamFactory> streams;
    // Null when HTTPS is off.
    const std::shared_ptr<boost::asio::ssl::context> tls;
    // The recorder's catalogue, handed to the recorder and the backup thread.
    const std::unique_ptr<Catalogue> catalogue;
    const std::unique_ptr<DBBackupThread> backup;
    const std::shared_ptr<Recorder::X264FileTranscoderQueue> transcoder;
    // Made by the service once its listeners' ports are known; null before.
    std::shared_ptr<CameraDiscoveryManager> discovery;
};

}  // namespace QVLib
