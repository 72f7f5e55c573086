// MJPEG over multipart HTTP: our MultipartSampleReader against libavformat's
// mpjpeg demuxer, in one program, on the same bytes.
//
// The stream is kParts parts of one 640x480 camera picture (about 35 KB),
// framed as a camera's multipart response ("--ffmpeg", Content-type
// image/jpeg, the picture, CR LF), once with a Content-Length per part and
// once without. Both readers get the bytes in the same sequence of reads of
// 4 to 16 KiB: ours as the HTTP loader reads, into the rest of a picture
// the reader has begun (when the receive buffer is empty), between pictures
// the next head into the receive buffer and the rest ahead into the next
// picture (one scattered read), or else into the receive buffer's free
// space, the demuxer through a custom AVIOContext whose
// read callback hands out the same slices (a slice larger than the free space
// goes over several reads on both sides). One iteration reads the whole
// stream, as one connection would.
//
// Repetitions are interleaved (random order) and the medians are compared at
// the end: "ratio" is our median time divided by the demuxer's (below 1: we
// are faster). Run from the build folder:
//   bench/Multipart/qv_multipart_bench
// Options of Google Benchmark may be added; the defaults set here are 15
// interleaved repetitions with aggregates only.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"

namespace {

using QVLib::CircularBuffer;
using QVLib::Network::InputStreams::MultipartSampleReader;
using QVLib::Network::InputStreams::UrlLoaderInputStream;

constexpr int kParts = 300;
constexpr std::size_t kMinRead = 4 * 1024;
constexpr std::size_t kMaxRead = 16 * 1024;
// The HTTP loader's receive buffer (BaseUrlLoader).
constexpr uint64_t kReceiveBufferMax = 16 * 1024 * 1024;
constexpr uint64_t kReceiveBufferMinFree = 4096;
constexpr int kAvioBufferSize = 32 * 1024;
const char* const kBoundary = "ffmpeg";

enum class Framing { kWithLength, kWithoutLength };

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::size_t> reads;  // the sizes of successive reads
};

