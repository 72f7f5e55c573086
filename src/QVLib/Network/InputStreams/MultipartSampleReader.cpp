#include "QVLib/Network/InputStreams/MultipartSampleReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Bitstream/Jpeg.h"

namespace QVLib::Network::InputStreams {

namespace {

constexpr std::string_view kH264Prefix = "X-H264-Sample: ";
constexpr std::string_view kAudioPrefix = "X-Audio-Basic-Sample: ";
constexpr std::string_view kMediaTypeName = "X-MediaType";
constexpr std::string_view kJpegTimeMark = "QVTI20";

// Fixed positions of the sample part lines "X-H264-Sample: %02ld %07zu %s "
// and "X-Audio-Basic-Sample: %02ld %07zu %s ", counted from the first body
// byte: the two lengths, then the text, a blank and the data.
constexpr uint64_t kH264InfoLengthAt = 15;
constexpr uint64_t kH264DataLengthAt = 18;
constexpr uint64_t kH264InfoAt = 26;
constexpr uint64_t kAudioTimeLengthAt = 22;
constexpr uint64_t kAudioDataLengthAt = 25;
constexpr uint64_t kAudioTimeAt = 33;
// A length field never has more digits than this: larger values cannot fit a
// part anyway (kMaxPartSize) and the sum of two of them cannot overflow.
constexpr int kMaxLengthDigits = 9;
// How far into a picture the capture-time segment is looked for.
constexpr uint64_t kJpegTimeScan = 20;
constexpr uint64_t kJpegTimeMarkAt = 6;
constexpr uint64_t kJpegTimeTextAt = 10;
// VideoSample::createJpegFromBuffer makes no picture of a shorter buffer; a
// part whose length is taken on trust is held to the same rule.
constexpr uint64_t kMinPictureBytes = 50;
// Reading ahead is for the common camera stream: a head of at most this many
// bytes, a picture of at most this size. The storage is the last picture's
// length and a sixteenth more; a picture up to an eighth smaller than the
// storage keeps it.
constexpr uint64_t kMaxReadAheadHead = 1024;
constexpr uint64_t kMaxReadAheadPicture = 4 * 1024 * 1024;

std::string_view view(const uint8_t* data, uint64_t size) {
    return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

bool startsWith(const uint8_t* data, uint64_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// Reads the decimal digits at data[pos] (at least one, at most
// kMaxLengthDigits, ending at the first other byte or at `size`).
bool readLength(const uint8_t* data, uint64_t size, uint64_t pos, uint64_t& value) {
    value = 0;
    int digits = 0;
    while (pos < size && std::isdigit(data[pos])) {
        if (++digits > kMaxLengthDigits) return false;
        value = value * 10 + static_cast<uint64_t>(data[pos] - '0');
        ++pos;
    }
    return digits > 0;
}

// The bytes 0 to 3 of a big-endian length.
uint64_t readBigEndian32(const uint8_t* p) {
    return (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | uint64_t{p[3]};
}

// The first position from `from` on whose byte is at most CR (a line break,
// NUL or another control byte), or `size`. Head lines are mostly text, so
// eight bytes at a time are tested for one below CR + 1 ("hasless" of the
// bit-twiddling collection: exact for a limit up to 128) and only a word
// that has one is looked at byte by byte.
template <class Byte>
uint64_t skipText(const Byte* data, uint64_t size, uint64_t from) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr uint64_t kLimit = '\r' + 1;
    while (size - from >= sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, data + from, sizeof word);
        if (((word - kOnes * kLimit) & ~word & kHighBits) != 0) break;
        from += sizeof word;
    }
    while (from<size&& static_cast<uint8_t>(data[from])> '\r') ++from;
    return from;
}

enum class HeaderEnd { kFound, kNeedMore, kInvalid };

// The end of a part's header block: the first empty line, in any of the forms
// that findHeaderEnd accepts (LF LF, LF CR [LF], CR LF LF, CR LF CR [LF],
// CR CR [LF]). The decision at a line break depends only on the four bytes
// from it, so a search that had to wait at `resume` goes on from there.
HeaderEnd findPartHeaderEnd(const uint8_t* data, uint64_t size, uint64_t from, uint64_t& headerEnd,
                            uint64_t& bodyStart, uint64_t& resume) {
    for (uint64_t i = from; i < size; ++i) {
        i = skipText(data, size, i);
        if (i == size) break;
        const uint8_t c = data[i];
        if (c == 0) return HeaderEnd::kInvalid;
        if (c != '\n' && c != '\r') continue;
        resume = i;
        if (i + 1 >= size) return HeaderEnd::kNeedMore;
        const uint8_t c1 = data[i + 1];
        uint64_t body = 0;
        if (c == '\n') {
            if (c1 == '\n') {
                body = i + 2;
            } else if (c1 == '\r') {
                if (i + 2 >= size) return HeaderEnd::kNeedMore;
                body = data[i + 2] == '\n' ? i + 3 : i + 2;
            }
        } else if (c1 == '\n') {
            if (i + 2 >= size) return HeaderEnd::kNeedMore;
            const uint8_t c2 = data[i + 2];
            if (c2 == '\n') {
                body = i + 3;
            } else if (c2 == '\r') {
                if (i + 3 >= size) return HeaderEnd::kNeedMore;
                body = data[i + 3] == '\n' ? i + 4 : i + 3;
            }
        } else if (c1 == '\r') {
            if (i + 2 >= size) return HeaderEnd::kNeedMore;
            body = data[i + 2] == '\n' ? i + 3 : i + 2;
        }
        if (body != 0) {
            headerEnd = i;
            bodyStart = body;
            return HeaderEnd::kFound;
        }
    }
    resume = size;
    return HeaderEnd::kNeedMore;
}

// Content-Length as strtoll reads a trimmed value (a sign, then the digits up
// to the first other byte); 0 (no usable length) for a value that is
// negative, zero, not a number or above the limit.
int64_t parseContentLength(std::string_view value) {
    std::size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        if (value[i] == '-') return 0;
        ++i;
    }
    int64_t n = 0;
    const std::size_t firstDigit = i;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > MultipartSampleReader::kMaxPartSize) return 0;
    }
    return i == firstDigit ? 0 : n;
}

