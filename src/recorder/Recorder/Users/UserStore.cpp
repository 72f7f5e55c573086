#include "recorder/Recorder/Users/UserStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Recorder {

namespace {

constexpr std::string_view kPbkdf2Tag = "$pbkdf2-sha256$i=";

// The hash form of older configurations: Base64 of the MD5 digest of the
// password between two fixed texts. Kept only to accept such a hash once.
constexpr std::string_view kLegacyPrefix = "mint on cove raft";
constexpr std::string_view kLegacySuffix = "qrvhdlwemtk482ZPOLMWQKRXTYBNVJ-HWKS";
constexpr std::size_t kLegacyHashChars = 24;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Base64 without the "=" padding, as the PHC string form writes it.
std::string unpaddedBase64(const unsigned char* data, std::size_t count) {
    std::string text = base64Encode(data, count);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

bool deriveKey(const std::string& password, const unsigned char* salt, std::size_t saltBytes, int iterations,
               unsigned char* key, std::size_t keyBytes) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltBytes), iterations, EVP_sha256(),
                             static_cast<int>(keyBytes), key) == 1;
}

std::string legacyHash(const std::string& password) {
    std::string input;
    input.reserve(kLegacyPrefix.size() + password.size() + kLegacySuffix.size());
    input.append(kLegacyPrefix).append(password).append(kLegacySuffix);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;
    const bool ok = EVP_Digest(input.data(), input.size(), digest, &digestBytes, EVP_md5(), nullptr) == 1;
    OPENSSL_cleanse(input.data(), input.size());
    if (!ok) return {};
    return base64Encode(digest, digestBytes);
}

// Reads "$pbkdf2-sha256$i=<iterations>$<salt>$<key>"; false for anything
// else, including an iteration count outside 1..kMaxStoredIterations.
bool parsePbkdf2(const std::string& stored, int& iterations, std::vector<std::uint8_t>& salt,
                 std::vector<std::uint8_t>& key) {
    if (!startsWith(stored, kPbkdf2Tag)) return false;
    const std::string_view rest = std::string_view(stored).substr(kPbkdf2Tag.size());
    const std::size_t saltStart = rest.find('$');
    if (saltStart == std::string_view::npos) return false;
    const std::size_t keyStart = rest.find('$', saltStart + 1);
    if (keyStart == std::string_view::npos) return false;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + saltStart, iterations);
    if (error != std::errc() || end != rest.data() + saltStart) return false;
    if (iterations < 1 || iterations > UserStore::kMaxStoredIterations) return false;
    salt = base64Decode(std::string(rest.substr(saltStart + 1, keyStart - saltStart - 1)));
    key = base64Decode(std::string(rest.substr(keyStart + 1)));
    return !salt.empty() && key.size() == static_cast<std::size_t>(UserStore::kKeyBytes);
}

// The hash that a name no user has is checked against: a PBKDF2 hash of a
// random password, made once per process.
const std::string& unknownUserHash() {
    static const std::string hash = [] {
        std::array<unsigned char, UserStore::kSaltBytes> secret{};
        if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
            logError(__FILE__, __LINE__, "RAND_bytes failed", "unknown user hash");
        std::string password = unpaddedBase64(secret.data(), secret.size());
        std::string made = UserStore::hashPassword(password);
        OPENSSL_cleanse(password.data(), password.size());
        OPENSSL_cleanse(secret.data(), secret.size());
        return made;
    }();
    return hash;
}

// A child of `parent` carrying only the Id of `item` (its fresh UUIDs dropped).
void addIdOnlyChild(Container* parent, const Container* item) {
    Container* child = parent->createChild();
    child->clearParams();
    child->copyParamFrom(item, ParamName::Id);
}

std::string nameOf(const Container* user) {
    return user->getParam(ParamName::Name, Inherit::No);
}

}  // namespace

UserStore::UserStore(std::function<Container*()> users, std::function<int()> save)
    : users_(std::move(users)), save_(std::move(save)) {
    if (!users_) throw std::invalid_argument("users");
    if (!save_) throw std::invalid_argument("save");
}

