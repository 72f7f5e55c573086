#include "bridge/loaders/QVUrlLoaderStream.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/LogLevel.h"

namespace Bridge {

namespace {

constexpr std::string_view kSign = "X-Sign: QVNVR";
constexpr std::string_view kSamplePrefix = "X-H264-Sample: ";
// "X-H264-Sample: LL NNNNNNN <descriptor> <payload>": the two lengths at
// fixed places, the descriptor from byte 26, then a blank and the payload.
constexpr int kDescriptorLengthAt = 15;
constexpr int kPayloadLengthAt = 18;
constexpr int kDescriptorAt = 26;

const uint8_t* find(const uint8_t* bytes, int length, std::string_view pattern) {
    return QVLib::findBytes(bytes, length, reinterpret_cast<const uint8_t*>(pattern.data()),
                            static_cast<int>(pattern.size()));
}

// `count` decimal digits at `at`, or -1.
int digits(const uint8_t* at, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (at[i] < '0' || at[i] > '9') return -1;
        value = value * 10 + (at[i] - '0');
    }
    return value;
}

std::optional<double> timeOf(const std::string& text) {
    const std::optional<QVLib::Time> time = QVLib::Time::from3339(text);
    if (!time) return std::nullopt;
    return time->getCFAbsoluteTime();
}

}  // namespace

QVLib::MediaTypePtr QVUrlLoaderStream::parseHeaders(const uint8_t* bytes, int length, std::string& boundary) {
    const uint8_t* sign = find(bytes, length, kSign);
    if (sign == nullptr) return {};

    QVLib::H264MediaType h264;
    int counted = 0;
    const std::string head(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sign - bytes));
    std::size_t from = 0;
    while (from <= head.size()) {
        std::size_t end = head.find("\r\n", from);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(from, end - from);
        from = end + 2;
        std::string name;
        std::string value;
        if (QVLib::splitPair(line, ":", name, value) != 0) continue;
        if (name == "X-MediaType") {
            if (value != "H264") break;
            ++counted;
        } else if (name == "X-Width") {
            h264.width = std::atoi(value.c_str());
            ++counted;
        } else if (name == "X-Height") {
            h264.height = std::atoi(value.c_str());
            ++counted;
        } else if (name == "X-SPS") {
            h264.sprop1 = QVLib::base64Decode(value);
            ++counted;
        } else if (name == "X-PPS") {
            h264.sprop2 = QVLib::base64Decode(value);
            ++counted;
        } else if (name == "boundary") {
            boundary = value.substr(0, kMaxBoundary);
        }
    }
    QVLib::MediaTypePtr mediaType;
    if (counted == 5) mediaType = QVLib::MediaType::createH264(h264);
    if (!mediaType)
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "Error in H264 stream", counted);
    return mediaType;
}

QVLib::AutoVideoSample QVUrlLoaderStream::parseH264Sample(const uint8_t* bytes, int length, int& parsedBytes,
                                                          const QVLib::MediaType* mediaType) {
    parsedBytes = 0;
    const uint8_t* start = find(bytes, std::min(length, kSampleSearch), kSamplePrefix);
    if (start == nullptr) return {};
    const int offset = static_cast<int>(start - bytes);
    const int available = length - offset;
    if (available < kDescriptorAt) return {};

    const int descriptorLength =
        start[kDescriptorLengthAt - 1] == ' ' ? digits(start + kDescriptorLengthAt, 2) : -1;
    const int payloadLength = start[kPayloadLengthAt - 1] == ' ' ? digits(start + kPayloadLengthAt, 7) : -1;
    if (descriptorLength < 0 || payloadLength < 0) {
        // Not a part this reader can size: skip its text so the next one is
        // found, rather than waiting for bytes that never end it.
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "bad H264 sample part", offset);
        parsedBytes = offset + static_cast<int>(kSamplePrefix.size());
        return {};
    }
    const int partLength = kDescriptorAt + descriptorLength + 1 + payloadLength;
    if (partLength > available) return {};

    const uint8_t* payload = start + kDescriptorAt + descriptorLength + 1;
    parsedBytes = offset + partLength;
    if (mediaType == nullptr || !mediaType->getIsH264()) {
        // The stream's header part gave no H.264 format (a recorder may send
        // anything): no sample can be made of the part.
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__,
                          "H264 sample part without an H264 stream format", payloadLength);
        return {};
    }
    QVLib::AutoVideoSample sample =
        QVLib::VideoSample::createH264Sample(payload, static_cast<uint64_t>(payloadLength), mediaType);
    if (!sample) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "H264 sample part without a sample",
                          payloadLength);
        return {};
    }

    const std::string descriptor(reinterpret_cast<const char*>(start + kDescriptorAt),
                                 static_cast<std::size_t>(descriptorLength));
    const std::vector<std::string> fields = QVLib::split(descriptor, " ");
    if (fields.size() == 3) {
        char* end = nullptr;
        const unsigned long crc = std::strtoul(fields[1].c_str(), &end, 10);
        if (end == fields[1].c_str() || *end != '\0' || crc != sample->getCRC()) {
            QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__,
                              "H264 sample part with a wrong check value", fields[1]);
            return {};
        }
        if (const std::optional<double> time = timeOf(fields[0])) sample->setTime(*time);
        sample->setSn(static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)));
    } else if (const std::optional<double> time = timeOf(descriptor)) {
        sample->setTime(*time);
    }
    return sample;
}

QVLib::AutoVideoSample QVUrlLoaderStream::parseAudioSample(const uint8_t*, int, int& parsedBytes) {
    parsedBytes = 0;
    return {};
}

}  // namespace Bridge
