// The recorder's maps over REST: floor plans or site pictures with cameras
// placed on them.
//
// MapInfo (/qvnvr/map/info): the map descriptions, each with "Id", "Name"
// and its placed items as children. MapImage (/qvnvr/map/image/<map id>):
// the map's picture, a JPEG file named by the map id in the map folder,
// read with GET and replaced by a form upload (POST or PUT, one
// multipart/form-data part). An upload is checked before anything is
// stored: its size, and that it decodes as a JPEG picture; the file is
// written beside its name and renamed into place, so a reader never sees
// half a picture.
//
// Threads: the recorder service thread only; files are read and written
// there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "api/BaseCrud.h"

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

    // The Recorder outlives the endpoint.
    explicit MapInfo(Recorder::CRUD::IRecorderMapInfo* maps) : maps_(maps) {}

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderMapInfo* maps_;
};

class MapImage : public BaseCrud {
  public:
    static constexpr const char* kNoEmptyLine = "no empty line";
    static constexpr const char* kNoStartSeparator = "missing start separator";
    static constexpr const char* kNoEndSeparator = "missing end separator";
    static constexpr const char* kTooSmall = "file is too small";
    static constexpr const char* kTooLarge = "file is too large";
    static constexpr const char* kDamaged = "image is damaged";
    static constexpr const char* kWriteFailed = "could not write image";
    static constexpr const char* kUpdated = "image is updated";

    // Bounds of a stored picture: its bytes, and its width and height.
    static constexpr std::size_t kMinPictureBytes = 100;
    static constexpr std::size_t kMaxPictureBytes = 2 * 1024 * 1024;
    static constexpr int kMaxPictureSide = 16384;

    // The picture of a one-part form upload: the bytes between the part's
    // blank line and the next separator. Empty with `error` set to one of
    // the texts above when the body is not such an upload.
    static std::string_view pictureOfUpload(std::string_view body, const char*& error);
    // Whether the bytes decode as a JPEG picture within the size bounds.
    static bool isWholeJpeg(std::string_view bytes);

    // `mapFolder`: the folder of the map pictures; it exists.
    explicit MapImage(std::string mapFolder) : mapFolder_(std::move(mapFolder)) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    std::string mapFolder_;
};

}  // namespace QVLib::HttpServer::CRUD
