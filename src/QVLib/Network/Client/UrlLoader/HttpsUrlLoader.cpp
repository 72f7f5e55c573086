#include "QVLib/Network/Client/UrlLoader/HttpsUrlLoader.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::Network::Client {

namespace ssl = boost::asio::ssl;

namespace {

constexpr int kDefaultHttpsPort = 443;
constexpr std::size_t kFingerprintHexDigits = 64;

bool isAddressLiteral(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(QVLib::unbracketedHost(host), error);
    return !error;
}

// TLS 1.2 cipher suites: forward secret key exchange and AEAD only (RFC 9325
// section 4.2); static RSA key exchange and CBC suites are never offered.
// TLS 1.3 suites (RFC 8446 section 9.1) are all forward secret AEAD and keep
// OpenSSL's default list.
constexpr const char* kTls12CipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
// OpenSSL security level 2: keys of at least 112 bits of security (RSA and DH
// 2048 bits, EC 224 bits) and no SHA-1 signatures, for the handshake and for
// every certificate of the chain.
constexpr int kSecurityLevel = 2;

// TLS 1.2 or later (RFC 8996 retires 1.0 and 1.1), forward secret AEAD suites
// at security level 2, no compression (CRIME), the system trust store, and
// the peer's certificate always checked.
std::shared_ptr<ssl::context> makeClientContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_security_level(native, kSecurityLevel);
    if (SSL_CTX_set_cipher_list(native, kTls12CipherList) != 1) {
        QVLib::logError(__FILE__, __LINE__, "TLS cipher list refused", kTls12CipherList);
    }
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    boost::system::error_code error;
    context->set_default_verify_paths(error);
    if (error) QVLib::logError(__FILE__, __LINE__, "no system trust store", error);
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// Verification errors that a pinned fingerprint may override: those that only
// say the certificate is not vouched for by the trust store or names another
// host, which is what a camera's self-signed certificate looks like. Weak keys
// and signatures, bad signatures and malformed certificates stay refused.
bool isOverridableByPin(int error) {
    switch (error) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return true;
        default:
            return false;
    }
}

// The key and signature rules of the security level for a certificate that a
// pin accepts. OpenSSL does not check the signature of a self-signed
// certificate against the level (it is the chain's anchor), so this does.
bool meetsSecurityLevel(X509* certificate) {
    constexpr int kMinSecurityBits = 112;  // security level 2
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key || EVP_PKEY_get_security_bits(key) < kMinSecurityBits) return false;
    int signatureBits = 0;
    if (X509_get_signature_info(certificate, nullptr, nullptr, &signatureBits, nullptr) != 1) return false;
    return signatureBits >= kMinSecurityBits;
}

}  // namespace

std::string HttpsUrlLoader::certificateFingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
    return QVLib::toLowerHex(digest, length);
}

std::string HttpsUrlLoader::normalizeFingerprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "invalid";
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (hex.empty()) return {};
    // A pin that cannot equal any fingerprint must not read as "no pin yet".
    return hex.size() == kFingerprintHexDigits ? hex : "invalid";
}

HttpsUrlLoader::HttpsUrlLoader(IUrlLoaderDelegatePtr delegate, const QVLib::HttpServer::Request& request,
                               BoostIoServicePtr ioService, int id, void* userData, TlsPeerPolicy tlsPolicy,
                               std::vector<std::string> trustedDomains, std::chrono::milliseconds tickPeriod,
                               std::chrono::milliseconds headTimeout)
    : base_(*this, std::move(delegate), request, std::move(ioService), id, userData, tickPeriod, headTimeout),
      context_(makeClientContext()),
      stream_(std::make_shared<Stream>(*base_.ioService, *context_)),
      tlsPolicy_(std::move(tlsPolicy)),
      trustedDomains_(std::move(trustedDomains)) {}

HttpsUrlLoader::~HttpsUrlLoader() {
    close();
}

QVLib::CircularBuffer* HttpsUrlLoader::getReceivedData() const {
    return const_cast<BaseUrlLoader&>(base_).getReceivedData();
}

int HttpsUrlLoader::getLocalEndpoint(std::string& address, int& port) const {
    const tcp::endpoint endpoint = stream_->lowest_layer().local_endpoint();  // throws "local_endpoint"
    address = endpoint.address().to_string();
    port = endpoint.port();
    return 0;
}

int HttpsUrlLoader::write(const char*, int) {
    return -1;
}

void HttpsUrlLoader::start() {
    if (base_.closed) return;
    base_.clock = QVLib::requireClock(base_.clock, "HttpsUrlLoader");
    handshakeDone_ = false;
    std::string scheme, host, path;
    int port = kDefaultHttpsPort;
    if (QVLib::parseUrl(base_.request.url, scheme, host, path, port, kDefaultHttpsPort) != 0) {
        base_.postFailure(make_error_code(boost::system::errc::invalid_argument), "unparsable URL");
        return;
    }
    base_.host = host;
    base_.port = port;
    // RFC 6066 section 3: server name indication carries host names only.
    if (!isAddressLiteral(host)) SSL_set_tlsext_host_name(stream_->native_handle(), host.c_str());

    auto self = shared_from_this();
    base_.resolver.async_resolve(
        QVLib::unbracketedHost(host), std::to_string(port), tcp::resolver::address_configured,
        [this, self](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
            if (base_.closed) return;
            if (error) {
                base_.fail(error);
                return;
            }
            boost::asio::async_connect(
                stream_->lowest_layer(), results,
                [this, self](const boost::system::error_code& connectError, const tcp::endpoint&) {
                    if (base_.closed) return;
                    if (connectError) {
                        base_.fail(connectError);
                        return;
                    }
                    onConnected();
                });
        });
}

