#pragma once

// Helpers for the input-stream tests: a delegate that records what a stream
// reports, fixture files, and requests bound to a Container.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/IInputStream.h"

namespace QVTest {

inline std::vector<uint8_t> readFixture(const std::string& relativePath) {
    std::ifstream in(std::string(QV_TEST_DATA) + "/" + relativePath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string toText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A request template of the given mode bound to a new camera Container,
// loaded through loaders.
inline std::shared_ptr<QVLib::Network::Client::ConfiguredLoaderFactory> makeRequest(
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders, const std::string& url,
    int32_t mode, QVLib::Container* camera = nullptr) {
    const QVLib::Request request(url, std::string(), nullptr, 0, mode, QVLib::Request::MethodGet);
    return std::make_shared<QVLib::Network::Client::ConfiguredLoaderFactory>(std::move(loaders), request,
                                                                             camera);
}

// Records the calls of one stream, in order: "connected", "sample",
// "disconnected", "denied:<status>", "response:<status>".
class RecordingStreamDelegate : public QVLib::Network::InputStreams::IInputStreamDelegate {
  public:
    using IInputStreamPtr = QVLib::Network::InputStreams::IInputStreamPtr;

    void inputStreamSample(IInputStreamPtr stream, const QVLib::AutoVideoSample& sample) override {
        events.push_back("sample");
        samples.push_back(sample);
        if (onSample) onSample(stream, sample);
    }
    void inputStreamDisconnected(IInputStreamPtr stream) override {
        events.push_back("disconnected");
        if (onDisconnected) onDisconnected(stream);
    }
    void inputStreamAccessDenied(IInputStreamPtr /*stream*/, int status) override {
        events.push_back("denied:" + std::to_string(status));
    }
    void inputStreamConnected(IInputStreamPtr /*stream*/, const QVLib::AutoVideoSample& sample) override {
        events.push_back("connected");
        connectedSamples.push_back(sample);
    }
    bool wantsResponse(IInputStreamPtr /*stream*/,
                       QVLib::Network::Client::IUrlLoaderPtr /*loader*/) override {
        return wantResponse;
    }
    void inputStreamResponse(IInputStreamPtr /*stream*/,
                             QVLib::Network::Client::IUrlLoaderPtr loader) override {
        events.push_back("response:" + std::to_string(loader->getStatus()));
    }

    int count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events) n += e == event;
        return n;
    }

    std::vector<std::string> events;
    std::vector<QVLib::AutoVideoSample> samples;
    std::vector<QVLib::AutoVideoSample> connectedSamples;
    bool wantResponse = false;
    std::function<void(IInputStreamPtr, const QVLib::AutoVideoSample&)> onSample;
    std::function<void(IInputStreamPtr)> onDisconnected;
};

// 2018-01-01T00:00:00Z in seconds since 2001-01-01.
inline constexpr double kJan2018 = 536457600.0;

}  // namespace QVTest
