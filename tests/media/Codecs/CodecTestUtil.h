// Fixtures and the reference decoder for the codec tests: Annex-B streams cut
// into samples, ffmpeg's own decode of a fixture, and PSNR.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Bitstream/H264.h"
#include "support/Peers.h"

namespace QVLib::Testing {

using Bytes = std::vector<uint8_t>;

inline std::string codecFixture(const std::string& name) {
    return std::string(QV_TEST_DATA) + "/codecs/" + name;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline AutoVideoSample jpegSample(const Bytes& bytes) {
    return VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
}

/// The NAL units of an Annex-B buffer (start codes removed).
inline std::vector<Bytes> nalUnits(const Bytes& data) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        while (end > starts[k] && data[end - 1] == 0) --end;  // zero byte of a 4-byte start code
        units.emplace_back(data.begin() + starts[k], data.begin() + end);
    }
    return units;
}

/// Cuts an Annex-B stream into H.264 samples (one picture each, its NAL units
/// length-prefixed) carrying the stream's parameter sets as media type.
/// Every picture starts with a slice whose first_mb_in_slice is 0.
inline std::vector<AutoVideoSample> h264Samples(const Bytes& stream) {
    const std::vector<Bytes> units = nalUnits(stream);
    Bytes sps, pps;
    for (const Bytes& u : units) {
        if (u.empty()) continue;
        if ((u[0] & 0x1F) == 7 && sps.empty()) sps = u;
        if ((u[0] & 0x1F) == 8 && pps.empty()) pps = u;
    }
    const auto info = Codecs::Video::H264::getStreamInfo(sps, pps);
    H264MediaType h264{info.width, info.height, sps, pps};
    const MediaTypePtr type = MediaType::createH264(h264);
    std::vector<AutoVideoSample> samples;
    if (!type) return samples;
    AutoVideoSample current;
    for (const Bytes& u : units) {
        if (u.size() < 2) continue;
        const int nalType = u[0] & 0x1F;
        if (nalType != 1 && nalType != 5) continue;
        const bool firstSlice = (u[1] & 0x80) != 0;  // first_mb_in_slice ue(v) == 0
        if (firstSlice || !current) {
            if (current) samples.push_back(current);
            current = VideoSample::createH264Sample(nullptr, 0, type.get());
        }
        current->appendNal(u.data(), u.size());
    }
    if (current) samples.push_back(current);
    for (size_t i = 0; i < samples.size(); ++i) samples[i]->setTime(static_cast<double>(i));
    return samples;
}

/// ffmpeg's decode of the first `frames` pictures of a fixture as raw pixels
/// (pixFmt: rgb24, bgra, argb, gray), optionally through a filter such as
/// "scale=320:180:flags=bilinear". One vector per picture of frameBytes.
inline std::vector<Bytes> ffmpegReference(const std::string& path, const std::string& inputFormat,
                                          const std::string& pixFmt, size_t frameBytes, int frames,
                                          const std::string& filter = "") {
    const std::string out =
        (std::filesystem::temp_directory_path() / ("qv_codecs_ref_" + std::to_string(::getpid()) + ".raw"))
            .string();
    std::string command = "ffmpeg -v error -y ";
    if (!inputFormat.empty()) command += "-f " + inputFormat + " ";
    command += "-i '" + path + "' -frames:v " + std::to_string(frames) + " ";
    if (!filter.empty()) command += "-vf '" + filter + "' ";
    command += "-f rawvideo -pix_fmt " + pixFmt + " '" + out + "'";
    std::vector<Bytes> pictures;
    if (std::system(command.c_str()) != 0) return pictures;
    const Bytes all = readFile(out);
    std::filesystem::remove(out);
    for (size_t offset = 0; frameBytes > 0 && offset + frameBytes <= all.size(); offset += frameBytes)
        pictures.emplace_back(all.begin() + offset, all.begin() + offset + frameBytes);
    return pictures;
}

/// Peak signal-to-noise ratio in dB of two pictures of equal size; 99 when equal.
inline double psnr(const uint8_t* a, const uint8_t* b, size_t size) {
    if (size == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(size) / sum);
}

inline double psnr(const VideoSample& picture, const Bytes& reference) {
    if (picture.getSize() != reference.size()) return 0;
    return psnr(picture.getData(), reference.data(), reference.size());
}

// The first DQT table's 64 values of a baseline JPEG, in zigzag order.
inline Bytes firstQuantTable(const VideoSample& jpeg) {
    const uint8_t* p = jpeg.getData();
    for (uint64_t i = 2; i + 4 < jpeg.getSize(); ++i)
        if (p[i] == 0xFF && p[i + 1] == 0xDB && i + 5 + 64 <= jpeg.getSize())
            return Bytes(p + i + 5, p + i + 5 + 64);
    return {};
}

}  // namespace QVLib::Testing
