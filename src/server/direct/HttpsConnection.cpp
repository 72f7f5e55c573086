#include "server/direct/HttpsConnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "QVLib/Util/ComputerName.h"
#include "QVLib/Util/Log.h"

namespace QVLib::HttpServer {

namespace ssl = boost::asio::ssl;

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

std::string openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string joinPath(const std::string& folder, const char* name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int passPhraseCallback(char* buffer, int size, int, void* user) {
    const std::string& phrase = *static_cast<const std::string*>(user);
    const int n = std::min<int>(size, static_cast<int>(phrase.size()));
    std::memcpy(buffer, phrase.data(), static_cast<std::size_t>(n));
    return n;
}

KeyPtr readKey(const std::string& path, const std::string& passPhrase, std::string& error) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        error = openSslError();
        return nullptr;
    }
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhraseCallback,
                                       const_cast<std::string*>(&passPhrase)));
    if (!key) error = openSslError();
    return key;
}

CertPtr readCert(const std::string& path, std::string& error) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        error = openSslError();
        return nullptr;
    }
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) error = openSslError();
    return cert;
}

// Installs the pair in the context after checking that the key belongs to
// the certificate; false (with the reason) leaves the context without it.
bool usePair(ssl::context& context, X509* cert, EVP_PKEY* key, std::string& error) {
    SSL_CTX* ctx = context.native_handle();
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        error = openSslError();
        return false;
    }
    return true;
}

// Writes the file through a temporary file of mode 0600, synced and renamed
// into place, then syncs the folder.
bool writeSecretFile(const std::string& folder, const std::string& path, const std::string& bytes,
                     std::string& error) {
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) error = std::strerror(errno);
    ::close(fd);
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A P-256 key and a self-signed certificate naming this computer, localhost
// and the loopback address.
bool generatePair(KeyPtr& keyOut, CertPtr& certOut, std::string& error) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) {
        error = openSslError();
        return false;
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        error = openSslError();
        return false;
    }
    serial[0] &= 0x7f;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* serialField = X509_get_serialNumber(cert.get());
    const bool serialOk = serialNumber && BN_to_ASN1_INTEGER(serialNumber, serialField);
    BN_free(serialNumber);
    std::string host = QVLib::getComputerName();
    if (host.empty() || host.size() > 63) host = "localhost";
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool ok =
        serialOk && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                        static_cast<long>(TlsServerContext::kGeneratedValidityDays) * 24 * 60 * 60) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
        addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        addExtension(cert.get(), NID_subject_alt_name,
                     ("DNS:" + host + ",DNS:localhost,IP:127.0.0.1").c_str()) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        error = openSslError();
        return false;
    }
    keyOut = std::move(key);
    certOut = std::move(cert);
    return true;
}

std::string toPem(EVP_PKEY* key, const std::string& passPhrase) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    const EVP_CIPHER* cipher = passPhrase.empty() ? nullptr : EVP_aes_256_cbc();
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher,
                                              passPhrase.empty() ? nullptr : passPhrase.data(),
                                              static_cast<int>(passPhrase.size()), nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string toPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// The installation's generated pair: read back when present and usable,
