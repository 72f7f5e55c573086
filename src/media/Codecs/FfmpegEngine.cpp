#include "media/Codecs/FfmpegEngine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegSetup.h"

namespace QVLib::Codecs::Video::detail {
namespace {

AVPixelFormat chooseVaapi(AVCodecContext*, const AVPixelFormat* offered) {
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_VAAPI) return *f;
    // No VAAPI path for this stream (profile not supported): the first
    // software format FFmpeg offers.
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
        if (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) return *f;
    }
    return AV_PIX_FMT_NONE;
}

// The full-range "J" formats are deprecated in libswscale: the plain format
// with the range given separately.
AVPixelFormat unJ(AVPixelFormat f, bool* fullRange) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return f;
    }
}

// The largest reduction before libswscale: beyond it a picture is small
// enough that its general scaler costs little.
constexpr int kMaxShrink = 8;

// Averages k x k blocks of one plane into width x height (rounding half up):
// the k rows of a block summed column by column first (sums: width * k
// entries), then each k columns of the sums, so both loops run along rows
// and vectorise. K * K * 255 fits the 16-bit sums up to K = 15.
template <int K>
void shrinkPlaneBy(const uint8_t* src, int srcStride, uint8_t* dst, int width, int height, uint16_t* sums) {
    static_assert(K >= 2 && K * K * 255 <= UINT16_MAX);
    constexpr unsigned kArea = K * K;
    const int srcWidth = width * K;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(K * y) * srcStride;
        for (int x = 0; x < srcWidth; ++x) sums[x] = row[x];
        for (int r = 1; r < K; ++r) {
            const uint8_t* next = row + static_cast<ptrdiff_t>(r) * srcStride;
            for (int x = 0; x < srcWidth; ++x) sums[x] = static_cast<uint16_t>(sums[x] + next[x]);
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            unsigned sum = kArea / 2;
            for (int i = 0; i < K; ++i) sum += sums[K * x + i];
            d[x] = static_cast<uint8_t>(sum / kArea);
        }
    }
}

// shrinkPlaneBy<k> for k = 2 ... kMaxShrink, at index k.
using ShrinkPlane = void (*)(const uint8_t* src, int srcStride, uint8_t* dst, int width, int height,
                             uint16_t* sums);
template <int... K>
constexpr std::array<ShrinkPlane, kMaxShrink + 1> shrinkTable(std::integer_sequence<int, K...>) {
    return {nullptr, nullptr, &shrinkPlaneBy<K + 2>...};
}
constexpr std::array<ShrinkPlane, kMaxShrink + 1> kShrinkPlane =
    shrinkTable(std::make_integer_sequence<int, kMaxShrink - 1>());

// The factor to shrink a 4:2:0 or 4:2:2 srcWidth x srcHeight picture by
// before it is scaled to width x height: the largest k that leaves it no
// smaller than wanted and divides its luma and chroma planes into whole
// blocks with even sides (the chroma planes then stay half the luma width,
// and half or all of its height); 1 for none.
int shrinkFactor(int srcWidth, int srcHeight, int width, int height) {
    for (int k = kMaxShrink; k >= 2; --k)
        if (srcWidth / k >= width && srcHeight / k >= height && srcWidth % (2 * k) == 0 &&
            srcHeight % (2 * k) == 0)
            return k;
    return 1;
}

// The planes of a picture shrunk by k.
struct ShrunkLayout {
    int width = 0;
    int height = 0;
    int chromaHeight = 0;  // half or all of height
    size_t luma = 0;       // bytes of a plane
    size_t chroma = 0;
};

ShrunkLayout shrunkLayout(int srcWidth, int srcHeight, int k, bool is420) {
    ShrunkLayout l;
    l.width = srcWidth / k;
    l.height = srcHeight / k;
    l.chromaHeight = is420 ? l.height / 2 : l.height;
    l.luma = static_cast<size_t>(l.width) * l.height;
    l.chroma = static_cast<size_t>(l.width / 2) * l.chromaHeight;
    return l;
}

void prepareShrunk(PictureConverter& converter, const ShrunkLayout& l, int k) {
    converter.shrunkPlanes.resize(l.luma + 2 * l.chroma);
    converter.sums.resize(static_cast<size_t>(l.width) * k);
}

