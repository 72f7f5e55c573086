#pragma once

// Cuts the body of a camera or recorder stream into samples. Three kinds of
// stream are read with the same code:
//  - multipart responses (RFC 2046 section 5.1, "multipart/x-mixed-replace")
//    of JPEG pictures, with or without a Content-Length per part;
//  - the recorder's own multipart sample stream, which adds a text/plain
//    media-type part and application/octet-stream parts carrying H.264 access
//    units ("X-H264-Sample: ") and audio blocks ("X-Audio-Basic-Sample: ");
//  - bare JPEG pictures sent one after another without any framing.
//
// The reader looks at the front of a receive buffer and says how many bytes
// it has taken; the caller consumes them. Between calls it remembers how far
// it has searched, so a part that arrives in many reads is never scanned from
// its start again. Every length read from a part is checked against the bytes
// present; a part that breaks the limits below is skipped, never trusted.
//
// A picture part whose Content-Length is given and whose bytes have not all
// arrived is taken as it comes: each call copies what is there straight into
// the storage the sample will own and reports those bytes as taken, so a
// picture is copied once and the receive buffer never has to hold a whole
// one. While such a picture is pending, its remaining bytes may instead be
// received straight into its storage (getDirectTarget, commitDirect): with the
// receive buffer empty, that skips the copy as well. Between two pictures
// the reader may also read ahead: the next part's head, expected as long as
// the last one, goes into the receive buffer and the bytes after it straight
// into storage for the next picture (getReadAheadTarget, commitReadAhead), so
// a camera's pictures need not pass through the receive buffer at all.
//
// Threads: one reader belongs to one stream and is used on its thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"

namespace QVLib::Network::InputStreams {

class MultipartSampleReader {
  public:
    // Longest boundary text kept (RFC 2046 allows 70 characters).
    static constexpr std::size_t kMaxBoundaryLength = 256;
    // A part header block that has not ended within this many bytes is
    // malformed; the reader skips to the next boundary.
    static constexpr std::size_t kMaxPartHeaderSize = 64 * 1024;
    // Largest Content-Length honoured; a larger or negative value is read as
    // no length, so the part ends at the next boundary.
    static constexpr int64_t kMaxPartSize = 16 * 1024 * 1024;
    // The status line is looked for within this many bytes.
    static constexpr std::size_t kStatusLineScan = 100;

    // The clock dates samples whose stream carries no time of its own; it
    // is required (std::invalid_argument).
    explicit MultipartSampleReader(std::shared_ptr<IClock> clock)
        : clock_(QVLib::requireClock(std::move(clock), "MultipartSampleReader")) {}

    // What one part step yields.
    struct Part {
        // The sample made from the part; null for parts that give none.
        AutoVideoSample sample;
        // The part's X-Overlays text (JSON), empty without one.
        std::string overlays;
    };

    // A new run of the stream: forgets the media-type part, so that the next
    // one is taken again, and everything newResponse() forgets. The media
    // type itself is kept.
    void restart();
    // Replaces the clock (required).
    void setClock(std::shared_ptr<IClock> clock) {
        clock_ = QVLib::requireClock(std::move(clock), "MultipartSampleReader");
    }
    // A new response (a new receive buffer): forgets its boundary and every
    // position that referred to the previous buffer.
    void newResponse();

    // The boundary of the running response (at most kMaxBoundaryLength
    // characters are kept); taken once per response. A camera may choose a
    // new boundary for every connection.
    void takeBoundary(const std::string& boundary);
    const std::string& getBoundary() const { return boundary_; }

    // One part from the front of data[0, size): returns the bytes taken (0:
    // wait for more data). The sample, if one was made, is stored in `part`.
    // Parts are taken one at a time; call again while something was taken.
    uint64_t processPart(const uint8_t* data, uint64_t size, Part& part);

    // Where the next bytes of the stream may be received directly, and how
    // many (`room`): the rest of a picture taken in pieces; null when no such
    // picture is pending. Only for a receive buffer that holds nothing: those
    // bytes would come first. Valid until the next call of this reader.
    uint8_t* getDirectTarget(uint64_t& room);
    // Accounts `count` bytes (at most `room`) received at getDirectTarget();
    // the sample, once the picture is complete, is stored in `part`.
    void commitDirect(uint64_t count, Part& part);

    // Reading ahead, between parts while the receive buffer holds nothing
    // (and no picture is pending): the next read may put its first `lead`
    // bytes (the length of the last picture part's head) into the receive
    // buffer as usual and the following ones, at most `room`, at the place
    // returned: storage for the next picture, sized after the last one. Null
    // when there is no picture with length to go by. Valid until the next
    // call of this reader. After such a read, the lead bytes go through
    // processPart first; then commitReadAhead accounts the `count` bytes
    // received at the place: the picture keeps them when its head ended where
    // expected, and what it does not keep is returned in `rest` (valid until
    // the next call of this reader), for the caller to add behind what its
    // buffer holds before it goes on with processPart. A sample completed
    // by them is stored in `part`.
    uint8_t* getReadAheadTarget(uint64_t& lead, uint64_t& room);
    void commitReadAhead(uint64_t count, Part& part, const uint8_t*& rest, uint64_t& restSize);
    // A read-ahead target was given and not yet accounted.
    bool isReadingAhead() const { return aheadOffered_; }

