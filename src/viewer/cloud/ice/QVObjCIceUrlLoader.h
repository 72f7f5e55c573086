// Loaders that send one HTTP request over an ICE channel and put its
// response together from HTTP-over-ICE packets, and the streaming variant
// that turns a recorder's multipart sample stream into samples. They answer
// the viewer's loader interface, so a caller of that interface can use them
// in place of the other loaders.
//
// A request goes out as one request packet. The recorder answers with
// numbered response parts ended by a part without payload, or with one
// packet holding the whole response; parts may arrive out of order and are
// parsed in index order. Only a 200 response succeeds.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "bridge/loaders/LoaderFields.h"

namespace Viewer {

class QVIceHttpChannel;

class QVObjCIceUrlLoader : public Bridge::LoaderFields,
                           public std::enable_shared_from_this<QVObjCIceUrlLoader> {
  public:
    // Response parts waiting for an earlier one; one more fails the loader.
    static constexpr std::size_t kMaxWaitingParts = 16;
    // Part indices remembered to recognise repeats.
    static constexpr std::size_t kRememberedIndices = 32;
    static constexpr int kDefaultTimeoutSeconds = 15;
    // A response head that has not ended within this many bytes fails.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // Response bytes held (what the delegate has not taken) beyond this
    // fail the loader, as the viewer's other loaders do.
    static constexpr std::size_t kMaxHeldBytes = 64u * 1024u * 1024u;

    // A loader on `httpChannel` (which it joins); `creds` fill "{10101}" in
    // header values.
    static std::shared_ptr<QVObjCIceUrlLoader> create(Bridge::UrlLoaderCallbackPtr delegate, int key,
                                                      const Bridge::Credentials* creds,
                                                      std::shared_ptr<QVIceHttpChannel> httpChannel);
    ~QVObjCIceUrlLoader() override;

    // Sends the request packet: 0, or the request writer's or packet
    // builder's non-zero result (nothing sent). A loader that is working
    // already is a programming error (std::logic_error "reentry to
    // UrlLoader").
    int connect() override;
    void cancel() override;
    void clearDelegate() override;
    // More than totalData holds is a programming error (std::out_of_range
    // "mut data boundary").
    void removeDataBeginning(std::size_t count) override;
    // Stored percent-escaped.
    void setStringRequest(const std::string& url) override;

    // True when the packet belongs to this loader's request (it is then
    // used or ignored here); false for packets of other requests.
    bool handlePacket(std::span<const uint8_t> bytes);
    // Fails a working loader that has heard nothing for 15 s.
    void onTimer(uint64_t nowTicks);
    // While the delegate is set or the request packet is unconfirmed.
    bool isOpen() const;

    bool isWorking() const { return isWorking_; }
    bool isFailed() const { return isFailed_; }
    uint64_t requestId() const { return requestId_; }
    std::size_t totalLength() const { return totalData_.size(); }
    int timeoutInSeconds() const { return timeoutInSeconds_; }
    void setTimeoutInSeconds(int seconds) { timeoutInSeconds_ = seconds; }
    int64_t expectedContentLength() const { return 0; }

  protected:
    QVObjCIceUrlLoader(Bridge::UrlLoaderCallbackPtr delegate, int key, const Bridge::Credentials* creds,
                       std::shared_ptr<QVIceHttpChannel> httpChannel);
    // After response bytes were taken in, once the header block was read.
    virtual void onDataReceived();
    // The most bytes the loader may hold after onDataReceived.
    virtual std::size_t maxHeldBytes() const { return kMaxHeldBytes; }
    void fireFailure(const std::string& reason);
    uint64_t now() const;

    Bridge::UrlLoaderCallbackPtr delegate_;

  private:
    int fillRequest();
    void parseResponseBytes(std::span<const uint8_t> bytes);
    void onResponsePart(uint16_t index, std::span<const uint8_t> packet);
    void onOnePacketResponse(std::span<const uint8_t> packet);
    void complete();

    std::optional<Bridge::Credentials> credentials_;
    bool isWorking_ = false;
    int timeoutInSeconds_ = kDefaultTimeoutSeconds;
    QVLib::HttpServer::Request httpRequest_;
    std::shared_ptr<QVIceHttpChannel> httpChannel_;
    // The channel's clock, kept when the channel is let go.
    std::shared_ptr<QVLib::IClock> clock_;
    std::vector<uint8_t> sendPacket_;
    // Parts by their position in the response (the 16-bit index unwrapped).
    std::map<uint64_t, std::vector<uint8_t>> receivedPackets_;
    std::vector<uint64_t> receivedPacketIds_;
    uint64_t nextToDeliver_ = 0;
    uint64_t requestId_ = 0;
    bool areHeadersParsed_ = false;
    bool isFailed_ = false;
    int resentCount_ = 0;
    int confirmationSentCount_ = 0;
    uint64_t lastActivityTime_ = 0;
    std::vector<std::string> responseHeaders_;
};

// The same loader for a multipart sample stream: each data notice gives the
// stream delegate at most one sample (H.264 parts after the stream's header
// part, or JPEG pictures), and the delegate's data notice is not sent.
class QVObjCIceUrlLoaderStreamer final : public QVObjCIceUrlLoader {
  public:
    // Bytes that do not yet make up a sample: beyond this the stream fails
    // (the largest part the multipart sample reader takes over TCP).
    static constexpr std::size_t kMaxBytesWithoutSample = 16u * 1024u * 1024u;

    static std::shared_ptr<QVObjCIceUrlLoaderStreamer> create(
        Bridge::UrlLoaderCallbackPtr delegate, const Bridge::UrlLoaderStreamCallbackPtr& stream, int key,
        const Bridge::Credentials* creds, std::shared_ptr<QVIceHttpChannel> httpChannel);

    int connect() override;
    std::shared_ptr<Bridge::QVUrlLoaderStreamCallback> streamDelegate() const {
        return streamDelegate_.lock();
    }
    void setStreamDelegate(const Bridge::UrlLoaderStreamCallbackPtr& stream) { streamDelegate_ = stream; }

  protected:
    void onDataReceived() override;
    std::size_t maxHeldBytes() const override { return kMaxBytesWithoutSample; }

  private:
    using QVObjCIceUrlLoader::QVObjCIceUrlLoader;

    std::weak_ptr<Bridge::QVUrlLoaderStreamCallback> streamDelegate_;
    bool isJpegReceived_ = false;
    QVLib::MediaTypePtr mediatype_;
};

}  // namespace Viewer
