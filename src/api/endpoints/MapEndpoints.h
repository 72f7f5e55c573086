// The recorder's maps over REST: floor plans or site pictures with cameras
// placed on them.
//
// MapInfo (/qvnvr/map/info): the map descriptions, each with "Id", "Name"
// and its placed items as children; removing a map removes its picture. MapImage (/qvnvr/map/image/<map id>):
// the map's picture, a JPEG file named by the map id in the map folder,
// read with GET and replaced by a form upload (POST or PUT, one
// multipart/form-data part) for an existing map, named by its id as the map
// store writes it. An upload is checked before anything is stored: its
// size, its dimensions and scans as its markers give them, and that it
// decodes as a JPEG picture; the file is written beside its name and renamed
// into place, so a reader never sees half a picture.
//
// Threads: the recorder service thread, where files are read and written;
// MapImage decodes uploads on a worker thread of its own and posts the
// results back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "api/BaseCrud.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder::CRUD {
class IRecorderMapInfo;
}

namespace QVLib::HttpServer::CRUD {

class MapInfo : public BaseCrud {
  public:
    static constexpr const char* kNoMaps = "maps do not exist";
    static constexpr const char* kNoMap = "map does not exist";
    static constexpr const char* kNotJson = "Could not parse JSON";
    static constexpr const char* kMissingName = "missing name";
    static constexpr const char* kCreated = "map is created";
    static constexpr const char* kCreateFailed = "could not create the map";
    static constexpr const char* kUpdated = "map is updated";
    static constexpr const char* kUpdateFailed = "clould not update the map";
    static constexpr const char* kRemoved = "map is removed";
    static constexpr const char* kRemoveFailed = "clould not remove the map";

    // The parameters of maps and of their items, read and written.
    static const std::vector<ParamName> kMapParams;

    // The Recorder outlives the endpoint. `pictureFolder`: the folder of the
    // map pictures (MapImage's), whose picture of a map goes with the map;
    // empty when the recorder keeps no pictures.
    explicit MapInfo(Recorder::CRUD::IRecorderMapInfo* maps, std::string pictureFolder = {})
        : maps_(maps), pictureFolder_(std::move(pictureFolder)) {}

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderMapInfo* maps_;
    std::string pictureFolder_;
};

class MapImage : public BaseCrud {
  public:
    static constexpr const char* kNoEmptyLine = "no empty line";
    static constexpr const char* kNoStartSeparator = "missing start separator";
    static constexpr const char* kNoEndSeparator = "missing end separator";
    static constexpr const char* kTooSmall = "file is too small";
    static constexpr const char* kTooLarge = "file is too large";
    static constexpr const char* kTooManyPixels = "image is too large";
    static constexpr const char* kTooManyScans = "image has too many scans";
    static constexpr const char* kDamaged = "image is damaged";
    static constexpr const char* kBusy = "too many images are being checked";
    static constexpr const char* kWriteFailed = "could not write image";
    static constexpr const char* kUpdated = "image is updated";

    // Bounds of a stored picture: its bytes, its width and height, their
    // product, and the scans of a progressive picture (each scan is a pass
    // over the whole picture, so their number multiplies the decoding work;
    // encoders write about ten).
    static constexpr std::size_t kMinPictureBytes = 100;
    static constexpr std::size_t kMaxPictureBytes = 2 * 1024 * 1024;
    static constexpr int kMaxPictureSide = 8192;
    static constexpr long kMaxPicturePixels = 8192L * 4096L;
    static constexpr int kMaxScans = 32;
    // Uploads waiting for their check at most; more are refused.
    static constexpr std::size_t kMaxQueuedChecks = 4;

    enum class Verdict { Whole, TooManyPixels, TooManyScans, Damaged };
    // Judges the bytes of an uploaded picture; runs on the worker thread.
    using PictureCheck = std::function<Verdict(std::string_view bytes)>;

    // The picture of a one-part form upload: the bytes between the part's
    // blank line and the next separator. Empty with `error` set to one of
    // the texts above when the body is not such an upload.
    static std::string_view pictureOfUpload(std::string_view body, const char*& error);
    // Whether the bytes are a JPEG picture within the bounds that decodes
    // whole. The dimensions and the scans are read from the markers before
    // anything is decoded.
    static Verdict checkPicture(std::string_view bytes);
    static bool isWholeJpeg(std::string_view bytes) { return checkPicture(bytes) == Verdict::Whole; }
    // The scans (start-of-scan markers) of a JPEG picture, counted by
    // walking its segments; -1 when the markers are broken.
    static int countScans(std::string_view bytes);
    // Whether `id` is a map id as the map store writes it: decimal digits
    // without sign or leading zero.
    static bool isCanonicalId(std::string_view id);

    // `mapFolder`: the folder of the map pictures; it exists. The map store
    // and the I/O context outlive the endpoint; results of the checks are
    // posted to the context. `check` replaces checkPicture (for tests).
    MapImage(std::string mapFolder, Recorder::CRUD::IRecorderMapInfo* maps, boost::asio::io_context& io,
             PictureCheck check = {});
    ~MapImage() override;

    // A form upload.
    BodyForm bodyForm() const override { return BodyForm::Other; }
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    struct Worker;

    bool mapExists(const std::string& id) const;
    void store(const std::string& id, const std::string& picture, Verdict verdict,
               const ResponderPtr& responder);

    std::string mapFolder_;
    Recorder::CRUD::IRecorderMapInfo* maps_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace QVLib::HttpServer::CRUD