// White space as splitPair trims it (isspace in the C locale).
bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

// Calls onHeader(name, value) for every "Name: value" line of a part's header
// block, read in place: lines end at CR or LF (empty ones are skipped), a
// line without colon is skipped, name and value are trimmed of white space.
template <class OnHeader>
void forEachHeader(std::string_view block, OnHeader onHeader) {
    while (!block.empty()) {
        // Not find_first_of: it looks up every byte in the set of two with a
        // call.
        std::size_t end = 0;
        for (;;) {
            end = static_cast<std::size_t>(skipText(block.data(), block.size(), end));
            if (end == block.size() || block[end] == '\r' || block[end] == '\n') break;
            ++end;
        }
        const std::string_view line = block.substr(0, end);
        block.remove_prefix(end == block.size() ? block.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        onHeader(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}

}  // namespace

void MultipartSampleReader::restart() {
    mediaTypeTaken_ = false;
    newResponse();
}

void MultipartSampleReader::newResponse() {
    boundary_.clear();
    resetPart();
    bareScanned_ = 0;
    lastHeadBytes_ = 0;
    lastPictureSize_ = 0;
    aheadOffered_ = false;
}

void MultipartSampleReader::takeBoundary(const std::string& boundary) {
    if (!boundary_.empty()) return;
    boundary_ = boundary.substr(0, kMaxBoundaryLength);
    resetPart();
}

void MultipartSampleReader::resetPart() {
    phase_ = Phase::kSeekBoundary;
    searchFrom_ = 0;
    headerStart_ = 0;
    headerScanned_ = 0;
    bodyStart_ = 0;
    contentLength_ = 0;
    contentType_.clear();
    overlays_.clear();
    sn_ = 0;
    pendingBody_.reset();
    pendingFilled_ = 0;
    aheadTaken_ = false;
}

uint64_t MultipartSampleReader::processPart(const uint8_t* data, uint64_t size, Part& part) {
    part = Part();
    if (boundary_.empty() || data == nullptr) return 0;
    if (phase_ == Phase::kBodyCopy) return copyBody(data, size, part);
    const std::string_view bytes = view(data, size);
    const uint64_t boundaryLength = boundary_.size();

    // Offsets kept from an earlier call refer to the same bytes, which only
    // grew since; anything else is a caller's mistake that must not lead
    // outside the buffer.
    if (searchFrom_ > size || headerScanned_ > size || bodyStart_ > size) resetPart();

    if (phase_ == Phase::kSeekBoundary) {
        const std::size_t at = bytes.find(boundary_, static_cast<std::size_t>(searchFrom_));
        if (at == std::string_view::npos) {
            searchFrom_ = size >= boundaryLength ? size - boundaryLength + 1 : 0;
            return 0;
        }
        const uint64_t after = at + boundaryLength;
        if (size - after < 2) {
            searchFrom_ = at;
            return 0;
        }
        // The boundary line ends with CR LF (or a lone LF or CR).
        headerStart_ = after + (data[after + 1] == '\n' ? 2 : 1);
        headerScanned_ = headerStart_;
        phase_ = Phase::kSeekHeaderEnd;
    }

    if (phase_ == Phase::kSeekHeaderEnd) {
        uint64_t headerEnd = 0;
        uint64_t bodyStart = 0;
        uint64_t resume = headerScanned_;
        const HeaderEnd found = findPartHeaderEnd(data, size, headerScanned_, headerEnd, bodyStart, resume);
        if (found == HeaderEnd::kNeedMore) {
            headerScanned_ = resume;
            if (resume - headerStart_ <= kMaxPartHeaderSize) return 0;
        }
        if (found != HeaderEnd::kFound || headerEnd - headerStart_ > kMaxPartHeaderSize) {
            // Not a part header: drop the boundary and look for the next one.
            const uint64_t consumed = headerStart_;
            resetPart();
            return consumed;
        }
        // Names compare without regard to case; a later line overwrites an
        // earlier one.
        forEachHeader(bytes.substr(headerStart_, headerEnd - headerStart_),
                      [this](std::string_view name, std::string_view value) {
                          if (equalsIgnoringCase(name, "content-length")) {
                              contentLength_ = parseContentLength(value);
                          } else if (equalsIgnoringCase(name, "content-type")) {
                              contentType_ = value;
                          } else if (equalsIgnoringCase(name, "x-overlays")) {
                              overlays_ = value;
                          } else if (equalsIgnoringCase(name, "x-sn")) {
                              sn_ = static_cast<uint32_t>(toInt(std::string(value)));
                          }
                      });
        bodyStart_ = bodyStart;
        searchFrom_ = bodyStart;
        phase_ = Phase::kBody;
    }

    return finishPart(data, size, part);
}

uint64_t MultipartSampleReader::finishPart(const uint8_t* data, uint64_t size, Part& part) {
    uint64_t consumed = 0;
    if (contentLength_ > 0) {
        const uint64_t length = static_cast<uint64_t>(contentLength_);
        const bool picture = contentType_.empty() || contentType_ == "image/jpeg";
        lastHeadBytes_ = picture ? bodyStart_ : 0;
        lastPictureSize_ = picture ? length : 0;
        if (size - bodyStart_ < length) {
            if (!picture) return 0;
            // A picture still arriving: from here on its bytes go straight
            // into the sample's storage, and everything up to them is taken.
            // When the head ends the bytes read ahead of the picture, the
            // rest of that read is already in the storage offered for it.
            if (aheadOffered_ && size == bodyStart_ && length <= aheadCapacity_ &&
                aheadCapacity_ - length <= length / 8) {
                pendingBody_ = std::move(aheadBody_);
                aheadTaken_ = true;
            } else {
                pendingBody_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(length));
            }
            pendingFilled_ = 0;
            phase_ = Phase::kBodyCopy;
            searchFrom_ = 0;
            headerStart_ = 0;
            headerScanned_ = 0;
            const uint64_t head = bodyStart_;
            bodyStart_ = 0;
            return head + copyBody(data + head, size - head, part);
        }
        const uint8_t* body = data + bodyStart_;
        if (contentType_ == "text/plain") {
            setMediaType(body, length);
        } else if (contentType_.empty() || contentType_ == "image/jpeg") {
            part.sample = createJpegSample(body, length, Framing::kLength);
        } else if (contentType_ == "application/octet-stream") {
            if (length > 16 && startsWith(body, length, kH264Prefix)) {
                part.sample = createH264Sample(body, length);
            } else if (length > 23 && startsWith(body, length, kAudioPrefix)) {
                part.sample = createAudioSample(body, length);
            }
        }
        consumed = bodyStart_ + length;
    } else {
        // Without a length the part ends where the next boundary begins; the
        // line end and dashes before it stay in the body, where the picture
        // search passes over them.
        const std::size_t at = view(data, size).find(boundary_, static_cast<std::size_t>(searchFrom_));
        if (at == std::string_view::npos) {
            const uint64_t boundaryLength = boundary_.size();
            searchFrom_ = std::max(bodyStart_, size >= boundaryLength ? size - boundaryLength + 1 : 0);
            return 0;
        }
        part.sample = createJpegSample(data + bodyStart_, at - bodyStart_, Framing::kBoundary);
        consumed = at;
        lastHeadBytes_ = 0;
    }
    if (part.sample) part.overlays = overlays_;
    resetPart();
    return consumed;
}

uint64_t MultipartSampleReader::copyBody(const uint8_t* data, uint64_t size, Part& part) {
    const uint64_t length = static_cast<uint64_t>(contentLength_);
    const uint64_t n = std::min(size, length - pendingFilled_);
    if (n == 0) return 0;
    std::memcpy(pendingBody_.get() + pendingFilled_, data, static_cast<std::size_t>(n));
    pendingFilled_ += n;
    if (pendingFilled_ == length) finishCopiedBody(part);
    return n;
}

void MultipartSampleReader::finishCopiedBody(Part& part) {
    const uint64_t length = static_cast<uint64_t>(contentLength_);
    std::unique_ptr<uint8_t[]> body = std::move(pendingBody_);
    part.sample = createJpegSample(body.get(), length, Framing::kLength, &body);
    if (part.sample) part.overlays = overlays_;
    resetPart();
}

uint8_t* MultipartSampleReader::getDirectTarget(uint64_t& room) {
    room = 0;
    aheadOffered_ = false;
    if (phase_ != Phase::kBodyCopy) return nullptr;
    room = static_cast<uint64_t>(contentLength_) - pendingFilled_;
    return pendingBody_.get() + pendingFilled_;
}

uint8_t* MultipartSampleReader::getReadAheadTarget(uint64_t& lead, uint64_t& room) {
    lead = 0;
    room = 0;
    aheadOffered_ = false;
    if (phase_ != Phase::kSeekBoundary || searchFrom_ != 0 || boundary_.empty() || lastHeadBytes_ == 0 ||
        lastHeadBytes_ > kMaxReadAheadHead || lastPictureSize_ < kMinPictureBytes ||
        lastPictureSize_ > kMaxReadAheadPicture)
        return nullptr;
    const uint64_t capacity = lastPictureSize_ + lastPictureSize_ / 16;
    if (!aheadBody_ || aheadCapacity_ != capacity) {
        aheadBody_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(capacity));
        aheadCapacity_ = capacity;
    }
    aheadOffered_ = true;
    aheadTaken_ = false;
    lead = lastHeadBytes_;
    room = capacity;
    return aheadBody_.get();
}

