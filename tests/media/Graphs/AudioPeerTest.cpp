// ffmpeg as the real peer: it encodes a tone as G.711 and G.726 and decodes
// it again; our decoders, fed the same bytes packet by packet through the
// playback queue, must give exactly its PCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "media/Graphs/FakeAudioSink.h"
#include "media/Graphs/QVAudioRenderOutputStream.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "support/Peers.h"

using QVLib::AutoVideoSample;
using QVLib::QVAudioRenderGraph;
using QVLib::VideoSample;
using namespace QVTest;

namespace {

class AudioPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::filesystem::exists("/usr/bin/ffmpeg"), "ffmpeg package not installed");
        dir_ = makeTempDir("audio");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

std::vector<uint8_t> run(const std::vector<std::string>& args) {
    const ProgramResult r = runProgram(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

TEST_F(AudioPeerTest, DecodedPcmIsFfmpegsOwn) {
    struct Case {
        const char* name;
        int32_t codec;
        std::vector<std::string> encode;  // ffmpeg output options for the raw codes
        std::vector<std::string> input;   // ffmpeg input options to read them back
    };
    const Case cases[] = {
        {"G.711 mu-law",
         QVAudioRenderGraph::kCodecG711,
         {"-c:a", "pcm_mulaw", "-f", "mulaw"},
         {"-f", "mulaw", "-ar", "8000", "-ac", "1"}},
        {"G.726 32 kbit/s",
         QVAudioRenderGraph::kCodecG726Bits4,
         {"-c:a", "g726le", "-b:a", "32k", "-f", "g726le"},
         {"-f", "g726le", "-code_size", "4", "-sample_rate", "8000"}},
        {"G.726 24 kbit/s",
         QVAudioRenderGraph::kCodecG726Bits3,
         {"-c:a", "g726le", "-b:a", "24k", "-f", "g726le"},
         {"-f", "g726le", "-code_size", "3", "-sample_rate", "8000"}},
        {"G.726 16 kbit/s",
         QVAudioRenderGraph::kCodecG726Bits2,
         {"-c:a", "g726le", "-b:a", "16k", "-f", "g726le"},
         {"-f", "g726le", "-code_size", "2", "-sample_rate", "8000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir_ / "tone.raw";
        std::vector<std::string> encode = {"/usr/bin/ffmpeg",
                                           "-nostdin",
                                           "-v",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=frequency=440:sample_rate=8000:duration=2",
                                           "-ac",
                                           "1"};
        encode.insert(encode.end(), c.encode.begin(), c.encode.end());
        encode.push_back(file.string());
        run(encode);
        const std::vector<uint8_t> coded = readBytes(file);
        ASSERT_GE(coded.size(), 4u * QVAudioRenderGraph::kPacketBytes);

        std::vector<std::string> decode = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error"};
        decode.insert(decode.end(), c.input.begin(), c.input.end());
        decode.insert(decode.end(), {"-i", file.string(), "-f", "s16le", "-c:a", "pcm_s16le", "-"});
        const std::vector<uint8_t> theirs = run(decode);

        // Whole packets, as the camera's audio stream delivers them, one
        // played for every one that arrives (the silence queued in between
        // is left out).
        auto out = std::make_shared<FakeAudioOutput>();
        auto graph = QVAudioRenderGraph::initWithCodec(c.codec, fakeSinks(out),
                                                       std::make_shared<QVLib::ManualClock>());
        ASSERT_TRUE(graph);
        const size_t packets = coded.size() / QVAudioRenderGraph::kPacketBytes;
        for (size_t p = 0; p < packets; ++p) {
            graph->inputStreamOnSample(VideoSample::createAudioSample(
                coded.data() + p * QVAudioRenderGraph::kPacketBytes, QVAudioRenderGraph::kPacketBytes));
            ASSERT_TRUE(out->playOne());
        }
        while (out->playOne() && out->played.size() < packets + 2 * 7) {
        }
        std::vector<uint8_t> ours;
        for (const auto& b : out->played)
            if (std::count(b.begin(), b.end(), 0) != static_cast<long>(b.size()))
                ours.insert(ours.end(), b.begin(), b.end());
        ASSERT_EQ(ours.size(), packets * out->played[0].size());
        ASSERT_GE(theirs.size(), ours.size());
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
    }
}

}  // namespace
