// Helpers of the tests that read our multipart streams with real peers:
// running ffmpeg and curl, cutting an x264 stream into samples, turning our
// length-prefixed samples back into Annex B, and reading a stream's parts
// with the recorder's own multipart reader.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "server/unit/MultipartTestSupport.h"

namespace QVTest::StreamPeer {

using namespace QVLib;
using QVTest::Multipart::kJan2018;

inline bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Length-prefixed NAL units back to Annex B (ITU-T H.264 Annex B.1).
inline void appendAnnexB(std::string& out, const uint8_t* data, uint64_t size) {
    uint64_t p = 0;
    while (p + 4 <= size) {
        const uint64_t n = (uint64_t{data[p]} << 24) | (uint64_t{data[p + 1]} << 16) |
                           (uint64_t{data[p + 2]} << 8) | data[p + 3];
        if (p + 4 + n > size) break;
        out.append("\0\0\0\1", 4);
        out.append(reinterpret_cast<const char*>(data + p + 4), n);
        p += 4 + n;
    }
}

struct H264Source {
    MediaTypePtr mediaType;
    std::vector<AutoVideoSample> samples;
};

// Cuts an x264 Annex B stream (one slice per picture) into access units:
// the parameter sets become the media type, each slice ends a sample.
inline H264Source cutAnnexB(const std::string& stream, int width, int height) {
    std::vector<std::string> nals;
    std::size_t at = stream.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const std::size_t start = at + 3;
        std::size_t next = stream.find(std::string("\0\0\1", 3), start);
        std::size_t end = next == std::string::npos ? stream.size() : next;
        while (end > start && stream[end - 1] == '\0') --end;
        nals.push_back(stream.substr(start, end - start));
        at = next;
    }
    H264Source source;
    std::string sets;
    std::string unit;
    for (const std::string& nal : nals) {
        const int type = nal.empty() ? 0 : nal[0] & 0x1f;
        if (type == 7 || type == 8) {
            if (!source.mediaType) sets += std::string("\0\0\0\1", 4) + nal;
            continue;
        }
        if (!source.mediaType && !sets.empty())
            source.mediaType =
                MediaType::createH264FromAnnexB(QVTest::Multipart::bytesOf(sets), sets.size(), width, height);
        if (type != 1 && type != 5) continue;
        unit = QVTest::Multipart::lengthPrefixed(nal);
        const double time = kJan2018 + 0.125 * static_cast<double>(source.samples.size());
        source.samples.push_back(QVTest::Multipart::h264Sample(
            unit, time, static_cast<uint32_t>(source.samples.size()), source.mediaType));
    }
    return source;
}

// The samples of a stream body (everything after the HTTP head) as the
// recorder's multipart reader makes them; its media type in `mediaType`.
inline std::vector<AutoVideoSample> readParts(std::string buffer, MediaTypePtr* mediaType = nullptr) {
    Network::InputStreams::MultipartSampleReader reader(QVLib::makeSystemClock());
    reader.takeBoundary("myboundary");
    std::vector<AutoVideoSample> got;
    for (;;) {
        Network::InputStreams::MultipartSampleReader::Part part;
        const uint64_t taken = reader.processPart(QVTest::Multipart::bytesOf(buffer), buffer.size(), part);
        if (taken == 0) break;
        buffer.erase(0, taken);
        if (part.sample) got.push_back(part.sample);
    }
    if (mediaType) *mediaType = reader.getMediaType();
    return got;
}

// The parameter sets and the samples as one Annex B stream.
inline std::string toAnnexB(const MediaType& mediaType, const std::vector<AutoVideoSample>& samples) {
    std::string annexB;
    const H264MediaType& sets = *mediaType.getH264MediaType();
    annexB += std::string("\0\0\0\1", 4) + std::string(sets.sprop1.begin(), sets.sprop1.end());
    annexB += std::string("\0\0\0\1", 4) + std::string(sets.sprop2.begin(), sets.sprop2.end());
    for (const auto& s : samples) appendAnnexB(annexB, s->getData(), s->getSize());
    return annexB;
}

// ffmpeg's MD5 of each decoded picture of an Annex B file.
inline std::vector<std::string> frameHashes(const std::filesystem::path& file) {
    const std::filesystem::path hashes = file.string() + ".md5";
    if (run("ffmpeg -nostdin -v error -f h264 -i " + file.string() + " -f framemd5 " + hashes.string()) != 0)
        return {};
    std::vector<std::string> lines;
    std::ifstream in(hashes);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// `frames` test pictures (160x120, `rate` a second, a key frame every
// `gop`, one slice each) encoded by x264 into the Annex B file `file`, and
// cut into samples; an empty source when ffmpeg fails.
inline H264Source encodeTestH264(const std::filesystem::path& file, int frames, int gop, int rate) {
    if (run("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=160x120:r=" + std::to_string(rate) +
            " -frames:v " + std::to_string(frames) + " -c:v libx264 -bf 0 -g " + std::to_string(gop) +
            " -pix_fmt yuv420p -x264-params slices=1 -f h264 " + file.string()) != 0)
        return {};
    return cutAnnexB(readFile(file), 160, 120);
}

// Whether ffmpeg decodes `input` (a file or a numbered pattern) without a
// word of complaint; what it said is left in `log`.
inline bool decodesCleanly(const std::filesystem::path& input, const std::filesystem::path& log) {
    return run("ffmpeg -nostdin -v error -i " + input.string() + " -f null - 2>" + log.string()) == 0 &&
           readFile(log).empty();
}

// The time carried by the time segment of a JPEG picture.
inline std::optional<double> pictureTime(const std::string& jpeg) {
    double time = 0;
    if (!QVLib::Network::InputStreams::MultipartSampleReader::readJpegTime(QVTest::Multipart::bytesOf(jpeg),
                                                                           jpeg.size(), time))
        return std::nullopt;
    return time;
}

// The time of a picture that came out of a stream of `source` pictures:
// the source with the 32-byte time segment after its start marker and
// nothing else changed. Nothing for any other picture.
inline std::optional<double> stampedPictureTime(const std::string& got, const std::string& source) {
    if (got.size() != source.size() + 32 || got.compare(34, std::string::npos, source, 2) != 0)
        return std::nullopt;
    return pictureTime(got);
}

// Whether the samples read back from a stream (`got`, with the format the
// stream carried) are in `source`'s format, one for each of its samples.
inline ::testing::AssertionResult carriesSourceForm(const MediaTypePtr& mediaType,
                                                    const std::vector<AutoVideoSample>& got,
                                                    const H264Source& source) {
    if (!mediaType) return ::testing::AssertionFailure() << "the stream carries no format";
    if (!MediaType::isEqual(mediaType.get(), source.mediaType.get()))
        return ::testing::AssertionFailure() << "the stream's format is not the source's";
    if (got.size() != source.samples.size())
        return ::testing::AssertionFailure() << got.size() << " samples for " << source.samples.size();
    return ::testing::AssertionSuccess();
}

}  // namespace QVTest::StreamPeer
