#include "QVLib/Services/LocalAccess.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "QVLib/Services/QVILocalAccessToken.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib {
namespace {

constexpr std::size_t kAlphabetSize = 62;
// The largest multiple of the alphabet size that fits a byte: bytes from it
// up are drawn again, so every character is equally likely.
constexpr unsigned kRejectFrom = 256 - 256 % kAlphabetSize;
constexpr const char* kLoopbackHost = "localhost";
constexpr int kMaxPort = 65535;

}  // namespace

static_assert(std::char_traits<char>::length(LocalAccessServer::kAlphabet) == kAlphabetSize);

std::string LocalAccessServer::makeLocalAccessText(uint16_t port, const char* randomDevice) {
    std::string text = std::to_string(port) + "_";
    std::ifstream device(randomDevice, std::ios::binary);
    if (!device) throw std::runtime_error("cannot open the random device");
    const std::size_t wanted = text.size() + kRandomLength;
    unsigned char bytes[64];
    while (text.size() < wanted) {
        device.read(reinterpret_cast<char*>(bytes), sizeof bytes);
        const auto got = device.gcount();
        if (got <= 0) throw std::runtime_error("cannot read the random device");
        for (std::streamsize i = 0; i < got && text.size() < wanted; ++i)
            if (bytes[i] < kRejectFrom) text.push_back(kAlphabet[bytes[i] % kAlphabetSize]);
    }
    return text;
}

LocalAccessServer::LocalAccessServer(QVILocalAccessToken& holder, uint16_t port, const char* randomDevice) {
    try {
        // The previous run's token is replaced; its value is not needed.
        (void)holder.getLocalAccessToken();
        token_ = makeLocalAccessText(port, randomDevice);
        // Registered before anything can log it. It stays registered after the
        // server ends, since the saved configuration still holds it.
        Util::registerSecret(token_);
        (void)holder.setLocalAccessToken(token_);
        hasToken_ = true;
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, e, "");
        hasToken_ = false;
    }
}

LocalAccessServer::~LocalAccessServer() = default;

bool LocalAccessServer::checkToken(const std::string& presented, int& userId) const {
    if (!hasToken_ || presented.size() != token_.size()) return false;
    // Constant time: how many leading bytes match must not show in the timing.
    if (CRYPTO_memcmp(presented.data(), token_.data(), token_.size()) != 0) return false;
    userId = 0;
    return true;
}

std::string LocalAccessClient::getToken(const std::string& name) {
    namespace bip = boost::interprocess;
    try {
        bip::shared_memory_object object(bip::open_only, name.c_str(), bip::read_only);
        // Another local user could plant an object under the same name; only
        // our own user's objects are believed.
        struct stat status {};
        if (fstat(object.get_mapping_handle().handle, &status) != 0)
            throw std::runtime_error(std::strerror(errno));
        if (status.st_uid != geteuid()) {
            QVLib::logError(__FILE__, __LINE__, "shared memory of another user", name);
            return {};
        }
        bip::offset_t size = 0;
        if (!object.get_size(size) || size < 0) throw std::runtime_error("cannot read the size");
        if (size == 0) return {};
        if (static_cast<std::size_t>(size) > kMaxTextBytes) {
            QVLib::logError(__FILE__, __LINE__, "local access text too long", name);
            return {};
        }
        bip::mapped_region region(object, bip::read_only);
        std::string text(static_cast<const char*>(region.get_address()), region.get_size());
        Util::registerSecret(text);
        return text;
    } catch (const std::exception& e) {
        QVLib::logError(__FILE__, __LINE__, e, name);
        return {};
    }
}

std::string LocalAccessClient::getDefaultToken() {
    return getToken(kDefaultName);
}

int LocalAccessClient::getPort(const std::string& localAccessText) {
    const std::vector<std::string> fields = split(localAccessText, "_");
    return fields.empty() ? 0 : toInt(fields.front());
}

std::string LocalAccessClient::getUrl(const std::string& localAccessText) {
    if (localAccessText.empty()) return {};
    const std::string field = split(localAccessText, "_").front();
    // The text comes from outside the process: only a plain port number may
    // reach the URL, so it can never name another host.
    const int port = isDigits(field) && field.size() <= 5 ? toInt(field) : 0;
    if (port < 1 || port > kMaxPort) {
        QVLib::logError(__FILE__, __LINE__, "local access text without a port", "");
        return {};
    }
    return makeUrl("http", kLoopbackHost, port);
}

}  // namespace QVLib
