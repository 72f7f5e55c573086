#include "QVLib/Container/MediaType.h"

#include <algorithm>
#include <utility>

#include "QVLib/Container/SampleInvariant.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib {

namespace {

constexpr uint8_t kNalTypeMask = 0x1f;
constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;

bool isValidH264(const H264MediaType& h) {
    return h.sprop1.size() > 4 && h.sprop2.size() > 1 && (h.sprop1[0] & kNalTypeMask) == kNalTypeSps &&
           (h.sprop2[0] & kNalTypeMask) == kNalTypePps;
}

// Position of the first 00 00 00 01 in [from, end), or end.
const uint8_t* findStartCode(const uint8_t* from, const uint8_t* end) {
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    return std::search(from, end, kStartCode, kStartCode + 4);
}

}  // namespace

MediaType::MediaType(int32_t width, int32_t height, int32_t kind)
    : kind_(kind), width_(width), height_(height) {}

MediaType::MediaType(const H264MediaType& h264mt)
    : kind_(kKindH264), h264_(h264mt), width_(h264mt.width), height_(h264mt.height) {
    QV_SAMPLE_INVARIANT(h264mt.sprop1.size() > 4);
    QV_SAMPLE_INVARIANT(h264mt.sprop2.size() > 1);
    QV_SAMPLE_INVARIANT((h264mt.sprop1[0] & 0x1f) == 7);
    QV_SAMPLE_INVARIANT((h264mt.sprop2[0] & 0x1f) == 8);
}

MediaTypePtr MediaType::create(int32_t width, int32_t height, int32_t kind) {
    return MediaTypePtr::adopt(new MediaType(width, height, kind));
}

MediaTypePtr MediaType::createH264(const H264MediaType& h264mt) {
    if (!isValidH264(h264mt)) return {};
    return MediaTypePtr::adopt(new MediaType(h264mt));
}

MediaTypePtr MediaType::createH264FromAnnexB(const uint8_t* bytes, size_t length, int32_t width,
                                             int32_t height) {
    if (bytes == nullptr) return {};
    const uint8_t* const end = bytes + length;
    H264MediaType h264mt;
    h264mt.width = width;
    h264mt.height = height;

    if (findStartCode(bytes, end) == bytes && length >= 4) {
        // Annex B: start code, SPS, start code, PPS to the end.
        const uint8_t* second = findStartCode(bytes + 4, end);
        if (second == end) return {};
        h264mt.sprop1.assign(bytes + 4, second);
        h264mt.sprop2.assign(second + 4, end);
        return createH264(h264mt);
    }

    // avcC decoder configuration record (ISO/IEC 14496-15 5.2.4.1): version 1,
    // profile, compatibility, level, length size, SPS count, then a 16-bit length
    // and the first SPS, then the PPS count, a 16-bit length and the first PPS.
    if (length < 9 || bytes[0] != 1) return {};
    const size_t spsLength = static_cast<size_t>(bytes[6]) * 256 + bytes[7];
    if (spsLength + 11 >= length) return {};
    const size_t ppsLength = static_cast<size_t>(bytes[spsLength + 9]) * 256 + bytes[spsLength + 10];
    if (spsLength + 11 + ppsLength > length) return {};
    h264mt.sprop1.assign(bytes + 8, bytes + 8 + spsLength);
    h264mt.sprop2.assign(bytes + spsLength + 11, bytes + spsLength + 11 + ppsLength);
    return createH264(h264mt);
}

MediaTypePtr MediaType::createForSample(const VideoSample* sample) {
    if (sample == nullptr) return {};
    const int32_t stype = sample->getType();
    if (stype == VideoSample::kJpeg || stype == VideoSample::kRgb24)
        return create(sample->getWidth(), sample->getHeight(), stype);
    const MediaTypePtr& own = sample->getMediaType();
    if (own && own->getIsH264()) return createH264(own->h264_);
    return {};
}

const H264MediaType* MediaType::getH264MediaType() const {
    return kind_ == kKindH264 ? &h264_ : nullptr;
}

std::vector<uint8_t> MediaType::getProfileLevelId() const {
    QV_SAMPLE_INVARIANT(h264_.sprop1.size() >= 4);
    return {h264_.sprop1[1], h264_.sprop1[2], h264_.sprop1[3]};
}

bool MediaType::isEqual(const MediaType* a, const MediaType* b) {
    if (a == b) return true;
    if (a == nullptr) return !b->getIsH264();
    if (b == nullptr) return !a->getIsH264();
    if (a->getIsH264() && b->getIsH264()) return a->h264_ == b->h264_;
    return a->kind_ == b->kind_ && a->width_ == b->width_ && a->height_ == b->height_;
}

bool MediaType::matchesSample(const MediaType* mt, const VideoSample* sample) {
    if (mt == nullptr || sample == nullptr) return false;
    if (mt->getIsH264()) return isEqual(mt, sample->getMediaType().get());
    if (mt->getIsJpeg())
        return sample->getType() == VideoSample::kJpeg && sample->getWidth() == mt->width_ &&
               sample->getHeight() == mt->height_;
    return false;
}

void MediaType::retain() const {
    refcount_.fetch_add(1, std::memory_order_relaxed);
}

void MediaType::release() const {
    const int32_t before = refcount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        delete this;
    else if (before < 1)
        QV_SAMPLE_INVARIANT(false);
}

MediaTypePtr::MediaTypePtr(const MediaType* mt) noexcept : mt_(mt) {
    if (mt_ != nullptr) mt_->retain();
}

MediaTypePtr::MediaTypePtr(const MediaTypePtr& other) noexcept : mt_(other.mt_) {
    if (mt_ != nullptr) mt_->retain();
}

MediaTypePtr::MediaTypePtr(MediaTypePtr&& other) noexcept : mt_(std::exchange(other.mt_, nullptr)) {}

MediaTypePtr::~MediaTypePtr() {
    reset();
}

MediaTypePtr& MediaTypePtr::operator=(const MediaTypePtr& other) noexcept {
    const MediaType* old = mt_;
    mt_ = other.mt_;
    if (mt_ != nullptr) mt_->retain();
    if (old != nullptr) old->release();
    return *this;
}

MediaTypePtr& MediaTypePtr::operator=(MediaTypePtr&& other) noexcept {
    if (this != &other) {
        const MediaType* old = std::exchange(mt_, std::exchange(other.mt_, nullptr));
        if (old != nullptr) old->release();
    }
    return *this;
}

MediaTypePtr MediaTypePtr::adopt(const MediaType* mt) noexcept {
    MediaTypePtr p;
    p.mt_ = mt;
    return p;
}

void MediaTypePtr::reset() noexcept {
    if (const MediaType* old = std::exchange(mt_, nullptr)) old->release();
}

}  // namespace QVLib
