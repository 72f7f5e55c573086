// The bytes of the multipart sample stream that carries live and recorded
// video to clients: one long "multipart/x-mixed-replace" response (RFC 2046
// section 5.1.1) whose parts are JPEG pictures, H.264 access units and audio
// blocks, preceded for H.264 by one text part that describes the format.
// The viewer and the recorder's own network input stream read exactly these
// bytes (QVLib/Network/InputStreams/MultipartSampleReader.h), so every byte
// here is fixed.
//
// The head ends with the Content-Type line and no empty line: every part
// opens with CRLF "--myboundary" CRLF, whose first CRLF completes the head
// (and later ends the previous part's body). No closing boundary is sent;
// the stream ends when the connection closes.
//
// Threads: the part builders are pure functions, callable anywhere; the
// writers run on the recorder service thread, as their Responder does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib::HttpServer {
class Responder;
}

namespace QVLib::HttpServer::Multipart {

constexpr std::string_view kBoundary = "myboundary";
// Opens every part, the head's closing line end included.
constexpr std::string_view kPartStart = "\r\n--myboundary\r\n";
constexpr std::string_view kStreamHead =
    "HTTP/1.0 200 OK\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n"
    "Expires: Sun, 16 Oct 2011 12:00:00 GMT\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";
// A JPEG part's picture begins FF D8 FF FE, the comment segment's length
// (two bytes, high first), this mark and the sample's time text.
constexpr std::string_view kJpegTimeMark = "QVTI";
// A sample's time text: RFC 3339 UTC with three fraction digits, 24
// characters for the years 1000 to 9999.
constexpr std::size_t kTimeTextLength = 24;

// The sample's time as RFC 3339 UTC text with milliseconds and "Z".
std::string timeText(const VideoSample& sample);

// The whole media-type part of an H.264 stream.
std::string mediaTypePart(const H264MediaType& mediaType);

// JPEG part: the part's header fields, up to and including the empty line.
// `pictureSize` is the picture's byte count with the time segment inserted.
std::string jpegPartFields(const VideoSample& sample, std::size_t pictureSize,
                           const std::string& overlaysJson);
// The start of a JPEG part's picture: start of image and the comment
// segment holding the time text (10 bytes plus the text). The sample's bytes
// from its third on follow.
std::string jpegTimeSegment(const std::string& time);

// H.264 and audio parts: the part's header fields and the sample line that
// begins the body; the sample's bytes follow unchanged. Audio parts carry
// no overlays.
std::string h264PartFieldsAndLine(const VideoSample& sample, const std::string& overlaysJson);
std::string audioPartFieldsAndLine(const VideoSample& sample);

// The stream on a responder's connection: the stream head, the H.264
// media-type part and one part per sample. Each queues its bytes without
// waiting and returns the connection's result code; the caller keeps the
// order (head, media type, samples) and drops samples itself when the
// connection falls behind.
std::error_code startStream(Responder& responder);
std::error_code writeMediaType(Responder& responder, const H264MediaType& mediaType);
// How an H.264 or audio sample's bytes are queued: copied, or held by a
// reference to the sample, for a sample whose bytes nothing changes or
// frees while it is queued (one its caller alone holds).
enum class SampleBytes { kCopied, kHeld };
// A JPEG, H.264 or audio sample. std::errc::invalid_argument, nothing
// queued, for a null sample, another sample type or a JPEG picture that
// does not begin with its start-of-image code.
std::error_code writeSample(Responder& responder, const AutoVideoSample& sample,
                            SampleBytes bytes = SampleBytes::kCopied);

}  // namespace QVLib::HttpServer::Multipart
