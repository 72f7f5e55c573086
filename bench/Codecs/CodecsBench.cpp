// Decoding speed beside the reference implementations, in one program:
//   - H.264 key-frame decoding of a 60 s 1080p clip ($QV_CODECS_CLIP, Annex B):
//     our FFmpeg H.264 decoder against `ffmpeg -threads 1 -skip_frame nokey
//     -i clip -f null -` and against libavcodec called directly;
//   - scaled JPEG decoding of a 1920x1080 picture to 1/8 and 1/4 against
//     `djpeg -scale 1/8` (and 1/4), with djpeg's own start-up measured apart,
//     and against the same decoding through libjpeg's interface in process;
//   - the motion-analysis input (decode in the hardware slot, gray, resize to
//     240x180) of one 1080p key frame against libavcodec's decode alone.
// Both sides use one decoding thread (x264 clips have one slice per picture,
// so slice threading has nothing to split). Run with repetitions and random
// interleaving; run_codecs_bench.sh prints medians and ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <jpeglib.h>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Bitstream/H264.h"
#include "media/Codecs/FfmpegH264Decoder.h"
#include "media/Codecs/H264IppDecoderWrap.h"
#include "media/Codecs/HardwareVideoDecoder.h"
#include "media/Codecs/LibjpegTurbo.h"
#include "media/Codecs/Resizers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The clip's key frames as samples, and each key frame's Annex-B bytes (SPS,
// PPS and the IDR slices) for libavcodec.
struct Clip {
    std::string path;
    std::vector<QVLib::AutoVideoSample> keyFrames;
    std::vector<Bytes> annexB;
    Bytes parameterSets;

    Clip() {
        const char* env = std::getenv("QV_CODECS_CLIP");
        if (env == nullptr) return;
        path = env;
        const Bytes data = readFile(path);
        std::vector<std::pair<size_t, size_t>> units;  // start, end without start code
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 <= data.size(); ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
        for (size_t k = 0; k < starts.size(); ++k) {
            size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
            while (end > starts[k] && data[end - 1] == 0) --end;
            units.emplace_back(starts[k], end);
        }
        Bytes sps, pps;
        for (auto [s, e] : units) {
            const int type = data[s] & 0x1F;
            if (type == 7 && sps.empty()) sps.assign(data.begin() + s, data.begin() + e);
            if (type == 8 && pps.empty()) pps.assign(data.begin() + s, data.begin() + e);
        }
        const auto info = QVLib::Codecs::Video::H264::getStreamInfo(sps, pps);
        const QVLib::MediaTypePtr type = QVLib::MediaType::createH264({info.width, info.height, sps, pps});
        if (!type) return;
        const Bytes startCode{0, 0, 0, 1};
        parameterSets = startCode;
        parameterSets.insert(parameterSets.end(), sps.begin(), sps.end());
        parameterSets.insert(parameterSets.end(), startCode.begin(), startCode.end());
        parameterSets.insert(parameterSets.end(), pps.begin(), pps.end());
        for (auto [s, e] : units) {
            if ((data[s] & 0x1F) != 5) continue;
            const bool first = (data[s + 1] & 0x80) != 0;
            if (first) {
                keyFrames.push_back(QVLib::VideoSample::createH264Sample(nullptr, 0, type.get()));
                annexB.push_back(parameterSets);
            }
            keyFrames.back()->appendNal(data.data() + s, e - s);
            annexB.back().insert(annexB.back().end(), startCode.begin(), startCode.end());
            annexB.back().insert(annexB.back().end(), data.begin() + s, data.begin() + e);
        }
    }
};

Clip& clip() {
    static Clip c;
    return c;
}

