#include "server/streamers/MultipartStream.h"

#include <charconv>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "media/Analytics/JSON/OverlaysJson.h"
#include "server/common/Responder.h"

namespace QVLib::HttpServer {

namespace Multipart {

namespace {

std::string contentLengthLine(std::size_t count) {
    return "Content-Length: " + std::to_string(count) + "\r\n";
}

std::string overlaysLine(const std::string& overlaysJson) {
    if (overlaysJson.empty()) return {};
    return "X-Overlays: " + overlaysJson + "\r\n";
}

// The number in decimal, zero-padded to at least `width` digits (printf's
// "%0<width>zu").
void appendPadded(std::string& out, std::size_t value, std::size_t width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    if (count < width) out.append(width - count, '0');
    out.append(digits, count);
}

// "<prefix>%02ld %07zu %s ": the description's length, the sample's byte
// count and the description, ending in one blank and no line end.
std::string sampleLine(std::string_view prefix, const std::string& description, std::size_t sampleSize) {
    std::string out;
    out.reserve(prefix.size() + description.size() + 16);
    out += prefix;
    appendPadded(out, description.size(), 2);
    out += ' ';
    appendPadded(out, sampleSize, 7);
    out += ' ';
    out += description;
    out += ' ';
    return out;
}

std::string octetStreamPart(const std::string& line, std::size_t sampleSize,
                            const std::string& overlaysJson) {
    constexpr std::string_view kFields = "Content-Type: application/octet-stream\r\nContent-Length: ";
    std::string out;
    out.reserve(kPartStart.size() + kFields.size() + 24 + overlaysJson.size() + 16 + line.size());
    out += kPartStart;
    out += kFields;
    appendPadded(out, line.size() + sampleSize, 1);
    out += "\r\n";
    out += overlaysLine(overlaysJson);
    out += "\r\n";
    out += line;
    return out;
}

}  // namespace

std::string timeText(const VideoSample& sample) {
    return Time::fromSample(sample).to3339Z();
}

std::string mediaTypePart(const H264MediaType& mediaType) {
    const std::vector<uint8_t>& sps = mediaType.sprop1;
    // profile_idc, the constraint flags and level_idc (ITU-T H.264 7.3.2.1.1)
    // follow the NAL header byte.
    std::vector<uint8_t> profile;
    for (std::size_t i = 1; i < 4 && i < sps.size(); ++i) profile.push_back(sps[i]);
    std::string body = "X-MediaType: H264\r\n";
    body += "X-Width: " + std::to_string(mediaType.width) + "\r\n";
    body += "X-Height: " + std::to_string(mediaType.height) + "\r\n";
    body += "X-SPS: " + base64Encode(sps.data(), sps.size()) + "\r\n";
    body += "X-PPS: " + base64Encode(mediaType.sprop2.data(), mediaType.sprop2.size()) + "\r\n";
    body += "X-Profile: " + base64Encode(profile.data(), profile.size()) + "\r\n";
    body += "X-Sign: QVNVR\r\n";
    std::string out(kPartStart);
    out += "Content-Type: text/plain\r\n";
    out += contentLengthLine(body.size());
    out += "\r\n";
    out += body;
    return out;
}

std::string jpegPartFields(const VideoSample& sample, std::size_t pictureSize,
                           const std::string& overlaysJson) {
    std::string out(kPartStart);
    out += "Content-Type: image/jpeg\r\n";
    out += "X-SN: " + std::to_string(sample.getSn()) + "\r\n";
    out += contentLengthLine(pictureSize);
    out += overlaysLine(overlaysJson);
    out += "\r\n";
    return out;
}

std::string jpegTimeSegment(const std::string& time) {
    // ITU-T T.81 B.1.1.4: a COM segment's length counts its two length
    // bytes; here those, the mark and the text.
    const std::size_t length = 2 + kJpegTimeMark.size() + time.size();
    std::string out = "\xFF\xD8\xFF\xFE";
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    out += kJpegTimeMark;
    out += time;
    return out;
}

std::string h264PartFieldsAndLine(const VideoSample& sample, const std::string& overlaysJson) {
    const std::string description =
        timeText(sample) + " " + std::to_string(sample.getCRC()) + " " + std::to_string(sample.getSn());
    const auto size = static_cast<std::size_t>(sample.getSize());
    return octetStreamPart(sampleLine("X-H264-Sample: ", description, size), size, overlaysJson);
}

std::string audioPartFieldsAndLine(const VideoSample& sample) {
    const auto size = static_cast<std::size_t>(sample.getSize());
    return octetStreamPart(sampleLine("X-Audio-Basic-Sample: ", timeText(sample), size), size, {});
}

}  // namespace Multipart

namespace {

std::string overlaysOf(const VideoSample& sample) {
    if (sample.getOverlays().getItems().empty()) return {};
    return Analytics::OverlaysJson::toJson(sample.getOverlays());
}

// The sample's bytes as a send item: a reference to the sample keeps them.
std::error_code sendData(const IConnectionPtr& connection, const AutoVideoSample& sample,
                         Multipart::SampleBytes bytes) {
    const VideoSample& s = *sample;
    const auto size = static_cast<std::size_t>(s.getSize());
    if (bytes == Multipart::SampleBytes::kCopied) return connection->send({ByteRange(s.getData(), size)});
    auto owner = std::make_shared<AutoVideoSample>(sample);
    const uint8_t* data = s.getData();
    return connection->sendHeld(std::move(owner), data, size);
}

}  // namespace

std::error_code Multipart::startStream(Responder& responder) {
    return responder.getConnection()->send({ByteRange(Multipart::kStreamHead)});
}

std::error_code Multipart::writeMediaType(Responder& responder, const H264MediaType& mediaType) {
    const std::string part = Multipart::mediaTypePart(mediaType);
    return responder.getConnection()->send({ByteRange(part)});
}

std::error_code Multipart::writeSample(Responder& responder, const AutoVideoSample& sample,
                                       SampleBytes bytes) {
    const IConnectionPtr& connection = responder.getConnection();
    if (!sample) {
        logError(__FILE__, __LINE__, "writeSample", "no sample");
        return std::make_error_code(std::errc::invalid_argument);
    }
    const VideoSample& s = *sample;
    const auto size = static_cast<std::size_t>(s.getSize());
    switch (s.getType()) {
        case VideoSample::kJpeg: {
            const uint8_t* data = s.getData();
            // The picture's own start-of-image code is replaced by ours.
            if (size < 2 || data == nullptr || data[0] != 0xFF || data[1] != 0xD8) {
                logError(__FILE__, __LINE__, "writeSample", "JPEG without start of image");
                return std::make_error_code(std::errc::invalid_argument);
            }
            const std::string segment = Multipart::jpegTimeSegment(Multipart::timeText(s));
            const std::string fields = Multipart::jpegPartFields(s, segment.size() + size - 2, overlaysOf(s));
            return connection->send({ByteRange(fields), ByteRange(segment), ByteRange(data + 2, size - 2)});
        }
        case VideoSample::kH264: {
            const std::string head = Multipart::h264PartFieldsAndLine(s, overlaysOf(s));
            if (const std::error_code error = connection->send({ByteRange(head)})) return error;
            return sendData(connection, sample, bytes);
        }
        case VideoSample::kAudio: {
            const std::string head = Multipart::audioPartFieldsAndLine(s);
            if (const std::error_code error = connection->send({ByteRange(head)})) return error;
            return sendData(connection, sample, bytes);
        }
        default:
            logError(__FILE__, __LINE__, "writeSample", "sample type " + std::to_string(s.getType()));
            return std::make_error_code(std::errc::invalid_argument);
    }
}

}  // namespace QVLib::HttpServer