    // One picture from the front of a stream without boundary (the buffer may
    // still begin with the response's status line and head): returns the
    // bytes taken; a picture, if found, is stored in `sample`. At most one
    // picture per call: the caller calls once per read.
    uint64_t processBareJpeg(const uint8_t* data, uint64_t size, AutoVideoSample& sample);

    // Whether the front of the buffer may still hold a status line worth
    // checking for an access refusal: before the media-type part was taken
    // (multipart) or before a search for a picture's end began (bare JPEG).
    bool shouldCheckStatus(bool multipart) const { return multipart ? !mediaTypeTaken_ : bareScanned_ == 0; }

    // The H.264 format announced by the stream's media-type part; null
    // before one arrived.
    const MediaTypePtr& getMediaType() const { return mediaType_; }

    // Building blocks, public for tests and the fuzz target. Each reads only
    // the bytes it is given.
    //
    // The capture time carried by a recorder's JPEG in a comment segment
    // "QVTI" right after its start-of-image code (bytes 4 and 5: segment
    // length, 6 to 9: "QVTI", from 10: RFC 3339 text); false when there is
    // none or it cannot be read.
    static bool readJpegTime(const uint8_t* body, uint64_t size, double& referenceSeconds);
    // An H.264 sample from "X-H264-Sample: LL NNNNNNN <info> <data>".
    AutoVideoSample createH264Sample(const uint8_t* body, uint64_t size) const;
    // An audio sample from "X-Audio-Basic-Sample: LL NNNNNNN <time> <data>".
    AutoVideoSample createAudioSample(const uint8_t* body, uint64_t size) const;
    // Takes the first media-type part of the run.
    void setMediaType(const uint8_t* body, uint64_t size);

  private:
    double now() const { return clock_->now().getCFAbsoluteTime(); }

    std::shared_ptr<IClock> clock_;

    enum class Phase {
        kSeekBoundary,   // looking for the boundary that opens a part
        kSeekHeaderEnd,  // boundary found; looking for the end of the part's headers
        kBody,           // headers read; waiting for the body
        kBodyCopy,       // a picture with length: its bytes are being copied into pendingBody_
    };

    // Back to looking for a boundary at the front of the buffer.
    void resetPart();
    uint64_t finishPart(const uint8_t* data, uint64_t size, Part& part);
    // How the end of a part's body was found.
    enum class Framing {
        kLength,    // its Content-Length: the body is taken whole when its ends are a picture's
        kBoundary,  // the next boundary: the body is searched for the picture
    };
    // `owned`, when given, holds the body (body == owned->get()); a picture
    // taken whole from it keeps that storage instead of copying it.
    AutoVideoSample createJpegSample(const uint8_t* body, uint64_t size, Framing framing,
                                     std::unique_ptr<uint8_t[]>* owned = nullptr) const;
    // Copies the front of data[0, size) into pendingBody_; returns the bytes
    // taken and makes the sample once the body is complete.
    uint64_t copyBody(const uint8_t* data, uint64_t size, Part& part);
    // The body is complete: makes the sample and starts on the next part.
    void finishCopiedBody(Part& part);
    AutoVideoSample makeH264Sample(const uint8_t* data, uint64_t size) const;

    std::string boundary_;
    MediaTypePtr mediaType_;
    bool mediaTypeTaken_ = false;

    // Part step state; every offset counts from the front of the buffer.
    Phase phase_ = Phase::kSeekBoundary;
    uint64_t searchFrom_ = 0;     // kSeekBoundary / kBody without length: where the search resumes
    uint64_t headerStart_ = 0;    // first byte after the boundary line
    uint64_t headerScanned_ = 0;  // where the search for the end of the headers resumes
    uint64_t bodyStart_ = 0;
    int64_t contentLength_ = 0;  // 0: none (the part ends at the next boundary)
    std::string contentType_;
    std::string overlays_;
    uint32_t sn_ = 0;
    // kBodyCopy: the picture's storage (contentLength_ bytes) and how much of
    // it has arrived.
    std::unique_ptr<uint8_t[]> pendingBody_;
    uint64_t pendingFilled_ = 0;

    // Reading ahead: the last picture part with length (its bytes before the
    // body, its length; 0: none), the storage offered for the next picture
    // and its size, whether it is offered and not yet accounted, and whether
    // the pending picture took it.
    uint64_t lastHeadBytes_ = 0;
    uint64_t lastPictureSize_ = 0;
    std::unique_ptr<uint8_t[]> aheadBody_;
    uint64_t aheadCapacity_ = 0;
    bool aheadOffered_ = false;
    bool aheadTaken_ = false;
    std::vector<uint8_t> aheadRest_;  // read-ahead bytes beyond a completed picture

    // Bare-JPEG state: bytes already searched for the end of a picture.
    uint64_t bareScanned_ = 0;
};

}  // namespace QVLib::Network::InputStreams
