// Finds out why a server could not be reached, for the message on its
// entry: whether its port answers at all, whether it speaks TLS or plain
// HTTP, and which certificate it presents (its SHA-256 fingerprint, whether
// the system trust store vouches for it, whether it is the pinned one).
//
// The probe only connects, completes a TLS handshake or reads the first line
// of an answer to "HEAD /": it sends no credentials and no request of the
// API, so it is safe against a server that is not yet trusted.
//
// Threads: main thread only; the outcome arrives there, once, unless the
// probe was cancelled or dropped first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Bridge {

struct ProbeVerdict {
    enum class Kind {
        // The port speaks what the scheme says, with an acceptable
        // certificate: the failure lies in the exchange itself.
        Reachable,
        // No connection (refused, unknown host, unreachable, no answer in time).
        Unreachable,
        // HTTPS was asked for, the port answers plain HTTP.
        PlainHttpPort,
        // Plain HTTP was asked for, the port answers with TLS.
        TlsPort,
        // A certificate that the trust store does not vouch for, and no pin.
        UntrustedCertificate,
        // Another certificate than the pinned one.
        ChangedCertificate,
        // Connected, but neither TLS nor HTTP answered.
        NotHttp,
    };
    Kind kind = Kind::Unreachable;
    // The presented certificate's SHA-256, 64 lower-case hex digits; empty
    // when no handshake completed.
    std::string fingerprint;
    // The pin it was compared with (ChangedCertificate).
    std::string pinned;
    // The socket's own words for a failure to connect.
    std::string detail;
};

class ConnectionProbe : public std::enable_shared_from_this<ConnectionProbe> {
  public:
    // Each step (connect, handshake, first answer) must end within this.
    static constexpr std::chrono::milliseconds kStepTimeout{10000};

    using Done = std::function<void(const ProbeVerdict& verdict)>;

    // Probes `host`:`port` as `scheme` ("https" or "http") would reach it.
    // `pin`: the pinned fingerprint (hex, either case, colons allowed), or
    // empty. `done` is called once on the main thread, unless cancelled.
    static std::shared_ptr<ConnectionProbe> start(const std::string& scheme, const std::string& host,
                                                  int port, const std::string& pin, Done done,
                                                  std::chrono::milliseconds stepTimeout = kStepTimeout);
    ~ConnectionProbe();
    ConnectionProbe(const ConnectionProbe&) = delete;
    ConnectionProbe& operator=(const ConnectionProbe&) = delete;

    // No outcome is reported after this.
    void cancel();

    // The message for a server's entry: what went wrong and what to do.
    static std::string describe(const ProbeVerdict& verdict, const std::string& host, int port);
    // "AB:CD:..." for people; empty stays empty.
    static std::string displayFingerprint(const std::string& hex);
    // 64 lower-case hex digits from any case, colons dropped; empty when the
    // text is no SHA-256.
    static std::string normalizeFingerprint(const std::string& text);

    struct Private;

  private:
    ConnectionProbe();
    std::unique_ptr<Private> d_;
};

}  // namespace Bridge
