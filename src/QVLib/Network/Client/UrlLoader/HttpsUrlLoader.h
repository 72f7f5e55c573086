#pragma once

// One HTTP request over TLS (RFC 8446/5246 via OpenSSL, TLS 1.2 or later).
// The server certificate must chain to the system trust store and name the
// host; a camera with a self-signed certificate is reached only through its
// TlsPeerPolicy (fingerprint pinned on first use). Made and started by
// AsioUrlLoaderFactory; implementation header (includes Asio and OpenSSL).
//
// Threads: every method and handler runs on the shared I/O context's thread.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/BaseUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/TlsPeerPolicy.h"

namespace QVLib::Network::Client {

class HttpsUrlLoader : public IUrlLoader,
                       public std::enable_shared_from_this<HttpsUrlLoader>,
                       private BaseUrlLoader::Transport {
  public:
    // How long close() waits for the peer's close_notify before dropping the
    // connection.
    static constexpr std::chrono::milliseconds kShutdownTimeout{2000};

    // Throws std::invalid_argument("delegate") for a null delegate or I/O context.
    // trustedDomains: hosts under these domains never fall back to the pin.
    HttpsUrlLoader(IUrlLoaderDelegatePtr delegate, const QVLib::HttpServer::Request& request,
                   BoostIoServicePtr ioService, int id, void* userData, TlsPeerPolicy tlsPolicy = {},
                   std::vector<std::string> trustedDomains = {},
                   std::chrono::milliseconds tickPeriod = kInactivityTickPeriod,
                   std::chrono::milliseconds headTimeout = kResponseHeadTimeout);
    ~HttpsUrlLoader() override;
    HttpsUrlLoader(const HttpsUrlLoader&) = delete;
    HttpsUrlLoader& operator=(const HttpsUrlLoader&) = delete;

    // Begins the request: parse the URL, resolve, connect, handshake, write, read.
    void start();
    // The deadline of a one-shot response (kRequestTimeout until set). Set
    // before start().
    void setRequestTimeout(std::chrono::milliseconds timeout) { base_.requestTimeout = timeout; }
    // The clock for send-time values (the owner's). Must be set, not null,
    // before start().
    void setClock(std::shared_ptr<QVLib::IClock> clock) { base_.clock = std::move(clock); }

    int getId() const override { return base_.id; }
    void* getUserData() const override { return base_.userData; }
    bool isClosed() const override { return base_.closed; }
    QVLib::CircularBuffer* getReceivedData() const override;
    const std::string& getMultipartBoundary() const override { return base_.getMultipartBoundary(); }
    std::string getUrl() const override { return base_.request.url; }
    int getLocalEndpoint(std::string& address, int& port) const override;
    bool areResponseHeadersComplete() const override { return base_.parser.areResponseHeadersComplete(); }
    int getStatus() const override { return base_.parser.getStatus(); }
    void close() override;
    const std::map<std::string, std::string>& getResponseHeaders() const override {
        return base_.parser.getResponseHeaders();
    }
    int write(const char* in_buffer, int len) override;
    int setReadingPaused(bool paused) override {
        base_.setReadingPaused(paused);
        return 0;
    }

    // SHA-256 of a certificate's DER form as 64 lower-case hex digits.
    static std::string certificateFingerprint(X509* certificate);
    // A pin as the user may write it (either case, colons) in the form above.
    static std::string normalizeFingerprint(const std::string& text);

  private:
    using tcp = boost::asio::ip::tcp;
    using Stream = boost::asio::ssl::stream<tcp::socket>;

    // What the certificate check found, shared with the verify callback.
    struct VerifyState {
        bool allowPin = false;
        std::string pin;                          // normalised; empty: see learnedPin, else first use
        std::shared_ptr<std::string> learnedPin;  // shared by a camera's loaders
        std::string firstUse;                     // fingerprint accepted without a pin
        std::string mismatched;                   // fingerprint refused against the pin
        bool weak = false;                        // refused for its key or signature
    };

    // BaseUrlLoader::Transport
    IUrlLoaderPtr self() override { return shared_from_this(); }
    void readSome() override;
    void restart() override;
    void dropForInactivity() override {}
    void closeLoader() override { close(); }
    bool isEndOfStream(const boost::system::error_code& error) const override;

    void onConnected();
    void onHandshake(const boost::system::error_code& error);
    void configureVerification();
    void dropStream();

    BaseUrlLoader base_;
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::shared_ptr<Stream> stream_;
    TlsPeerPolicy tlsPolicy_;
    std::vector<std::string> trustedDomains_;
    std::shared_ptr<VerifyState> verifyState_;
    bool handshakeDone_ = false;
};

}  // namespace QVLib::Network::Client