void MultipartSampleReader::commitReadAhead(uint64_t count, Part& part, const uint8_t*& rest,
                                            uint64_t& restSize) {
    part = Part();
    rest = nullptr;
    restSize = 0;
    if (!aheadOffered_) return;
    aheadOffered_ = false;
    count = std::min(count, aheadCapacity_);
    if (count == 0) return;
    if (!aheadTaken_) {
        // The head was not where the last one ended: the bytes go the usual
        // way, behind it.
        rest = aheadBody_.get();
        restSize = count;
        return;
    }
    // The picture's storage (phase kBodyCopy, nothing copied into it since
    // the head was taken) holds the bytes from its first one; what lies
    // beyond its length belongs to the next part.
    aheadTaken_ = false;
    const uint64_t length = static_cast<uint64_t>(contentLength_);
    const uint64_t kept = std::min(count, length);
    pendingFilled_ = kept;
    if (count > kept) {
        // A picture that is not taken whole frees its storage when it is
        // made: the bytes beyond it are kept apart first.
        aheadRest_.assign(pendingBody_.get() + kept, pendingBody_.get() + count);
        rest = aheadRest_.data();
        restSize = aheadRest_.size();
    }
    if (pendingFilled_ == length) finishCopiedBody(part);
}

void MultipartSampleReader::commitDirect(uint64_t count, Part& part) {
    // Cleared in place: this runs for every read of a picture's bytes.
    if (part.sample) part.sample = AutoVideoSample();
    part.overlays.clear();
    if (phase_ != Phase::kBodyCopy || count == 0) return;
    // More than the target holds cannot have been received there.
    pendingFilled_ += std::min(count, static_cast<uint64_t>(contentLength_) - pendingFilled_);
    if (pendingFilled_ == static_cast<uint64_t>(contentLength_)) finishCopiedBody(part);
}

