#include "viewer/clients/RecorderLogin.h"

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "bridge/loaders/ConnectionProbe.h"
#include "bridge/requests/RecorderJob.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/log/Logger.h"

namespace Viewer {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

QString loginText(const std::string& text) {
    return QString::fromStdString(text);
}

// Address2 split into its entries: one a line, empty lines dropped.
std::vector<std::string> addressEntries(const std::string& text) {
    std::vector<std::string> entries;
    std::string piece;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!piece.empty()) entries.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) entries.push_back(std::move(piece));
    return entries;
}

}  // namespace

// One multi-address attempt, shared by the completions of its requests.
struct RecorderLogin::Attempt {
    struct Entry {
        std::string scheme;
        std::string host;
        int port = 0;
        std::uint64_t job = 0;
    };
    std::vector<Entry> sent;
    std::size_t entryCount = 0;
    std::size_t failures = 0;
    int winner = -1;
    EntryScheme scheme = EntryScheme::Https;
    unsigned generation = 0;
};

RecorderLogin::RecorderLogin(RecorderClientHost& host, Platform::ITimerService& timers)
    : host_(host), loginCall_(timers), requestedLoginCall_(timers) {}

int RecorderLogin::login() {
    Container* c = host_.container();
    if (!c) return -1;
    if (isLogInRequested_) return 0;
    c->setParamInt(RecorderClientHost::kOnlineState, 0);
    isLogInRequested_ = true;
    ++generation_;
    if ((c->hasParam(kCloudId, Inherit::Yes) || c->hasParam(kCloudRoute, Inherit::Yes)) &&
        c->getParam(ParamName::L, Inherit::Yes) != RecorderClientHost::kLocalMark) {
        loginMultiAddresses(EntryScheme::AsGiven);
        return 0;
    }
    if (c->hasParam(ParamName::Address2, Inherit::Yes)) {
        loginMultiAddresses(EntryScheme::Https);
        return 0;
    }
    loginSingleAddress();
    return 0;
}

int RecorderLogin::refresh() {
    cancel();
    isLogInRequested_ = false;
    failedLogins_ = 0;
    return login();
}

void RecorderLogin::retryAfterOffline() {
    loginCall_.cancel();
    isLogInRequested_ = false;
    host_.rearm(loginCall_, kLoginRetryDelay, [this] { login(); });
}

void RecorderLogin::cancel() {
    loginCall_.cancel();
    requestedLoginCall_.cancel();
}

void RecorderLogin::requestedLogin() {
    isLogInRequested_ = false;
    login();
}

void RecorderLogin::loginSingleAddress() {
    const unsigned generation = generation_;
    host_.startJob({Bridge::RecorderOps::ListCameras},
                   [this, life = host_.lifetime(), generation](const Bridge::RecorderReply& reply) {
                       const auto alive = life.lock();
                       // A reply to an attempt that a newer one replaced changes nothing.
                       if (!alive || generation != generation_) return;
                       if (reply.list) {
                           succeeded(reply.list);
                       } else if (host_.server()) {
                           const std::chrono::milliseconds wait = retryFailedLogin(reply);
                           diagnoseFailedLogin(loginFailureText(reply, wait));
                       }
                   });
}

void RecorderLogin::loginMultiAddresses(EntryScheme scheme) {
    Container* c = host_.container();
    if (!c) return;
    const std::vector<std::string> entries = addressEntries(c->getParam(ParamName::Address2, Inherit::Yes));
    if (entries.empty()) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "no addresses",
                        c->getParamInt(kCloudId, Inherit::Yes));
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->entryCount = entries.size();
    attempt->scheme = scheme;
    attempt->generation = generation_;
    const std::weak_ptr<void> life = host_.lifetime();
    for (const std::string& text : entries) {
        Attempt::Entry entry;
        std::string path;
        if (QVLib::parseUrl(text, entry.scheme, entry.host, path, entry.port, 80) != 0 || entry.port == 0 ||
            entry.host.empty()) {
            Logger::logError(__FILE__, __LINE__, "no address", loginText(QVLib::Util::redact(text)));
            // An entry that cannot be sent counts as failed at once, so the
            // attempt still ends when every entry that was sent has failed.
            ++attempt->failures;
            continue;
        }
        const std::string protocol = scheme == EntryScheme::Https ? "https" : entry.scheme;
        c->setParam(ParamName::Protocol, protocol);
        c->setParam(ParamName::Address, entry.host);
        c->setParamInt(ParamName::Port, entry.port);
        const int index = static_cast<int>(attempt->sent.size());
        attempt->sent.push_back(std::move(entry));
        // The serial is set once the job is made; a job that fails at its
        // start reports before that and needs none.
        attempt->sent.back().job =
            host_.startJob({Bridge::RecorderOps::ListCameras},
                           [this, life, attempt, index](const Bridge::RecorderReply& reply) {
                               Container* list = reply.list;
                               const auto alive = life.lock();
                               if (!alive || !host_.container() || attempt->generation != generation_) return;
                               if (!list) {
                                   ++attempt->failures;
                                   if (attempt->winner == -1 && attempt->failures == attempt->entryCount &&
                                       attempt->scheme == EntryScheme::Https) {
                                       // Every address failed: the whole attempt starts
                                       // again after the same delay as a single address.
                                       retryFailedLogin(reply);
                                   }
                                   return;
                               }
                               if (attempt->winner != -1) return;
                               attempt->winner = index;
                               const Attempt::Entry& won = attempt->sent[static_cast<std::size_t>(index)];
                               Container* c = host_.container();
                               c->setParam(ParamName::Protocol,
                                           attempt->scheme == EntryScheme::Https ? "https" : won.scheme);
                               c->setParam(ParamName::Address, won.host);
                               c->setParamInt(ParamName::Port, won.port);
                               // The list lives for this call; the others are cancelled and
                               // report nothing.
                               const QVLib::AutoContainer held(list);
                               for (const Attempt::Entry& other : attempt->sent) {
                                   if (other.job != 0) host_.cancelJob(other.job);
                               }
                               succeeded(held.get());
                           });
    }
}