void HttpsUrlLoader::configureVerification() {
    SSL* ssl = stream_->native_handle();
    const std::string name = QVLib::unbracketedHost(base_.host);
    // RFC 6125 / RFC 2818 section 3.1: the certificate must name the host we
    // asked for; OpenSSL checks it as part of the chain verification.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isAddressLiteral(base_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }

    auto state = std::make_shared<VerifyState>();
    state->allowPin =
        tlsPolicy_.trust == CertificateTrust::kPinOnFirstUse && !isHostInDomains(name, trustedDomains_);
    state->pin = normalizeFingerprint(tlsPolicy_.pinnedSha256);
    state->learnedPin = tlsPolicy_.learnedPin;
    verifyState_ = state;

    stream_->set_verify_mode(ssl::verify_peer);
    stream_->set_verify_callback([state](bool preverified, ssl::verify_context& context) {
        if (preverified) return true;
        if (!state->allowPin) return false;
        X509_STORE_CTX* store = context.native_handle();
        if (!isOverridableByPin(X509_STORE_CTX_get_error(store))) return false;
        // The camera's own certificate decides, whatever the depth of the error.
        X509* certificate = X509_STORE_CTX_get0_cert(store);
        if (!certificate || !meetsSecurityLevel(certificate)) {
            state->weak = true;
            return false;
        }
        const std::string fingerprint = certificateFingerprint(certificate);
        if (fingerprint.empty()) return false;
        // Looked at now, not when the handshake began: another loader of the
        // camera may have accepted a certificate meanwhile.
        if (state->pin.empty() && state->learnedPin && !state->learnedPin->empty()) {
            state->pin = *state->learnedPin;
        }
        if (state->pin.empty()) {
            state->firstUse = fingerprint;
            if (state->learnedPin) *state->learnedPin = fingerprint;
            return true;
        }
        if (fingerprint == state->pin) return true;
        state->mismatched = fingerprint;
        return false;
    });
}

void HttpsUrlLoader::onConnected() {
    Network::setCloseOnExec(stream_->lowest_layer());
    configureVerification();
    auto self = shared_from_this();
    stream_->async_handshake(ssl::stream_base::client,
                             [this, self](const boost::system::error_code& error) { onHandshake(error); });
}

void HttpsUrlLoader::onHandshake(const boost::system::error_code& error) {
    if (base_.closed) return;
    if (error) {
        const long verifyResult = SSL_get_verify_result(stream_->native_handle());
        if (verifyState_ && verifyState_->weak) {
            QVLib::logError(__FILE__, __LINE__, "certificate key or signature too weak", base_.host);
        } else if (verifyState_ && !verifyState_->mismatched.empty()) {
            QVLib::logError(__FILE__, __LINE__, "certificate does not match the pinned fingerprint",
                            base_.host + " " + verifyState_->mismatched);
        } else if (verifyResult != X509_V_OK) {
            QVLib::logError(__FILE__, __LINE__, "certificate refused",
                            base_.host + ": " + X509_verify_cert_error_string(verifyResult));
        }
        base_.fail(error);
        return;
    }
    handshakeDone_ = true;
    if (verifyState_ && !verifyState_->firstUse.empty()) {
        // From here on this loader holds the certificate it accepted: the
        // connection of an authentication retry must present the same one,
        // or the credentials would go to whoever answers it.
        tlsPolicy_.pinnedSha256 = verifyState_->firstUse;
        if (tlsPolicy_.onPinned) {
            tlsPolicy_.onPinned(verifyState_->firstUse);
            if (base_.closed) return;
        }
    }

    base_.sendRequest(*stream_, kDefaultHttpsPort, [] {});
}

void HttpsUrlLoader::readSome() {
    base_.readSomeFrom(*stream_);
}

bool HttpsUrlLoader::isEndOfStream(const boost::system::error_code& error) const {
    // Many cameras close the TCP connection without a close_notify.
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset ||
           error == ssl::error::stream_truncated;
}

void HttpsUrlLoader::dropStream() {
    boost::system::error_code ignored;
    stream_->lowest_layer().close(ignored);
}

void HttpsUrlLoader::restart() {
    base_.stopTick();
    base_.receiveBuffer.clear();
    base_.parser.reset();
    dropStream();
    stream_ = std::make_shared<Stream>(*base_.ioService, *context_);
    start();
}

void HttpsUrlLoader::close() {
    if (base_.closed) return;
    base_.markClosed();
    std::shared_ptr<Stream> stream = stream_;
    boost::system::error_code ignored;
    if (!handshakeDone_) {
        stream->lowest_layer().close(ignored);
        return;
    }
    // Orderly TLS shutdown (RFC 8446 section 6.1), bounded in time: a peer that
    // never answers the close_notify must not keep the socket open.
    try {
        stream->lowest_layer().cancel(ignored);
        auto context = context_;
        auto timer = std::make_shared<boost::asio::steady_timer>(*base_.ioService, kShutdownTimeout);
        timer->async_wait([stream](const boost::system::error_code& error) {
            if (error == boost::asio::error::operation_aborted) return;
            boost::system::error_code closeError;
            stream->lowest_layer().close(closeError);
        });
        boost::asio::post(*base_.ioService, [stream, timer, context] {
            stream->async_shutdown([stream, timer, context](const boost::system::error_code&) {
                timer->cancel();
                boost::system::error_code closeError;
                stream->lowest_layer().close(closeError);
            });
        });
    } catch (const std::exception&) {
        // Out of memory: drop the connection without the courtesy.
        stream->lowest_layer().close(ignored);
    }
}

}  // namespace QVLib::Network::Client
