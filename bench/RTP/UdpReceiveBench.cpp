// The RTSP client's RTP-over-UDP receive path, as the service thread runs
// it for a camera: each round sends one picture's burst (15 datagrams of
// 1,400 bytes: a 1080p picture at 4 Mbit/s and 25 pictures a second) to
// the socket on 127.0.0.1, then lets the receiver take them all. Beside it,
// the least a receiver can do: poll(2) and one recvfrom(2) per datagram,
// as a reader thread per camera does.
//
// Reported: receive_ns_per_datagram, the receiving thread's processor time
// (the sending is outside it).
//
//   qv_udp_receive_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "QVLib/Network/RTP/UdpSocket.h"

namespace {

using boost::asio::ip::udp;
using QVLib::Network::RTP::IRTPSocketDelegate;
using QVLib::Network::RTP::IRTPSocketPtr;
using QVLib::Network::RTP::UdpSocket;

constexpr int kBurst = 15;
constexpr std::size_t kDatagramBytes = 1400;

int64_t threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

class Counter : public IRTPSocketDelegate {
  public:
    int rtpSocketReceivedData(IRTPSocketPtr, QVLib::CircularBuffer& buffer) override {
        ++datagrams;
        bytes += buffer.getSize();
        return 0;
    }
    int64_t datagrams = 0;
    uint64_t bytes = 0;
};

// A sender bound on 127.0.0.1 sending bursts to `port`.
struct Sender {
    Sender(boost::asio::io_context& io, int port)
        : socket(io, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          to(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
          payload(kDatagramBytes, 0x80) {}
    void burst() {
        for (int i = 0; i < kBurst; ++i) socket.send_to(boost::asio::buffer(payload), to);
    }
    udp::socket socket;
    udp::endpoint to;
    std::vector<uint8_t> payload;
};

void BM_UdpSocket(benchmark::State& state) {
    boost::asio::io_context io;
    auto counter = std::make_shared<Counter>();
    auto socket = std::make_shared<UdpSocket>(counter);
    int port = 0;
    if (socket->open(io, 0, port) != 0) {
        state.SkipWithError("no UDP port");
        return;
    }
    socket->setAllowedSenders({boost::asio::ip::make_address("127.0.0.1")});
    Sender sender(io, port);
    int64_t receiveNs = 0;
    for (auto _ : state) {
        sender.burst();
        const int64_t want = counter->datagrams + kBurst;
        const int64_t t0 = threadCpuNs();
        while (counter->datagrams < want) io.run_one();
        receiveNs += threadCpuNs() - t0;
    }
    socket->close();
    state.counters["receive_ns_per_datagram"] =
        static_cast<double>(receiveNs) / static_cast<double>(state.iterations() * kBurst);
}
BENCHMARK(BM_UdpSocket);

void BM_PollAndRecvfrom(benchmark::State& state) {
    boost::asio::io_context io;
    udp::socket receiver(io, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    Sender sender(io, receiver.local_endpoint().port());
    std::vector<uint8_t> buffer(UdpSocket::kBufferSize);
    const int fd = receiver.native_handle();
    int64_t receiveNs = 0;
    for (auto _ : state) {
        sender.burst();
        const int64_t t0 = threadCpuNs();
        for (int got = 0; got < kBurst;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) != 1) break;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &length) >= 0)
                ++got;
        }
        receiveNs += threadCpuNs() - t0;
    }
    state.counters["receive_ns_per_datagram"] =
        static_cast<double>(receiveNs) / static_cast<double>(state.iterations() * kBurst);
}
BENCHMARK(BM_PollAndRecvfrom);

}  // namespace
