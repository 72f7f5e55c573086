// The part step and the bare-JPEG step of the HTTP input stream on arbitrary
// stream bodies. The first input byte chooses the kind of stream, the
// boundary and how the rest is cut into reads. Checks:
// - nothing is read outside the buffer (AddressSanitizer), no step takes
//   more bytes than it was given;
// - multipart: the samples do not depend on how the body was cut into reads
//   (the searches resume where they stopped and must find what a search
//   over the whole body finds).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Bitstream/QuietLog.h"
#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "QVLib/Util/CircularBuffer.h"

namespace {

using QVLib::CircularBuffer;
using QVLib::Network::InputStreams::MultipartSampleReader;

struct Outcome {
    int32_t type;
    uint64_t size;
    uint64_t digest;  // of the sample's bytes
    int32_t width;
    int32_t height;
    uint32_t sn;
    std::string overlays;
    bool operator==(const Outcome&) const = default;
};

// FNV-1a: a picture copied in pieces must hold the same bytes as one copied
// whole.
uint64_t digestOf(const uint8_t* data, uint64_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// Reads of readSize bytes; with `direct`, a read goes into the reader's
// direct target whenever the receive buffer is empty and it offers one, as
// the HTTP loader reads.
std::vector<Outcome> runParts(const uint8_t* data, std::size_t size, std::size_t readSize,
                              const std::string& boundary, bool direct = false) {
    CircularBuffer buffer(16u << 20, 4096);
    MultipartSampleReader reader;
    reader.takeBoundary(boundary);
    std::vector<Outcome> out;
    for (std::size_t pos = 0; pos < size;) {
        std::size_t n = std::min(readSize, size - pos);
        uint64_t room = 0;
        uint8_t* target = direct && buffer.isEmpty() ? reader.getDirectTarget(room) : nullptr;
        if (target != nullptr) {
            if (room == 0) std::abort();
            n = std::min<std::size_t>(n, room);
            std::memcpy(target, data + pos, n);
            pos += n;
            MultipartSampleReader::Part part;
            reader.commitDirect(n, part);
            if (part.sample) {
                const QVLib::VideoSample& sample = *part.sample;
                out.push_back({sample.getType(), sample.getSize(),
                               digestOf(sample.getData(), sample.getSize()), sample.getWidth(),
                               sample.getHeight(), sample.getSn(), part.overlays});
            }
            continue;
        }
        if (buffer.write(data + pos, n) != 0) std::abort();
        pos += n;
        for (;;) {
            MultipartSampleReader::Part part;
            const uint64_t consumed = reader.processPart(buffer.getReadPointer(), buffer.getSize(), part);
            if (consumed > buffer.getSize()) std::abort();
            if (consumed == 0) {
                if (part.sample) std::abort();
                break;
            }
            buffer.consume(consumed);
            if (part.sample) {
                if (part.sample->getSize() == 0 && !part.sample.getIsH264()) std::abort();
                const QVLib::VideoSample& sample = *part.sample;
                out.push_back({sample.getType(), sample.getSize(),
                               digestOf(sample.getData(), sample.getSize()), sample.getWidth(),
                               sample.getHeight(), sample.getSn(), part.overlays});
            }
        }
    }
    return out;
}

void runBare(const uint8_t* data, std::size_t size, std::size_t readSize) {
    CircularBuffer buffer(16u << 20, 4096);
    MultipartSampleReader reader;
    for (std::size_t pos = 0; pos < size;) {
        const std::size_t n = std::min(readSize, size - pos);
        if (buffer.write(data + pos, n) != 0) std::abort();
        pos += n;
        QVLib::AutoVideoSample sample;
        const uint64_t consumed = reader.processBareJpeg(buffer.getReadPointer(), buffer.getSize(), sample);
        if (consumed > buffer.getSize()) std::abort();
        if (consumed != 0 && !sample) std::abort();
        if (sample && !sample.getIsJpeg()) std::abort();
        if (consumed > 0) buffer.consume(consumed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const std::size_t readSize = static_cast<std::size_t>(mode >> 2) + 1;
    if (mode & 1) {
        runBare(data, size, size == 0 ? 1 : size);
        runBare(data, size, readSize);
        return 0;
    }
    const std::string boundary = (mode & 2) ? "ffmpeg" : "myboundary";
    const std::vector<Outcome> whole = runParts(data, size, size == 0 ? 1 : size, boundary);
    const std::vector<Outcome> cut = runParts(data, size, readSize, boundary);
    if (!(whole == cut)) std::abort();
    const std::vector<Outcome> direct = runParts(data, size, readSize, boundary, true);
    if (!(whole == direct)) std::abort();
    return 0;
}
