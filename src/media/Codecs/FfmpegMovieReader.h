// Reads a whole movie file through FFmpeg's demuxer into samples: the H.264
// or MJPEG video track and a G.711 mu-law sound track. The system's own
// movies go through the QuickTime reader; this one reads what other programs
// wrote.
//
// Threads: any; calls share nothing but FFmpeg's one-time set-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib::Codecs {

class FfmpegMovieReader {
  public:
    // Fails when there is no H.264 or MJPEG video track.
    static constexpr int32_t kNoVideo = -1;

    // Appends every sample of the file to `samples`, in file order: H.264
    // access units (4-byte length-prefixed NAL units) with the stream's
    // media type, which is also handed out through mediaType; JPEG pictures
    // (mediaType left empty); and sound samples of the mu-law bytes. Sample
    // times are seconds from the start of the file. Only local files are
    // opened. 0, FFmpeg's error code (negative) or kNoVideo; each failure
    // logged with the path.
    static int32_t read(const std::string& path, std::vector<AutoVideoSample>& samples,
                        MediaTypePtr& mediaType);
};

}  // namespace QVLib::Codecs
