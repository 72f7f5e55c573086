#pragma once

// One unit of media: a JPEG picture, an H.264 access unit, a decoded picture,
// a block of audio bytes or a PNG picture, with its size, time and overlays.
// Samples are shared by an atomic reference count, never copied; AutoVideoSample
// holds one reference. A producer fills a sample before handing it on; from then
// on every consumer treats it as read-only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/Overlay.h"

namespace QVLib {

class AutoVideoSample;

class VideoSample {
  public:
    // Sample types.
    static constexpr int32_t kJpeg = 0;    // one JPEG picture, SOI through EOI
    static constexpr int32_t kH264 = 1;    // one access unit of 4-byte length-prefixed NAL units
    static constexpr int32_t kRgb24 = 2;   // R, G, B: width x height x 3 bytes
    static constexpr int32_t kBgra32 = 3;  // B, G, R, A: width x height x 4 bytes
    static constexpr int32_t kArgb32 = 4;  // A, R, G, B: width x height x 4 bytes
    static constexpr int32_t kAudio = 5;   // audio bytes as the camera sent them
    static constexpr int32_t kPng = 6;     // one PNG file
    static constexpr int32_t kGray = 7;    // 8-bit gray: width x height bytes

    // Whether a sample type holds uncompressed pixels (RGB, BGRA, ARGB, gray).
    static constexpr bool isPixelType(int32_t type) {
        return type == kRgb24 || type == kBgra32 || type == kArgb32 || type == kGray;
    }

    // Largest picture the pixel creators accept.
    static constexpr int32_t kMaxWidth = 8000;
    static constexpr int32_t kMaxHeight = 6000;

    // Copies the bytes. A null pointer with a non-zero size allocates a zeroed
    // buffer for the caller to fill. The media type, when given, is retained and its
    // H.264 size, if any, becomes the sample's; a JPEG without media type takes its
    // size from its frame header when it has one. The new sample holds one
    // reference, owned by the caller (see AutoVideoSample::adopt).
    VideoSample(const uint8_t* bytes, uint64_t size, int32_t stype, const MediaType* mediaType, int32_t width,
                int32_t height);

    VideoSample(const VideoSample&) = delete;
    VideoSample& operator=(const VideoSample&) = delete;

    // Creators: a new sample with one reference in the returned holder, or a null
    // holder.
    static AutoVideoSample create(const uint8_t* bytes, uint64_t size, int32_t stype,
                                  const MediaType* mediaType, int32_t width, int32_t height);
    // mediaType must be an H.264 media type.
    static AutoVideoSample createH264Sample(const uint8_t* bytes, uint64_t size, const MediaType* mediaType);
    // The first complete JPEG picture in the buffer (at least 50 bytes). startOffset
    // and endOffset receive the positions of its first byte and of the byte after it.
    static AutoVideoSample createJpegFromBuffer(const uint8_t* buffer, uint64_t length,
                                                uint64_t* startOffset = nullptr,
                                                uint64_t* endOffset = nullptr);
    static AutoVideoSample createPngSample(const uint8_t* bytes, uint64_t size);
    static AutoVideoSample createAudioSample(const uint8_t* bytes, uint64_t size);
    // Pixel creators: widths 1 to 8000, heights 1 to 6000; pixels may be null.
    static AutoVideoSample createRgb24Sample(int32_t width, int32_t height, const uint8_t* pixels);
    static AutoVideoSample createRgb32Sample(int32_t width, int32_t height, const uint8_t* pixels);
    static AutoVideoSample createRgb32SampleType4(int32_t width, int32_t height, const uint8_t* pixels);
    static AutoVideoSample createGraySample(int32_t width, int32_t height, const uint8_t* pixels);
    // A sample from the bytes of a picture or movie file: the first video sample of
    // a movie (needs a registered IMovieFileReader), a PNG file, or the first JPEG
    // picture found in the bytes.
    static AutoVideoSample createFromFileData(const uint8_t* bytes, uint64_t size);
    // A JPEG picture when there is one, else an H.264 sample without media type when
    // the bytes look like a length-prefixed NAL unit.
    static AutoVideoSample createFromBuffer(const uint8_t* bytes, uint64_t size);
    // The built-in 80 x 60 placeholder picture.
    static AutoVideoSample createBuiltinJpeg80x60();

    int32_t getType() const { return stype_; }
    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    const MediaTypePtr& getMediaType() const { return mediaType_; }

