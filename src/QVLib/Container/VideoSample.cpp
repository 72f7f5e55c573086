#include "QVLib/Container/VideoSample.h"

#include <cstring>
#include <limits>
#include <utility>

#include "QVLib/Container/MovieFile.h"
#include "QVLib/Container/SampleInvariant.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Bitstream/Jpeg.h"

namespace QVLib {

namespace {

namespace Jpeg = Codecs::Video::Jpeg;

// Inputs shorter than this cannot hold a JPEG or PNG picture worth a sample.
constexpr uint64_t kMinPictureBytes = 50;
// A file of this many bytes or fewer is neither a movie nor a picture.
constexpr uint64_t kMinFileBytes = 27;

constexpr uint8_t kNalTypeMask = 0x1f;

// The built-in 80 x 60 placeholder picture: a mid-gray baseline JPEG.
constexpr uint8_t kBuiltinJpeg80x60[] = {
#include "QVLib/Container/BuiltinJpeg80x60.inc"
};

bool isPng(const uint8_t* bytes) {
    return bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

AutoVideoSample createPixelSample(int32_t width, int32_t height, const uint8_t* pixels, int32_t stype,
                                  uint64_t bytesPerPixel, const char* sizeMessage) {
    if (width < 1 || width > VideoSample::kMaxWidth || height < 1 || height > VideoSample::kMaxHeight) {
        logError(__FILE__, __LINE__, sizeMessage, width);
        return {};
    }
    const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel;
    return VideoSample::create(pixels, size, stype, nullptr, width, height);
}

}  // namespace

VideoSample::VideoSample(const uint8_t* bytes, uint64_t size, int32_t stype, const MediaType* mediaType,
                         int32_t width, int32_t height)
    : stype_(stype), width_(width), height_(height), mediaType_(mediaType) {
    QV_SAMPLE_INVARIANT(stype >= 0 && stype <= 7);
    setData(bytes, size);

    if (mediaType != nullptr) {
        if (const H264MediaType* h264 = mediaType->getH264MediaType()) {
            width_ = h264->width;
            height_ = h264->height;
        }
    } else if (stype == kJpeg && data_) {
        int w = 0;
        int h = 0;
        if (Jpeg::getImageSize(data_.get(), size_, &w, &h)) {
            width_ = w;
            height_ = h;
        }
    }

    if (width_ > kMaxWidth || width_ < 0 || static_cast<uint32_t>(height_) > kMaxHeight)
        logError(__FILE__, __LINE__, "invalid image size (%dx%d)\n", width_);
}

AutoVideoSample VideoSample::create(const uint8_t* bytes, uint64_t size, int32_t stype,
                                    const MediaType* mediaType, int32_t width, int32_t height) {
    return AutoVideoSample::adopt(new VideoSample(bytes, size, stype, mediaType, width, height));
}

AutoVideoSample VideoSample::createH264Sample(const uint8_t* bytes, uint64_t size,
                                              const MediaType* mediaType) {
    const MediaType* mt = mediaType;
    QV_SAMPLE_INVARIANT(mt && mt->getIsH264());
    return create(bytes, size, kH264, mt, 0, 0);
}

AutoVideoSample VideoSample::createJpegFromBuffer(const uint8_t* buffer, uint64_t length,
                                                  uint64_t* startOffset, uint64_t* endOffset) {
    if (buffer == nullptr || length < kMinPictureBytes) return {};
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    if (!Jpeg::findImage(buffer, length, &start, &end)) return {};
    if (startOffset != nullptr) *startOffset = static_cast<uint64_t>(start - buffer);
    if (endOffset != nullptr) *endOffset = static_cast<uint64_t>(end - buffer);
    return create(start, static_cast<uint64_t>(end - start), kJpeg, nullptr, 0, 0);
}

AutoVideoSample VideoSample::createPngSample(const uint8_t* bytes, uint64_t size) {
    if (bytes == nullptr || size < kMinPictureBytes || !isPng(bytes)) return {};
    return create(bytes, size, kPng, nullptr, 0, 0);
}

AutoVideoSample VideoSample::createAudioSample(const uint8_t* bytes, uint64_t size) {
    if (bytes == nullptr) return {};
    return create(bytes, size, kAudio, nullptr, 0, 0);
}

AutoVideoSample VideoSample::createRgb24Sample(int32_t width, int32_t height, const uint8_t* pixels) {
    return createPixelSample(width, height, pixels, kRgb24, 3, "invalid rgb image size (%dx%d)\n");
}

AutoVideoSample VideoSample::createRgb32Sample(int32_t width, int32_t height, const uint8_t* pixels) {
    return createPixelSample(width, height, pixels, kBgra32, 4, "invalid rgb image size (%dx%d)\n");
}

AutoVideoSample VideoSample::createRgb32SampleType4(int32_t width, int32_t height, const uint8_t* pixels) {
    return createPixelSample(width, height, pixels, kArgb32, 4, "invalid rgb image size (%dx%d)\n");
}

AutoVideoSample VideoSample::createGraySample(int32_t width, int32_t height, const uint8_t* pixels) {
    return createPixelSample(width, height, pixels, kGray, 1, "invalid gray image size (%dx%d)\n");
}

AutoVideoSample VideoSample::createFromFileData(const uint8_t* bytes, uint64_t size) {
    if (bytes == nullptr || size <= kMinFileBytes) return {};

    if (std::memcmp(bytes + 4, "ftyp", 4) == 0) {
        const std::shared_ptr<IMovieFileReader> reader = getMovieFileReader();
        if (!reader) {
            logError(__FILE__, __LINE__, "createFromFileData", "no movie file reader");
            return {};
        }
        std::vector<MovieSampleEntry> entries;
        MediaTypePtr mediaType;
        const int result = reader->readFile(bytes, size, entries, mediaType);
        if (result != 0) {
            logError(__FILE__, __LINE__, "deserialize", result);
            return {};
        }
        if (entries.empty() || entries.front().isAudio || !mediaType || !mediaType->getIsH264()) return {};
        return reader->createSample(entries.front(), mediaType, bytes, size);
    }

    if (isPng(bytes)) return createPngSample(bytes, size);
    return createJpegFromBuffer(bytes, size);
}

AutoVideoSample VideoSample::createFromBuffer(const uint8_t* bytes, uint64_t size) {
    if (bytes == nullptr) return {};
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    if (Jpeg::findImage(bytes, size, &start, &end))
        return create(start, static_cast<uint64_t>(end - start), kJpeg, nullptr, 0, 0);
    if (size >= 5 && (bytes[4] & kNalTypeMask) != 0) return create(bytes, size, kH264, nullptr, 0, 0);
    return {};
}

AutoVideoSample VideoSample::createBuiltinJpeg80x60() {
    return createJpegFromBuffer(kBuiltinJpeg80x60, sizeof kBuiltinJpeg80x60);
}

void VideoSample::setData(const uint8_t* bytes, uint64_t size) {
    if (size == 0) {
        data_.reset();
        size_ = 0;
        return;
    }
    // Zeroed only when the caller fills it later: copied bytes overwrite it all.
    std::unique_ptr<uint8_t[]> buffer = bytes != nullptr ? std::make_unique_for_overwrite<uint8_t[]>(size)
                                                         : std::make_unique<uint8_t[]>(size);
    if (bytes != nullptr) std::memcpy(buffer.get(), bytes, size);
    data_ = std::move(buffer);
    size_ = size;
}

void VideoSample::adoptData(std::unique_ptr<uint8_t[]> data, uint64_t size) {
    data_ = size == 0 ? nullptr : std::move(data);
    size_ = data_ ? size : 0;
    crc_ = 0;
}

void VideoSample::adoptExternalData(uint8_t* data, uint64_t size, ReleaseData release, void* opaque) {
    std::unique_ptr<uint8_t[], DataDeleter> adopted(data, DataDeleter(release, opaque));
    if (size == 0) adopted.reset();
    data_ = std::move(adopted);
    size_ = data_ ? size : 0;
    crc_ = 0;
}

bool VideoSample::appendNal(const uint8_t* nal, uint64_t length) {
    if (length > std::numeric_limits<uint32_t>::max() || (nal == nullptr && length != 0)) return false;
    const uint64_t newSize = size_ + 4 + length;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[newSize]);
    if (size_ != 0) std::memcpy(buffer.get(), data_.get(), size_);
    uint8_t* p = buffer.get() + size_;
    p[0] = static_cast<uint8_t>(length >> 24);
    p[1] = static_cast<uint8_t>(length >> 16);
    p[2] = static_cast<uint8_t>(length >> 8);
    p[3] = static_cast<uint8_t>(length);
    if (length != 0) std::memcpy(p + 4, nal, length);
    data_ = std::move(buffer);
    size_ = newSize;
    crc_ = 0;
    return true;
}

void VideoSample::freeData() {
    data_.reset();
    size_ = 0;
}

void VideoSample::copyTimeFrom(const VideoSample* other) {
    if (other != nullptr) time_ = other->time_;
}

void VideoSample::copyTimeFrom(const AutoVideoSample& other) {
    copyTimeFrom(other.get());
}

bool VideoSample::getIsKeyFrame() const {
    if (stype_ != kH264 || size_ < 5) return false;
    const int nalType = data_[4] & kNalTypeMask;
    if (nalType == 5) return true;
    if (nalType == 14 || nalType == 20) return size_ >= 6 && data_[5] >= 192;
    return false;
}

bool VideoSample::getIsNonPictureNal() const {
    if (stype_ != kH264 || size_ < 5) return false;
    const int nalType = data_[4] & kNalTypeMask;
    return (nalType >= 6 && nalType <= 9) || (nalType >= 14 && nalType <= 18);
}

bool VideoSample::getIsBuiltinJpeg80x60() const {
    return stype_ == kJpeg && size_ == sizeof kBuiltinJpeg80x60 &&
           std::memcmp(data_.get(), kBuiltinJpeg80x60, sizeof kBuiltinJpeg80x60) == 0;
}

uint64_t VideoSample::getFileSize() const {
    if (size_ == 0) return 0;
    if (stype_ == kJpeg || stype_ == kPng) return size_;
    if (!mediaType_ || !mediaType_->getIsH264()) return 0;
    const std::shared_ptr<IMovieFileWriter> writer = getMovieFileWriter();
    if (!writer) {
        logError(__FILE__, __LINE__, "getFileSize", "no movie file writer");
        return 0;
    }
    const AutoVideoSample self(const_cast<VideoSample*>(this));
    const int64_t fileSize = writer->getFileSize(std::span<const AutoVideoSample>(&self, 1));
    return fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
}

int VideoSample::writeFile(uint8_t* out, uint64_t outSize) const {
    if (size_ == 0) return -1;
    if (stype_ == kJpeg || stype_ == kPng) {
        if (out == nullptr || outSize < size_) return -2;
        std::memcpy(out, data_.get(), size_);
        return 0;
    }
    if (!mediaType_ || !mediaType_->getIsH264()) return -3;
    const std::shared_ptr<IMovieFileWriter> writer = getMovieFileWriter();
    if (!writer) {
        logError(__FILE__, __LINE__, "writeFile", "no movie file writer");
        return -4;
    }
    if (out == nullptr) return -2;
    const AutoVideoSample self(const_cast<VideoSample*>(this));
    return writer->writeFile(std::span<const AutoVideoSample>(&self, 1), out, outSize);
}

void VideoSample::retain() const {
    refcount_.fetch_add(1, std::memory_order_relaxed);
}

void VideoSample::release() const {
    const int32_t before = refcount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        delete this;
    else if (before < 1)
        QV_SAMPLE_INVARIANT(false);
}

AutoVideoSample::AutoVideoSample(VideoSample* sample) noexcept : sample_(sample) {
    if (sample_ != nullptr) sample_->retain();
}

AutoVideoSample::AutoVideoSample(const AutoVideoSample& other) noexcept : sample_(other.sample_) {
    if (sample_ != nullptr) sample_->retain();
}

AutoVideoSample::AutoVideoSample(AutoVideoSample&& other) noexcept
    : sample_(std::exchange(other.sample_, nullptr)) {}

AutoVideoSample::~AutoVideoSample() {
    release();
}

AutoVideoSample& AutoVideoSample::operator=(const AutoVideoSample& other) noexcept {
    VideoSample* old = sample_;
    sample_ = other.sample_;
    if (sample_ != nullptr) sample_->retain();
    if (old != nullptr) old->release();
    return *this;
}

AutoVideoSample& AutoVideoSample::operator=(AutoVideoSample&& other) noexcept {
    if (this != &other) {
        VideoSample* old = std::exchange(sample_, std::exchange(other.sample_, nullptr));
        if (old != nullptr) old->release();
    }
    return *this;
}

AutoVideoSample AutoVideoSample::adopt(VideoSample* sample) noexcept {
    AutoVideoSample holder;
    holder.sample_ = sample;
    return holder;
}

void AutoVideoSample::release() noexcept {
    if (VideoSample* old = std::exchange(sample_, nullptr)) old->release();
}

}  // namespace QVLib
