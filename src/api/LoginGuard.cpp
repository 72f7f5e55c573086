#include "api/LoginGuard.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"

namespace QVLib::HttpServer {

namespace {

// The bytes of an IPv6 address that name its network (RFC 4291 section 2.5.4).
constexpr std::size_t kIpv6NetworkBytes = 8;

// One key for a user name and an address key; the length first, so that no
// two pairs give the same text.
std::string pairKey(const std::string& user, const std::string& addressKey) {
    return std::to_string(user.size()) + ":" + user + addressKey;
}

std::chrono::milliseconds backoffAfter(int extraFailures, const LoginThrottleSettings& settings) {
    std::chrono::milliseconds backoff = settings.firstBackoff;
    for (int i = 1; i < extraFailures && backoff < settings.maxBackoff; ++i) backoff *= 2;
    return std::min(backoff, settings.maxBackoff);
}

}  // namespace

LoginThrottle::LoginThrottle(LoginThrottleSettings settings) : settings_(settings) {}

std::string LoginThrottle::addressKey(const std::string& address) {
    in6_addr v6{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    // An IPv4 address written as IPv6 stays one host.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return address;
    std::memset(v6.s6_addr + kIpv6NetworkBytes, 0, sizeof v6.s6_addr - kIpv6NetworkBytes);
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &v6, text, sizeof text)) return address;
    return std::string(text) + "/64";
}

bool LoginThrottle::blocked(Entries& entries, const std::string& key, LoginTime now, LoginTime* until) {
    const auto it = entries.find(key);
    if (it == entries.end()) return false;
    if (now - it->second.lastFailure >= settings_.forgetAfter) {
        entries.erase(it);
        return false;
    }
    if (until) *until = it->second.blockedUntil;
    return now < it->second.blockedUntil;
}

bool LoginThrottle::isKnownAddress(const std::string& user, const std::string& address, LoginTime now) const {
    const auto it = knownAddresses_.find(user);
    if (it == knownAddresses_.end()) return false;
    for (const auto& [known, when] : it->second)
        if (known == address && now - when < settings_.knownAddressLifetime) return true;
    return false;
}

LoginThrottle::Verdict LoginThrottle::check(const std::string& address, const std::string& user,
                                            LoginTime now, std::chrono::milliseconds* retryAfter) {
    const std::string key = addressKey(address);
    LoginTime until{};
    Verdict verdict = Verdict::Allowed;
    if (isKnownAddress(user, key, now)) {
        // The user's own address: only the user's failures from there count,
        // so a guesser of another name here, or of this name elsewhere,
        // keeps no one out who knows the password.
        if (blocked(pairs_, pairKey(user, key), now, &until)) verdict = Verdict::KnownAddressBackedOff;
    } else if (blocked(addresses_, key, now, &until)) {
        verdict = Verdict::AddressBackedOff;
    } else if (blocked(users_, user, now, &until)) {
        verdict = Verdict::UserBackedOff;
    }
    if (retryAfter && verdict != Verdict::Allowed)
        *retryAfter = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return verdict;
}

void LoginThrottle::makeRoom(Entries& entries, LoginTime now) {
    if (entries.size() < settings_.maxKeys) return;
    std::erase_if(entries, [&](const auto& item) {
        return now - item.second.lastFailure >= settings_.forgetAfter && now >= item.second.blockedUntil;
    });
    if (entries.size() < settings_.maxKeys) return;
    const auto stalest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    entries.erase(stalest);
}

bool LoginThrottle::countFailure(Entries& entries, const std::string& key, LoginTime now) {
    auto it = entries.find(key);
    if (it != entries.end() && now - it->second.lastFailure >= settings_.forgetAfter) {
        entries.erase(it);
        it = entries.end();
    }
    if (it == entries.end()) {
        makeRoom(entries, now);
        it = entries.emplace(key, Entry{}).first;
    }
    Entry& entry = it->second;
    ++entry.failures;
    entry.lastFailure = now;
    const int extra = entry.failures - settings_.freeFailures;
    if (extra <= 0) return false;
    entry.blockedUntil = now + backoffAfter(extra, settings_);
    return extra == 1;
}

void LoginThrottle::recordFailure(const std::string& address, const std::string& user, LoginTime now) {
    const std::string key = addressKey(address);
    // Logged when a stretch begins; the refusals within it are not.
    if (countFailure(addresses_, key, now))
        logInputError(__FILE__, __LINE__, "failed logins: holding back logins from the address", key);
    if (countFailure(users_, user, now))
        logInputError(__FILE__, __LINE__, "failed logins: holding back logins of the user elsewhere",
                      Util::redact(user));
    if (countFailure(pairs_, pairKey(user, key), now) && isKnownAddress(user, key, now))
        logInputError(__FILE__, __LINE__, "failed logins: holding back logins of the user from the address",
                      Util::redact(user) + " " + key);
}

void LoginThrottle::recordSuccess(const std::string& address, const std::string& user, LoginTime now) {
    const std::string key = addressKey(address);
    auto& known = knownAddresses_[user];
    for (auto& [address2, when] : known) {
        if (address2 == key) {
            when = now;
            return;
        }
    }
    if (known.size() >= settings_.maxKnownAddressesPerUser) {
        known.erase(std::min_element(known.begin(), known.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    known.emplace_back(key, now);
}

CheckedLogins::CheckedLogins(CheckedLoginsSettings settings) : settings_(settings) {
    if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1)
        throw std::runtime_error("no random bytes for the login cache");
}

CheckedLogins::Key CheckedLogins::keyOf(const std::string& name, const std::string& hash,
                                        const std::string& password) const {
    Key key{};
    // Lengths first, so that no two triples give the same input.
    const std::uint64_t lengths[3] = {name.size(), hash.size(), password.size()};
    std::string input(reinterpret_cast<const char*>(lengths), sizeof lengths);
    input.append(name).append(hash).append(password);
    unsigned int length = 0;
    const unsigned char* done =
        HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), key.data(), &length);
    OPENSSL_cleanse(input.data(), input.size());
    if (!done || length != key.size()) throw std::runtime_error("HMAC failed");
    return key;
}

CheckedLogins::Verdict CheckedLogins::find(const Key& key, LoginTime now) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return Verdict::Unknown;
    if (now >= it->second.expires) {
        entries_.erase(it);
        return Verdict::Unknown;
    }
    return it->second.accepted ? Verdict::Accepted : Verdict::Refused;
}

void CheckedLogins::remember(const Key& key, bool accepted, LoginTime now) {
    if (entries_.size() >= settings_.maxEntries && !entries_.contains(key)) {
        std::erase_if(entries_, [&](const auto& item) { return now >= item.second.expires; });
        if (entries_.size() >= settings_.maxEntries) {
            entries_.erase(std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; }));
        }
    }
    entries_[key] = {accepted, now + settings_.lifetime};
}

}  // namespace QVLib::HttpServer