// shrinkPlaneBy<2> in SIMD, with the same bytes: halving is the common case.
void halvePlaneWithSums(const uint8_t* src, int srcStride, uint8_t* dst, int width, int height, uint16_t*) {
    halvePlane(src, srcStride, dst, width, height);
}

// Shrinks the luma rows [firstRow, endRow) of a picture (multiples of 2k)
// and the chroma rows that go with them into out (the planes of l), with
// sums of l.width * k entries.
void shrinkRows(const uint8_t* const planes[], const int strides[], int k, bool is420, const ShrunkLayout& l,
                int firstRow, int endRow, uint16_t* sums, uint8_t* out) {
    const ShrinkPlane shrink = k == 2 ? &halvePlaneWithSums : kShrinkPlane[static_cast<size_t>(k)];
    shrink(planes[0] + static_cast<ptrdiff_t>(firstRow) * strides[0], strides[0],
           out + static_cast<size_t>(firstRow / k) * l.width, l.width, (endRow - firstRow) / k, sums);
    const int chromaFirst = is420 ? firstRow / 2 : firstRow;
    const int chromaEnd = is420 ? endRow / 2 : endRow;
    for (int plane = 1; plane <= 2; ++plane)
        shrink(planes[plane] + static_cast<ptrdiff_t>(chromaFirst) * strides[plane], strides[plane],
               out + l.luma + static_cast<size_t>(plane - 1) * l.chroma +
                   static_cast<size_t>(chromaFirst / k) * (l.width / 2),
               l.width / 2, (chromaEnd - chromaFirst) / k, sums);
}

// The PICT_FRAME of FFmpeg's picture structures: a whole frame, not a field.
constexpr int kFramePicture = 3;

void unrefBuffer(void* opaque, uint8_t*) {
    auto* buffer = static_cast<AVBufferRef*>(opaque);
    av_buffer_unref(&buffer);
}

struct BufferUnref {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

// A padding libavcodec's own picture pool leaves after each plane (16 plus
// its widest SIMD alignment, less one), and the alignment of every plane.
constexpr size_t kPlaneAlignment = 64;
constexpr size_t kPlanePadding = 16 + kPlaneAlignment - 1;

size_t pageRounded(size_t size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// get_buffer2 of the decoders on the shared frame pool: the planes of one
// picture laid out as libavcodec lays out its own (every line size a
// multiple of the decoder's alignment, each plane aligned and padded), in one
// buffer of the pool. Hardware surfaces and formats with a palette go to
// libavcodec's own allocation.
int sharedPoolGetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (context->hw_frames_ctx != nullptr || desc == nullptr || frame->width <= 0 || frame->height <= 0 ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    int width = frame->width;
    int height = frame->height;
    int alignments[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, alignments);
    int linesizes[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(linesizes, format, width) < 0) return AVERROR(EINVAL);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            if (alignments[i] > 0 && linesizes[i] % alignments[i] != 0) aligned = false;
        if (aligned) break;
        // As libavcodec does: widen by the width's lowest set bit and try again.
        width += width & ~(width - 1);
    }
    ptrdiff_t strides[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
    size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0) return AVERROR(EINVAL);
    size_t offsets[4] = {};
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        if (planeSizes[i] == 0) continue;
        offsets[i] = total;
        total += (planeSizes[i] + kPlanePadding + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
    }
    AVBufferRef* buffer = SharedFramePool::instance().get(total);
    if (buffer == nullptr) return AVERROR(ENOMEM);
    frame->buf[0] = buffer;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = planeSizes[i] != 0 ? buffer->data + offsets[i] : nullptr;
        frame->linesize[i] = planeSizes[i] != 0 ? linesizes[i] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace

SharedFramePool& SharedFramePool::instance() {
    // Never destroyed: pictures may still be let go while the program ends.
    static SharedFramePool* const pool = new SharedFramePool();
    return *pool;
}

AVBufferRef* SharedFramePool::get(size_t size) {
    const size_t length = pageRounded(size);
    uint8_t* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The newest idle buffer of this length: its pages are the likeliest
        // still in the caches.
        for (size_t i = idle_.size(); i-- > 0;) {
            if (idle_[i].length != length) continue;
            data = idle_[i].data;
            idleBytes_ -= length;
            idle_.erase(idle_.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
        ++inUse_;
    }
    if (data == nullptr) {
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            data = static_cast<uint8_t*>(mapped);
            std::lock_guard<std::mutex> lock(mutex_);
            ++mapped_;
        }
    }
    // The length rides in the opaque pointer, so the free callback needs no
    // record of its own.
    AVBufferRef* ref = data == nullptr
                           ? nullptr
                           : av_buffer_create(data, length, giveBack, reinterpret_cast<void*>(length), 0);
    if (ref == nullptr) {
        if (data != nullptr) munmap(data, length);
        std::lock_guard<std::mutex> lock(mutex_);
        --inUse_;
    }
    return ref;
}

void SharedFramePool::giveBack(void* opaque, uint8_t* data) {
    instance().put(data, reinterpret_cast<size_t>(opaque));
}

void SharedFramePool::put(uint8_t* data, size_t length) {
    std::vector<Idle> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inUse_;
        idle_.push_back(Idle{data, length});
        idleBytes_ += length;
        // The oldest go back to the system first.
        while (idleBytes_ > kMaxIdleBytes) {
            evicted.push_back(idle_.front());
            idleBytes_ -= idle_.front().length;
            idle_.erase(idle_.begin());
        }
    }
    for (const Idle& idle : evicted) munmap(idle.data, idle.length);
}

SharedFramePool::Stats SharedFramePool::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Stats stats;
    stats.inUse = inUse_;
    stats.idle = idle_.size();
    stats.idleBytes = idleBytes_;
    stats.mapped = mapped_;
    return stats;
}

