#pragma once

// The format of a stream of samples: for H.264 the two parameter sets a decoder
// needs and the frame size, for other kinds the sample type and frame size.
// Media types are immutable once built and shared by an atomic reference count
// between every sample of a stream.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QVLib {

class VideoSample;
class MediaTypePtr;

// H.264 parameter sets and the frame size they describe.
struct H264MediaType {
    int32_t width = 0;
    int32_t height = 0;
    // Sequence parameter set: one NAL unit without start code or length prefix.
    std::vector<uint8_t> sprop1;
    // Picture parameter set: one NAL unit without start code or length prefix.
    std::vector<uint8_t> sprop2;

    bool operator==(const H264MediaType& other) const = default;
};

class MediaType {
  public:
    // Media type kinds other than H.264 are the sample types of VideoSample.
    static constexpr int32_t kKindJpeg = 0;
    static constexpr int32_t kKindH264 = 1;
    static constexpr int32_t kKindRgb24 = 2;

    // The object starts with one reference, owned by whoever called new; hand it
    // to a holder with MediaTypePtr::adopt. The H.264 constructor requires valid
    // parameter sets (the factories check them first).
    MediaType(int32_t width, int32_t height, int32_t kind);
    explicit MediaType(const H264MediaType& h264mt);

    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;

    // A new media type of that kind and size with an empty H.264 part.
    static MediaTypePtr create(int32_t width, int32_t height, int32_t kind);
    // A kind-1 media type holding a copy of h264mt; null when sprop1 has 4 bytes or
    // fewer, sprop2 has 1 byte or fewer, or their NAL types are not 7 and 8.
    static MediaTypePtr createH264(const H264MediaType& h264mt);
    // A kind-1 media type from parameter sets in Annex B form (00 00 00 01 SPS
    // 00 00 00 01 PPS) or as an avcC decoder configuration record (ISO/IEC
    // 14496-15, first SPS and first PPS only). Null when they cannot be read.
    static MediaTypePtr createH264FromAnnexB(const uint8_t* bytes, size_t length, int32_t width,
                                             int32_t height);
    // JPEG and RGB 24-bit samples: a plain media type of the sample's size and type;
    // others: a copy of the sample's own H.264 media type; null otherwise.
    static MediaTypePtr createForSample(const VideoSample* sample);

    // Null unless kind is 1.
    const H264MediaType* getH264MediaType() const;
    bool getIsH264() const { return kind_ == kKindH264; }
    bool getIsJpeg() const { return kind_ == kKindJpeg; }
    int32_t getKind() const { return kind_; }
    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    // Bytes 1 to 3 of the sequence parameter set: profile_idc, constraint flags,
    // level_idc. Defined for kind 1 only.
    std::vector<uint8_t> getProfileLevelId() const;

    // Both may be null. A missing media type equals any plain (non-H.264) kind;
    // two H.264 types are equal when their parameter sets and H.264 sizes are.
    static bool isEqual(const MediaType* a, const MediaType* b);
    // Whether a decoder made for mt still fits the sample.
    static bool matchesSample(const MediaType* mt, const VideoSample* sample);

    void retain() const;
    // The release that brings the count to zero destroys the media type.
    void release() const;

  private:
    ~MediaType() = default;

    int32_t kind_;
    H264MediaType h264_;
    int32_t width_;
    int32_t height_;
    mutable std::atomic<int32_t> refcount_{1};
};

// Holder of one reference to a MediaType.
class MediaTypePtr {
  public:
    MediaTypePtr() noexcept = default;
    // Shares mt: takes a reference of its own.
    explicit MediaTypePtr(const MediaType* mt) noexcept;
    MediaTypePtr(const MediaTypePtr& other) noexcept;
    MediaTypePtr(MediaTypePtr&& other) noexcept;
    ~MediaTypePtr();

    // Retains the new media type before releasing the old one, so assigning a
    // holder to itself is safe.
    MediaTypePtr& operator=(const MediaTypePtr& other) noexcept;
    MediaTypePtr& operator=(MediaTypePtr&& other) noexcept;

    // Takes over the caller's reference to a newly built media type.
    static MediaTypePtr adopt(const MediaType* mt) noexcept;

    // Releases the held media type, if any.
    void reset() noexcept;

    const MediaType* get() const noexcept { return mt_; }
    const MediaType* operator->() const noexcept { return mt_; }
    const MediaType& operator*() const noexcept { return *mt_; }
    explicit operator bool() const noexcept { return mt_ != nullptr; }

  private:
    const MediaType* mt_ = nullptr;
};

}  // namespace QVLib
