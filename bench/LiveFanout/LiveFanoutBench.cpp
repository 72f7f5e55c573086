// Live video fan-out: one 1080p H.264 camera at about 4 Mbit/s, 25 frames a
// second, pushed at its frame rate through the live path (the camera's
// listener list, one LiveVideoStreamer per client, the REST front and a real
// listener on 127.0.0.1) to 1, 10 and 50 clients that read over loopback.
//
// The samples are made once with ffmpeg's libx264 from a noisy test source
// (so the encoder reaches its bit rate) and cut into access units. Each
// client is a thread that reads its stream and counts the H.264 parts.
//
// What is measured is the recorder's side: the CPU time of the service
// thread (CLOCK_THREAD_CPUTIME_ID read on that thread), from just before the
// first frame until every client has every frame. It includes feeding the
// streamers, the part heads, queueing, the socket writes and the kernel's
// loopback send path charged to that thread; the clients' own reading is in
// their threads and not counted. Counters:
//   service_cpu_pct  service thread CPU in percent of one core
//   per_client_pct   the same divided by the number of clients
//   frames_sent      frames the camera sent
//   frames_min       fewest frames any client received
//   dropped          frames_sent - frames_min (0 while the clients keep up)
//   mbit_per_client  bit rate of the stream each client received
// Goal: 50 clients under 10 % of one core. Run from the build folder:
//   bench/LiveFanout/qv_live_fanout_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "api/HttpRecorderApi.h"
#include "api/endpoints/LiveVideoCRUD.h"
#include "api/unit/FrontTestSupport.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "server/direct/Connection.h"
#include "server/streamers_peer/StreamPeerSupport.h"
#include "server/unit/ServerTestSupport.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::Recorder::ILiveVideoDelegatePtr;

constexpr int kFramesPerSecond = 25;
constexpr int kSeconds = 10;
constexpr const char* kSourceFile = "/tmp/qv_live_fanout_1080p_4M.h264";

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The camera's side of the live path: its listener list, fed on the service
// thread as the recording graph feeds it.
class Camera : public QVLib::Recorder::CRUD::ILiveImages {
  public:
    int getLiveImage(int, AutoVideoSample&, unsigned, unsigned, unsigned, float) override { return -1; }
    int addLiveListener(int cameraId, const ILiveVideoDelegatePtr& listener) override {
        if (cameraId != 1) return -1;
        listeners.push_back(listener);
        return 0;
    }
    int removeLiveListener(int, const ILiveVideoDelegatePtr& listener) override {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
        return 0;
    }
    void feed(const AutoVideoSample& sample) {
        const std::vector<ILiveVideoDelegatePtr> copy = listeners;
        for (const auto& l : copy) l->onLiveSample(sample);
    }
    void end() {
        const std::vector<ILiveVideoDelegatePtr> copy = listeners;
        for (const auto& l : copy) l->onEOS();
    }
    std::vector<ILiveVideoDelegatePtr> listeners;
};

const QVTest::StreamPeer::H264Source& source() {
    static const QVTest::StreamPeer::H264Source cut = [] {
        if (!std::filesystem::exists(kSourceFile)) {
            const std::string command =
                std::string(
                    "ffmpeg -nostdin -v error -y -f lavfi -i "
                    "\"testsrc2=s=1920x1080:r=25,noise=alls=12:allf=t\" -t ") +
                std::to_string(kSeconds) +
                " -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 4M -g 50 -bf 0 -pix_fmt yuv420p "
                "-x264-params slices=1 -f h264 " +
                kSourceFile;
            if (QVTest::StreamPeer::run(command) != 0) return QVTest::StreamPeer::H264Source{};
        }
        return QVTest::StreamPeer::cutAnnexB(QVTest::StreamPeer::readFile(kSourceFile), 1920, 1080);
    }();
    return cut;
}

// One client: sends the request, then reads and counts H.264 parts until
// the stream ends.
class Client {
  public:
    Client(uint16_t port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return;
        thread_ = std::thread([this] { read(); });
    }
    ~Client() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<uint64_t> parts{0};
    std::atomic<uint64_t> bytes{0};