AutoVideoSample MultipartSampleReader::createJpegSample(const uint8_t* body, uint64_t size, Framing framing,
                                                        std::unique_ptr<uint8_t[]>* owned) const {
    AutoVideoSample sample;
    const uint8_t* end = nullptr;
    if (framing == Framing::kLength && size >= kMinPictureBytes &&
        Codecs::Video::Jpeg::checkImageBounds(body, size, &end)) {
        // The sender's length delimits the picture; with the right bytes at
        // both ends there is nothing to search for.
        const uint64_t pictureSize = static_cast<uint64_t>(end - body);
        if (owned != nullptr) {
            // The size from the frame header, as the sample would read it
            // from a copy.
            int width = 0;
            int height = 0;
            if (!Codecs::Video::Jpeg::getImageSize(body, pictureSize, &width, &height)) width = height = 0;
            sample = VideoSample::create(nullptr, 0, VideoSample::kJpeg, nullptr, width, height);
            if (sample) sample->adoptData(std::move(*owned), pictureSize);
        } else {
            sample = VideoSample::create(body, pictureSize, VideoSample::kJpeg, nullptr, 0, 0);
        }
    } else {
        sample = VideoSample::createJpegFromBuffer(body, size);
    }
    if (!sample) return sample;
    double time = now();
    readJpegTime(body, size, time);
    sample->setTime(time);
    sample->setSn(sn_);
    return sample;
}

