#include "media/Codecs/Audio/AudioDecoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegSetup.h"

namespace QVLib::Codecs::Audio {

G711Decoder::G711Decoder() {
    for (int code = 0; code < 256; ++code) table_[code] = expand(static_cast<uint8_t>(code));
}

int16_t G711Decoder::expand(uint8_t code) {
    const uint8_t u = static_cast<uint8_t>(~code);
    const int exponent = (u >> 4) & 0x07;
    const int mantissa = u & 0x0F;
    const int magnitude = ((mantissa * 8 + 132) << exponent) - 132;
    return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

void G711Decoder::decode(const uint8_t* codes, int16_t* out, size_t count) const {
    for (size_t i = 0; i < count; ++i) out[i] = table_[codes[i]];
}

// FFmpeg's G.726 decoder for the little-endian ("right-justified") packing.
struct G726Decoder::Codec {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> input;  // one packet's bytes with FFmpeg's padding

    ~Codec() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

G726Decoder::G726Decoder(int32_t bits, int32_t codeWords, std::unique_ptr<Codec> codec)
    : bits_(bits), codeWords_(codeWords), codec_(std::move(codec)) {}

G726Decoder::~G726Decoder() = default;

std::unique_ptr<G726Decoder> G726Decoder::create(int32_t bits, int32_t codeWordsPerPacket) {
    if (bits < 2 || bits > 4 || codeWordsPerPacket <= 0) return nullptr;
    initFfmpeg();
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726LE);
    if (!decoder) {
        logError(__FILE__, __LINE__, "G726Decoder: no decoder", bits);
        return nullptr;
    }
    auto codec = std::make_unique<Codec>();
    codec->context = avcodec_alloc_context3(decoder);
    codec->packet = av_packet_alloc();
    codec->frame = av_frame_alloc();
    if (!codec->context || !codec->packet || !codec->frame) {
        logError(__FILE__, __LINE__, "G726Decoder: out of memory", bits);
        return nullptr;
    }
    codec->context->sample_rate = 8000;
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&codec->context->ch_layout, &mono);
    codec->context->bits_per_coded_sample = bits;
    if (const int rc = avcodec_open2(codec->context, decoder, nullptr); rc < 0) {
        logError(__FILE__, __LINE__, "G726Decoder: avcodec_open2", rc);
        return nullptr;
    }
    return std::unique_ptr<G726Decoder>(new G726Decoder(bits, codeWordsPerPacket, std::move(codec)));
}

int32_t G726Decoder::decode(const uint8_t* bytes, size_t size, int16_t* out, size_t maxSamples) {
    if (size == 0) return 0;
    Codec& c = *codec_;
    c.input.assign(bytes, bytes + size);
    c.input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    c.packet->data = c.input.data();
    c.packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(c.context, c.packet);
    av_packet_unref(c.packet);
    if (sent < 0) return -1;
    size_t written = 0;
    while (true) {
        const int rc = avcodec_receive_frame(c.context, c.frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) return -1;
        if (c.frame->format == AV_SAMPLE_FMT_S16 && c.frame->nb_samples > 0) {
            const size_t n = std::min(static_cast<size_t>(c.frame->nb_samples), maxSamples - written);
            std::memcpy(out + written, c.frame->data[0], n * sizeof(int16_t));
            written += n;
        }
        av_frame_unref(c.frame);
    }
    return static_cast<int32_t>(written);
}

}  // namespace QVLib::Codecs::Audio
