#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/ssl.h>

#include "server/direct/HttpsConnection.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

using QVLib::HttpServer::TlsServerContext;
using QVLib::HttpServer::TlsSettings;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/qv_tls_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string file(const char* name) const { return path + "/" + name; }
    std::string path;
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The certificate the context would present, as PEM.
std::string presentedCert(boost::asio::ssl::context& context) {
    SSL_CTX* ctx = context.native_handle();
    X509* cert = SSL_CTX_get0_certificate(ctx);
    if (!cert) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

bool makePair(const TempFolder& folder, const std::string& extra) {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj /CN=test " + extra +
                            " -keyout " + folder.file("key.pem") + " -out " + folder.file("cert.pem") +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool hasMessage(const QVLib::Testing::ScopedLogCapture& log, const std::string& part) {
    for (const auto& call : log.calls()) {
        if (call.message.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(TlsContext, GeneratesAPairOnceAndKeepsItPrivate) {
    QVLib::Testing::ScopedLogCapture log;
    TempFolder folder;
    const std::string tls = folder.path + "/ssl";
    auto first = TlsServerContext::create({tls, ""});
    ASSERT_TRUE(first);
    EXPECT_EQ(mode(tls), 0700u);
    EXPECT_EQ(mode(tls + "/" + TlsServerContext::kGeneratedKeyFile), 0600u);
    EXPECT_EQ(mode(tls + "/" + TlsServerContext::kGeneratedCertFile), 0600u);
    const std::string cert = presentedCert(*first);
    EXPECT_EQ(cert, readText(tls + "/" + TlsServerContext::kGeneratedCertFile));
    // A second start uses the stored pair.
    auto second = TlsServerContext::create({tls, ""});
    ASSERT_TRUE(second);
    EXPECT_EQ(presentedCert(*second), cert);
    const int minVersion = SSL_CTX_get_min_proto_version(first->native_handle());
    EXPECT_EQ(minVersion, TLS1_2_VERSION);
}

TEST(TlsContext, GeneratedKeyIsEncryptedWithThePassPhrase) {
    QVLib::Testing::ScopedLogCapture log;
    TempFolder folder;
    ASSERT_TRUE(TlsServerContext::create({folder.path, "phrase one"}));
    const std::string key = readText(folder.file(TlsServerContext::kGeneratedKeyFile));
    EXPECT_NE(key.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    // With another pass phrase the key cannot be opened: a new pair is made.
    const std::string cert = readText(folder.file(TlsServerContext::kGeneratedCertFile));
    ASSERT_TRUE(TlsServerContext::create({folder.path, "phrase two"}));
    EXPECT_NE(readText(folder.file(TlsServerContext::kGeneratedCertFile)), cert);
    EXPECT_TRUE(hasMessage(log, "unusable"));
}

TEST(TlsContext, UsesTheFolderPairOrFallsBackToTheGeneratedOne) {
    QV_REQUIRE_PROGRAMS("openssl");
    {
        TempFolder folder;
        ASSERT_TRUE(makePair(folder, "-nodes"));
        auto context = TlsServerContext::create({folder.path, ""});
        ASSERT_TRUE(context);
        EXPECT_EQ(presentedCert(*context), readText(folder.file("cert.pem")));
    }
    {
        TempFolder folder;
        ASSERT_TRUE(makePair(folder, "-passout pass:s3cret"));
        auto context = TlsServerContext::create({folder.path, "s3cret"});
        ASSERT_TRUE(context);
        EXPECT_EQ(presentedCert(*context), readText(folder.file("cert.pem")));
    }
    const struct {
        const char* name;
        std::function<void(const TempFolder&)> spoil;
    } cases[] = {
        {"no cert.pem", [](const TempFolder& f) { fs::remove(f.file("cert.pem")); }},
        {"garbage key", [](const TempFolder& f) { std::ofstream(f.file("key.pem")) << "not a key"; }},
        {"key of another cert",
         [](const TempFolder& f) {
             TempFolder other;
             makePair(other, "-nodes");
             fs::copy_file(other.file("cert.pem"), f.file("cert.pem"), fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVLib::Testing::ScopedLogCapture log;
        TempFolder folder;
        ASSERT_TRUE(makePair(folder, "-nodes"));
        c.spoil(folder);
        auto context = TlsServerContext::create({folder.path, ""});
        ASSERT_TRUE(context);
        EXPECT_EQ(presentedCert(*context), readText(folder.file(TlsServerContext::kGeneratedCertFile)));
        EXPECT_TRUE(hasMessage(log, "using the generated pair"));
    }
}

TEST(TlsContext, HttpsStaysOffWhenNoPairCanBeHad) {
    QVLib::Testing::ScopedLogCapture log;
    TempFolder folder;
    std::ofstream(folder.file("plain")) << "x";
    // A folder that cannot be made, and one in which nothing can be stored.
    EXPECT_FALSE(TlsServerContext::create({folder.file("plain") + "/ssl", ""}));
    EXPECT_FALSE(TlsServerContext::create({folder.file("plain"), ""}));
    EXPECT_FALSE(TlsServerContext::create({"", ""}));
    EXPECT_TRUE(hasMessage(log, "HTTPS is off"));
}