bool MultipartSampleReader::readJpegTime(const uint8_t* body, uint64_t size, double& referenceSeconds) {
    if (body == nullptr) return false;
    const std::string_view head = view(body, std::min(size, kJpegTimeScan));
    if (head.find(kJpegTimeMark) != kJpegTimeMarkAt) return false;
    // The segment length counts its two length bytes and "QVTI"; only its low
    // byte is used, as the writer never makes a longer segment.
    const uint64_t segmentLength = body[5];
    if (segmentLength < 6) return false;
    const uint64_t textLength = segmentLength - 6;
    if (kJpegTimeTextAt + textLength > size) return false;
    const std::optional<double> time = cfAbsoluteTimeFrom3339(view(body + kJpegTimeTextAt, textLength));
    if (!time) return false;
    referenceSeconds = *time;
    return true;
}

AutoVideoSample MultipartSampleReader::createH264Sample(const uint8_t* body, uint64_t size) const {
    if (!mediaType_ || body == nullptr || !startsWith(body, size, kH264Prefix)) return {};
    uint64_t infoLength = 0;
    uint64_t dataLength = 0;
    if (!readLength(body, size, kH264InfoLengthAt, infoLength) ||
        !readLength(body, size, kH264DataLengthAt, dataLength))
        return {};
    // The info text, one blank, then the data.
    if (kH264InfoAt + infoLength + 1 + dataLength > size) return {};
    AutoVideoSample sample = makeH264Sample(body + kH264InfoAt + infoLength + 1, dataLength);
    if (!sample) return sample;

    const std::string info(view(body + kH264InfoAt, infoLength));
    const std::vector<std::string> fields = split(info, " ");
    std::optional<double> time;
    if (fields.size() == 3) {
        if (const std::optional<Time> t = Time::from3339(fields[0])) time = t->getCFAbsoluteTime();
        // The serial number is trusted only when the check value agrees with
        // the sample's.
        char* end = nullptr;
        const unsigned long crc = std::strtoul(fields[1].c_str(), &end, 10);
        if (end != fields[1].c_str() && crc == sample->getCRC())
            sample->setSn(static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)));
    } else {
        time = cfAbsoluteTimeFrom3339(info);
    }
    sample->setTime(time ? *time : now());
    return sample;
}