// otherwise made and stored anew.
bool useGeneratedPair(ssl::context& context, const TlsSettings& settings) {
    const std::string keyPath = joinPath(settings.folder, TlsServerContext::kGeneratedKeyFile);
    const std::string certPath = joinPath(settings.folder, TlsServerContext::kGeneratedCertFile);
    std::string error;
    if (isRegularFile(keyPath) && isRegularFile(certPath)) {
        KeyPtr key = readKey(keyPath, settings.passPhrase, error);
        CertPtr cert = key ? readCert(certPath, error) : nullptr;
        if (key && cert && usePair(context, cert.get(), key.get(), error)) return true;
        logError(__FILE__, __LINE__, "generated TLS key or certificate unusable, making a new pair", error);
    }
    KeyPtr key;
    CertPtr cert;
    if (!generatePair(key, cert, error)) {
        logError(__FILE__, __LINE__, "cannot make a TLS key, HTTPS is off", error);
        return false;
    }
    const std::string keyPem = toPem(key.get(), settings.passPhrase);
    const std::string certPem = toPem(cert.get());
    if (keyPem.empty() || certPem.empty()) {
        logError(__FILE__, __LINE__, "cannot write a TLS key, HTTPS is off", openSslError());
        return false;
    }
    if (!writeSecretFile(settings.folder, keyPath, keyPem, error) ||
        !writeSecretFile(settings.folder, certPath, certPem, error)) {
        logError(__FILE__, __LINE__, "cannot store the TLS key in " + settings.folder + ", HTTPS is off",
                 error);
        return false;
    }
    if (!usePair(context, cert.get(), key.get(), error)) {
        logError(__FILE__, __LINE__, "generated TLS key unusable, HTTPS is off", error);
        return false;
    }
    logError(__FILE__, __LINE__, "made this installation's TLS key and certificate", settings.folder);
    return true;
}

}  // namespace

std::shared_ptr<ssl::context> TlsServerContext::create(const TlsSettings& settings) {
    try {
        if (settings.folder.empty()) {
            logError(__FILE__, __LINE__, "no TLS folder, HTTPS is off", "");
            return nullptr;
        }
        if (::mkdir(settings.folder.c_str(), 0700) != 0 && errno != EEXIST) {
            logError(__FILE__, __LINE__, "cannot make the TLS folder, HTTPS is off",
                     settings.folder + ": " + std::strerror(errno));
            return nullptr;
        }
        auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
        SSL_CTX* ctx = context->native_handle();
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
            logError(__FILE__, __LINE__, "cannot limit TLS versions, HTTPS is off", openSslError());
            return nullptr;
        }
        // TLS 1.2 offers only forward secret key exchange with AEAD ciphers
        // (RFC 9325 section 4.2): no static RSA key exchange, no CBC suites.
        // TLS 1.3 suites (RFC 8446 section 9.1) are all of that kind.
        if (SSL_CTX_set_cipher_list(ctx, kTls12CipherList) != 1) {
            logError(__FILE__, __LINE__, "cannot limit TLS 1.2 cipher suites, HTTPS is off", openSslError());
            return nullptr;
        }
        SSL_CTX_set_options(
            ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_dh_auto(ctx, 1);

        const std::string keyPath = joinPath(settings.folder, kKeyFile);
        if (isRegularFile(keyPath)) {
            const std::string certPath = joinPath(settings.folder, kCertFile);
            std::string error;
            KeyPtr key = readKey(keyPath, settings.passPhrase, error);
            CertPtr cert = key ? readCert(certPath, error) : nullptr;
            if (key && cert && usePair(*context, cert.get(), key.get(), error)) return context;
            logError(__FILE__, __LINE__,
                     "TLS key or certificate in the folder unusable, using the generated pair",
                     settings.folder + ": " + error);
        }
        if (!useGeneratedPair(*context, settings)) return nullptr;
        return context;
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "TLS context, HTTPS is off");
        return nullptr;
    }
}

std::shared_ptr<HttpsConnection> HttpsConnection::create(boost::asio::io_context& io,
                                                         std::shared_ptr<ssl::context> context,
                                                         IConnectionDelegate* delegate,
                                                         const ConnectionSettings& settings) {
    return std::shared_ptr<HttpsConnection>(new HttpsConnection(io, std::move(context), delegate, settings));
}

IServerConnectionPtr HttpsConnectionFactory::createConnection(boost::asio::io_context& io,
                                                              IConnectionDelegate* delegate,
                                                              const ConnectionSettings& settings) {
    return HttpsConnection::create(io, context_, delegate, settings);
}

}  // namespace QVLib::HttpServer
