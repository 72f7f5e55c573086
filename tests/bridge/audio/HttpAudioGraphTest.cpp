// The audio graph of a camera whose audio comes on a URL of its own: the
// HTTP audio stream's packets reach the audio output decoded, losses restart
// the request under the same graph, and closing lets the request go.

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Util/Clock.h"
#include "bridge/audio/QVHttpAudioGraph.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/FakeLoaders.h"
#include "media/Graphs/FakeAudioSink.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace Bridge {
namespace {

using namespace std::chrono_literals;
using QVLib::QVAudioRenderGraph;
using Testing::FakeLoaderFactory;

std::vector<int16_t> pcm(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The number of values in the buffer other than silence.
size_t sounding(const std::vector<uint8_t>& buffer) {
    size_t n = 0;
    for (int16_t v : pcm(buffer)) n += v != 0;
    return n;
}

class HttpAudioGraph : public ::testing::Test {
  protected:
    std::unique_ptr<QVAudioRenderGraph> make(int32_t codec) {
        return makeHttpAudioGraph("http://camera/audio.ulaw", Credentials{"u", "p"}, codec, loaders, timers,
                                  QVTest::fakeSinks(out), clock);
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<QVTest::FakeAudioOutput> out = std::make_shared<QVTest::FakeAudioOutput>();
};

TEST_F(HttpAudioGraph, PacketsOfTheUrlArePlayedAndALossRestartsTheRequest) {
    auto graph = make(QVAudioRenderGraph::kCodecG711);
    ASSERT_TRUE(graph);
    ASSERT_EQ(loaders->made.size(), 1u);
    auto loader = loaders->last();
    EXPECT_EQ(loader->kind, "raw");
    EXPECT_EQ(loader->stringRequest(), "http://camera/audio.ulaw");
    EXPECT_EQ(loaders->credentials.back().user, "u");
    EXPECT_EQ(loader->connects, 1);

    // 600 bytes of mu-law 0x80 (32124): two packets of 240 play at once, 120
    // bytes wait for more; the other buffers are silence.
    loader->receive(std::vector<uint8_t>(600, 0x80));
    ASSERT_EQ(out->queue.size(), 7u);
    EXPECT_EQ(pcm(out->queue[0].bytes), std::vector<int16_t>(240, 32124));
    for (std::size_t i = 1; i < out->queue.size(); ++i) EXPECT_EQ(sounding(out->queue[i].bytes), 0u) << i;
    EXPECT_EQ(loader->totalData().size(), 120u);
    ASSERT_TRUE(out->playOne());
    ASSERT_FALSE(out->queue.empty());
    EXPECT_EQ(pcm(out->queue.back().bytes), std::vector<int16_t>(240, 32124));

    // The camera drops the connection: the stream asks again 2 s later, and
    // what the new request brings reaches the same output.
    loader->fail();
    timers->advance(2s);
    ASSERT_EQ(loaders->made.size(), 2u);
    // After the 2 s gap the output starts afresh with the new packet first.
    loaders->last()->receive(std::vector<uint8_t>(240, 0x00));
    ASSERT_EQ(out->queue.size(), 7u);
    EXPECT_EQ(pcm(out->queue.front().bytes), std::vector<int16_t>(240, -32124));
}

TEST_F(HttpAudioGraph, ClosingStopsTheRequestAndAnyRestart) {
    for (const bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "close" : "destroyed");
        out = std::make_shared<QVTest::FakeAudioOutput>();
        auto graph = make(QVAudioRenderGraph::kCodecG711);
        ASSERT_TRUE(graph);
        auto loader = loaders->last();
        loader->fail();  // a restart is pending
        const std::size_t made = loaders->made.size();
        if (byClose)
            graph->close();
        else
            graph.reset();
        EXPECT_EQ(out->stops, 1);
        timers->advance(60s);
        EXPECT_EQ(loaders->made.size(), made);
        // A late delivery of the old request reaches nothing.
        loader->receive(std::vector<uint8_t>(480, 0x80));
        graph.reset();
    }
}

TEST_F(HttpAudioGraph, CodecsAndRefusals) {
    struct Case {
        int32_t codec;
        bool made;
        std::size_t bufferBytes;  // twice the PCM of one packet
    } const cases[] = {
        {QVAudioRenderGraph::kCodecG711, true, 480},
        {QVAudioRenderGraph::kCodecG726Bits4, true, 960},
        {QVAudioRenderGraph::kCodecG726Bits3, true, 1280},
        {QVAudioRenderGraph::kCodecG726Bits2, true, 1920},
        {4, false, 0},
        {-1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        out = std::make_shared<QVTest::FakeAudioOutput>();
        const std::size_t before = loaders->made.size();
        QVLib::Testing::ScopedLogCapture log;
        auto graph = make(c.codec);
        EXPECT_EQ(static_cast<bool>(graph), c.made);
        // A refused graph sends no request.
        EXPECT_EQ(loaders->made.size(), before + (c.made ? 1 : 0));
        EXPECT_EQ(log.logged("QVAudioRenderGraph::init - wrong codec"), !c.made);
        if (!c.made) continue;
        loaders->last()->receive(std::vector<uint8_t>(240, 0x55));
        ASSERT_FALSE(out->queue.empty());
        EXPECT_EQ(out->queue.front().bytes.size(), c.bufferBytes);
    }

    // No audio output: no graph and no request either.
    out = std::make_shared<QVTest::FakeAudioOutput>();
    out->startResult = -1;
    const std::size_t before = loaders->made.size();
    EXPECT_FALSE(make(QVAudioRenderGraph::kCodecG711));
    EXPECT_EQ(loaders->made.size(), before);
}

// ffmpeg serves a tone as raw G.711 over HTTP; the graph plays it.
class HttpAudioGraphPeer : public ::testing::Test {
  protected:
    HttpAudioGraphPeer() {
        LoaderContext loaderContext;
        loaderContext.clock = QVLib::makeSystemClock();
        loaderContext.streams = streams;
        loaders = std::make_shared<QVUrlLoaderFactory>(loaderContext);
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<QVUrlLoaderFactory> loaders;
    std::shared_ptr<Platform::QtTimerService> timers =
        std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<QVTest::FakeAudioOutput> out = std::make_shared<QVTest::FakeAudioOutput>();
};

TEST_F(HttpAudioGraphPeer, AToneServedAsRawG711IsPlayed) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    auto peer = QVTest::startPeerOnFreePort([](int port) -> std::vector<std::string> {
        return {"ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=8000",
                "-c:a",
                "pcm_mulaw",
                "-f",
                "mulaw",
                "-listen",
                "1",
                "http://127.0.0.1:" + std::to_string(port) + "/"};
    });
    ASSERT_NE(peer, nullptr);
    auto graph =
        makeHttpAudioGraph("http://127.0.0.1:" + std::to_string(peer->port()) + "/", Credentials{},
                           QVAudioRenderGraph::kCodecG711, loaders, timers, QVTest::fakeSinks(out), clock);
    ASSERT_TRUE(graph);
    // Buffers are handed back as fast as the test plays them; a packet of
    // the tone fills most of its buffer with sound.
    int withSound = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // One round of the queue; played buffers come back refilled.
            for (std::size_t n = out->queue.size(); n > 0 && out->playOne(); --n)
                if (sounding(out->played.back()) > 200) ++withSound;
            return withSound >= 10;
        },
        20000));
    graph->close();
}

}  // namespace
}  // namespace Bridge
