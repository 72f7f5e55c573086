#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/InputStreams/Ffmpeg/FfmpegRtspInputStream.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"
#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"
#include "QVLib/Network/InputStreams/RtspInputStream.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QVLib/Network/InputStreams/UrlLoaderOneResponseInputStream.h"

namespace QVLib::Network::InputStreams {

namespace {

using QVLib::Network::Client::AsioUrlLoaderFactory;
using QVLib::Network::Client::ConfiguredLoaderFactory;

constexpr int kDefaultRtspPort = 554;

// The live555 client is not built: its flag cannot be set.
constexpr bool kLive555RtspEnabled = false;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

InputStreamFactory::InputStreamFactory(QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders)
    : loaders_(std::move(loaders)), fileFolders_(std::make_shared<const FileStreamFolders>()) {
    if (!loaders_) throw std::invalid_argument("loaders");
}

void InputStreamFactory::setFileFolders(std::vector<std::string> folders) {
    auto list = std::make_shared<const FileStreamFolders>(std::move(folders));
    std::lock_guard lock(foldersMutex_);
    fileFolders_ = std::move(list);
}

std::shared_ptr<const FileStreamFolders> InputStreamFactory::getFileFolders() const {
    std::lock_guard lock(foldersMutex_);
    return fileFolders_;
}

IInputStreamPtr InputStreamFactory::createLoaderStream(InitStreamParams& params) const {
    // The main request and the pre-request share one Container, so that what
    // the pre-request's reply sets is seen by the main request.
    QVLib::AutoContainer container = params.container;
    if (!container) container = QVLib::Container::create();
    auto mainRequest = std::make_shared<ConfiguredLoaderFactory>(loaders_, *params.request, container.get());
    ConfiguredLoaderFactoryPtr preRequest;
    if (params.preRequest) {
        preRequest = std::make_shared<ConfiguredLoaderFactory>(loaders_, *params.preRequest, container.get());
    }
    if (const auto policy = InputStreamFactory::tlsPeerPolicyOf(container)) {
        mainRequest->setTlsPeerPolicy(*policy);
        if (preRequest) preRequest->setTlsPeerPolicy(*policy);
    }
    std::shared_ptr<BaseUrlLoaderInputStream> stream;
    if (params.request->mode == QVLib::Request::ModeStream) {
        stream = std::make_shared<UrlLoaderInputStream>(mainRequest, params.delegate, preRequest,
                                                        params.videoParser, loaders_->getService().get());
    } else {
        stream = std::make_shared<UrlLoaderOneResponseInputStream>(mainRequest, params.delegate, preRequest,
                                                                   params.videoParser);
    }
    stream->setClock(params.clock);
    return stream;
}

IInputStreamPtr InputStreamFactory::createRtspStream(InitStreamParams& params) const {
    // A private copy of the camera's parameters, so the camera's Container is
    // never changed.
    QVLib::Container* camera = params.container.get();
    QVLib::AutoContainer settings = QVLib::Container::create(camera);
    if (camera) settings->copyParams(camera);
    // A template that takes its URL from StreamUri falls back to the Address.
    if (settings->hasParam(QVLib::ParamName::Address, Inherit::No) &&
        !settings->hasParam(QVLib::ParamName::StreamUri, Inherit::No)) {
        settings->setParam(QVLib::ParamName::StreamUri,
                           settings->getParam(QVLib::ParamName::Address, Inherit::Yes));
    }
    const QVLib::HttpServer::Request request(*params.request, settings.get());
    const int alternativePort = InputStreamFactory::alternativeRtspPort(*settings);
    switch (chooseRtspClient(params.rtspDriver, ownRtspClientEnabled_.load(), ffmpegRtspEnabled_.load(),
                             kLive555RtspEnabled)) {
        case InputStreamFactory::RtspClient::Own: {
            auto stream = std::make_shared<RtspInputStream>(
                loaders_, request.url, alternativePort,
                QVLib::Network::RtspCredentials{request.userName, request.password}, params.delegate);
            stream->setTransport(settings->getParam(QVLib::ParamName::TransportProtocol, Inherit::Yes));
            stream->setClock(params.clock);
            return stream;
        }
        case InputStreamFactory::RtspClient::Ffmpeg:
        case InputStreamFactory::RtspClient::Live555:
            // live555 is chosen only while its flag is set, which this build
            // never does; FFmpeg is the nearest client should that change.
            break;
    }
    FfmpegRtspTiming timing;
    timing.clock = params.clock;
    auto stream =
        std::make_shared<FfmpegRtspInputStream>(loaders_->getService(), request.url, alternativePort,
                                                request.userName, request.password, params.delegate, timing);
    stream->preparePorts();
    return stream;
}

IInputStreamPtr InputStreamFactory::createFileStream(InitStreamParams& params) const {
    QVLib::Container* camera = params.container.get();
    const std::string uri =
        camera ? camera->getParam(QVLib::ParamName::StreamUri, Inherit::Yes) : std::string();
    // The suffix test is exact: "x.JPG" is replayed as a movie file.
    std::shared_ptr<BaseFileInputStream> stream;
    if (endsWith(uri, ".jpg") || endsWith(uri, ".jpeg")) {
        stream = std::make_shared<JpegFileInputStream>(params.delegate, camera);
    } else {
        stream = std::make_shared<MovFileInputStream>(params.delegate, camera);
    }
    stream->setIoService(loaders_->getService());
    stream->setClock(params.clock);
    stream->setAllowedFolders(getFileFolders());
    return stream;
}

IInputStreamPtr InputStreamFactory::createInputStream(InitStreamParams& params) const {
    if (!params.request) throw std::invalid_argument("request");
    // Without a clock of its own the stream runs on the loaders' clock, which
    // the composition root sets.
    if (!params.clock) params.clock = loaders_->getClock();
    switch (params.request->mode) {
        case QVLib::Request::ModeStream:
        case QVLib::Request::ModeOne:
            return createLoaderStream(params);
        case QVLib::Request::ModeRtp:
            return createRtspStream(params);
        case QVLib::Request::ModeFile:
            return createFileStream(params);
        default:
            throw std::invalid_argument("request.mode");
    }
}

InputStreamFactory::RtspClient InputStreamFactory::chooseRtspClient(int rtspDriver, bool ownEnabled,
                                                                    bool ffmpegEnabled, bool live555Enabled) {
    if (rtspDriver == RtspDriverOwn && ownEnabled) return RtspClient::Own;
    if (!ffmpegEnabled && !live555Enabled) return RtspClient::Own;
    if (!live555Enabled) return RtspClient::Ffmpeg;
    if (rtspDriver == RtspDriverFfmpeg && ffmpegEnabled) return RtspClient::Ffmpeg;
    return RtspClient::Live555;
}

std::optional<QVLib::Network::Client::TlsPeerPolicy> InputStreamFactory::tlsPeerPolicyOf(
    const QVLib::AutoContainer& camera) {
    using QVLib::Network::Client::CertificateTrust;
    using QVLib::Network::Client::TlsPeerPolicy;
    // The camera's own choice, never one inherited from the objects above it.
    if (!camera || !camera->hasParam(QVLib::ParamName::CertificatePin, Inherit::No)) return std::nullopt;
    TlsPeerPolicy policy;
    policy.trust = CertificateTrust::kPinOnFirstUse;
    policy.pinnedSha256 = camera->getParam(QVLib::ParamName::CertificatePin, Inherit::No);
    // One learned pin for the main request and the pre-request alike.
    policy.learnedPin = std::make_shared<std::string>();
    // Runs on the I/O thread, where the camera's Container is used.
    policy.onPinned = [camera](const std::string& sha256Hex) {
        if (camera->getParam(QVLib::ParamName::CertificatePin, Inherit::No).empty()) {
            camera->setParam(QVLib::ParamName::CertificatePin, sha256Hex);
        }
    };
    return policy;
}

int InputStreamFactory::alternativeRtspPort(const QVLib::Container& container) {
    const int reported = container.getParamInt(QVLib::ParamName::ReportedRtspPort, Inherit::No);
    if (reported != 0 && reported != kDefaultRtspPort) return reported;
    const int rtspPort = container.getParamInt(QVLib::ParamName::PortRTSP, Inherit::No);
    if (rtspPort != 0 && rtspPort != kDefaultRtspPort) return rtspPort;
    return container.getParamInt(QVLib::ParamName::Port, Inherit::No);
}

}  // namespace QVLib::Network::InputStreams
