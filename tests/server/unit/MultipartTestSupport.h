// The samples of the golden multipart streams under tests/data/multipart
// (made by make_fixtures.py there), and a connection that records what a
// stream queues, item by item, with a send-queue length the test sets.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/StringUtils.h"
#include "server/common/IConnection.h"
#include "server/direct/ConnectionData.h"

namespace QVTest::Multipart {

// 2018-01-01T00:00:00Z in seconds since 2001-01-01.
constexpr double kJan2018 = 536457600.0;
constexpr const char* kSps = "Z0LACtkEewEQAAADABAAAAMAoPEiZIA=";
constexpr const char* kPps = "aMuAZSyA";

inline std::string readData(const std::string& relativePath) {
    std::ifstream in(std::string(QV_TEST_DATA) + "/" + relativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string lengthPrefixed(const std::string& nal) {
    const auto n = static_cast<uint32_t>(nal.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           nal;
}

inline std::string keyFrameData() {
    return lengthPrefixed(std::string("\x65\x88\x84\x00\x21", 5) + std::string(40, '\x5a'));
}
inline std::string deltaFrameData() {
    return lengthPrefixed(std::string("\x41\x9a\x02\x03", 4) + std::string(30, '\xa5'));
}
inline std::string audioData() {
    std::string out;
    for (int i = 0; i < 160; ++i) out += static_cast<char>((i * 7) & 0xff);
    return out;
}

inline QVLib::MediaTypePtr h264MediaType(const char* sps = kSps) {
    QVLib::H264MediaType h264;
    h264.width = 64;
    h264.height = 48;
    h264.sprop1 = QVLib::base64Decode(sps);
    h264.sprop2 = QVLib::base64Decode(kPps);
    return QVLib::MediaType::createH264(h264);
}

inline const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

inline QVLib::AutoVideoSample jpegSample(double time, uint32_t sn) {
    static const std::string picture = readData("quicktime/tiny_32x24_1.jpg");
    QVLib::AutoVideoSample s = QVLib::VideoSample::create(bytesOf(picture), picture.size(),
                                                          QVLib::VideoSample::kJpeg, nullptr, 0, 0);
    s->setTime(time);
    s->setSn(sn);
    return s;
}

inline QVLib::AutoVideoSample h264Sample(const std::string& data, double time, uint32_t sn,
                                         const QVLib::MediaTypePtr& mediaType = h264MediaType()) {
    QVLib::AutoVideoSample s =
        QVLib::VideoSample::createH264Sample(bytesOf(data), data.size(), mediaType.get());
    s->setTime(time);
    s->setSn(sn);
    return s;
}

inline QVLib::AutoVideoSample audioSample(const std::string& data, double time) {
    QVLib::AutoVideoSample s = QVLib::VideoSample::createAudioSample(bytesOf(data), data.size());
    s->setTime(time);
    return s;
}

// One overlay whose JSON text is the fixtures' X-Overlays value.
inline QVLib::Analytics::Overlays sampleOverlays() {
    QVLib::Analytics::Overlay overlay;
    overlay.cat = 1;
    overlay.color = 0xff0000;
    overlay.level = 2;
    overlay.rects.push_back({0.25f, 0.5f, 0.125f, 0.25f});
    QVLib::Analytics::Overlays overlays;
    overlays.getItems().push_back(overlay);
    return overlays;
}
constexpr const char* kOverlaysJson =
    R"({"overlays":[{"color":16711680,"cat":1,"level":2,"rects":[{"x":0.25,"y":0.5,"w":0.125,"h":0.25}]}]})";

// Records every send item; its queue length is what the test sets. With
// keepsHeldBytes, a held send item is kept as its owner and bytes, read only
// when the wire is (as a connection that writes later reads them).
class RecordingConnection : public QVLib::HttpServer::IConnection {
  public:
    void start() override {}
    void finish() override { ++finishCalls; }
    void abort() override {
        ++abortCalls;
        closed = true;
    }
    std::error_code sendHead(int status, const QVLib::HttpServer::HeadFields& fields) override {
        std::string head;
        if (auto error = QVLib::HttpServer::ConnectionData::makeResponseHead(status, fields, head))
            return error;
        return send({QVLib::HttpServer::ByteRange(head)});
    }
    std::error_code send(const std::vector<QVLib::HttpServer::ByteRange>& ranges) override {
        if (closed) return std::make_error_code(std::errc::connection_aborted);
        std::string item;
        for (const auto& r : ranges) item.append(static_cast<const char*>(r.data), r.size);
        items.push_back(item);
        return {};
    }
    std::error_code sendHeld(std::shared_ptr<const void> owner, const void* data, std::size_t size) override {
        if (!keepsHeldBytes || !owner) return IConnection::sendHeld(std::move(owner), data, size);
        if (closed) return std::make_error_code(std::errc::connection_aborted);
        items.emplace_back();
        held.push_back({items.size() - 1, std::move(owner), data, size});
        return {};
    }
    bool isClosed() const override { return closed; }
    std::size_t getSendQueueLength() const override { return queueLength; }
    void setRequestPath(const std::string&) override {}

    std::string wire() const {
        std::string out;
        std::size_t next = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (next < held.size() && held[next].item == i) {
                out.append(static_cast<const char*>(held[next].data), held[next].size);
                ++next;
            } else {
                out += items[i];
            }
        }
        return out;
    }

    struct Held {
        std::size_t item = 0;
        std::shared_ptr<const void> owner;
        const void* data = nullptr;
        std::size_t size = 0;
    };
    bool keepsHeldBytes = false;
    std::vector<Held> held;
    std::vector<std::string> items;
    std::size_t queueLength = 0;
    int finishCalls = 0;
    int abortCalls = 0;
    bool closed = false;
};

}  // namespace QVTest::Multipart
