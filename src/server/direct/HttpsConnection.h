// The TLS connection and its factory ("HTTPS"), and the server's TLS context.
//
// The context offers TLS 1.3 with OpenSSL's default suites and TLS 1.2 with
// ECDHE key exchange and AEAD ciphers only (kTls12CipherList). Its key and certificate come from the
// service's TLS folder: "cert.pem" and "key.pem" when the folder holds a usable pair (the key may be
// encrypted with the pass phrase of the settings); otherwise a key and
// self-signed certificate made for this installation at first start and kept
// in the folder (mode 0600). When neither can be had, HTTPS stays off and the
// log says why: a listener whose every handshake would fail is never made.
//
// Threads: the context is built on the recorder service thread before any
// listener exists; connections only read it.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "server/direct/StreamConnection.h"

namespace QVLib::HttpServer {

struct TlsSettings {
    // The service's TLS folder; made (mode 0700) when missing.
    std::string folder;
    // Opens an encrypted "key.pem" and encrypts the generated key; empty: the
    // generated key is stored unencrypted (the file is still mode 0600).
    std::string passPhrase;
};

class TlsServerContext {
  public:
    static constexpr const char* kCertFile = "cert.pem";
    static constexpr const char* kKeyFile = "key.pem";
    static constexpr const char* kGeneratedCertFile = "generated-cert.pem";
    static constexpr const char* kGeneratedKeyFile = "generated-key.pem";
    static constexpr int kGeneratedValidityDays = 3650;
    // The TLS 1.2 suites offered, strongest first: ECDHE with AES-GCM or
    // ChaCha20-Poly1305, for an ECDSA key (the generated one) or an RSA key
    // (a pair the owner placed in the folder).
    static constexpr const char* kTls12CipherList =
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

    // A new context, or null when HTTPS must stay off (logged). The
    // composition root makes one per runtime and shares it among its
    // listeners.
    static std::shared_ptr<boost::asio::ssl::context> create(const TlsSettings& settings);
};

class HttpsConnection final : public StreamConnection<TlsStream> {
  public:
    static std::shared_ptr<HttpsConnection> create(boost::asio::io_context& io,
                                                   std::shared_ptr<boost::asio::ssl::context> context,
                                                   IConnectionDelegate* delegate,
                                                   const ConnectionSettings& settings = {});

  private:
    HttpsConnection(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> context,
                    IConnectionDelegate* delegate, const ConnectionSettings& settings)
        : StreamConnection(io, delegate, settings, *context), context_(std::move(context)) {}
    std::shared_ptr<boost::asio::ssl::context> context_;
};

class HttpsConnectionFactory final : public IConnectionFactory {
  public:
    explicit HttpsConnectionFactory(std::shared_ptr<boost::asio::ssl::context> context)
        : context_(std::move(context)) {}
    IServerConnectionPtr createConnection(boost::asio::io_context& io, IConnectionDelegate* delegate,
                                          const ConnectionSettings& settings) override;
    std::string name() const override { return "HTTPS"; }

  private:
    std::shared_ptr<boost::asio::ssl::context> context_;
};

}  // namespace QVLib::HttpServer
