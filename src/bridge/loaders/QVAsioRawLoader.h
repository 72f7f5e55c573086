// A loader on the core's asynchronous HTTP loader that hands the response
// body to its delegate as it arrives (urlLoaderDidReceiveData), for streams
// of raw bytes such as a camera's audio. The core loader answers an
// authentication challenge with the credentials itself.
//
// The body waits in totalData() until the delegate removes it; the loader
// holds at most kMaxHeldBytes (or the caller's limit, when smaller) and ends
// a response that outgrows it, so a peer that sends without end cannot grow
// memory without bound.
//
// Threads: every operation on the main thread; the core loader runs on the
// recorder service's I/O thread and its news cross as posted calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loaders/LoaderFields.h"
#include "bridge/loaders/UrlLoader.h"

namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}

namespace Bridge {

class QVAsioRawLoader final : public LoaderFields, public std::enable_shared_from_this<QVAsioRawLoader> {
  public:
    static constexpr std::size_t kMaxHeldBytes = 4u * 1024u * 1024u;
    using StreamsPtr = std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory>;

    static std::shared_ptr<QVAsioRawLoader> create(StreamsPtr streams, const Credentials& creds,
                                                   UrlLoaderCallbackPtr delegate, int key);
    QVAsioRawLoader(StreamsPtr streams, const Credentials& creds, UrlLoaderCallbackPtr delegate, int key);
    ~QVAsioRawLoader() override;
    QVAsioRawLoader(const QVAsioRawLoader&) = delete;
    QVAsioRawLoader& operator=(const QVAsioRawLoader&) = delete;

    // -1 without a URL; otherwise replaces any earlier request; 0.
    int connect() override;
    void cancel() override;
    void clearDelegate() override { delegate_.reset(); }
    // More than held throws std::logic_error("mut data boundary").
    void removeDataBeginning(std::size_t count) override;

    void setCertificatePin(std::optional<std::string> pin) { certificatePin_ = std::move(pin); }

  private:
    class Session;
    struct News;
    void onNews(uint64_t generation);
    void stopSession();

    const StreamsPtr streams_;
    Credentials creds_;
    UrlLoaderCallbackPtr delegate_;
    std::shared_ptr<Session> session_;
    uint64_t generation_ = 0;
    bool headSeen_ = false;
    std::optional<std::string> certificatePin_;
};

}  // namespace Bridge