std::string UserStore::hashPassword(const std::string& password) {
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        logError(__FILE__, __LINE__, "RAND_bytes failed", "password salt");
        return {};
    }
    std::array<unsigned char, kKeyBytes> key{};
    if (!deriveKey(password, salt.data(), salt.size(), kPbkdf2Iterations, key.data(), key.size())) {
        logError(__FILE__, __LINE__, "PKCS5_PBKDF2_HMAC failed", "new password hash");
        return {};
    }
    std::string text(kPbkdf2Tag);
    text += std::to_string(kPbkdf2Iterations);
    text += '$';
    text += unpaddedBase64(salt.data(), salt.size());
    text += '$';
    text += unpaddedBase64(key.data(), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    return text;
}

Container* UserStore::findById(Container* users, int userId) const {
    for (Container* user : users->getChildren()) {
        if (user->hasParam(ParamName::Id, Inherit::No) &&
            user->getParamInt(ParamName::Id, Inherit::No) == userId)
            return user;
    }
    return nullptr;
}

AutoContainer UserStore::listUsers() {
    AutoContainer list = Container::create();
    Container* users = users_();
    if (!users) return list;
    for (const Container* user : users->getChildren()) {
        if (startsWith(nameOf(user), kCloudUserPrefix)) continue;
        Container* entry = list->createChild();
        entry->clearParams();
        entry->copyParams(user);
        // The hash stays in the configuration: nothing that reads users gets it.
        entry->removeParam(ParamName::Password);
        for (const Container* item : user->getChildren()) addIdOnlyChild(entry, item);
    }
    return list;
}

int UserStore::addUser(Container* given) {
    Container* users = users_();
    if (!given || !users) {
        logError(__FILE__, __LINE__, "addUser", "no user or no Users collection");
        return -1;
    }
    const std::string name = nameOf(given);
    for (const Container* user : users->getChildren()) {
        if (nameOf(user) == name) {
            logError(__FILE__, __LINE__, "User already exists", name);
            return kUserExists;
        }
    }
    // Hashed before anything changes, so a failure leaves the users as they were.
    const std::string hash = hashPassword(given->getParam(ParamName::Password, Inherit::No));
    if (hash.empty()) return kPasswordHashFailed;

    CRUD::ContainerUndo undo(users);
    Container* user = users->createChild();
    user->copyParamFrom(given, ParamName::Name);
    if (given->hasParam(ParamName::Role, Inherit::No)) {
        user->copyParamFrom(given, ParamName::Role);
    } else {
        user->setParamInt(ParamName::Role, kRestrictedRole);
    }
    user->setParam(ParamName::Password, hash);
    const int id = users->generateChildId(ParamName::Id);
    user->setParamInt(ParamName::Id, id);
    for (const Container* item : given->getChildren()) addIdOnlyChild(user, item);
    // The users endpoint answers with the new id.
    given->setParamInt(ParamName::Id, id);
    if (save_() != 0) {
        undo.restore();
        return CRUD::kNotSaved;
    }
    return 0;
}

int UserStore::removeUser(int userId) {
    Container* users = users_();
    Container* user = users ? findById(users, userId) : nullptr;
    if (!user) {
        logError(__FILE__, __LINE__, "User not found", userId);
        return kUserNotFound;
    }
    // A "_cloudid_" user would be reported to the cloud endpoint here; this
    // recorder has none.
    CRUD::ContainerUndo undo(users);
    users->removeChild(user);
    if (save_() != 0) {
        undo.restore();
        return CRUD::kNotSaved;
    }
    return 0;
}

