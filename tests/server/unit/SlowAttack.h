// The slow-client attack on a listener: many connections from a few
// loopback addresses that send the start of a request (or of nothing at
// all) and never finish it; those the server drops are reopened together
// every 10 ms, as slow-client tools reopen theirs in rounds. A thread of its
// own keeps them open until the attack is stopped. Also the
// viewer under attack: a client that keeps asking and times each answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

class SlowAttack {
  public:
    // `perSource` connections from each address of `sources`; each sends
    // `opening` once connected and nothing after.
    SlowAttack(uint16_t port, std::vector<std::string> sources, std::size_t perSource, std::string opening)
        : port_(port), sources_(std::move(sources)), opening_(std::move(opening)) {
        for (const std::string& source : sources_) {
            for (std::size_t i = 0; i < perSource; ++i) slots_.push_back({-1, source});
        }
        for (Slot& slot : slots_) open(slot);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowAttack() { stop(); }
    SlowAttack(const SlowAttack&) = delete;
    SlowAttack& operator=(const SlowAttack&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        for (Slot& slot : slots_) {
            if (slot.fd >= 0) ::close(slot.fd);
            slot.fd = -1;
        }
    }
    // Connections the server has dropped so far (each was reopened).
    uint64_t dropped() const { return dropped_; }

  private:
    struct Slot {
        int fd;
        std::string source;
    };

    void open(Slot& slot) {
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (slot.fd < 0) return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, slot.source.c_str(), &from.sin_addr);
        ::bind(slot.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(slot.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    void run() {
        std::vector<pollfd> polled(slots_.size());
        std::vector<bool> sent(slots_.size(), false);
        auto nextRound = std::chrono::steady_clock::now();
        while (!stop_) {
            if (std::chrono::steady_clock::now() >= nextRound) {
                for (std::size_t i = 0; i < slots_.size(); ++i) {
                    if (slots_[i].fd >= 0) continue;
                    open(slots_[i]);
                    sent[i] = false;
                }
                nextRound += kReopenPeriod;
            }
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                polled[i] = {slots_[i].fd, static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0};
            }
            // Closed slots (fd -1) are left out by poll.
            ::poll(polled.data(), polled.size(), 2);
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                const short events = polled[i].revents;
                if (events == 0) continue;
                if (!sent[i] && (events & POLLOUT) && !(events & (POLLERR | POLLHUP))) {
                    if (!opening_.empty())
                        ::send(slots_[i].fd, opening_.data(), opening_.size(), MSG_NOSIGNAL);
                    sent[i] = true;
                    continue;
                }
                // Closed or reset by the server (or refused): open anew.
                char buffer[4096];
                if ((events & (POLLERR | POLLHUP)) || ::recv(slots_[i].fd, buffer, sizeof buffer, 0) <= 0) {
                    ::close(slots_[i].fd);
                    slots_[i].fd = -1;
                    ++dropped_;
                }
            }
        }
    }

    static constexpr std::chrono::milliseconds kReopenPeriod{10};

    uint16_t port_;
    std::vector<std::string> sources_;
    std::string opening_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> dropped_{0};
    std::thread thread_;
};

// Asks `ask` every `interval` for `duration`; the time each answer took,
// or `failed` for a request that got no answer.
template <typename Ask>
std::vector<std::chrono::milliseconds> keepAsking(std::chrono::milliseconds duration,
                                                  std::chrono::milliseconds interval, Ask&& ask,
                                                  std::chrono::milliseconds failed) {
    std::vector<std::chrono::milliseconds> times;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        const bool answered = ask();
        times.push_back(answered ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                 : failed);
        std::this_thread::sleep_for(interval);
    }
    return times;
}

}  // namespace QVTest
