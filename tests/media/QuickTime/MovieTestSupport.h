// Shared by the movie tests: fixture loading, H.264 access units from Annex B
// fixtures, and running ffprobe/ffmpeg as real peers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/H264Sample.h"
#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Bitstream/H264.h"
#include "support/RunProgram.h"

extern char** environ;

namespace QVTest {

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::filesystem::path dataPath(const std::string& relative) {
    return std::filesystem::path(QV_TEST_DATA) / relative;
}

// A fresh empty folder for one test.
inline std::filesystem::path makeTempDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("qv-" + tag + "-XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

struct H264Stream {
    QVLib::MediaTypePtr mediaType;
    // One Annex B chunk per picture (all its slices).
    std::vector<std::vector<uint8_t>> accessUnits;
};

// Splits an Annex B fixture into its parameter sets and pictures. A slice
// whose first_mb_in_slice is 0 (first bit of its ue(v) is 1) starts a picture.
inline H264Stream parseAnnexB(const std::vector<uint8_t>& bytes) {
    struct Nal {
        size_t begin, end;
    };
    std::vector<Nal> nals;
    size_t i = 0;
    auto startCodeAt = [&](size_t p) {
        return p + 3 <= bytes.size() && bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1;
    };
    size_t current = SIZE_MAX;
    while (i + 3 <= bytes.size()) {
        if (startCodeAt(i)) {
            if (current != SIZE_MAX) {
                size_t end = i;
                while (end > current && bytes[end - 1] == 0) --end;
                nals.push_back({current, end});
            }
            i += 3;
            current = i;
        } else {
            ++i;
        }
    }
    if (current != SIZE_MAX) nals.push_back({current, bytes.size()});

    H264Stream out;
    std::vector<uint8_t> sps, pps;
    std::vector<uint8_t> au;
    auto flush = [&] {
        if (!au.empty()) out.accessUnits.push_back(au);
        au.clear();
    };
    for (const Nal& n : nals) {
        const int type = bytes[n.begin] & 0x1F;
        if (type == 7) sps.assign(bytes.begin() + n.begin, bytes.begin() + n.end);
        if (type == 8) pps.assign(bytes.begin() + n.begin, bytes.begin() + n.end);
        if (type == 1 || type == 5) {
            if (n.end - n.begin > 1 && (bytes[n.begin + 1] & 0x80)) flush();
            const uint8_t sc[4] = {0, 0, 0, 1};
            au.insert(au.end(), sc, sc + 4);
            au.insert(au.end(), bytes.begin() + n.begin, bytes.begin() + n.end);
        }
    }
    flush();
    const auto info = QVLib::Codecs::Video::H264::getStreamInfo(sps, pps);
    QVLib::H264MediaType h264;
    h264.width = info.width;
    h264.height = info.height;
    h264.sprop1 = sps;
    h264.sprop2 = pps;
    out.mediaType = QVLib::MediaType::createH264(h264);
    return out;
}

// H.264 samples of a fixture: `count` pictures (the fixture's pictures
// repeated as needed), one every `interval` seconds from `start`.
inline std::vector<QVLib::AutoVideoSample> h264Samples(const std::string& fixture, size_t count, double start,
                                                       double interval,
                                                       QVLib::MediaTypePtr* mediaType = nullptr) {
    const H264Stream stream = parseAnnexB(readBytes(dataPath(fixture)));
    if (mediaType) *mediaType = stream.mediaType;
    std::vector<QVLib::AutoVideoSample> out;
    for (size_t k = 0; k < count && !stream.accessUnits.empty(); ++k) {
        const auto& au = stream.accessUnits[k % stream.accessUnits.size()];
        QVLib::AutoVideoSample s =
            QVLib::Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
        if (s) s->setTime(start + interval * static_cast<double>(k));
        out.push_back(s);
    }
    return out;
}

inline std::vector<QVLib::AutoVideoSample> jpegSamples(const std::vector<std::string>& fixtures, size_t count,
                                                       double start, double interval) {
    std::vector<QVLib::AutoVideoSample> out;
    for (size_t k = 0; k < count; ++k) {
        const std::vector<uint8_t> bytes = readBytes(dataPath(fixtures[k % fixtures.size()]));
        QVLib::AutoVideoSample s = QVLib::VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
        if (s) s->setTime(start + interval * static_cast<double>(k));
        out.push_back(s);
    }
    return out;
}

// G.711 mu-law bytes of a 1 kHz tone at 8000 Hz.
inline QVLib::AutoVideoSample audioSample(size_t bytes, double time, uint8_t phase = 0) {
    static const uint8_t kTone[8] = {0xFF, 0xA3, 0x9D, 0xA3, 0x7F, 0x23, 0x1D, 0x23};
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = kTone[(i + phase) % 8];
    QVLib::AutoVideoSample s = QVLib::VideoSample::createAudioSample(data.data(), data.size());
    s->setTime(time);
    return s;
}

// Inserts audio samples among the video samples in time order.
inline std::vector<QVLib::AutoVideoSample> interleave(const std::vector<QVLib::AutoVideoSample>& video,
                                                      const std::vector<QVLib::AutoVideoSample>& audio) {
    std::vector<QVLib::AutoVideoSample> out;
    size_t a = 0;
    for (const auto& v : video) {
        while (a < audio.size() && audio[a]->getTime() < v->getTime()) out.push_back(audio[a++]);
        out.push_back(v);
    }
    while (a < audio.size()) out.push_back(audio[a++]);
    return out;
}

// "key=value" lines of ffprobe's default writer, one map per section.
inline std::vector<std::map<std::string, std::string>> parseSections(const std::string& text,
                                                                     const std::string& section) {
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "[" + section + "]") {
            out.emplace_back();
            inside = true;
        } else if (line == "[/" + section + "]") {
            inside = false;
        } else if (inside) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) out.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

struct ProbeResult {
    std::vector<std::map<std::string, std::string>> streams;
    std::map<std::string, std::string> format;
};

// Streams (with frames counted by decoding) and the container's format.
inline ProbeResult probe(const std::filesystem::path& file) {
    const ProgramResult r = runProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", file.string()});
    ProbeResult out;
    out.streams = parseSections(r.out, "STREAM");
    const auto format = parseSections(r.out, "FORMAT");
    if (!format.empty()) out.format = format.front();
    return out;
}

inline std::vector<std::map<std::string, std::string>> probePackets(const std::filesystem::path& file) {
    const ProgramResult r = runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_packets", file.string()});
    return parseSections(r.out, "PACKET");
}

// Decodes every stream; returns ffmpeg's error output (empty when clean).
inline ProgramResult decodeAll(const std::filesystem::path& file) {
    return runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
}

}  // namespace QVTest
