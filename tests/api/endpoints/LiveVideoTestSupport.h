// A stand-in for the Recorder's live picture and live sample interface, and
// helpers for tests that hold a live stream open through the endpoint
// harness: the fake keeps each camera's listeners and plays samples into
// them on the service thread, as a camera's recording graph does.
#pragma once

#include <algorithm>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "support/Peers.h"
#include "support/TcpClient.h"
#include "support/Wait.h"

namespace QVTest {

// Service thread only, except through EndpointHarness::onService.
class LiveVideoFakeImages : public QVLib::Recorder::CRUD::ILiveImages {
  public:
    using Listener = QVLib::Recorder::ILiveVideoDelegatePtr;

    explicit LiveVideoFakeImages(std::set<int> knownCameras = {1, 2, 3}) : cameras(std::move(knownCameras)) {}

    int getLiveImage(int cameraId, QVLib::AutoVideoSample& out, unsigned, unsigned, unsigned,
                     float) override {
        ++reads;
        if (cameras.count(cameraId) == 0) return -1;
        const auto it = pictures.find(cameraId);
        out = it == pictures.end() ? QVLib::AutoVideoSample() : it->second;
        return 0;
    }
    int addLiveListener(int cameraId, const Listener& listener) override {
        if (cameras.count(cameraId) == 0) return -1;
        listeners[cameraId].push_back(listener);
        ++added;
        return 0;
    }
    int removeLiveListener(int cameraId, const Listener& listener) override {
        if (cameras.count(cameraId) == 0) return -1;
        auto& list = listeners[cameraId];
        list.erase(std::remove(list.begin(), list.end(), listener), list.end());
        ++removed;
        return 0;
    }

    // Hands the sample to every listener of the camera.
    void feed(int cameraId, const QVLib::AutoVideoSample& sample) {
        const std::vector<Listener> copy = listeners[cameraId];
        for (const Listener& l : copy) l->onLiveSample(sample);
    }
    void end(int cameraId) {
        const std::vector<Listener> copy = listeners[cameraId];
        for (const Listener& l : copy) l->onEOS();
    }
    std::size_t listenerCount(int cameraId) { return listeners[cameraId].size(); }

    std::set<int> cameras;
    std::map<int, QVLib::AutoVideoSample> pictures;
    std::map<int, std::vector<Listener>> listeners;
    int reads = 0;
    int added = 0;
    int removed = 0;
};

// A blocking client of one streaming reply.
using StreamClient = TcpClient;

// Opens a connection and sends a GET; the reply is read later.
inline std::unique_ptr<StreamClient> startGet(EndpointHarness& h, const std::string& pathAndQuery,
                                              const std::string& auth, int timeoutMs = 10000,
                                              int receiveBuffer = 0) {
    auto client = std::make_unique<StreamClient>(h.port(), timeoutMs, receiveBuffer);
    const std::string bytes = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
    if (!client->connected || !client->write(bytes)) return nullptr;
    return client;
}

// Waits until the camera has `count` listeners.
inline bool waitForListeners(EndpointHarness& h, LiveVideoFakeImages& images, int cameraId,
                             std::size_t count) {
    return waitUntil([&] {
        std::size_t n = 0;
        h.onService([&] { n = images.listenerCount(cameraId); });
        return n == count;
    });
}

// JSON by python3's reader; a missing python3 skips the check (and fails
// under CI).
inline void expectValidJson(const std::string& body) {
    if (!havePython3()) {
        EXPECT_FALSE(underCi()) << "python3 is missing";
        return;
    }
    EXPECT_TRUE(isValidJson(body)) << body;
}

inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace QVTest
