#include "app/service/RecorderRuntime.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "media/QuickTime/MovieFileRegistration.h"
#include "recorder/Database/Catalogue.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/Database.h"
#include "recorder/Transcoding/X264FileTranscoderQueue.h"
#include "server/direct/HttpsConnection.h"

namespace QVLib {

namespace {

std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const std::string& folder) {
    HttpServer::TlsSettings settings;
    settings.folder = folder;
    return HttpServer::TlsServerContext::create(settings);
}

Network::Client::AsioUrlLoaderFactoryPtr makeLoaders(std::shared_ptr<boost::asio::io_context> io,
                                                     const std::shared_ptr<IClock>& clock,
                                                     const RecorderRuntimeSettings& settings) {
    auto loaders = std::make_shared<Network::Client::AsioUrlLoaderFactory>(std::move(io), clock);
    loaders->setTickPeriod(settings.loaderTickPeriod);
    loaders->setResponseHeadTimeout(settings.responseHeadTimeout);
    loaders->setTrustedDomains(settings.trustedDomains);
    return loaders;
}

// Every driver is registered before a Recorder loads the saved cameras: the
// program's own, then the camera model catalogue's.
std::shared_ptr<Network::InputStreams::InputStreamFactory> makeStreams(
    Network::Client::AsioUrlLoaderFactoryPtr loaders, const RecorderRuntimeSettings& settings) {
    auto streams = std::make_shared<Network::InputStreams::InputStreamFactory>(std::move(loaders));
    if (!settings.mediaFolder.empty()) streams->setFileFolders({settings.mediaFolder});
    return streams;
}

std::unique_ptr<DriverRegistry> makeDrivers() {
    auto drivers = std::make_unique<DriverRegistry>();
    Devices::registerCameraCatalogue(*drivers);
    return drivers;
}

}  // namespace

RecorderRuntime::RecorderRuntime(const RecorderRuntimeSettings& settings)
    : io(std::make_shared<boost::asio::io_context>()),
      clock(settings.clock ? settings.clock : makeSystemClock()),
      drivers(makeDrivers()),
      loaders(makeLoaders(io, clock, settings)),
      streams(makeStreams(loaders, settings)),
      tls(makeTlsContext(settings.tlsFolder)),
      catalogue(std::make_unique<Catalogue>()),
      backup(std::make_unique<DBBackupThread>(*catalogue)),
      transcoder(Recorder::X264FileTranscoderQueue::create()) {
    Analytics::registerOverlaysParser();
    QuickTime::registerMovieFileFormat();
}

RecorderRuntime::~RecorderRuntime() {
    backup->stop();
}

}  // namespace QVLib
