// Depacketising 1080p sessions: the RTSP client's depacketiser beside
// GStreamer's depayloaders (fed from appsrc, pictures out to appsink), both on
// the same RTP packets.
//
// H.264: x264enc of a moving 1920 x 1080 test picture at 30 frames a second
// and 8 Mbit/s, packetised by rtph264pay (RFC 6184 single NAL units and FU-A,
// MTU 1400, parameter sets before every key frame), as a camera sends them;
// GStreamer's side is rtph264depay.
// JPEG: jpegenc (quality 85, 4:2:0) of the same moving picture at 30 frames a
// second, packetised by rtpjpegpay (RFC 2435, MTU 1400, tables in band);
// GStreamer's side is rtpjpegdepay.
//
// The packets are made at start by GStreamer itself. Both sides get the same
// packets with rewritten sequence numbers and timestamps on every pass, so
// each pass continues the stream. Reported: packets per second
// (items_per_second) and pictures per pass.
//
//   qv_rtp_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Network/RTP/RTPParser.h"

namespace {

constexpr int kFrames = 300;  // 10 s
constexpr uint32_t kTicksPerFrame = 90000 / 30;

// One captured session: how GStreamer makes its packets and how it
// depayloads them again.
struct Session {
    const char* source;  // ends in a payloader, before "! appsink"
    const char* depay;   // from appsrc's caps to the appsink's caps
    int payloadType;
};

const Session kH264{
    "videotestsrc num-buffers=300 pattern=smpte horizontal-speed=4 "
    "! video/x-raw,width=1920,height=1080,framerate=30/1 "
    "! x264enc speed-preset=ultrafast tune=zerolatency bitrate=8000 key-int-max=30 bframes=0 "
    "! rtph264pay mtu=1400 config-interval=-1 pt=96",
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96 "
    "! rtph264depay ! video/x-h264,stream-format=avc,alignment=au",
    96,
};

const Session kJpeg{
    "videotestsrc num-buffers=300 pattern=smpte horizontal-speed=4 "
    "! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 "
    "! jpegenc quality=85 ! rtpjpegpay mtu=1400 pt=26",
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=JPEG,payload=26 "
    "! rtpjpegdepay ! image/jpeg",
    26,
};

struct Capture {
    std::vector<std::vector<uint8_t>> packets;
    std::size_t frames = 0;  // packets with the marker bit: pictures
    std::size_t bytes = 0;
};

Capture makeCapture(const Session& session) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    const std::string description =
        std::string(session.source) + " ! appsink name=out sync=false max-buffers=0";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::fprintf(stderr, "capture pipeline: %s\n", error ? error->message : "?");
        std::exit(1);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    Capture capture;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            capture.packets.emplace_back(map.data, map.data + map.size);
            capture.bytes += map.size;
            if (map.size > 1 && (map.data[1] & 0x80) != 0) ++capture.frames;
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return capture;
}

const Capture& capture(const Session& session) {
    if (&session == &kJpeg) {
        static const Capture c = makeCapture(kJpeg);
        return c;
    }
    static const Capture c = makeCapture(kH264);
    return c;
}

// The packets of one pass: sequence numbers and timestamps continue those
// of the pass before.
class Passes {
  public:
    explicit Passes(const Session& session) : packets_(capture(session).packets) {}
    std::vector<std::vector<uint8_t>>& next() {
        for (auto& p : packets_) {
            const uint16_t seq = static_cast<uint16_t>(((p[2] << 8) | p[3]) + packets_.size());
            p[2] = static_cast<uint8_t>(seq >> 8);
            p[3] = static_cast<uint8_t>(seq);
            uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
            ts += kFrames * kTicksPerFrame;
            p[4] = static_cast<uint8_t>(ts >> 24);
            p[5] = static_cast<uint8_t>(ts >> 16);
            p[6] = static_cast<uint8_t>(ts >> 8);
            p[7] = static_cast<uint8_t>(ts);
        }
        return packets_;
    }