// libavcodec's own decoding of Annex-B key frames, one thread, no conversion.
class LibavcodecDecoder {
  public:
    LibavcodecDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        avcodec_open2(context_, codec, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~LibavcodecDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    bool decode(const Bytes& annexB) {
        av_new_packet(packet_, static_cast<int>(annexB.size()));
        std::copy(annexB.begin(), annexB.end(), packet_->data);
        avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        const bool got = avcodec_receive_frame(context_, frame_) == 0;
        av_frame_unref(frame_);
        return got;
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// Runs a program and waits for it: posix_spawn, so the cost is the
// program's own and not a copy of this (large) process.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool needClip(benchmark::State& state) {
    if (!clip().keyFrames.empty()) return true;
    state.SkipWithError("set QV_CODECS_CLIP to a 1080p Annex-B clip (run_codecs_bench.sh makes one)");
    return false;
}

// --- H.264 key frames of the clip -----------------------------------------

void BM_KeyFrames_Ours(benchmark::State& state) {
    if (!needClip(state)) return;
    int64_t frames = 0;
    for (auto _ : state) {
        QVLib::Codecs::Video::H264IppDecoderWrap<QVLib::FfmpegH264Decoder> decoder;
        decoder.setOutputType(QVLib::VideoSample::kBgra32);
        for (const auto& sample : clip().keyFrames) {
            QVLib::AutoVideoSample picture;
            if (decoder.decode(sample.get(), &picture) != 0) state.SkipWithError("decode failed");
            ++frames;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_KeyFrames_Libavcodec(benchmark::State& state) {
    if (!needClip(state)) return;
    int64_t frames = 0;
    for (auto _ : state) {
        LibavcodecDecoder decoder;
        for (const auto& unit : clip().annexB) {
            if (!decoder.decode(unit)) state.SkipWithError("decode failed");
            ++frames;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_KeyFrames_FfmpegProgram(benchmark::State& state) {
    if (!needClip(state)) return;
    const std::string command = "ffmpeg -v error -threads 1 -skip_frame nokey -f h264 -i '" + clip().path +
                                "' -f null - >/dev/null 2>&1";
    int64_t frames = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        frames += static_cast<int64_t>(clip().keyFrames.size());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// --- Scaled JPEG decoding --------------------------------------------------

const std::string& jpegPath() {
    static const std::string path = std::string(QV_TEST_DATA) + "/codecs/testsrc_1920x1080.jpg";
    return path;
}

void BM_JpegScaled_Ours(benchmark::State& state) {
    const int denominator = static_cast<int>(state.range(0));
    const Bytes bytes = readFile(jpegPath());
    const QVLib::AutoVideoSample jpeg = QVLib::VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
    QVLib::Codecs::Video::LibjpegTurboDecoder decoder;
    for (auto _ : state) {
        QVLib::AutoVideoSample picture =
            QVLib::VideoSample::createRgb24Sample(1920 / denominator, 1080 / denominator, nullptr);
        if (decoder.decode(jpeg.get(), &picture) != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture->getData());
    }
}

// What djpeg does with these options, in process: libjpeg-turbo's libjpeg
// interface, scale 1/N, fast integer IDCT, no fancy upsampling, RGB rows.
void BM_JpegScaled_LibjpegLikeDjpeg(benchmark::State& state) {
    const unsigned denominator = static_cast<unsigned>(state.range(0));
    const Bytes bytes = readFile(jpegPath());
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = denominator;
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        const size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
        pixels.resize(stride * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels.data() + stride * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// djpeg as a program: its time includes start-up, measured on its own below.
void BM_JpegScaled_Djpeg(benchmark::State& state) {
    const std::vector<std::string> command{"djpeg",     "-dct",      "fast",
                                           "-nosmooth", "-scale",    "1/" + std::to_string(state.range(0)),
                                           "-outfile",  "/dev/null", jpegPath()};
    for (auto _ : state)
        if (!run(command)) state.SkipWithError("djpeg failed");
}

void BM_JpegScaled_DjpegStartup(benchmark::State& state) {
    const std::string command =
        "djpeg -outfile /dev/null '" + std::string(QV_TEST_DATA) + "/quicktime/tiny_32x24_1.jpg'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
}

// --- Motion-analysis input of one key frame --------------------------------

void BM_AnalysisInput_Ours(benchmark::State& state) {
    if (!needClip(state)) return;
    const QVLib::AutoVideoSample& key = clip().keyFrames[clip().keyFrames.size() / 2];
    QVLib::Codecs::Video::H264IppDecoderWrap<QVLib::HardwareVideoDecoder> decoder;
    QVLib::AutoVideoSample grayBuffer;
    QVLib::GrayResizer resizer(240, 180);
    for (auto _ : state) {
        QVLib::AutoVideoSample picture, gray;
        if (decoder.decode(key.get(), &picture) != 0 ||
            QVLib::SampleToGrayConverter::convert(grayBuffer, picture.get(), &gray) != 0 ||
            resizer.resize(gray.get()) != 0)
            state.SkipWithError("analysis input failed");
    }
}

void BM_AnalysisInput_LibavcodecDecodeOnly(benchmark::State& state) {
    if (!needClip(state)) return;
    const Bytes& key = clip().annexB[clip().annexB.size() / 2];
    LibavcodecDecoder decoder;
    for (auto _ : state)
        if (!decoder.decode(key)) state.SkipWithError("decode failed");
}

}  // namespace

BENCHMARK(BM_KeyFrames_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyFrames_Libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyFrames_FfmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegScaled_Ours)->Arg(8)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JpegScaled_LibjpegLikeDjpeg)->Arg(8)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JpegScaled_Djpeg)->Arg(8)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JpegScaled_DjpegStartup)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnalysisInput_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalysisInput_LibavcodecDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
