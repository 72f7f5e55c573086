// The two interfaces every picture codec of the system is used through:
// IDecoder turns one compressed sample into pixels, IEncoder turns pixels into
// a JPEG sample. Implementations come from VideoCodecFactory.
//
// Threads: an instance is used by one thread at a time; instances share
// nothing but the factory's process-wide flags.
#pragma once

#include <string>

#include "QVLib/Container/VideoSample.h"

namespace QVLib::Codecs::Video {

class IDecoder {
  public:
    virtual ~IDecoder() = default;

    /// The implementation's name, e.g. "LibjpegTurboDecoder".
    virtual std::string getName() = 0;
    /// Sample type of decoded pictures for decoders that convert pixels
    /// themselves: 2 (RGB 24-bit), 3 (B, G, R, A) or 4 (A, R, G, B); any other
    /// value means 2.
    virtual void setOutputType(int type) = 0;
    /// Asks for decoded pictures of width x height pixels, scaled while
    /// their pixels are converted; 0 x 0 for the stream's own size. Decoders
    /// that cannot scale ignore it.
    virtual void setOutputSize(int width, int height) {
        (void)width;
        (void)height;
    }
    /// Says that every sample fed from now on is a key frame (an IDR
    /// picture), so the decoder may drop everything it holds once a picture
    /// is out: a decoder that only ever sees key frames then keeps no whole
    /// picture between two of them. Feeding anything else afterwards gives
    /// wrong pictures. Decoders with nothing to drop ignore it.
    virtual void setKeyFramesOnly(bool keyFramesOnly) { (void)keyFramesOnly; }
    /// Decodes one compressed sample. 0 on success with the picture in `to`;
    /// a negative code otherwise.
    virtual int decode(const VideoSample* from, AutoVideoSample* to) = 0;
    /// Hands out one further picture the decoder still holds, without new
    /// input. 0 when one was given, else a negative code.
    virtual int getOutput(AutoVideoSample* to) = 0;
};

class IEncoder {
  public:
    virtual ~IEncoder() = default;

    /// Encodes the pixels of `from` into a new sample in `to`, which must be
    /// empty. quality runs from 0 to 1. 0 on success, else a negative code
    /// and `to` stays empty.
    virtual int encode(const VideoSample* from, AutoVideoSample* to, double quality) = 0;
    /// A rate hint for stream encoders.
    virtual void setFrameRate(double framesPerSecond) = 0;
};

}  // namespace QVLib::Codecs::Video
