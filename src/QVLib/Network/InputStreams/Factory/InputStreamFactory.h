#pragma once

// Where input streams are made. The class follows from the mode of the
// driver's video request template and, for RTSP, from this factory's enable
// flags of the RTSP clients and the camera's RtspDriver parameter. The
// composition root makes one per runtime over its URL loader factory and
// hands it to the recording graphs and the stream adapters.
//
// Threads: createInputStream runs on the thread of the loader factory's I/O
// context (the recorder service thread, or the I/O thread the stream adapter
// posts to). The flags may be written from any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/TlsPeerPolicy.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Util/Clock.h"

namespace QVLib::Network::InputStreams {

// The camera's RtspDriver parameter (300): which RTSP client reads it.
enum RtspDriver : int {
    RtspDriverLive555 = 0,  // also the value when the parameter is absent
    RtspDriverFfmpeg = 1,
    RtspDriverOwn = 2,  // the system's own RTSP client
};

// What the owner of a stream hands to the factory.
struct InitStreamParams {
    // Receives every callback of the stream.
    IInputStreamDelegatePtr delegate;
    // The camera's Container (one reference held).
    QVLib::AutoContainer container;
    // The driver's video request template; its mode selects the stream class.
    // Must not be null.
    const QVLib::Request* request = nullptr;
    // A request sent before the video request, or null.
    const QVLib::Request* preRequest = nullptr;
    // The driver's parser that turns the pre-request's reply into parameters
    // of the video request, or null.
    QVLib::Network::Parser::IInitVideoParserPtr videoParser;
    // The camera's RtspDriver parameter, inherited, as an integer (0 when absent).
    int rtspDriver = 0;
    // The clock that dates the stream's samples; null: the URL loader
    // factory's (AsioUrlLoaderFactory::getClock).
    std::shared_ptr<QVLib::IClock> clock;
};

class FileStreamFolders;
class InputStreamFactory;
using InputStreamFactoryPtr = std::shared_ptr<InputStreamFactory>;

class InputStreamFactory {
  public:
    // The RTSP clients the factory can choose from.
    enum class RtspClient { Own, Ffmpeg, Live555 };

    // Every stream made here runs on loaders' I/O context and opens its
    // connections through it. loaders must not be null.
    explicit InputStreamFactory(QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders);
    InputStreamFactory(const InputStreamFactory&) = delete;
    InputStreamFactory& operator=(const InputStreamFactory&) = delete;

    const QVLib::Network::Client::AsioUrlLoaderFactoryPtr& loaders() const { return loaders_; }

    // A new stream in state Stopped; the caller starts it. Modes 1 (stream),
    // 2 (one response per picture), 3 (RTSP) and 5 (file) are supported.
    // Throws std::invalid_argument("request.mode") for any other mode and
    // std::invalid_argument("request") without a template: callers on the I/O
    // thread catch it, since nothing may throw into the I/O loop.
    IInputStreamPtr createInputStream(InitStreamParams& params) const;

    // The flags affect only streams created afterwards. The live555 client is
    // not part of this build: its flag is false and stays false, whatever is
    // passed here.
    void setOwnRtspClientEnabled(bool enabled) { ownRtspClientEnabled_ = enabled; }
    void setFfmpegRtspEnabled(bool enabled) { ffmpegRtspEnabled_ = enabled; }
    void setLive555RtspEnabled(bool /*enabled*/) {}
    bool isOwnRtspClientEnabled() const { return ownRtspClientEnabled_.load(); }
    bool isFfmpegRtspEnabled() const { return ffmpegRtspEnabled_.load(); }
    bool isLive555RtspEnabled() const { return false; }

    // The folders from which this factory's file cameras may replay files
    // (see FileStreamFolders): the default media folder until set; an empty
    // list allows nothing. Affects only streams created afterwards.
    void setFileFolders(std::vector<std::string> folders);
    std::shared_ptr<const FileStreamFolders> getFileFolders() const;

    // The choice among the RTSP clients, tested in this order: RtspDriver 2
    // with the own client enabled gives the own client; neither FFmpeg nor
    // live555 enabled gives the own client; live555 not enabled gives FFmpeg;
    // RtspDriver 1 with FFmpeg enabled gives FFmpeg; anything else live555.
    static RtspClient chooseRtspClient(int rtspDriver, bool ownEnabled, bool ffmpegEnabled,
                                       bool live555Enabled);

    // The port an RTSP stream tries besides its URL's: parameter 96 (the port
    // a device reported), else PortRTSP (86) when parameter 96 is 0 or 554,
    // else Port (9) when PortRTSP is 0 or 554 too. Read without inheritance.
    static int alternativeRtspPort(const QVLib::Container& container);

    // The HTTPS certificate policy of a camera's loader streams, from its
    // CertificatePin parameter (read without inheritance); nothing when the
    // camera has none (the trust store decides). A certificate accepted on
    // first use is written back into the camera's Container.
    static std::optional<QVLib::Network::Client::TlsPeerPolicy> tlsPeerPolicyOf(
        const QVLib::AutoContainer& camera);

  private:
    IInputStreamPtr createLoaderStream(InitStreamParams& params) const;
    IInputStreamPtr createRtspStream(InitStreamParams& params) const;
    IInputStreamPtr createFileStream(InitStreamParams& params) const;

    const QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    // Written by the preferences window, read when a stream is made.
    std::atomic<bool> ownRtspClientEnabled_{true};
    std::atomic<bool> ffmpegRtspEnabled_{true};
    mutable std::mutex foldersMutex_;
    std::shared_ptr<const FileStreamFolders> fileFolders_;
};

}  // namespace QVLib::Network::InputStreams
