// What stands between a password guesser and the user store: a backoff per
// source address and per user name after repeated failed logins, and a short
// memory of checked logins so that a client repeating the same credentials
// does not cost a password hash each time.
//
// Threads: the recorder service thread only; nothing here takes a lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace QVLib::HttpServer {

using LoginTime = std::chrono::steady_clock::time_point;

struct LoginThrottleSettings {
    // Failed logins a key may have before its backoff begins.
    int freeFailures = 5;
    // The first backoff; each further failure doubles it, up to maxBackoff.
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds maxBackoff{60000};
    // A key's failures are forgotten after this long without one; the next
    // failure begins a new stretch.
    std::chrono::milliseconds forgetAfter{15 * 60 * 1000};
    // An address from which a user logged in is, for that user and this
    // long, held back only by that user's failures from there: neither a
    // guesser elsewhere nor one of another user at the same address can
    // lock the user out.
    std::chrono::milliseconds knownAddressLifetime{24 * 60 * 60 * 1000};
    // Keys followed at most; the stalest are dropped beyond.
    std::size_t maxKeys = 4096;
    std::size_t maxKnownAddressesPerUser = 16;
};

class LoginThrottle {
  public:
    // KnownAddressBackedOff: failures of the user from an address it logged
    // in from.
    enum class Verdict { Allowed, AddressBackedOff, UserBackedOff, KnownAddressBackedOff };

    explicit LoginThrottle(LoginThrottleSettings settings = {});

    // Whether a password from `address` for `user` may be checked now. When
    // not, `retryAfter` (if given) receives how long the backoff that holds
    // the login back still runs.
    Verdict check(const std::string& address, const std::string& user, LoginTime now,
                  std::chrono::milliseconds* retryAfter = nullptr);
    // A wrong password (or an unknown name): counts against the address, the
    // user and the two together, and logs the beginning of each backoff,
    // once per stretch.
    void recordFailure(const std::string& address, const std::string& user, LoginTime now);
    // A login: `address` becomes known for `user`.
    void recordSuccess(const std::string& address, const std::string& user, LoginTime now);

    // The key of an address: an IPv6 address stands for its /64 network (one
    // host usually holds all of it), anything else for itself.
    static std::string addressKey(const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        LoginTime lastFailure{};
        LoginTime blockedUntil{};
    };
    using Entries = std::unordered_map<std::string, Entry>;

    // Whether the key is in a backoff now; its end goes to `until`.
    bool blocked(Entries& entries, const std::string& key, LoginTime now, LoginTime* until = nullptr);
    // Counts a failure; true when it begins the key's backoff.
    bool countFailure(Entries& entries, const std::string& key, LoginTime now);
    bool isKnownAddress(const std::string& user, const std::string& address, LoginTime now) const;
    void makeRoom(Entries& entries, LoginTime now);

    LoginThrottleSettings settings_;
    Entries addresses_;
    Entries users_;
    // By user name and address key together.
    Entries pairs_;
    // Per user name: the address keys it logged in from, and when.
    std::unordered_map<std::string, std::vector<std::pair<std::string, LoginTime>>> knownAddresses_;
};

struct CheckedLoginsSettings {
    // How long a checked login is taken as it was checked.
    std::chrono::milliseconds lifetime{30000};
    std::size_t maxEntries = 1024;
};

// Logins checked a short while ago, by user name, stored hash and password.
// Only a keyed digest of the three is kept, never the password. A changed
// password or a removed user changes the stored hash and so misses.
class CheckedLogins {
  public:
    using Key = std::array<unsigned char, 32>;
    enum class Verdict { Unknown, Accepted, Refused };

    explicit CheckedLogins(CheckedLoginsSettings settings = {});
    CheckedLogins(const CheckedLogins&) = delete;
    CheckedLogins& operator=(const CheckedLogins&) = delete;

    // HMAC-SHA256 of the three under a key drawn once per process.
    Key keyOf(const std::string& name, const std::string& hash, const std::string& password) const;
    Verdict find(const Key& key, LoginTime now);
    void remember(const Key& key, bool accepted, LoginTime now);

  private:
    struct Entry {
        bool accepted = false;
        LoginTime expires{};
    };
    CheckedLoginsSettings settings_;
    std::array<unsigned char, 32> secret_{};
    std::map<Key, Entry> entries_;
};

}  // namespace QVLib::HttpServer
