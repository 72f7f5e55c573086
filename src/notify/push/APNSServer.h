// The recorder's client of the push gateway's legacy binary interface: TLS
// over TCP, authenticated by a client certificate, one frame per
// notification (command 0), nothing ever read back.
//
// The gateway's certificate is verified against the system's trust store
// (and an extra CA file when one is given) and must name the gateway host.
// Without a configured gateway host and client certificate no connection is
// ever made: frames wait in a bounded queue. After every failure the sender
// reconnects after a delay that starts at 60 s and grows by 10 s per attempt
// up to one hour; one frame written brings it back to 60 s. A frame whose
// write fails blocks its device token: that frame and every later one for
// the token are dropped unsent, and one blocked token is freed now and then
// at random.
//
// Threads: every method on the service thread, which runs the I/O context
// given at construction; no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace QVLib::Server {

// Deployment data of the push gateway, from the service's settings.
struct PushGatewaySettings {
    std::string host;  // empty: no connection is ever made
    std::string port = "2195";
    std::string certificateFile;  // PEM client certificate (chain)
    std::string keyFile;          // PEM private key; the certificate file when empty
    std::string passphrase;       // for an encrypted key; never logged
    std::string caFile;           // extra trusted CAs (PEM) beside the system's

    bool configured() const { return !host.empty() && !certificateFile.empty(); }
};

class APNSServer {
  public:
    enum ConnectionState { csNotConnected = 0, csConnecting = 1, csConnected = 2, csSending = 3 };

    static constexpr std::chrono::milliseconds kFirstReconnectDelay{60000};
    static constexpr std::chrono::milliseconds kReconnectStep{10000};
    static constexpr std::chrono::milliseconds kMaxReconnectDelay{3600000};
    static constexpr std::chrono::milliseconds kWriteDelay{50};
    // Runs of writeNext between two chances to free a blocked token.
    static constexpr unsigned kPruneEvery = 30;
    // The most frames kept; beyond, the oldest is dropped.
    static constexpr size_t kMaxQueuedFrames = 10000;

    struct Options {
        std::chrono::milliseconds firstReconnectDelay = kFirstReconnectDelay;
        std::chrono::milliseconds reconnectStep = kReconnectStep;
        std::chrono::milliseconds maxReconnectDelay = kMaxReconnectDelay;
        std::chrono::milliseconds writeDelay = kWriteDelay;
        size_t maxQueuedFrames = kMaxQueuedFrames;
        // The random numbers that free blocked tokens; a generator of the
        // sender's own when empty.
        std::function<uint32_t()> random;
        // Told the delay of every reconnect timer armed (tests).
        std::function<void(std::chrono::milliseconds delay)> onReconnectArmed;
    };

    // Builds the TLS context from the settings (when configured); a
    // certificate or key that cannot be loaded is logged with `logText` and
    // leaves the sender unable to connect.
    APNSServer(boost::asio::io_context& io, std::string logText, PushGatewaySettings settings);
    APNSServer(boost::asio::io_context& io, std::string logText, PushGatewaySettings settings,
               Options options);
    // Cancels the timers and closes the connection; pending handlers find
    // the sender gone.
    ~APNSServer();
    APNSServer(const APNSServer&) = delete;
    APNSServer& operator=(const APNSServer&) = delete;

    // Makes the first connection attempt when the gateway is configured;
    // does nothing otherwise.
    void init();
    // Queues the frame of one notification and writes it when connected.
    void send(const std::string& token, const std::string& payload);

    // The frame of one notification: 0, the token's length (2 bytes,
    // big-endian), the token's bytes, the payload's length (2 bytes), the
    // payload. Throws std::length_error when the token's bytes or the
    // payload do not fit their 16-bit length fields.
    static std::vector<uint8_t> buildFrame(const std::string& token, const std::string& payload);
    // The bytes of a hexadecimal token: one per pair of characters, each
    // pair read until its first non-digit, an odd last character ignored.
    static std::vector<uint8_t> tokenBytes(const std::string& token);

    ConnectionState state() const;
    size_t queuedCount() const;
    size_t droppedCount() const;
    std::set<std::string> blockedTokens() const;
    // The delay the next reconnect timer will get.
    std::chrono::milliseconds reconnectDelay() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace QVLib::Server
