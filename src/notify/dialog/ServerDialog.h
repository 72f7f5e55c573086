// The command-and-reply exchange that the mail and FTP threads hold with a
// server: numbered replies (RFC 5321 section 4.2, RFC 959 section 4.2) read
// under a byte budget and a deadline, whole writes under a deadline, and a
// way for the owner of a worker thread to end every blocking socket call of
// that thread at once, so that stopping never waits on a server.
//
// Threads: a SocketAborter is shared between the worker thread (track) and
// its owner (abort); everything else runs on the worker thread alone.
#pragma once

#include <chrono>
#include <memory>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace QVLib::Network {

using DialogClock = std::chrono::steady_clock;

// A failed exchange. The text is ours, never the server's; the reply code is
// the server's when a reply of the wrong kind ended the exchange, else 0.
class DialogError : public std::runtime_error {
  public:
    explicit DialogError(const std::string& text, int replyCode = 0, std::string replyText = {})
        : std::runtime_error(text), replyCode_(replyCode), replyText_(std::move(replyText)) {}
    int replyCode() const { return replyCode_; }
    // What the server said (for the log only, never for the user).
    const std::string& replyText() const { return replyText_; }

  private:
    int replyCode_;
    std::string replyText_;
};

// Ends the blocking calls of one worker thread's sockets from another thread:
// abort() shuts each tracked socket down, which makes a waiting connect,
// read, write or TLS handshake return at once, and refuses later tracking.
class SocketAborter {
  public:
    // Registers a socket for as long as it lives; destroy it before the
    // socket is closed.
    class Tracking {
      public:
        Tracking(SocketAborter& aborter, int fd);
        ~Tracking();
        Tracking(const Tracking&) = delete;
        Tracking& operator=(const Tracking&) = delete;

      private:
        SocketAborter& aborter_;
        int fd_;
    };

    void abort();
    bool aborted() const;
    // Throws DialogError when abort() has been called.
    void throwIfAborted() const;

  private:
    mutable std::mutex mutex_;
    bool aborted_ = false;
    std::set<int> fds_;
};

// The time left until `deadline`, at least one millisecond.
std::chrono::milliseconds timeLeft(DialogClock::time_point deadline);

// A TCP socket to `address`, connected within `timeout`. The socket is
// tracked by `aborter` through `tracking`, which the caller keeps alive
// while the socket is used. Throws DialogError.
Poco::Net::StreamSocket connectWithin(const Poco::Net::SocketAddress& address,
                                      std::chrono::milliseconds timeout, SocketAborter& aborter,
                                      std::unique_ptr<SocketAborter::Tracking>& tracking);

struct ServerReply {
    int code = 0;
    // Every line of the reply with its code, joined by "\n", without line
    // ends.
    std::string text;
};

class ReplyReader {
  public:
    // One line (RFC 5321 allows 512 bytes; servers write longer ones) and
    // one whole reply, with its continuation lines.
    static constexpr std::size_t kMaxLineBytes = 4096;
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    explicit ReplyReader(Poco::Net::StreamSocket socket) : socket_(std::move(socket)) {}

    // After a TLS upgrade, the secure socket over the same connection.
    void setSocket(Poco::Net::StreamSocket socket) { socket_ = std::move(socket); }
    Poco::Net::StreamSocket& socket() { return socket_; }

    // The next reply, read by `deadline`. A reply begins with a line of
    // three digits; a "-" after them announces more lines, and the reply
    // ends with the line that begins with the same digits and a space (or
    // nothing). Throws DialogError for a closed connection, a reply beyond
    // the budgets, one not numbered, and a reply not complete by the deadline.
    ServerReply read(DialogClock::time_point deadline);

    // Sends every byte by `deadline`, or throws DialogError.
    void sendAll(std::string_view bytes, DialogClock::time_point deadline);

    // Sends "<line>\r\n" and reads the reply, both by `deadline`.
    ServerReply command(const std::string& line, DialogClock::time_point deadline);

    // Bytes received beyond the last reply. After a reply that starts TLS,
    // anything here was sent in the clear before the upgrade and must not
    // be taken as part of the secure exchange (RFC 3207 section 4.2).
    bool hasUnreadBytes() const { return !buffer_.empty(); }

  private:
    // One line without its end, or throws.
    std::string readLine(DialogClock::time_point deadline, std::size_t budget);

    Poco::Net::StreamSocket socket_;
    std::string buffer_;
};

// The reply's text cut for a log line.
std::string replyForLog(const std::string& text);

}  // namespace QVLib::Network