  private:
    std::vector<std::vector<uint8_t>> packets_;
};

class Counter : public QVLib::Network::RTP::IRTPParserDelegate {
  public:
    void rtspStreamProcessSample(QVLib::AutoVideoSample& sample) override {
        ++samples;
        bytes += sample->getSize();
    }
    uint64_t samples = 0;
    uint64_t bytes = 0;
};

void runOurs(benchmark::State& state, const Session& session) {
    Passes passes(session);
    auto counter = std::make_shared<Counter>();
    QVLib::Network::RTP::RTPParser parser(counter, session.payloadType, QVLib::makeSystemClock());
    for (auto _ : state) {
        for (const auto& p : passes.next()) parser.parsePacket(p.data(), static_cast<int>(p.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * capture(session).packets.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture(session).bytes));
    state.counters["samples_per_pass"] = static_cast<double>(counter->samples) / state.iterations();
}

void BM_QvDepacketiser(benchmark::State& state) {
    runOurs(state, kH264);
}

void BM_QvJpegDepacketiser(benchmark::State& state) {
    runOurs(state, kJpeg);
}

struct GstDepay {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t samples = 0;

    explicit GstDepay(const Session& session) {
        const std::string description =
            std::string("appsrc name=in format=time is-live=false max-bytes=0 block=false caps=") +
            session.depay + " ! appsink name=out sync=false emit-signals=true max-buffers=0";
        pipeline = gst_parse_launch(description.c_str(), nullptr);
        src = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        g_signal_connect(sink, "new-sample", G_CALLBACK(&GstDepay::onSample), this);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~GstDepay() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }
    static GstFlowReturn onSample(GstElement* sink, gpointer self) {
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        if (sample) gst_sample_unref(sample);
        auto* d = static_cast<GstDepay*>(self);
        {
            std::lock_guard lock(d->mutex);
            ++d->samples;
        }
        d->changed.notify_one();
        return GST_FLOW_OK;
    }
    void waitFor(uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return samples >= count; });
    }
};

void runGstreamer(benchmark::State& state, const Session& session) {
    Passes passes(session);
    GstDepay depay(session);
    uint64_t expected = 0;
    for (auto _ : state) {
        for (auto& p : passes.next()) {
            // The packet's memory as it is, no copy (the pass waits below
            // until every access unit is out, so no buffer outlives it).
            GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, p.data(), p.size(), 0,
                                                            p.size(), nullptr, nullptr);
            gst_app_src_push_buffer(GST_APP_SRC(depay.src), buffer);
        }
        expected += capture(session).frames;
        depay.waitFor(expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * capture(session).packets.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture(session).bytes));
    state.counters["samples_per_pass"] = static_cast<double>(depay.samples) / state.iterations();
}

void BM_GstRtpH264Depay(benchmark::State& state) {
    runGstreamer(state, kH264);
}

void BM_GstRtpJpegDepay(benchmark::State& state) {
    runGstreamer(state, kJpeg);
}

void reportCapture(benchmark::State& state, const Session& session, const char* pictures) {
    for (auto _ : state) benchmark::DoNotOptimize(capture(session).packets.size());
    state.counters["packets"] = static_cast<double>(capture(session).packets.size());
    state.counters[pictures] = static_cast<double>(capture(session).frames);
    state.counters["mbit_per_s"] = capture(session).bytes * 8.0 / (kFrames / 30.0) / 1e6;
}

void BM_Capture(benchmark::State& state) {
    reportCapture(state, kH264, "access_units");
}

void BM_JpegCapture(benchmark::State& state) {
    reportCapture(state, kJpeg, "pictures");
}

}  // namespace

BENCHMARK(BM_Capture)->Iterations(1);
BENCHMARK(BM_QvDepacketiser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GstRtpH264Depay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegCapture)->Iterations(1);
BENCHMARK(BM_QvJpegDepacketiser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GstRtpJpegDepay)->Unit(benchmark::kMillisecond)->UseRealTime();
