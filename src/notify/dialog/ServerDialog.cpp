#include "notify/dialog/ServerDialog.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace QVLib::Network {

namespace {

constexpr std::chrono::milliseconds kConnectPollSlice{100};
constexpr std::size_t kReceiveBytes = 4096;
constexpr std::size_t kLoggedReplyChars = 300;

constexpr const char* kNoAnswerInTime = "The server did not answer in time";
constexpr const char* kConnectionFailed = "The connection to the server failed";
constexpr const char* kStopped = "Stopped before the server was done";

Poco::Timespan toTimespan(std::chrono::milliseconds d) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(d.count()) * 1000);
}

bool startsWithCode(std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

}  // namespace

SocketAborter::Tracking::Tracking(SocketAborter& aborter, int fd) : aborter_(aborter), fd_(fd) {
    std::lock_guard<std::mutex> lock(aborter_.mutex_);
    if (aborter_.aborted_) throw DialogError(kStopped);
    aborter_.fds_.insert(fd_);
}

SocketAborter::Tracking::~Tracking() {
    std::lock_guard<std::mutex> lock(aborter_.mutex_);
    aborter_.fds_.erase(fd_);
}

void SocketAborter::abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    // The descriptors stay open (their owner closes them after it stops
    // tracking them, under this mutex), so none can be reused meanwhile.
    for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool SocketAborter::aborted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
}

void SocketAborter::throwIfAborted() const {
    if (aborted()) throw DialogError(kStopped);
}

std::chrono::milliseconds timeLeft(DialogClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DialogClock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

Poco::Net::StreamSocket connectWithin(const Poco::Net::SocketAddress& address,
                                      std::chrono::milliseconds timeout, SocketAborter& aborter,
                                      std::unique_ptr<SocketAborter::Tracking>& tracking) {
    const auto deadline = DialogClock::now() + timeout;
    Poco::Net::StreamSocket socket(address.family());
    // Poco opens its sockets without SOCK_CLOEXEC: a program the process
    // starts inherits no connection to a mail or file server.
    ::fcntl(socket.impl()->sockfd(), F_SETFD, FD_CLOEXEC);
    tracking = std::make_unique<SocketAborter::Tracking>(aborter, socket.impl()->sockfd());
    try {
        socket.connectNB(address);
        // Waited for in slices, so that stopping is noticed even where a
        // shut-down socket that is still connecting wakes nobody.
        for (;;) {
            aborter.throwIfAborted();
            if (DialogClock::now() >= deadline) throw DialogError(kNoAnswerInTime);
            const auto slice = std::min(kConnectPollSlice, timeLeft(deadline));
            if (socket.poll(toTimespan(slice),
                            Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR))
                break;
        }
        aborter.throwIfAborted();
        if (socket.impl()->socketError() != 0) throw DialogError(kConnectionFailed);
        socket.setBlocking(true);
    } catch (...) {
        // Untracked while the descriptor is still open.
        tracking.reset();
        aborter.throwIfAborted();
        try {
            throw;
        } catch (const DialogError&) {
            throw;
        } catch (...) {
            throw DialogError(kConnectionFailed);
        }
    }
    return socket;
}

std::string ReplyReader::readLine(DialogClock::time_point deadline, std::size_t budget) {
    const std::size_t limit = std::min(budget, kMaxLineBytes);
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            if (end + 1 > limit) break;
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (buffer_.size() >= limit) break;
        if (DialogClock::now() >= deadline) throw DialogError(kNoAnswerInTime);
        char bytes[kReceiveBytes];
        int received = 0;
        try {
            // Each wait is for the time left, so a server that sends a byte
            // now and then still ends by the deadline.
            socket_.setReceiveTimeout(toTimespan(timeLeft(deadline)));
            received = socket_.receiveBytes(bytes, static_cast<int>(sizeof(bytes)));
        } catch (const Poco::TimeoutException&) {
            throw DialogError(kNoAnswerInTime);
        } catch (const Poco::Exception&) {
            throw DialogError(kConnectionFailed);
        }
        if (received <= 0) throw DialogError("The server closed the connection");
        buffer_.append(bytes, static_cast<std::size_t>(received));
    }
    throw DialogError(limit == kMaxLineBytes ? "The server's reply line is too long"
                                             : "The server's reply is too long");
}

ServerReply ReplyReader::read(DialogClock::time_point deadline) {
    ServerReply reply;
    std::size_t used = 0;
    std::string line = readLine(deadline, kMaxReplyBytes);
    used += line.size() + 1;
    if (!startsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        throw DialogError("The server's reply is not numbered", 0, line);
    reply.code = std::stoi(line.substr(0, 3));
    reply.text = line;
    const std::string code = line.substr(0, 3);
    bool more = line.size() > 3 && line[3] == '-';
    while (more) {
        if (used >= kMaxReplyBytes) throw DialogError("The server's reply is too long", reply.code);
        line = readLine(deadline, kMaxReplyBytes - used);
        used += line.size() + 1;
        reply.text += '\n';
        reply.text += line;
        // Lines between the first and the last may say anything (RFC 959
        // section 4.2); the last repeats the code with a space or alone.
        more = !(line.compare(0, 3, code) == 0 && (line.size() == 3 || line[3] == ' '));
    }
    return reply;
}

void ReplyReader::sendAll(std::string_view bytes, DialogClock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (DialogClock::now() >= deadline) throw DialogError("The server did not take the data in time");
        int sent = 0;
        try {
            socket_.setSendTimeout(toTimespan(timeLeft(deadline)));
            const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1 << 20);
            sent = socket_.sendBytes(bytes.data() + done, static_cast<int>(piece));
        } catch (const Poco::TimeoutException&) {
            throw DialogError("The server did not take the data in time");
        } catch (const Poco::Exception&) {
            throw DialogError(kConnectionFailed);
        }
        if (sent <= 0) throw DialogError(kConnectionFailed);
        done += static_cast<std::size_t>(sent);
    }
}

ServerReply ReplyReader::command(const std::string& line, DialogClock::time_point deadline) {
    sendAll(line + "\r\n", deadline);
    return read(deadline);
}

std::string replyForLog(const std::string& text) {
    if (text.size() <= kLoggedReplyChars) return text;
    return text.substr(0, kLoggedReplyChars) + "...";
}

}  // namespace QVLib::Network