std::vector<uint8_t> loadPicture() {
    const std::string path = std::string(QV_TEST_DATA) + "/jpeg/mandelbrot_640x480_420.jpg";
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (picture.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return picture;
}

Stream makeStream(Framing framing) {
    static const std::vector<uint8_t> picture = loadPicture();
    Stream stream;
    // As FFmpeg's mpjpeg muxer and most cameras write it.
    for (int i = 0; i < kParts; ++i) {
        std::string head = std::string("--") + kBoundary + "\r\nContent-type: image/jpeg\r\n";
        if (framing == Framing::kWithLength)
            head += "Content-length: " + std::to_string(picture.size()) + "\r\n";
        head += "\r\n";
        stream.bytes.insert(stream.bytes.end(), head.begin(), head.end());
        stream.bytes.insert(stream.bytes.end(), picture.begin(), picture.end());
        stream.bytes.push_back('\r');
        stream.bytes.push_back('\n');
    }
    // A part without length ends at the next boundary: close the last one.
    const std::string last = std::string("--") + kBoundary + "\r\n";
    stream.bytes.insert(stream.bytes.end(), last.begin(), last.end());

    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> size(kMinRead, kMaxRead);
    for (std::size_t total = 0; total < stream.bytes.size();) {
        const std::size_t n = std::min(size(random), stream.bytes.size() - total);
        stream.reads.push_back(n);
        total += n;
    }
    return stream;
}

const Stream& streamFor(Framing framing) {
    static const Stream withLength = makeStream(Framing::kWithLength);
    static const Stream withoutLength = makeStream(Framing::kWithoutLength);
    return framing == Framing::kWithLength ? withLength : withoutLength;
}

int readWithOurs(const Stream& stream) {
    CircularBuffer buffer(kReceiveBufferMax, kReceiveBufferMinFree);
    MultipartSampleReader reader(QVLib::makeSystemClock());
    reader.takeBoundary(kBoundary);
    int samples = 0;
    std::size_t pos = 0;
    std::size_t read = 0;       // the next slice
    std::size_t sliceLeft = 0;  // bytes of the current slice not received yet
    const auto take = [&samples](const MultipartSampleReader::Part& part) {
        if (part.sample) {
            benchmark::DoNotOptimize(part.sample->getData());
            ++samples;
        }
    };
    const auto drain = [&] {
        for (;;) {
            MultipartSampleReader::Part part;
            const uint64_t consumed = reader.processPart(buffer.getReadPointer(), buffer.getSize(), part);
            if (consumed == 0) break;
            buffer.consume(consumed);
            take(part);
        }
    };
    while (sliceLeft != 0 || read < stream.reads.size()) {
        if (sliceLeft == 0) sliceLeft = stream.reads[read++];
        // As BaseUrlLoader reads: into the rest of a picture the reader has
        // begun when the receive buffer is empty, ...
        uint64_t room = 0;
        if (uint8_t* target = buffer.isEmpty() ? reader.getDirectTarget(room) : nullptr) {
            const std::size_t n = std::min<std::size_t>(sliceLeft, room);
            std::memcpy(target, stream.bytes.data() + pos, n);
            pos += n;
            sliceLeft -= n;
            MultipartSampleReader::Part part;
            reader.commitDirect(n, part);
            take(part);
            continue;
        }
        // ... or, between pictures, the next head into the receive buffer and
        // the rest ahead into the next picture (one scattered read), ...
        uint64_t lead = 0;
        if (uint8_t* target = buffer.isEmpty() ? reader.getReadAheadTarget(lead, room) : nullptr) {
            const std::size_t inBuffer = std::min<std::size_t>(sliceLeft, lead);
            std::memcpy(buffer.getWritePointer(), stream.bytes.data() + pos, inBuffer);
            if (buffer.commitWrite(inBuffer) != CircularBuffer::kOk) return -1;
            const std::size_t ahead = std::min<std::size_t>(sliceLeft - inBuffer, room);
            std::memcpy(target, stream.bytes.data() + pos + inBuffer, ahead);
            pos += inBuffer + ahead;
            sliceLeft -= inBuffer + ahead;
            // As the multipart stream takes such a read.
            drain();
            MultipartSampleReader::Part part;
            const uint8_t* rest = nullptr;
            uint64_t restSize = 0;
            reader.commitReadAhead(ahead, part, rest, restSize);
            if (restSize != 0 && buffer.write(rest, restSize) != CircularBuffer::kOk) return -1;
            take(part);
            if (restSize != 0) drain();
        } else {
            // ... else into the receive buffer's free space, then counted.
            const std::size_t n = std::min<std::size_t>(sliceLeft, buffer.getFreeSize());
            if (n == 0) return -1;
            std::memcpy(buffer.getWritePointer(), stream.bytes.data() + pos, n);
            if (buffer.commitWrite(n) != CircularBuffer::kOk) return -1;
            pos += n;
            sliceLeft -= n;
            drain();
        }
        // As the multipart stream does after each read.
        if (buffer.getSize() <= UrlLoaderInputStream::kCompactAtMost) buffer.compact();
    }
    return samples;
}

struct MemoryInput {
    const Stream* stream;
    std::size_t pos = 0;
    std::size_t read = 0;       // the next slice
    std::size_t sliceLeft = 0;  // bytes of the current slice not handed out yet
};

int readSlice(void* opaque, uint8_t* out, int capacity) {
    auto* input = static_cast<MemoryInput*>(opaque);
    if (input->sliceLeft == 0) {
        if (input->read >= input->stream->reads.size()) return AVERROR_EOF;
        input->sliceLeft = input->stream->reads[input->read++];
    }
    // A slice larger than the free AVIO buffer is handed out over several calls.
    const std::size_t n = std::min<std::size_t>(input->sliceLeft, static_cast<std::size_t>(capacity));
    std::memcpy(out, input->stream->bytes.data() + input->pos, n);
    input->pos += n;
    input->sliceLeft -= n;
    return static_cast<int>(n);
}

int readWithLibavformat(const Stream& stream) {
    MemoryInput input{&stream};
    auto* avioBuffer = static_cast<uint8_t*>(av_malloc(kAvioBufferSize));
    AVIOContext* io =
        avio_alloc_context(avioBuffer, kAvioBufferSize, 0, &input, &readSlice, nullptr, nullptr);
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io;
    int packets = -1;
    if (avformat_open_input(&context, nullptr, av_find_input_format("mpjpeg"), nullptr) == 0) {
        packets = 0;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            benchmark::DoNotOptimize(packet->data);
            ++packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
    }
    avformat_free_context(context);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return packets;
}

void run(benchmark::State& state, Framing framing, int (*read)(const Stream&)) {
    const Stream& stream = streamFor(framing);
    for (auto _ : state) {
        const int samples = read(stream);
        if (samples != kParts) {
            state.SkipWithError(("read " + std::to_string(samples) + " pictures").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kParts);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

void BM_Ours_WithLength(benchmark::State& state) {
    run(state, Framing::kWithLength, &readWithOurs);
}
void BM_Libavformat_WithLength(benchmark::State& state) {
    run(state, Framing::kWithLength, &readWithLibavformat);
}
void BM_Ours_WithoutLength(benchmark::State& state) {
    run(state, Framing::kWithoutLength, &readWithOurs);
}
void BM_Libavformat_WithoutLength(benchmark::State& state) {
    run(state, Framing::kWithoutLength, &readWithLibavformat);
}
BENCHMARK(BM_Ours_WithLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavformat_WithLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WithoutLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavformat_WithoutLength)->Unit(benchmark::kMillisecond);

// Prints what Google Benchmark prints and keeps the median of every
// benchmark for the comparison at the end.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

class NullLogSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

}  // namespace

int main(int argc, char** argv) {
    QVLib::setLogSink(std::make_shared<NullLogSink>());
    av_log_set_level(AV_LOG_ERROR);

    // Defaults first, so that options on the command line win.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=15";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nmedian time per %d-picture stream (ours / libavformat mpjpeg):\n", kParts);
    for (const char* framing : {"WithLength", "WithoutLength"}) {
        const auto ours = reporter.medians.find(std::string("BM_Ours_") + framing);
        const auto peer = reporter.medians.find(std::string("BM_Libavformat_") + framing);
        if (ours == reporter.medians.end() || peer == reporter.medians.end() || peer->second <= 0) continue;
        std::printf("  %-14s ours %9.3f ms  libavformat %9.3f ms  ratio %.2f\n", framing, ours->second,
                    peer->second, ours->second / peer->second);
    }
    return 0;
}