AutoVideoSample MultipartSampleReader::makeH264Sample(const uint8_t* data, uint64_t size) const {
    // At least one length prefix and a NAL header byte.
    if (size < 5) return {};
    // Walk the 4-byte length prefixes (ISO/IEC 14496-15 sample format); the
    // chain must end exactly at the end of the data.
    uint64_t p = 4 + readBigEndian32(data);
    bool wellFormed = true;
    while (p != size) {
        if (p + 4 >= size) {
            wellFormed = false;
            break;
        }
        p += 4 + readBigEndian32(data + p);
    }
    if (wellFormed) return VideoSample::createH264Sample(data, size, mediaType_.get());
    // A sender that did not prefix its data: keep it whole as one unit.
    AutoVideoSample sample = VideoSample::create(nullptr, 0, VideoSample::kH264, mediaType_.get(), 0, 0);
    if (!sample || !sample->appendNal(data, size)) return {};
    return sample;
}

AutoVideoSample MultipartSampleReader::createAudioSample(const uint8_t* body, uint64_t size) const {
    if (body == nullptr || !startsWith(body, size, kAudioPrefix)) return {};
    uint64_t timeLength = 0;
    uint64_t dataLength = 0;
    if (!readLength(body, size, kAudioTimeLengthAt, timeLength) ||
        !readLength(body, size, kAudioDataLengthAt, dataLength))
        return {};
    if (dataLength == 0 || kAudioTimeAt + timeLength + 1 + dataLength > size) return {};
    AutoVideoSample sample = VideoSample::createAudioSample(body + kAudioTimeAt + timeLength + 1, dataLength);
    if (!sample) return sample;
    const std::optional<double> time = cfAbsoluteTimeFrom3339(view(body + kAudioTimeAt, timeLength));
    sample->setTime(time ? *time : now());
    return sample;
}

void MultipartSampleReader::setMediaType(const uint8_t* body, uint64_t size) {
    if (mediaTypeTaken_ || body == nullptr) return;
    mediaTypeTaken_ = true;
    if (size < 12 || !startsWith(body, size, kMediaTypeName)) return;
    std::string kind;
    H264MediaType h264;
    for (const std::string& line : splitLines(std::string(view(body, size)))) {
        std::string name;
        std::string value;
        if (splitPair(line, ":", name, value) != 0) continue;
        if (name == kMediaTypeName) {
            kind = value;
        } else if (name == "X-Width") {
            h264.width = toInt(value);
        } else if (name == "X-Height") {
            h264.height = toInt(value);
        } else if (name == "X-SPS") {
            h264.sprop1 = base64Decode(value);
        } else if (name == "X-PPS") {
            h264.sprop2 = base64Decode(value);
        }
    }
    if (kind != "H264" || h264.width == 0 || h264.height == 0 || h264.sprop1.empty() || h264.sprop2.empty())
        return;
    if (MediaTypePtr mediaType = MediaType::createH264(h264)) mediaType_ = std::move(mediaType);
}

uint64_t MultipartSampleReader::processBareJpeg(const uint8_t* data, uint64_t size, AutoVideoSample& sample) {
    sample = AutoVideoSample();
    if (data == nullptr) return 0;
    if (bareScanned_ > size) bareScanned_ = 0;

    // Resume the search for the end of a picture (FF D9, or FF CR from
    // cameras that cut the end-of-image code short) two bytes before where the
    // last search stopped.
    bool cutShort = false;
    uint64_t pairEnd = 0;
    if (bareScanned_ >= 3) {
        bool found = false;
        for (uint64_t i = bareScanned_ - 2; i + 1 < size; ++i) {
            const void* ff = std::memchr(data + i, 0xFF, static_cast<std::size_t>(size - 1 - i));
            if (ff == nullptr) break;
            i = static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - data);
            if (data[i + 1] == 0xD9 || data[i + 1] == '\r') {
                found = true;
                cutShort = data[i + 1] == '\r';
                pairEnd = i + 2;
                break;
            }
        }
        if (!found) {
            bareScanned_ = size;
            return 0;
        }
    }
    bareScanned_ = 0;

    uint64_t end = 0;
    uint64_t consumed = 0;
    if (cutShort) {
        std::vector<uint8_t> copy(data, data + pairEnd);
        copy.back() = 0xD9;
        sample = VideoSample::createJpegFromBuffer(copy.data(), copy.size(), nullptr, &end);
        // The CR is not part of the picture: it stays in the buffer.
        consumed = end == copy.size() ? end - 1 : end;
    } else {
        sample = VideoSample::createJpegFromBuffer(data, size, nullptr, &end);
        consumed = end;
    }
    if (!sample) {
        bareScanned_ = size;
        return 0;
    }
    sample->setTime(now());
    return consumed;
}

}  // namespace QVLib::Network::InputStreams
