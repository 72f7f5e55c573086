// The adapter that turns an inner decoder's three steps (open, feed, fetch)
// into IDecoder::decode. It opens its decoder lazily and re-creates it
// whenever the stream's media type changes (new parameter sets, a new size),
// and after any failure to open or feed it.
//
// An inner decoder class D offers:
//   static constexpr const char* kName;
//   static constexpr bool kTakesOutputType;   // whether setOutputType is passed on
//   int init(const MediaType* type);          // 0 or a negative code
//   int setInput(const VideoSample* sample);  // 0 or a negative code
//   int getOutput(AutoVideoSample* to);       // 0 with a picture, else negative
//   void setOutputType(int type);
// and may offer void setKeyFramesOnly(bool), which is passed on.
//   const MediaType* getMediaType() const;    // the type it was opened for, or null
#pragma once

#include <memory>
#include <string>

#include "QVLib/Util/Log.h"
#include "media/Codecs/IDecoder.h"

namespace QVLib::Codecs::Video {

/// Codes of the adapter itself.
inline constexpr int kWrapMissingFrom = -1;
inline constexpr int kWrapMissingMediaType = -2;
/// getOutput without a decoder.
inline constexpr int kWrapNoDecoder = -1;

template <class D>
class H264IppDecoderWrap final : public IDecoder {
  public:
    /// outputType before any setOutputType call.
    static constexpr int kOutputTypeNotSet = 8;

    H264IppDecoderWrap() = default;

    std::string getName() override {
        return decoder_ ? std::string(D::kName) : std::string("H264IppDecoderWrap");
    }

    void setOutputType(int type) override {
        outputType_ = type;
        if constexpr (D::kTakesOutputType) {
            if (decoder_) decoder_->setOutputType(type);
        }
    }

    void setOutputSize(int width, int height) override {
        outputWidth_ = width;
        outputHeight_ = height;
        if constexpr (requires(D & d) { d.setOutputSize(width, height); }) {
            if (decoder_) decoder_->setOutputSize(width, height);
        }
    }

    void setKeyFramesOnly(bool keyFramesOnly) override {
        keyFramesOnly_ = keyFramesOnly;
        if constexpr (requires(D & d) { d.setKeyFramesOnly(true); }) {
            if (decoder_) decoder_->setKeyFramesOnly(keyFramesOnly);
        }
    }

    int decode(const VideoSample* from, AutoVideoSample* to) override {
        if (from == nullptr) {
            logError(__FILE__, __LINE__, "missing from", kWrapMissingFrom);
            return kWrapMissingFrom;
        }
        MediaTypePtr described;
        const MediaType* type = from->getMediaType().get();
        if (type == nullptr) {
            described = MediaType::createForSample(from);
            type = described.get();
        }
        if (type == nullptr) {
            logError(__FILE__, __LINE__, "missing fromMT", kWrapMissingMediaType);
            return kWrapMissingMediaType;
        }
        if (!decoder_ || !MediaType::isEqual(decoder_->getMediaType(), type)) {
            const int opened = open(type);
            if (opened != 0) return opened;
        }
        const int fed = decoder_->setInput(from);
        if (fed != 0) {
            logError(__FILE__, __LINE__, "decode()", fed);
            decoder_.reset();
            return fed;
        }
        // Nothing to give yet (before the first key frame, say) is not a reason
        // to drop the decoder.
        return decoder_->getOutput(to);
    }

    int getOutput(AutoVideoSample* to) override {
        return decoder_ ? decoder_->getOutput(to) : kWrapNoDecoder;
    }

    /// Drops any decoder and opens a new one for type. The factory calls it
    /// once before handing the wrapper out. 0 or the inner decoder's code.
    int open(const MediaType* type) {
        decoder_.reset();
        auto decoder = std::make_unique<D>();
        if constexpr (D::kTakesOutputType) {
            if (outputType_ != kOutputTypeNotSet) decoder->setOutputType(outputType_);
        }
        if constexpr (requires(D & d) { d.setOutputSize(0, 0); }) {
            decoder->setOutputSize(outputWidth_, outputHeight_);
        }
        if constexpr (requires(D & d) { d.setKeyFramesOnly(true); }) {
            decoder->setKeyFramesOnly(keyFramesOnly_);
        }
        const int result = decoder->init(type);
        if (result != 0) {
            logError(__FILE__, __LINE__, D::kName, result);
            return result;
        }
        decoder_ = std::move(decoder);
        return 0;
    }

  private:
    std::unique_ptr<D> decoder_;
    int outputType_ = kOutputTypeNotSet;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    bool keyFramesOnly_ = false;
};

}  // namespace QVLib::Codecs::Video