void RecorderLogin::succeeded(Container* list) {
    if (!host_.container()) return;
    failedLogins_ = 0;
    if (probe_) probe_->cancel();
    showConnectionState({}, {});
    if (!host_.container()) return;
    host_.loggedIn(list);
}

std::chrono::milliseconds RecorderLogin::loginRetryDelay(int failures) {
    std::chrono::milliseconds delay = kLoginRetryDelay;
    for (int n = 1; n < failures && delay < kMaxLoginRetryDelay; ++n) delay *= 2;
    return std::min(delay, kMaxLoginRetryDelay);
}

std::chrono::milliseconds RecorderLogin::retryFailedLogin(const Bridge::RecorderReply& reply) {
    const Container* c = host_.container();
    std::chrono::milliseconds wait = kLoginRetryDelay;
    // The recorder of this process is asked again at the same pace: its
    // port is this process's, and a restart of it must be noticed soon.
    if (c && c->getParam(ParamName::L, Inherit::Yes) != RecorderClientHost::kLocalMark) {
        failedLogins_ = std::min(failedLogins_ + 1, kMaxCountedFailures);
        wait = loginRetryDelay(failedLogins_);
    }
    if (reply.retryAfter && *reply.retryAfter > wait) wait = *reply.retryAfter;
    host_.rearm(requestedLoginCall_, wait, [this] { requestedLogin(); });
    return wait;
}

std::string RecorderLogin::loginFailureText(const Bridge::RecorderReply& reply,
                                            std::chrono::milliseconds wait) {
    if (reply.status == kTooManyRequests) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        return "too many attempts, retrying in " + std::to_string(seconds) + " s";
    }
    return reply.error.value_or(std::string());
}

void RecorderLogin::diagnoseFailedLogin(const std::string& replyError) {
    Container* c = host_.container();
    // The recorder of this process reports its own refusals (401 above).
    if (!c || c->getParam(ParamName::L, Inherit::Yes) == RecorderClientHost::kLocalMark) return;
    const std::string scheme = c->getParam(ParamName::Protocol, Inherit::Yes);
    const std::string host = c->getParam(ParamName::Address, Inherit::Yes);
    const int port = c->getParamInt(ParamName::Port, Inherit::Yes);
    const std::string pin = c->getParam(ParamName::CertificatePin, Inherit::No);
    probe_ = Bridge::ConnectionProbe::start(
        scheme, host, port, pin,
        [this, life = host_.lifetime(), host, port, replyError](const Bridge::ProbeVerdict& verdict) {
            const auto alive = life.lock();
            if (!alive || !host_.container()) return;
            std::string error = Bridge::ConnectionProbe::describe(verdict, host, port);
            if (verdict.kind == Bridge::ProbeVerdict::Kind::Reachable && !replyError.empty())
                error = "Cannot log in to " + host + ":" + std::to_string(port) + ": " + replyError;
            showConnectionState(error, verdict.kind == Bridge::ProbeVerdict::Kind::UntrustedCertificate
                                           ? verdict.fingerprint
                                           : "");
        });
}

void RecorderLogin::showConnectionState(const std::string& error, const std::string& offeredCertificate) {
    Container* c = host_.container();
    if (!c) return;
    if (c->getParam(kConnectionError, Inherit::No) == error &&
        c->getParam(kOfferedCertificate, Inherit::No) == offeredCertificate)
        return;
    c->setParam(kConnectionError, error);
    c->setParam(kOfferedCertificate, offeredCertificate);
    // Said once per change, not at every retry.
    if (!error.empty())
        Logger::logError(__FILE__, __LINE__, loginText(error),
                         loginText(c->getParam(ParamName::Name, Inherit::No)));
    // The manager may drop the client while it hears of it.
    const auto alive = host_.lifetime().lock();
    if (const auto manager = host_.manager()) manager->clientOnlineStateChanged(host_.client());
}

}  // namespace Viewer
