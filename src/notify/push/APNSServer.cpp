#include "notify/push/APNSServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/connect.hpp>

#include <deque>
#include <random>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Server {

namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using Stream = ssl::stream<tcp::socket>;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAddressLiteral(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

struct APNSServer::Impl : std::enable_shared_from_this<Impl> {
    struct Notification {
        std::string token;
        std::vector<uint8_t> buffer;
    };

    Impl(boost::asio::io_context& ioContext, std::string text, PushGatewaySettings gateway, Options opts)
        : io(ioContext),
          logText(std::move(text)),
          settings(std::move(gateway)),
          options(std::move(opts)),
          resolver(ioContext),
          reconnectDelay(options.firstReconnectDelay) {
        if (!options.random) {
            auto generator = std::make_shared<std::mt19937>(std::random_device{}());
            options.random = [generator] { return static_cast<uint32_t>((*generator)()); };
        }
        if (settings.configured()) buildContext();
    }

    void buildContext() {
        auto made = std::make_shared<ssl::context>(ssl::context::tlsv12_client);
        boost::system::error_code error;
        made->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                              ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                              ssl::context::no_compression,
                          error);
        made->set_default_verify_paths(error);
        if (error) logError(__FILE__, __LINE__, "set_default_verify_paths", error.message());
        if (!settings.caFile.empty()) {
            made->load_verify_file(settings.caFile, error);
            if (error) {
                logError(__FILE__, __LINE__, "load_verify_file " + error.message(), logText);
                return;
            }
        }
        made->set_verify_mode(ssl::verify_peer);
        const std::string passphrase = settings.passphrase;
        made->set_password_callback(
            [passphrase](std::size_t, ssl::context::password_purpose) { return passphrase; });
        made->use_certificate_chain_file(settings.certificateFile, error);
        if (error) {
            logError(__FILE__, __LINE__, "use_certificate " + error.message(), logText);
            return;
        }
        made->use_private_key_file(settings.keyFile.empty() ? settings.certificateFile : settings.keyFile,
                                   ssl::context::pem, error);
        if (error) {
            logError(__FILE__, __LINE__, "use_private_key " + error.message(), logText);
            return;
        }
        context = std::move(made);
    }

    void send(const std::string& token, const std::string& payload) {
        try {
            notifications.push_back({token, buildFrame(token, payload)});
            // The frame being written stays; the oldest waiting one goes.
            while (notifications.size() > options.maxQueuedFrames && notifications.size() > 1) {
                notifications.erase(notifications.begin() + (state == csSending ? 1 : 0));
                ++dropped;
            }
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, std::string("send: ") + e.what(), static_cast<int>(payload.size()));
            return;
        }
        scheduleWrite();
    }

    void scheduleWrite() {
        if (writeTimer || state != csConnected || notifications.empty()) return;
        writeTimer = std::make_shared<boost::asio::steady_timer>(io, options.writeDelay);
        auto self = shared_from_this();
        writeTimer->async_wait([self, timer = writeTimer](const boost::system::error_code& error) {
            if (error || self->stopped || self->writeTimer != timer) return;
            self->writeTimer.reset();
            self->writeNext();
        });
    }

    void pruneBlocked() {
        if (++writeAttempts < kPruneEvery) return;
        writeAttempts = 0;
        const uint32_t modulus = static_cast<uint32_t>(blocked.size() + 1);
        for (auto it = blocked.begin(); it != blocked.end(); ++it) {
            if (options.random() % modulus == 0) {
                blocked.erase(it);
                return;
            }
        }
    }

    void writeNext() {
        pruneBlocked();
        while (!notifications.empty() && blocked.count(notifications.front().token) > 0) {
            notifications.pop_front();
            ++dropped;
        }
        if (state != csConnected || notifications.empty()) return;
        bytesWritten = 0;
        state = csSending;
        writeFrom(0);
    }

    void writeFrom(size_t offset) {
        const auto& frame = notifications.front().buffer;
        auto self = shared_from_this();
        boost::asio::async_write(
            *socket, boost::asio::buffer(frame.data() + offset, frame.size() - offset),
            [self, socket = socket](const boost::system::error_code& error, size_t bytes) {
                if (self->stopped || self->socket != socket) return;
                self->onWrite(error, bytes);
            });
    }

    void onWrite(const boost::system::error_code& error, size_t bytes) {
        if (error) {
            if (notifications.empty()) {
                logError(__FILE__, __LINE__, "onWrite", error.message());
            } else {
                blocked.insert(notifications.front().token);
                logError(__FILE__, __LINE__, "onWrite " + error.message(), notifications.front().token);
            }
            scheduleReconnect();
            return;
        }
        bytesWritten += bytes;
        reconnectDelay = options.firstReconnectDelay;
        if (notifications.empty() || state != csSending ||
            bytesWritten > notifications.front().buffer.size()) {
            logError(__FILE__, __LINE__, "onWrite", "inconsistent state");
            scheduleReconnect();
            return;
        }
        if (bytesWritten == notifications.front().buffer.size()) {
            bytesWritten = 0;
            state = csConnected;
            notifications.pop_front();
            scheduleWrite();
            return;
        }
        writeFrom(bytesWritten);
    }

    void scheduleReconnect() {
        if (reconnectTimer) return;
        if (socket) {
            boost::system::error_code ignored;
            socket->lowest_layer().close(ignored);
            socket.reset();
            state = csNotConnected;
        }
        if (writeTimer) {
            writeTimer->cancel();
            writeTimer.reset();
        }
        reconnectTimer = std::make_shared<boost::asio::steady_timer>(io, reconnectDelay);
        if (options.onReconnectArmed) options.onReconnectArmed(reconnectDelay);
        auto self = shared_from_this();
        reconnectTimer->async_wait([self, timer = reconnectTimer](const boost::system::error_code& error) {
            if (error || self->stopped || self->reconnectTimer != timer) return;
            self->reconnectTimer.reset();
            self->createSocket();
        });
        if (reconnectDelay < options.maxReconnectDelay)
            reconnectDelay = std::min(reconnectDelay + options.reconnectStep, options.maxReconnectDelay);
    }

    void createSocket() {
        if (socket || state != csNotConnected) return;
        if (!context) {
            // The certificate or key could not be loaded: every attempt
            // would fail its handshake.
            logError(__FILE__, __LINE__, "onHandshake", "no client certificate");
            scheduleReconnect();
            return;
        }
        auto self = shared_from_this();
        resolver.async_resolve(
            settings.host, settings.port, tcp::resolver::address_configured,
            [self](const boost::system::error_code& error, tcp::resolver::results_type results) {
                if (self->stopped) return;
                self->onResolve(error, results);
            });
    }

    void onResolve(const boost::system::error_code& error, const tcp::resolver::results_type& results) {
        if (error) {
            logError(__FILE__, __LINE__, "onResolve", error.message());
            scheduleReconnect();
            return;
        }
        state = csConnecting;
        socket = std::make_shared<Stream>(io, *context);
        SSL* native = socket->native_handle();
        // RFC 6066 section 3 (names only) and RFC 6125: the certificate must
        // name the gateway host.
        X509_VERIFY_PARAM* param = SSL_get0_param(native);
        if (isAddressLiteral(settings.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str());
        } else {
            SSL_set_tlsext_host_name(native, settings.host.c_str());
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, settings.host.c_str(), settings.host.size());
        }
        auto self = shared_from_this();
        boost::asio::async_connect(
            socket->lowest_layer(), results,
            [self, socket = socket](const boost::system::error_code& connectError, const tcp::endpoint&) {
                if (self->stopped || self->socket != socket) return;
                self->onConnect(connectError);
            });
    }

    void onConnect(const boost::system::error_code& error) {
        if (error) {
            logError(__FILE__, __LINE__, "onConnect", error.message());
            scheduleReconnect();
            return;
        }
        Network::setCloseOnExec(socket->lowest_layer());
        auto self = shared_from_this();
        socket->async_handshake(ssl::stream_base::client,
                                [self, socket = socket](const boost::system::error_code& handshakeError) {
                                    if (self->stopped || self->socket != socket) return;
                                    self->onHandshake(handshakeError);
                                });
    }

    void onHandshake(const boost::system::error_code& error) {
        if (error) {
            logError(__FILE__, __LINE__, "onHandshake", error.message());
            scheduleReconnect();
            return;
        }
        state = csConnected;
        writeNext();
    }

    void stop() {
        stopped = true;
        resolver.cancel();
        if (writeTimer) writeTimer->cancel();
        if (reconnectTimer) reconnectTimer->cancel();
        if (socket) {
            boost::system::error_code ignored;
            socket->lowest_layer().close(ignored);
        }
    }

    boost::asio::io_context& io;
    const std::string logText;
    const PushGatewaySettings settings;
    Options options;
    std::shared_ptr<ssl::context> context;
    tcp::resolver resolver;
    std::deque<Notification> notifications;
    ConnectionState state = csNotConnected;
    size_t bytesWritten = 0;
    std::set<std::string> blocked;
    unsigned writeAttempts = 0;
    std::chrono::milliseconds reconnectDelay;
    std::shared_ptr<Stream> socket;
    std::shared_ptr<boost::asio::steady_timer> reconnectTimer;
    std::shared_ptr<boost::asio::steady_timer> writeTimer;
    size_t dropped = 0;
    bool stopped = false;
};

