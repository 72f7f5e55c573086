#pragma once

// Camera types arranged as brand -> model -> stream kind -> type name, so a
// user picks a type in three steps. The recorder fills one from its drivers'
// friendly names ("Amcrest | Outdoor 720P HD WiFi Bullet (H264)" gives brand
// "Amcrest", model "Outdoor 720P HD WiFi Bullet", kind H264) and sends it as
// the "brands" array of the camera-types answer; the viewer rebuilds it from
// that JSON:
//
//   [{"name": "ACTi", "models": [{"name": "PTZ", "modes": [
//       {"name": "MJPEG", "id": "IpCamera.ACTI.PTZ.MJPEG"}]}]}]
//
// All three levels are maps in byte order of their texts. A plain value; one
// owner, one thread.

#include <cstdint>
#include <map>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace QVLib {

class CameraTypeCatalogue {
  public:
    enum StreamKind : int32_t { Jpeg = 0, Mjpeg = 1, H264 = 2, Rtsp = 3, Onvif = 4 };

    struct Selection {
        std::string brand;
        std::string model;
        int32_t kind = Jpeg;
    };

    using ModeMap = std::map<std::string, std::string>;  // kind name -> type name
    using ModelMap = std::map<std::string, ModeMap>;
    using BrandMap = std::map<std::string, ModelMap>;

    CameraTypeCatalogue() = default;

    // Reads the "brands" array of a camera-types answer (the whole object).
    // Throws the property tree's std::exception on malformed JSON or a missing
    // "brands", "models", "modes", "id" or "name".
    static CameraTypeCatalogue fromJson(const char* text, std::size_t length);
    // The same, assigned to this catalogue only when the whole text reads.
    void setFromJson(const char* text, std::size_t length) { *this = fromJson(text, length); }

    // The brand objects, in map order, for the caller to put under "brands".
    boost::property_tree::ptree toJson() const;

    // Stores the type name under the brand, model and kind of the friendly name.
    void addCameraType(const std::string& typeName, const std::string& friendlyName);

    // Splits a friendly name into brand, model and kind: at the first "|"
    // (both sides trimmed; without a bar both are the whole text), then a
    // kind suffix of the model ("MJPEG", "(H.264)", "(JPEG Low Res)" ...) is
    // taken off; a model left empty becomes the brand. No suffix: JPEG.
    static void setCurrentByDriverName(Selection& selection, const std::string& friendlyName);
    // "JPEG", "MJPEG", "H264", "RTSP", "ONVIF" (JPEG for any unknown kind).
    static std::string streamKindName(const Selection& selection);

    // Positions in map order; -1 for a missing key.
    template <typename Map>
    static int indexOf(const Map& map, const std::string& key);
    // The entry at a position; std::invalid_argument("index") out of range.
    template <typename Map>
    static const typename Map::value_type& at(const Map& map, int index);

    static int indexOfBrand(const BrandMap& map, const std::string& key) { return indexOf(map, key); }
    static int indexOfModel(const ModelMap& map, const std::string& key) { return indexOf(map, key); }
    static int indexOfMode(const ModeMap& map, const std::string& key) { return indexOf(map, key); }
    static const BrandMap::value_type& brandAt(const BrandMap& map, int index) { return at(map, index); }
    static const ModelMap::value_type& modelAt(const ModelMap& map, int index) { return at(map, index); }
    static const ModeMap::value_type& modeAt(const ModeMap& map, int index) { return at(map, index); }

    const BrandMap& brands() const { return brands_; }
    BrandMap& brands() { return brands_; }

  private:
    BrandMap brands_;
};

}  // namespace QVLib

#include <iterator>
#include <stdexcept>

template <typename Map>
int QVLib::CameraTypeCatalogue::indexOf(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? -1 : static_cast<int>(std::distance(map.begin(), found));
}

template <typename Map>
const typename Map::value_type& QVLib::CameraTypeCatalogue::at(const Map& map, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= map.size()) throw std::invalid_argument("index");
    return *std::next(map.begin(), index);
}