size_t SharedFramePool::slotCount() {
    static const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 2, 4);
    return count;
}

SharedFramePool::Slot::Slot() {
    SharedFramePool& pool = instance();
    std::unique_lock<std::mutex> lock(pool.mutex_);
    pool.slotFree_.wait(lock, [&] { return pool.busySlots_ < slotCount(); });
    ++pool.busySlots_;
}

SharedFramePool::Slot::~Slot() {
    SharedFramePool& pool = instance();
    {
        std::lock_guard<std::mutex> lock(pool.mutex_);
        --pool.busySlots_;
    }
    pool.slotFree_.notify_one();
}

size_t SharedFramePool::busySlots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busySlots_;
}

void halvePlane(const uint8_t* src, int srcStride, uint8_t* dst, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * width;
        int x = 0;
#if defined(__SSE2__)
        // Sixteen at a time: the pairs of each row summed in 16-bit lanes
        // (low byte + high byte of each lane), the two rows added, then the
        // same rounding as below; packing cannot saturate (at most 255).
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        const __m128i two = _mm_set1_epi16(2);
        for (; x + 16 <= width; x += 16) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 16));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 16));
            __m128i s0 = _mm_add_epi16(_mm_and_si128(a0, lowBytes), _mm_srli_epi16(a0, 8));
            s0 = _mm_add_epi16(s0, _mm_add_epi16(_mm_and_si128(b0, lowBytes), _mm_srli_epi16(b0, 8)));
            __m128i s1 = _mm_add_epi16(_mm_and_si128(a1, lowBytes), _mm_srli_epi16(a1, 8));
            s1 = _mm_add_epi16(s1, _mm_add_epi16(_mm_and_si128(b1, lowBytes), _mm_srli_epi16(b1, 8)));
            s0 = _mm_srli_epi16(_mm_add_epi16(s0, two), 2);
            s1 = _mm_srli_epi16(_mm_add_epi16(s1, two), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(s0, s1));
        }
#endif
        for (; x < width; ++x)
            d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

void FfmpegEngine::bandCallback(AVCodecContext* context, const AVFrame* frame, int* /*offset*/, int y,
                                int type, int height) {
    static_cast<FfmpegEngine*>(context->opaque)->band(frame, y, type, height);
}

