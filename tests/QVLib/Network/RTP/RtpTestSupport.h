#pragma once

// Helpers shared by the RTP and RTSP tests: RTP packet building, H.264 test
// data, a log sink that keeps lines, a scripted RTSP server on 127.0.0.1 with
// a port of its own choosing, and a loop runner with an upper bound.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

namespace QVLib::Network::RTP::RtpTest {

using Bytes = std::vector<uint8_t>;

struct RtpSpec {
    int payloadType = 96;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x11223344;
    bool marker = false;
    int csrcCount = 0;
    int extensionWords = -1;  // -1: no header extension
    int padding = 0;          // padding bytes, the last one holding the count
};

inline Bytes makeRtp(const RtpSpec& spec, const Bytes& payload) {
    Bytes p;
    p.push_back(static_cast<uint8_t>(0x80 | (spec.padding > 0 ? 0x20 : 0) |
                                     (spec.extensionWords >= 0 ? 0x10 : 0) | (spec.csrcCount & 0x0F)));
    p.push_back(static_cast<uint8_t>((spec.marker ? 0x80 : 0) | (spec.payloadType & 0x7F)));
    p.push_back(static_cast<uint8_t>(spec.seq >> 8));
    p.push_back(static_cast<uint8_t>(spec.seq));
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(spec.timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(spec.ssrc >> shift));
    for (int i = 0; i < spec.csrcCount * 4; ++i) p.push_back(static_cast<uint8_t>(0xC0 + i));
    if (spec.extensionWords >= 0) {
        p.push_back(0xBE);
        p.push_back(0xDE);
        p.push_back(static_cast<uint8_t>(spec.extensionWords >> 8));
        p.push_back(static_cast<uint8_t>(spec.extensionWords));
        for (int i = 0; i < spec.extensionWords * 4; ++i) p.push_back(0xEE);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    if (spec.padding > 0) {
        for (int i = 0; i < spec.padding - 1; ++i) p.push_back(0);
        p.push_back(static_cast<uint8_t>(spec.padding));
    }
    return p;
}

// NAL units of an Annex B byte stream.
inline std::vector<Bytes> splitAnnexB(const Bytes& data) {
    std::vector<Bytes> units;
    std::size_t i = 0;
    auto findStart = [&](std::size_t from) -> std::size_t {
        for (std::size_t k = from; k + 3 <= data.size(); ++k) {
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        }
        return data.size();
    };
    i = findStart(0);
    while (i < data.size()) {
        const std::size_t begin = i + 3;
        std::size_t next = findStart(begin);
        std::size_t end = next;
        while (end > begin && data[end - 1] == 0) --end;
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(begin),
                           data.begin() + static_cast<std::ptrdiff_t>(end));
        i = next;
    }
    return units;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SPS, PPS and the first IDR slice of a 640 x 480 baseline stream.
struct H264TestStream {
    Bytes sps;
    Bytes pps;
    Bytes idr;
};

inline H264TestStream loadH264TestStream() {
    H264TestStream s;
    for (const Bytes& nal :
         splitAnnexB(readFile(std::string(QV_TEST_DATA) + "/h264/baseline_640x480.h264"))) {
        if (nal.empty()) continue;
        const int type = nal[0] & 0x1F;
        if (type == 7 && s.sps.empty()) s.sps = nal;
        if (type == 8 && s.pps.empty()) s.pps = nal;
        if (type == 5 && s.idr.empty()) s.idr = nal;
    }
    return s;
}

using CapturingLogSink = QVLib::Testing::CapturingSink;

// Installs a capturing sink for the scope.
class ScopedLogCapture {
  public:
    ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) { QVLib::setLogSink(sink_); }
    ~ScopedLogCapture() { QVLib::setLogSink(nullptr); }
    const CapturingLogSink& sink() const { return *sink_; }

  private:
    std::shared_ptr<CapturingLogSink> sink_;
};

using QVTest::runUntil;

// One interleaved frame (RFC 2326 10.12).
inline std::string interleaved(int channel, const Bytes& packet) {
    std::string out;
    out += '$';
    out += static_cast<char>(channel);
    out += static_cast<char>(packet.size() >> 8);
    out += static_cast<char>(packet.size() & 0xFF);
    out.append(packet.begin(), packet.end());
    return out;
}

// A scripted RTSP server: every request goes to the handler, which answers
// through the connection (or not at all).
class ScriptedRtspPeer {
  public:
    struct Request {
        std::string method;
        std::string uri;
        std::string text;
        std::map<std::string, std::string> headers;  // names in lower case
        int connection = 0;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    class Connection : public std::enable_shared_from_this<Connection> {
      public:
        Connection(boost::asio::ip::tcp::socket socket, ScriptedRtspPeer& peer, int id)
            : socket_(std::move(socket)), peer_(peer), id_(id) {}
        void start() { read(); }
        void send(const std::string& bytes) {
            auto data = std::make_shared<std::string>(bytes);
            auto self = shared_from_this();
            boost::asio::async_write(socket_, boost::asio::buffer(*data),
                                     [self, data](const boost::system::error_code&, std::size_t) {});
        }
        void close() {
            boost::system::error_code ignored;
            socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            socket_.close(ignored);
        }
        int id() const { return id_; }

      private:
        void read() {
            auto self = shared_from_this();
            socket_.async_read_some(boost::asio::buffer(chunk_),
                                    [self](const boost::system::error_code& error, std::size_t bytes) {
                                        if (error) return;
                                        self->buffer_.append(self->chunk_, bytes);
                                        self->dispatch();
                                        self->read();
                                    });
        }
        void dispatch() {
            for (;;) {
                const std::size_t end = buffer_.find("\r\n\r\n");
                if (end == std::string::npos) return;
                Request request;
                request.text = buffer_.substr(0, end + 4);
                request.connection = id_;
                buffer_.erase(0, end + 4);
                std::size_t lineEnd = request.text.find("\r\n");
                const std::string first = request.text.substr(0, lineEnd);
                const std::size_t sp1 = first.find(' ');
                const std::size_t sp2 = first.find(' ', sp1 + 1);
                request.method = first.substr(0, sp1);
                request.uri = first.substr(sp1 + 1, sp2 - sp1 - 1);
                std::size_t pos = lineEnd + 2;
                while (pos < request.text.size()) {
                    const std::size_t e = request.text.find("\r\n", pos);
                    const std::string line = request.text.substr(pos, e - pos);
                    pos = e + 2;
                    const std::size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    std::string name = line.substr(0, colon);
                    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    std::size_t v = colon + 1;
                    while (v < line.size() && line[v] == ' ') ++v;
                    request.headers[name] = line.substr(v);
                }
                peer_.requests.push_back(request);
                if (peer_.handler) peer_.handler(*this, request);
            }
        }

        boost::asio::ip::tcp::socket socket_;
        ScriptedRtspPeer& peer_;
        int id_;
        char chunk_[4096];
        std::string buffer_;
    };

    using Handler = std::function<void(Connection&, const Request&)>;

    explicit ScriptedRtspPeer(boost::asio::io_context& io)
        : acceptor_(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
    }
    ~ScriptedRtspPeer() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& c : connections) c->close();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    std::vector<Request> requestsOf(const std::string& method) const {
        std::vector<Request> out;
        for (const Request& r : requests) {
            if (r.method == method) out.push_back(r);
        }
        return out;
    }

    static std::string reply(int status, const Request& request, const std::string& headers = {},
                             const std::string& body = {}) {
        std::string text =
            "RTSP/1.0 " + std::to_string(status) + " Status\r\nCSeq: " + request.header("cseq") + "\r\n";
        text += headers;
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        return text;
    }

    Handler handler;
    std::vector<Request> requests;
    std::vector<std::shared_ptr<Connection>> connections;

  private:
    void accept() {
        acceptor_.async_accept(
            [this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
                if (error) return;
                auto connection = std::make_shared<Connection>(std::move(socket), *this,
                                                               static_cast<int>(connections.size()) + 1);
                connections.push_back(connection);
                connection->start();
                accept();
            });
    }

    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace QVLib::Network::RTP::RtpTest
