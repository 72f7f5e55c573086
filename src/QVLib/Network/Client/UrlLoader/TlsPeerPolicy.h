#pragma once

// How an HTTPS loader decides to trust a server certificate.
//
// By default a certificate must chain to a root of the system trust store
// (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR) and
// name the host (RFC 6125 via OpenSSL's host check). A camera that only has a
// self-signed certificate is reached by an explicit per-camera choice: its
// certificate's SHA-256 fingerprint is pinned on first use. The loader stores
// nothing itself: the owner keeps the pin (for example in the camera's
// settings) and hands it back in this record for later requests.

#include <functional>
#include <memory>
#include <string>

namespace QVLib::Network::Client {

enum class CertificateTrust {
    // Only certificates that verify against the trust store and name the host.
    kTrustStoreOnly,
    // Also a certificate that does not verify, when its fingerprint equals
    // pinnedSha256, or when no fingerprint is pinned yet (first use); then
    // onPinned reports the fingerprint so that the owner can pin it, and the
    // loader holds it as its pin for its own later connections (the retry
    // after a challenge). A pin only stands in for the trust store and the
    // host name: weak keys and signatures stay refused.
    kPinOnFirstUse,
};

struct TlsPeerPolicy {
    CertificateTrust trust = CertificateTrust::kTrustStoreOnly;
    // SHA-256 of the certificate's DER form, 64 hex digits (either case,
    // colons allowed). Honoured only with kPinOnFirstUse.
    std::string pinnedSha256;
    // Called on the I/O thread after a handshake that accepted a certificate
    // on first use, with its fingerprint as 64 lower-case hex digits.
    std::function<void(const std::string& sha256Hex)> onPinned;
    // Optional: where the loaders of one camera keep the fingerprint they
    // accepted on first use, when pinnedSha256 is empty. A loader checks
    // against it during its handshake and stores the first fingerprint it
    // accepts there at once, so that requests of the camera that run side by
    // side or later accept no other certificate. ConfiguredLoaderFactory
    // keeps one per camera.
    std::shared_ptr<std::string> learnedPin;
};

}  // namespace QVLib::Network::Client