void FfmpegEngine::band(const AVFrame* frame, int y, int type, int height) {
    PictureConverter& c = *bandConverter_;
    if (y == 0) {
        // A new picture.
        c.bandPicture = nullptr;
        bool fullRange = false;
        const AVPixelFormat format = unJ(context_->pix_fmt, &fullRange);
        const bool is420 = format == AV_PIX_FMT_YUV420P;
        if (type != kFramePicture || (!is420 && format != AV_PIX_FMT_YUV422P)) return;
        const int k = shrinkFactor(context_->width, context_->height, bandWidth_, bandHeight_);
        if (k <= 1) return;
        c.bandPicture = frame->data[0];
        c.bandFactor = k;
        c.bandWidth = context_->width;
        c.bandHeight = context_->height;
        c.bandFormat = format;
        c.bandRowsSeen = 0;
        c.bandRows = 0;
        prepareShrunk(c, shrunkLayout(c.bandWidth, c.bandHeight, k, is420), k);
    }
    // Bands of another picture, or with a gap before them: shrunk whole
    // once decoded instead.
    if (c.bandPicture == nullptr || frame->data[0] != c.bandPicture || y > c.bandRowsSeen) {
        c.bandPicture = nullptr;
        return;
    }
    c.bandRowsSeen = std::max(c.bandRowsSeen, std::min(y + height, c.bandHeight));
    const int step = 2 * c.bandFactor;
    const int end = c.bandRowsSeen == c.bandHeight ? c.bandHeight : c.bandRowsSeen / step * step;
    if (end <= c.bandRows) return;
    const bool is420 = c.bandFormat == AV_PIX_FMT_YUV420P;
    shrinkRows(frame->data, frame->linesize, c.bandFactor, is420,
               shrunkLayout(c.bandWidth, c.bandHeight, c.bandFactor, is420), c.bandRows, end, c.sums.data(),
               c.shrunkPlanes.data());
    c.bandRows = end;
}

void FfmpegEngine::shrinkWhileDecoding(PictureConverter* converter, int width, int height) {
    const bool on = converter != nullptr && width > 0 && height > 0;
    bandConverter_ = on ? converter : nullptr;
    bandWidth_ = on ? width : 0;
    bandHeight_ = on ? height : 0;
    applyBands();
}

void FfmpegEngine::applyBands() {
    if (context_ == nullptr) return;
    // Pictures decoded on the render device are not in memory until fetched.
    const bool on = bandConverter_ != nullptr && hardwareDevice_ == nullptr;
    context_->opaque = this;
    context_->draw_horiz_band = on ? &FfmpegEngine::bandCallback : nullptr;
    // The picture being decoded, not the one a reordering stream shows next.
    context_->slice_flags = on ? SLICE_FLAG_CODED_ORDER : 0;
    if (!on && bandConverter_ != nullptr) bandConverter_->bandPicture = nullptr;
}

int FfmpegEngine::open(AVCodecID codecId, const uint8_t* extradata, size_t extradataSize,
                       Acceleration acceleration, int* ffmpegError) {
    if (context_ != nullptr) return kAlreadyOpen;
    initFfmpeg();
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (codec == nullptr) return kNoDecoder;
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr) return kNoContext;
    if (extradataSize > 0) {
        context_->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context_->extradata == nullptr) {
            close();
            return kNoContext;
        }
        std::memcpy(context_->extradata, extradata, extradataSize);
        context_->extradata_size = static_cast<int>(extradataSize);
    }
    // Each sample must give its own picture at once, so frame threading (which
    // holds pictures back by the thread count) is off; slices still decode in
    // parallel.
    context_->thread_type = FF_THREAD_SLICE;
    // A broken JPEG scan is an error rather than a picture with a grey band
    // (the MJPEG decoder marks nothing on its pictures).
    if (codecId == AV_CODEC_ID_MJPEG) context_->err_recognition |= AV_EF_EXPLODE;
    context_->thread_count = 1;
    if (sharedFramePool_) context_->get_buffer2 = sharedPoolGetBuffer;
    if (acceleration == Acceleration::HardwareIfPresent &&
        av_hwdevice_ctx_create(&hardwareDevice_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) == 0) {
        context_->hw_device_ctx = av_buffer_ref(hardwareDevice_);
        context_->get_format = chooseVaapi;
    }
    const int opened = avcodec_open2(context_, codec, nullptr);
    if (opened < 0) {
        if (ffmpegError != nullptr) *ffmpegError = opened;
        close();
        return kOpenFailed;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) {
        close();
        return kNoFrame;
    }
    applyBands();
    return 0;
}

void FfmpegEngine::close() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_frame_free(&softwareFrame_);
    av_packet_free(&packet_);
    av_buffer_unref(&hardwareDevice_);
}

