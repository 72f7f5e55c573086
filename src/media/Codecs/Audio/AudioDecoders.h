// Decoders of camera audio: G.711 mu-law and G.726 at 8000 samples a second,
// both to 16-bit signed mono PCM in host byte order.
//
// Threads: an instance is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QVLib::Codecs::Audio {

// The PCM both decoders give and the audio output plays.
struct PcmFormat {
    double sampleRate = 8000.0;
    int32_t channels = 1;
    int32_t bitsPerChannel = 16;
    int32_t bytesPerFrame = 2;
};

class G711Decoder {
  public:
    // Fills the table of the 256 code bytes.
    G711Decoder();
    PcmFormat getFormat() const { return {}; }
    // out[i] = the linear value of codes[i], for count codes.
    void decode(const uint8_t* codes, int16_t* out, size_t count) const;
    // The mu-law expansion of ITU-T G.711: the code's bits complemented;
    // ((mantissa x 8 + 132) << exponent) - 132, negative when the code's top
    // bit is 0.
    static int16_t expand(uint8_t code);

  private:
    int16_t table_[256];
};

// G.726 ADPCM, code words packed least significant bits first (the packing
// cameras send: 4 bits a low nibble then a high one; 3 bits eight code words
// per 3 bytes; 2 bits four code words per byte, bits 0-1 first). The
// decoder's state runs on from one packet to the next.
class G726Decoder {
  public:
    ~G726Decoder();
    G726Decoder(const G726Decoder&) = delete;
    G726Decoder& operator=(const G726Decoder&) = delete;

    // bits per code word: 2 (16 kbit/s), 3 (24 kbit/s) or 4 (32 kbit/s);
    // null for another width, or when the decoder cannot be made (logged).
    static std::unique_ptr<G726Decoder> create(int32_t bits, int32_t codeWordsPerPacket);

    PcmFormat getFormat() const { return {}; }
    int32_t getBits() const { return bits_; }
    int32_t getCodeWordsPerPacket() const { return codeWords_; }
    // Decodes the code words in `bytes` (bytes x 8 / bits of them, at most
    // maxSamples) into out. The number of samples written, or -1 when the
    // decoder fails.
    int32_t decode(const uint8_t* bytes, size_t size, int16_t* out, size_t maxSamples);

  private:
    struct Codec;
    G726Decoder(int32_t bits, int32_t codeWords, std::unique_ptr<Codec> codec);

    int32_t bits_;
    int32_t codeWords_;
    std::unique_ptr<Codec> codec_;
};

}  // namespace QVLib::Codecs::Audio