APNSServer::APNSServer(boost::asio::io_context& io, std::string logText, PushGatewaySettings settings)
    : APNSServer(io, std::move(logText), std::move(settings), Options{}) {}

APNSServer::APNSServer(boost::asio::io_context& io, std::string logText, PushGatewaySettings settings,
                       Options options)
    : impl_(std::make_shared<Impl>(io, std::move(logText), std::move(settings), std::move(options))) {}

APNSServer::~APNSServer() {
    impl_->stop();
}

void APNSServer::init() {
    if (!impl_->settings.configured()) return;
    impl_->createSocket();
}

void APNSServer::send(const std::string& token, const std::string& payload) {
    impl_->send(token, payload);
}

std::vector<uint8_t> APNSServer::tokenBytes(const std::string& token) {
    std::vector<uint8_t> bytes(token.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Read like strtol with base 16 on the pair: digits until the first
        // non-digit, 0 when the pair begins with one.
        int value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const int digit = hexDigit(token[2 * i + k]);
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    return bytes;
}

std::vector<uint8_t> APNSServer::buildFrame(const std::string& token, const std::string& payload) {
    const std::vector<uint8_t> tokenData = tokenBytes(token);
    if (tokenData.size() > 0xFFFF) throw std::length_error("token too long");
    std::vector<uint8_t> frame;
    frame.reserve(5 + tokenData.size() + payload.size());
    frame.push_back(0);
    frame.push_back(static_cast<uint8_t>(tokenData.size() >> 8));
    frame.push_back(static_cast<uint8_t>(tokenData.size() & 0xFF));
    frame.insert(frame.end(), tokenData.begin(), tokenData.end());
    // The length fields are 16 bits wide: a longer payload cannot be framed,
    // and sending its length cut short would corrupt every later frame on
    // the connection.
    if (payload.size() > 0xFFFF) throw std::length_error("payload too long");
    const size_t payloadLength = payload.size();
    frame.push_back(static_cast<uint8_t>(payloadLength >> 8));
    frame.push_back(static_cast<uint8_t>(payloadLength & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

APNSServer::ConnectionState APNSServer::state() const {
    return impl_->state;
}
size_t APNSServer::queuedCount() const {
    return impl_->notifications.size();
}
size_t APNSServer::droppedCount() const {
    return impl_->dropped;
}
std::set<std::string> APNSServer::blockedTokens() const {
    return impl_->blocked;
}
std::chrono::milliseconds APNSServer::reconnectDelay() const {
    return impl_->reconnectDelay;
}

}  // namespace QVLib::Server