int FfmpegEngine::send(const uint8_t* data, size_t size) {
    if (context_ == nullptr || data == nullptr || size == 0 ||
        size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return kDecodeError;
    av_packet_unref(packet_);
    // Only the bands of this packet's picture count.
    if (bandConverter_ != nullptr) bandConverter_->bandPicture = nullptr;
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return kDecodeError;
    std::memcpy(packet_->data, data, size);
    int sent = avcodec_send_packet(context_, packet_);
    if (sent == AVERROR(EAGAIN)) {
        // A picture nobody fetched is still waiting: it is superseded.
        av_frame_unref(frame_);
        while (avcodec_receive_frame(context_, frame_) == 0) av_frame_unref(frame_);
        sent = avcodec_send_packet(context_, packet_);
    }
    av_packet_unref(packet_);
    return sent < 0 ? kDecodeError : 0;
}

int FfmpegEngine::receive() {
    if (context_ == nullptr) return kNoPicture;
    av_frame_unref(frame_);
    usedSoftwareFrame_ = false;
    const int received = avcodec_receive_frame(context_, frame_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kNoPicture;
    if (received < 0) return kDecodeError;
    // A damaged picture (missing slices concealed from its neighbours, a cut
    // JPEG scan) is not handed on as if it were the camera's picture.
    if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        av_frame_unref(frame_);
        return kDecodeError;
    }
    if (frame_->hw_frames_ctx != nullptr) {
        if (softwareFrame_ == nullptr) softwareFrame_ = av_frame_alloc();
        if (softwareFrame_ == nullptr) return kDecodeError;
        av_frame_unref(softwareFrame_);
        if (av_hwframe_transfer_data(softwareFrame_, frame_, 0) < 0) return kDecodeError;
        av_frame_copy_props(softwareFrame_, frame_);
        usedSoftwareFrame_ = true;
    }
    return 0;
}

void FfmpegEngine::dropPictures() {
    if (context_ == nullptr) return;
    av_frame_unref(frame_);
    if (softwareFrame_ != nullptr) av_frame_unref(softwareFrame_);
    usedSoftwareFrame_ = false;
    // A stream that reorders its pictures has the picture of this sample
    // still waiting inside; a flush would lose it.
    if (context_->has_b_frames > 0) return;
    // The frame pool keeps as many pictures as were ever held at once: with
    // the reference picture (and the one kept for concealment) released
    // here, a decoder fed key frames only holds a single one, while it
    // decodes.
    avcodec_flush_buffers(context_);
}

void FfmpegEngine::useSharedFramePool(bool use) {
    sharedFramePool_ = use;
    // Pictures already out keep the allocation they came from.
    if (context_ != nullptr) context_->get_buffer2 = use ? sharedPoolGetBuffer : avcodec_default_get_buffer2;
}

int sampleTypeForOutput(int outputType) {
    if (outputType == VideoSample::kBgra32 || outputType == VideoSample::kArgb32) return outputType;
    return VideoSample::kRgb24;
}

int pictureToSample(PictureConverter& converter, const AVFrame* picture, int sampleType, int width,
                    int height, double time, AutoVideoSample* to) {
    SwsContext** scaler = &converter.scaler;
    if (picture == nullptr || to == nullptr || width <= 0 || height <= 0) return kConvertFailed;
    AVPixelFormat dstFormat = AV_PIX_FMT_RGB24;
    int bytesPerPixel = 3;
    int outType = VideoSample::kRgb24;
    if (sampleType == VideoSample::kBgra32) {
        dstFormat = AV_PIX_FMT_BGRA;
        bytesPerPixel = 4;
        outType = VideoSample::kBgra32;
    } else if (sampleType == VideoSample::kArgb32) {
        dstFormat = AV_PIX_FMT_ARGB;
        bytesPerPixel = 4;
        outType = VideoSample::kArgb32;
    } else if (sampleType == VideoSample::kGray) {
        dstFormat = AV_PIX_FMT_GRAY8;
        bytesPerPixel = 1;
        outType = VideoSample::kGray;
    }
    if (width > VideoSample::kMaxWidth || height > VideoSample::kMaxHeight) {
        logError(__FILE__, __LINE__, "invalid picture size (%dx%d)\n", width);
        return kConvertFailed;
    }
    // The conversion writes every byte: the buffer is not zeroed first (a
    // picture's worth of page touching and writing for nothing).
    const uint64_t outSize = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel;
    AutoVideoSample out = VideoSample::create(nullptr, 0, outType, nullptr, width, height);
    if (!out) return kConvertFailed;
    if (converter.sharedPool) {
        // Given back to the pool by whichever thread lets the picture go last.
        AVBufferRef* buffer = SharedFramePool::instance().get(outSize);
        if (buffer == nullptr) return kConvertFailed;
        out->adoptExternalData(buffer->data, outSize, unrefBuffer, buffer);
    } else {
        out->adoptData(std::make_unique_for_overwrite<uint8_t[]>(outSize), outSize);
    }
    std::unique_ptr<AVBufferRef, BufferUnref> shrunkBuffer;

    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat srcFormat = unJ(static_cast<AVPixelFormat>(picture->format), &fullRange);
    const uint8_t* const* srcPlanes = picture->data;
    const int* srcStrides = picture->linesize;
    int srcWidth = picture->width;
    int srcHeight = picture->height;
    const uint8_t* shrunkData[4] = {};
    int shrunkStrides[4] = {};
    // A 4:2:0 or 4:2:2 picture shown at a half or less of its size (the
    // hardware slot's half size, a small view): the average of each k x k
    // block of every plane, then a conversion without scaling, which
    // libswscale does with its SIMD YUV-to-RGB routines, or scaled the rest
    // of the way from k * k times fewer pixels. Several times cheaper than
    // its general scaler from the full picture, and a proper box filter
    // rather than point sampling.
    const bool shrinkable = srcFormat == AV_PIX_FMT_YUV420P || srcFormat == AV_PIX_FMT_YUV422P;
    const int k = shrinkable ? shrinkFactor(srcWidth, srcHeight, width, height) : 1;
    // Shrunk while it was decoded, or now.
    const bool shrunkInBands = k > 1 && converter.bandPicture == picture->data[0] &&
                               converter.bandFactor == k && converter.bandWidth == srcWidth &&
                               converter.bandHeight == srcHeight && converter.bandFormat == srcFormat &&
                               converter.bandRows == srcHeight;
    converter.bandPicture = nullptr;
    if (k > 1) {
        const bool is420 = srcFormat == AV_PIX_FMT_YUV420P;
        const ShrunkLayout l = shrunkLayout(srcWidth, srcHeight, k, is420);
        uint8_t* planes = nullptr;
        if (shrunkInBands) {
            ++converter.picturesShrunkInBands;
            planes = converter.shrunkPlanes.data();
        } else if (converter.sharedPool) {
            // Only while this conversion runs: between two pictures the
            // planes are another decoder's.
            shrunkBuffer.reset(SharedFramePool::instance().get(l.luma + 2 * l.chroma));
            if (!shrunkBuffer) return kConvertFailed;
            planes = shrunkBuffer->data;
            converter.sums.resize(static_cast<size_t>(l.width) * k);
            shrinkRows(picture->data, picture->linesize, k, is420, l, 0, srcHeight, converter.sums.data(),
                       planes);
        } else {
            prepareShrunk(converter, l, k);
            planes = converter.shrunkPlanes.data();
            shrinkRows(picture->data, picture->linesize, k, is420, l, 0, srcHeight, converter.sums.data(),
                       planes);
        }
        uint8_t* out = planes;
        shrunkData[0] = out;
        shrunkData[1] = out + l.luma;
        shrunkData[2] = out + l.luma + l.chroma;
        shrunkStrides[0] = l.width;
        shrunkStrides[1] = shrunkStrides[2] = l.width / 2;
        srcPlanes = shrunkData;
        srcStrides = shrunkStrides;
        srcWidth = l.width;
        srcHeight = l.height;
    }
    const int flags = (width == srcWidth && height == srcHeight) ? SWS_POINT : SWS_BILINEAR;
    *scaler = sws_getCachedContext(*scaler, srcWidth, srcHeight, srcFormat, width, height, dstFormat, flags,
                                   nullptr, nullptr, nullptr);
    if (*scaler == nullptr) return kScalerFailed;
    {
        int* invTable = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(*scaler, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0 &&
            srcRange != static_cast<int>(fullRange))
            sws_setColorspaceDetails(*scaler, invTable, fullRange ? 1 : 0, table, dstRange, brightness,
                                     contrast, saturation);
    }
    uint8_t* dst[4] = {out->getData(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {width * bytesPerPixel, 0, 0, 0};
    const int rows = sws_scale(*scaler, srcPlanes, srcStrides, 0, srcHeight, dst, dstStride);
    // A short conversion leaves bytes unwritten: no picture is handed out.
    if (rows != height) return kConvertFailed;
    out->setTime(time);
    *to = out;
    return 0;
}

}  // namespace QVLib::Codecs::Video::detail
