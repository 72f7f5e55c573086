// The recorded pictures of one camera over one stretch of time, so that a
// client can step through them one request at a time: one picture by its
// index, or a JSON description of the set.
//
// The recorded picture endpoint has the Recorder fill the set from the movie
// files (pictures()): the set then locates each picture and reads its bytes
// when it is asked for (Recorder::Storage::RecordedPictures). A set can also
// be handed samples as if it were a live listener; it then holds them. Only
// pictures (JPEG, H.264) enter the set; sound and anything else is passed
// over (other kinds logged once), so an index always names a picture.
//
// Threads: filled and read on the recorder service thread only.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "recorder/Recorder/Storage/Readers/RecordedPictures.h"
#include "server/common/Responder.h"

namespace QVLib::HttpServer::Streamers {

class RecImageStreamer : public Recorder::ILiveVideoDelegate {
  public:
    static constexpr const char* kInvalidIndex = "invalid image index";

    // `cameraId` only names the camera in log lines.
    explicit RecImageStreamer(int cameraId = 0) : cameraId_(cameraId) {}
    RecImageStreamer(const RecImageStreamer&) = delete;
    RecImageStreamer& operator=(const RecImageStreamer&) = delete;

    int32_t kind() const override { return 8; }
    void onLiveSample(const AutoVideoSample& sample) override;
    void onEOS() override {}

    // The picture at `index` as it was stored (an H.264 set gives H.264
    // bytes; the description names the codec), as an attachment named after
    // its time when asked; the "no image" picture for an index outside the
    // set or a picture that can no longer be read.
    std::error_code sendImage(int64_t index, Responder& responder, bool asAttachment) const;
    // The JSON description of the set for `index`; the error "invalid image
    // index" for an index outside the set.
    std::error_code sendIndex(int64_t index, Responder& responder) const;

    std::size_t size() const { return pictures_.size(); }
    // Bytes the set takes in memory.
    uint64_t byteSize() const { return pictures_.byteSize(); }
    Recorder::Storage::RecordedPictures& pictures() { return pictures_; }
    const Recorder::Storage::RecordedPictures& pictures() const { return pictures_; }

    // The attachment name of a picture taken at `time`: its RFC 3339 UTC text
    // with every ":" replaced by "_", then ".jpg".
    static std::string attachmentName(double time);

  private:
    bool contains(int64_t index) const {
        return index >= 0 && static_cast<uint64_t>(index) < pictures_.size();
    }

    int cameraId_;
    Recorder::Storage::RecordedPictures pictures_;
    bool otherKindLogged_ = false;
};

}  // namespace QVLib::HttpServer::Streamers
