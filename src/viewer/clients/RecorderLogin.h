// The recorder client's login: the camera-list request whose answer with a
// list is the login's success. A failed login is tried again 9 s later,
// forever, with at most one attempt under way; for a recorder other than the
// one of this process each further failure in a row doubles the wait, up to
// 5 minutes, and a recorder that asks for longer (429 with Retry-After) gets
// its time. With Address2 (one address a line) every address is tried at
// once and the first to answer with a list wins; the others are cancelled.
// A failed login of a remote recorder is diagnosed (wrong port or scheme,
// certificate) and shown on the client's entry.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "QVLib/Container/ParamName.h"
#include "platform/core/Timers.h"
#include "viewer/clients/RecorderClientHost.h"

namespace Bridge {
class ConnectionProbe;
struct RecorderReply;
}  // namespace Bridge

namespace Viewer {

class RecorderLogin final {
  public:
    static constexpr std::chrono::milliseconds kLoginRetryDelay{9000};
    static constexpr std::chrono::milliseconds kMaxLoginRetryDelay{300000};
    // The wait after `failures` (1 or more) failed logins in a row to a
    // recorder other than the one of this process.
    static std::chrono::milliseconds loginRetryDelay(int failures);

    // The recorder's cloud id and the cloud route's marker: set by nothing
    // this system runs, so the cloud route is never taken.
    static constexpr QVLib::ParamName kCloudId = static_cast<QVLib::ParamName>(95);
    static constexpr QVLib::ParamName kCloudRoute = static_cast<QVLib::ParamName>(311);
    // Run-time parameters of a remote recorder's entry: why the last login
    // failed (empty once one succeeds), and the SHA-256 fingerprint (hex) of
    // a certificate the trust store does not vouch for, offered to the user
    // to pin (CertificatePin) until a login succeeds.
    static constexpr QVLib::ParamName kConnectionError = static_cast<QVLib::ParamName>(10031);
    static constexpr QVLib::ParamName kOfferedCertificate = static_cast<QVLib::ParamName>(10032);

    RecorderLogin(RecorderClientHost& host, Platform::ITimerService& timers);
    RecorderLogin(const RecorderLogin&) = delete;
    RecorderLogin& operator=(const RecorderLogin&) = delete;

    // -1 without a Container, else 0 (also when an attempt runs already).
    int login();
    // A new attempt that replaces any retry that waits; its failure waits
    // the first delay again.
    int refresh();
    // The client went offline: a login follows after the first delay.
    void retryAfterOffline();
    // No retry waits any more (the Container went).
    void cancel();
    bool isLogInRequested() const { return isLogInRequested_; }

  private:
    // Whether an entry's scheme is kept (the cloud route) or replaced by
    // "https" (the recorder's other addresses).
    enum class EntryScheme { Https, AsGiven };
    struct Attempt;

    void requestedLogin();
    void loginSingleAddress();
    void loginMultiAddresses(EntryScheme scheme);
    void succeeded(QVLib::Container* list);
    // A failed login of a remote recorder: probes its address for the
    // reason (wrong port or scheme, certificate) and shows it on the entry.
    void diagnoseFailedLogin(const std::string& replyError);
    // Counts the failed login and arms the next attempt; gives its wait.
    std::chrono::milliseconds retryFailedLogin(const Bridge::RecorderReply& reply);
    // What the entry says of a failed login that is tried again after `wait`.
    static std::string loginFailureText(const Bridge::RecorderReply& reply, std::chrono::milliseconds wait);
    void showConnectionState(const std::string& error, const std::string& offeredCertificate);

    static constexpr int kMaxCountedFailures = 64;
    // HTTP 429 (RFC 6585 section 4): the recorder holds logins back.
    static constexpr int kTooManyRequests = 429;

    RecorderClientHost& host_;
    // Counts login attempts: completions of an attempt that a newer one
    // replaced are ignored, so attempts never pile up.
    unsigned generation_ = 0;
    bool isLogInRequested_ = false;
    // Failed logins since the last success.
    int failedLogins_ = 0;
    std::shared_ptr<Bridge::ConnectionProbe> probe_;
    Platform::DelayedCall loginCall_;
    Platform::DelayedCall requestedLoginCall_;
};

}  // namespace Viewer
