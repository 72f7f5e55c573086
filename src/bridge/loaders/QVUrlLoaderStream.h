// Readers of the parts of a recorder's multipart sample stream, for code
// that holds the stream's bytes itself: the header part with the stream's
// media type, and the H.264 sample parts. The viewer's own streams are read
// by the core's stream reader through the loader stream.
#pragma once

#include <cstdint>
#include <string>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace Bridge {

class QVUrlLoaderStream {
  public:
    // The longest boundary text a stream may name.
    static constexpr std::size_t kMaxBoundary = 200;
    // How far into the buffer a sample part's text is looked for.
    static constexpr int kSampleSearch = 1000;

    // The media type of a header part ("X-MediaType: H264", "X-Width",
    // "X-Height", "X-SPS", "X-PPS", ended by "X-Sign: QVNVR"); `boundary`
    // gets the part's "boundary" value when it has one. Null until the end
    // mark has arrived (nothing logged), and null with "Error in H264
    // stream" logged when a field is missing or not H.264.
    static QVLib::MediaTypePtr parseHeaders(const uint8_t* bytes, int length, std::string& boundary);

    // The sample of the first "X-H264-Sample: " part that starts within the
    // first kSampleSearch bytes. `parsedBytes` is what was used, counted
    // from the buffer's start to the part's end; null with 0 used while the
    // part is incomplete. A part whose lengths are not digits is skipped up
    // to its text; a part whose payload is not H.264 or whose check value
    // differs from its payload's is dropped whole, as is every part when
    // `mediaType` is none or not H.264; each is logged.
    static QVLib::AutoVideoSample parseH264Sample(const uint8_t* bytes, int length, int& parsedBytes,
                                                  const QVLib::MediaType* mediaType);

    // Audio parts are not read: always null, 0 used.
    static QVLib::AutoVideoSample parseAudioSample(const uint8_t* bytes, int length, int& parsedBytes);
};

}  // namespace Bridge