int UserStore::updateUser(Container* given) {
    Container* users = users_();
    const int userId = given ? given->getParamInt(ParamName::Id, Inherit::No) : 0;
    Container* user =
        users && given && given->hasParam(ParamName::Id, Inherit::No) ? findById(users, userId) : nullptr;
    if (!user) {
        logError(__FILE__, __LINE__, "User not found", userId);
        return kUserNotFound;
    }
    if (given->hasParam(ParamName::Name, Inherit::No)) {
        const std::string name = nameOf(given);
        if (name != nameOf(user)) {
            for (const Container* other : users->getChildren()) {
                if (other != user && nameOf(other) == name) {
                    logError(__FILE__, __LINE__, "User name already in use", name);
                    return kUserNameTaken;
                }
            }
        }
    }
    CRUD::ContainerUndo undo(user);
    std::string hash;
    if (given->hasParam(ParamName::Password, Inherit::No)) {
        hash = hashPassword(given->getParam(ParamName::Password, Inherit::No));
        if (hash.empty()) return kPasswordHashFailed;
        user->setParam(ParamName::Password, hash);
    }
    user->copyParamFrom(given, ParamName::Role);
    user->copyParamFrom(given, ParamName::Name);
    if (user->getParamInt(ParamName::Role, Inherit::No) == 0) {
        user->removeAllChildren();
    } else if (given->getChildCount() > 0) {
        user->removeAllChildren();
        for (const Container* item : given->getChildren()) addIdOnlyChild(user, item);
    }
    if (save_() != 0) {
        undo.restore();
        return CRUD::kNotSaved;
    }
    return 0;
}

Container* UserStore::findByName(const std::string& name) const {
    // A "_icloud_" name would be checked against the cloud endpoint's token;
    // this recorder has no endpoint, so such a name is an ordinary user name.
    Container* users = users_();
    if (!users) return nullptr;
    for (Container* candidate : users->getChildren())
        if (nameOf(candidate) == name) return candidate;
    return nullptr;
}

UserStore::StoredPassword UserStore::storedPassword(const std::string& name) {
    const Container* user = findByName(name);
    if (!user) return {unknownUserHash(), false};
    std::string hash = user->getParam(ParamName::Password, Inherit::No);
    if (startsWith(hash, "$")) {
        int iterations = 0;
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> key;
        if (!parsePbkdf2(hash, iterations, salt, key))
            logError(__FILE__, __LINE__, "Password hash unreadable", name);
    }
    return {std::move(hash), true};
}

UserStore::Match UserStore::checkPassword(const std::string& hash, const std::string& password) {
    if (!startsWith(hash, "$") && hash.size() == kLegacyHashChars) {
        // '$' is not in the Base64 alphabet, so this can only be the older form.
        const std::string computed = legacyHash(password);
        if (computed.size() != kLegacyHashChars) return Match::No;
        return CRYPTO_memcmp(computed.data(), hash.data(), kLegacyHashChars) == 0 ? Match::YesLegacy
                                                                                  : Match::No;
    }
    int iterations = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> key;
    // An unreadable hash is checked against the unknown user's, so that it
    // costs what a readable one does; it never matches.
    const bool readable = parsePbkdf2(hash, iterations, salt, key);
    if (!readable && !parsePbkdf2(unknownUserHash(), iterations, salt, key)) return Match::No;
    std::array<unsigned char, kKeyBytes> computed{};
    if (!deriveKey(password, salt.data(), salt.size(), iterations, computed.data(), computed.size())) {
        logError(__FILE__, __LINE__, "PKCS5_PBKDF2_HMAC failed", "password check");
        return Match::No;
    }
    const bool equal = CRYPTO_memcmp(computed.data(), key.data(), computed.size()) == 0;
    OPENSSL_cleanse(computed.data(), computed.size());
    return equal && readable ? Match::Yes : Match::No;
}

AutoContainer UserStore::authenticate(const std::string& name, const std::string& password) {
    const StoredPassword stored = storedPassword(name);
    return completeLogin(name, stored.hash, password, checkPassword(stored.hash, password));
}

AutoContainer UserStore::completeLogin(const std::string& name, const std::string& hash,
                                       const std::string& password, Match match) {
    if (match == Match::No) return {};
    Container* user = findByName(name);
    // The user may have been removed or given a new password meanwhile.
    if (!user || user->getParam(ParamName::Password, Inherit::No) != hash) return {};
    if (match == Match::YesLegacy) {
        // The older hash is unsalted MD5: replace it now that the password is known.
        const std::string upgraded = hashPassword(password);
        if (!upgraded.empty()) {
            user->setParam(ParamName::Password, upgraded);
            logError(__FILE__, __LINE__, "Password hash upgraded", name);
            // Unsaved, the older hash stays in the file and still matches
            // this password: the upgrade is tried again at the next login.
            save_();
        }
    }
    return AutoContainer(user);
}

}  // namespace QVLib::Recorder
