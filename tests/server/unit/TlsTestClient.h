// A TLS client of 127.0.0.1 for tests, run on its own I/O context with a
// time limit on every step: it connects, shakes hands with the version and
// TLS 1.2 suites it is given, sends a request and reads to the end.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace QVTest {

class TlsTestClient {
  public:
    // `tls12Ciphers`: the OpenSSL list offered for TLS 1.2 (empty: the
    // library's). `maxVersion`: TLS1_2_VERSION to stop at TLS 1.2, 0 for
    // any. The server's certificate is not checked.
    explicit TlsTestClient(const std::string& tls12Ciphers = "", int maxVersion = 0) {
        // The stream's SSL object exists already: it takes the settings.
        SSL* ssl = stream_.native_handle();
        if (!tls12Ciphers.empty()) SSL_set_cipher_list(ssl, tls12Ciphers.c_str());
        if (maxVersion != 0) SSL_set_max_proto_version(ssl, maxVersion);
        stream_.set_verify_mode(boost::asio::ssl::verify_none);
    }

    // Connects and completes the handshake; false when either fails or the
    // time limit passes.
    bool handshake(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        boost::system::error_code result = boost::asio::error::timed_out;
        stream_.next_layer().async_connect(
            {boost::asio::ip::address_v4::loopback(), port}, [&](const boost::system::error_code& error) {
                if (error) {
                    result = error;
                    return;
                }
                stream_.async_handshake(boost::asio::ssl::stream_base::client,
                                        [&](const boost::system::error_code& e) { result = e; });
            });
        run(limit);
        return !result;
    }

    // The negotiated suite's OpenSSL name.
    std::string cipher() { return SSL_get_cipher_name(stream_.native_handle()); }

    // Sends the request and reads until the server ends the stream; nullopt
    // when the time limit passes first.
    std::optional<std::string> exchange(const std::string& request,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        bool done = false;
        std::string reply;
        boost::asio::async_write(stream_, boost::asio::buffer(request),
                                 [&](const boost::system::error_code& error, std::size_t) {
                                     if (error) {
                                         done = true;
                                         return;
                                     }
                                     readMore(reply, done);
                                 });
        run(limit);
        if (!done) return std::nullopt;
        return reply;
    }

  private:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    void readMore(std::string& reply, bool& done) {
        stream_.async_read_some(boost::asio::buffer(buffer_),
                                [this, &reply, &done](const boost::system::error_code& error, std::size_t n) {
                                    reply.append(buffer_, n);
                                    if (error) {
                                        done = true;
                                        return;
                                    }
                                    readMore(reply, done);
                                });
    }

    void run(std::chrono::milliseconds limit) {
        io_.restart();
        io_.run_for(limit);
        if (!io_.stopped()) {
            // Time is up: abandon the pending steps.
            boost::system::error_code ignored;
            stream_.next_layer().cancel(ignored);
            io_.restart();
            io_.run_for(std::chrono::milliseconds(200));
        }
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_client};
    Stream stream_{io_, context_};
    char buffer_[16384];
};

}  // namespace QVTest