  private:
    void read() {
        static const std::string marker = "X-H264-Sample: ";
        std::vector<char> buffer(256 * 1024);
        std::string carry;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            bytes += static_cast<uint64_t>(n);
            // The marker may straddle two reads: keep the tail of the last.
            std::string window = carry;
            window.append(buffer.data(), static_cast<std::size_t>(n));
            uint64_t found = 0;
            for (std::size_t at = window.find(marker); at != std::string::npos;
                 at = window.find(marker, at + marker.size()))
                ++found;
            parts += found;
            const std::size_t keep = std::min(window.size(), marker.size() - 1);
            carry = window.substr(window.size() - keep);
        }
    }
    int fd_ = -1;
    std::thread thread_;
};

void BM_LiveFanout(benchmark::State& state) {
    const auto clientCount = static_cast<std::size_t>(state.range(0));
    const QVTest::StreamPeer::H264Source& h264 = source();
    if (h264.samples.empty() || !h264.mediaType) {
        state.SkipWithError("ffmpeg with libx264 could not make the samples");
        return;
    }
    uint64_t streamBytes = 0;
    for (const auto& s : h264.samples) streamBytes += s->getSize();

    for (auto _ : state) {
        QVTest::ServiceThread service;
        QVTest::FakeUsers users;
        QVTest::FakeTokenStore tokens;
        auto front = std::make_shared<QVLib::HttpRecorderApi>(users, tokens, QVLib::makeSystemClock());
        Camera camera;
        front->addCrud("/qvnvr/video/live/video",
                       std::make_shared<QVLib::HttpServer::LiveVideoCRUD>(
                           camera, service.io,
                           QVLib::HttpServer::LiveVideoCRUD::Options::withClock(QVLib::makeSystemClock())));
        uint16_t port = 0;
        auto server = std::make_shared<QVLib::HttpServer::Server>(
            service.io, front, std::make_shared<QVLib::HttpServer::ConnectionFactory>(), 0, false, port,
            QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
        service.run([&] {
            // Named for profilers: perf report --comms qv-service
            pthread_setname_np(pthread_self(), "qv-service");
            server->start();
            front->startLocalAccessServer(port);
        });
        const std::string pair = ":" + tokens.token;
        const std::string request =
            "GET /qvnvr/video/live/video/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
            QVLib::base64Encode(pair.data(), pair.size()) + "\r\n\r\n";

        std::vector<std::unique_ptr<Client>> clients;
        for (std::size_t i = 0; i < clientCount; ++i)
            clients.push_back(std::make_unique<Client>(port, request));
        for (;;) {
            std::size_t n = 0;
            service.run([&] { n = camera.listeners.size(); });
            if (n == clientCount) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        // The camera: one frame every 40 ms on the service thread.
        const std::size_t frames = h264.samples.size();
        double cpuStart = 0;
        std::promise<void> fed;
        boost::asio::steady_timer timer(service.io);
        const auto wallStart = std::chrono::steady_clock::now();
        std::size_t next = 0;
        std::function<void()> tick = [&] {
            camera.feed(h264.samples[next++]);
            if (next == frames) {
                fed.set_value();
                return;
            }
            timer.expires_at(wallStart + std::chrono::microseconds(1000000 / kFramesPerSecond) * next);
            timer.async_wait([&](const boost::system::error_code& error) {
                if (!error) tick();
            });
        };
        service.run([&] {
            cpuStart = threadCpuSeconds();
            tick();
        });
        fed.get_future().wait();
        // Until every client has every frame (or a second more has passed).
        const auto drainLimit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            bool all = true;
            for (const auto& c : clients) all = all && c->parts >= frames;
            if (all || std::chrono::steady_clock::now() > drainLimit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double cpuEnd = 0;
        service.run([&] { cpuEnd = threadCpuSeconds(); });
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wall);

        service.run([&] { camera.end(); });
        for (auto& c : clients) c->join();
        uint64_t fewest = frames;
        for (const auto& c : clients) fewest = std::min<uint64_t>(fewest, c->parts);

        const double cpuPct = 100.0 * (cpuEnd - cpuStart) / wall;
        state.counters["service_cpu_pct"] = cpuPct;
        state.counters["per_client_pct"] = cpuPct / static_cast<double>(clientCount);
        state.counters["frames_sent"] = static_cast<double>(frames);
        state.counters["frames_min"] = static_cast<double>(fewest);
        state.counters["dropped"] = static_cast<double>(frames - fewest);
        state.counters["mbit_per_client"] =
            static_cast<double>(streamBytes) * 8.0 / 1e6 / (static_cast<double>(frames) / kFramesPerSecond);

        service.run([&] { server->stop(); });
        service.stop();
        clients.clear();
    }
}

BENCHMARK(BM_LiveFanout)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
