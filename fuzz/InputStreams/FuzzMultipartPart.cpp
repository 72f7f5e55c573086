// The part step and the bare-JPEG step of the HTTP input stream on arbitrary
// stream bodies. The first input byte chooses the kind of stream, the
// boundary and how the rest is cut into reads. Checks:
// - nothing is read outside the buffer (AddressSanitizer), no step takes
//   more bytes than it was given;
// - multipart: the samples do not depend on how the body was cut into reads
//   (the searches resume where they stopped and must find what a search
//   over the whole body finds), nor on whether reads went straight into a
//   picture's storage or read ahead of a part's head.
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

// How the reads reach the reader.
enum class Reads {
    kBuffer,  // all through the receive buffer
    kDirect,  // the rest of a pending picture straight into its storage
    kAhead,   // that, and between parts a head's bytes into the buffer and the rest read ahead
};

Outcome outcomeOf(const MultipartSampleReader::Part& part) {
    const QVLib::VideoSample& sample = *part.sample;
    return {sample.getType(),  sample.getSize(),   digestOf(sample.getData(), sample.getSize()),
            sample.getWidth(), sample.getHeight(), sample.getSn(),
            part.overlays};
}

// Reads of readSize bytes; reads go into the reader's targets whenever the
// receive buffer is empty and it offers one, as the HTTP loader reads.
std::vector<Outcome> runParts(const uint8_t* data, std::size_t size, std::size_t readSize,
                              const std::string& boundary, Reads reads = Reads::kBuffer) {
    CircularBuffer buffer(16u << 20, 4096);
    MultipartSampleReader reader(QVLib::makeSystemClock());
    reader.takeBoundary(boundary);
    std::vector<Outcome> out;
    const auto drain = [&] {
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
                out.push_back(outcomeOf(part));
            }
        }
    };
    for (std::size_t pos = 0; pos < size;) {
        std::size_t n = std::min(readSize, size - pos);
        uint64_t room = 0;
        uint8_t* target =
            reads != Reads::kBuffer && buffer.isEmpty() ? reader.getDirectTarget(room) : nullptr;
        if (target != nullptr) {
            if (room == 0) std::abort();
            n = std::min<std::size_t>(n, room);
            std::memcpy(target, data + pos, n);
            pos += n;
            MultipartSampleReader::Part part;
            reader.commitDirect(n, part);
            if (part.sample) out.push_back(outcomeOf(part));
            continue;
        }
        uint64_t lead = 0;
        target = reads == Reads::kAhead && buffer.isEmpty() ? reader.getReadAheadTarget(lead, room) : nullptr;
        if (target != nullptr) {
            if (room == 0 || lead == 0) std::abort();
            // One read: the lead bytes into the buffer, the rest at the target.
            const std::size_t inBuffer = std::min<std::size_t>(n, lead);
            if (buffer.write(data + pos, inBuffer) != 0) std::abort();
            const std::size_t ahead = std::min<std::size_t>(n - inBuffer, room);
            std::memcpy(target, data + pos + inBuffer, ahead);
            pos += inBuffer + ahead;
            drain();
            MultipartSampleReader::Part part;
            const uint8_t* rest = nullptr;
            uint64_t restSize = 0;
            reader.commitReadAhead(ahead, part, rest, restSize);
            if (restSize > ahead) std::abort();
            if (restSize != 0 && buffer.write(rest, restSize) != 0) std::abort();
            if (part.sample) out.push_back(outcomeOf(part));
            drain();
            continue;
        }
        if (buffer.write(data + pos, n) != 0) std::abort();
        pos += n;
        drain();
    }
    return out;
}

void runBare(const uint8_t* data, std::size_t size, std::size_t readSize) {
    CircularBuffer buffer(16u << 20, 4096);
    MultipartSampleReader reader(QVLib::makeSystemClock());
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
    const std::vector<Outcome> direct = runParts(data, size, readSize, boundary, Reads::kDirect);
    if (!(whole == direct)) std::abort();
    const std::vector<Outcome> ahead = runParts(data, size, readSize, boundary, Reads::kAhead);
    if (!(whole == ahead)) std::abort();
    return 0;
}