    uint8_t* getData() { return data_.get(); }
    const uint8_t* getData() const { return data_.get(); }
    uint64_t getSize() const { return size_; }
    // Replaces the buffer with a copy of the bytes (same null-pointer rule as the
    // constructor).
    void setData(const uint8_t* bytes, uint64_t size);
    // Appends one NAL unit after its 4-byte big-endian length. Returns false, and
    // changes nothing, for a unit longer than a 32-bit length can say.
    bool appendNal(const uint8_t* nal, uint64_t length);
    // Takes over a buffer its producer filled in place (allocated with
    // new[], at least size bytes): the first size bytes become the data,
    // without a copy. crc becomes 0.
    void adoptData(std::unique_ptr<uint8_t[]> data, uint64_t size);
    // Called once, on whichever thread lets go last, for bytes adopted with
    // adoptExternalData.
    using ReleaseData = void (*)(void* opaque, uint8_t* data);
    // As adoptData, for a buffer that another owner manages (a pool of
    // picture buffers): release(opaque, data) gives it back when the sample
    // lets go of it. release must not be null.
    void adoptExternalData(uint8_t* data, uint64_t size, ReleaseData release, void* opaque);
    void freeData();

    double getTime() const { return time_; }
    void setTime(double referenceSeconds) { time_ = referenceSeconds; }
    void copyTimeFrom(const VideoSample* other);
    void copyTimeFrom(const AutoVideoSample& other);

    uint32_t getCRC() const { return crc_; }
    void resetCRC() { crc_ = 0; }
    uint32_t getSn() const { return sn_; }
    void setSn(uint32_t sn) { sn_ = sn; }

    Analytics::Overlays& getOverlays() { return overlays_; }
    const Analytics::Overlays& getOverlays() const { return overlays_; }
    void setOverlays(const Analytics::Overlays& overlays) { overlays_ = overlays; }

    // An H.264 sample whose first NAL unit is an IDR slice, or a prefix or extension
    // unit whose next byte has its two top bits set.
    bool getIsKeyFrame() const;
    // An H.264 sample whose first NAL unit is of type 6 to 9 or 14 to 18.
    bool getIsNonPictureNal() const;
    bool getIsBuiltinJpeg80x60() const;

    // Size of the sample as a file: JPEG and PNG bytes as they are; H.264 as a movie
    // holding the sample alone (needs a registered IMovieFileWriter); 0 otherwise.
    uint64_t getFileSize() const;
    // Writes that file into out (outSize bytes, at least getFileSize()). 0 on
    // success; -1 without data; -2 when out is too small; -3 without an H.264 media
    // type; -4 when no movie writer is registered; else the writer's error.
    int writeFile(uint8_t* out, uint64_t outSize) const;

    void retain() const;
    // The release that brings the count to zero destroys the sample.
    void release() const;

  private:
    // Frees the bytes with delete[], or through the release its owner gave.
    struct DataDeleter {
        ReleaseData release;
        void* opaque;
        DataDeleter() : release(nullptr), opaque(nullptr) {}
        DataDeleter(ReleaseData r, void* o) : release(r), opaque(o) {}
        // Plain buffers (new[]) convert implicitly.
        DataDeleter(std::default_delete<uint8_t[]>) : DataDeleter() {}  // NOLINT(google-explicit-constructor)
        void operator()(uint8_t* data) const {
            if (release != nullptr)
                release(opaque, data);
            else
                delete[] data;
        }
    };

    ~VideoSample() = default;

    Analytics::Overlays overlays_;
    int32_t stype_;
    int32_t width_;
    int32_t height_;
    double time_ = -1.0;
    std::unique_ptr<uint8_t[], DataDeleter> data_;
    uint64_t size_ = 0;
    uint32_t crc_ = 0;
    uint32_t sn_ = 0;
    mutable std::atomic<int32_t> refcount_{1};
    MediaTypePtr mediaType_;
};

// Holder of one reference to a VideoSample.
class AutoVideoSample {
  public:
    AutoVideoSample() noexcept = default;
    // Shares sample: takes a reference of its own.
    explicit AutoVideoSample(VideoSample* sample) noexcept;
    AutoVideoSample(const AutoVideoSample& other) noexcept;
    AutoVideoSample(AutoVideoSample&& other) noexcept;
    ~AutoVideoSample();

    // Stores and retains the new sample, then releases the old one, so assigning a
    // holder to itself keeps the sample alive.
    AutoVideoSample& operator=(const AutoVideoSample& other) noexcept;
    AutoVideoSample& operator=(AutoVideoSample&& other) noexcept;

    // Takes over the caller's reference to a newly built sample.
    static AutoVideoSample adopt(VideoSample* sample) noexcept;

    // Releases the held sample, if any, and holds nothing.
    void release() noexcept;

    VideoSample* get() const noexcept { return sample_; }
    VideoSample* operator->() const noexcept { return sample_; }
    VideoSample& operator*() const noexcept { return *sample_; }
    explicit operator bool() const noexcept { return sample_ != nullptr; }

    // Tests on the held sample, which must not be null.
    bool getIsJpeg() const { return sample_->getType() == VideoSample::kJpeg; }
    bool getIsAudio() const { return sample_->getType() == VideoSample::kAudio; }
    bool getIsH264() const { return sample_->getType() == VideoSample::kH264; }
    bool getIsKeyFrame() const { return sample_->getIsKeyFrame(); }
    bool getIsDeltaFrame() const { return getIsH264() && !sample_->getIsKeyFrame(); }

  private:
    VideoSample* sample_ = nullptr;
};

}  // namespace QVLib
