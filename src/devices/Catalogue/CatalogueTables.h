#pragma once

// The camera model catalogue's tables: camera models described by data
// rather than by code. Each table is one data file under data/, compiled into
// a constant array; nothing is read from disk at run time. The rows are
// plain views of string literals and live as long as the program.

#include <span>
#include <string_view>

namespace QVLib::CameraModels {

// A camera that streams H.264 (or JPEG) over RTSP at a fixed path.
struct RtspModelEntry {
    std::string_view name;  // "brand | model", shown to users
    std::string_view path;  // after "rtsp://{3}:{86}": empty or beginning with "/"
    std::string_view defaultUserName;
    std::string_view defaultPassword;  // empty when the vendor's default is not known
};

// A camera model that serves one JPEG picture per request, an MJPEG stream,
// or both.
struct JpegModelEntry {
    std::string_view name;  // "brand | model" or a bare brand
    std::string_view jpegPath;
    std::string_view mjpegPath;
};

// A camera model with its own driver record: the main picture or stream
// request and, for PTZ models, a set of PTZ requests.
struct BrandRecordEntry {
    std::string_view name;         // type, friendly and model name of the driver
    std::string_view productPage;  // vendor page, or empty
    bool fishEye;
    bool hidden;  // found by type name, but not offered in lists
    int mode;     // of request 101: 1 stream, 2 one picture per request
    std::string_view path;
    std::string_view ptzSet;  // name of a PtzSetEntry, or empty
};

// The PTZ abilities and numbered presets of a PTZ request set. Preset k
// (counting from 1) has the id firstPresetId + (k - 1) * presetIdStep and
// is shown as k; ids are whole numbers by construction.
struct PtzSetEntry {
    std::string_view name;
    int ptzBits;
    int firstPresetId;
    int presetIdStep;
    int presetCount;
};

// One PTZ request of a set; always one reply per request.
struct PtzRequestEntry {
    std::string_view set;
    int requestId;
    int method;  // 0 GET, 1 POST
    std::string_view path;
    std::string_view body;
};

struct CatalogueTables {
    std::span<const RtspModelEntry> rtspModels;
    std::span<const std::string_view> onvifBrands;
    std::span<const JpegModelEntry> jpegModels;
    std::span<const BrandRecordEntry> brandRecords;
    std::span<const PtzSetEntry> ptzSets;
    std::span<const PtzRequestEntry> ptzRequests;
};

// The tables compiled into the program.
const CatalogueTables& builtinTables();

}  // namespace QVLib::CameraModels
