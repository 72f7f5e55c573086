#include "devices/Catalogue/CameraTypeCatalogue.h"

#include <array>
#include <string_view>
#include <utility>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"

namespace QVLib {

namespace pt = boost::property_tree;

namespace {

struct KindSuffix {
    std::string_view suffix;
    CameraTypeCatalogue::StreamKind kind;
};

// First match wins: "MJPEG" before "JPEG", so an MJPEG type is never taken for a JPEG one.
constexpr std::array<KindSuffix, 13> kKindSuffixes = {{
    {"MJPEG", CameraTypeCatalogue::Mjpeg},
    {"(MJPEG)", CameraTypeCatalogue::Mjpeg},
    {"JPEG", CameraTypeCatalogue::Jpeg},
    {"(JPEG)", CameraTypeCatalogue::Jpeg},
    {"(JPEG Low Res)", CameraTypeCatalogue::Jpeg},
    {"H264", CameraTypeCatalogue::H264},
    {"H.264", CameraTypeCatalogue::H264},
    {"(H264)", CameraTypeCatalogue::H264},
    {"(H.264)", CameraTypeCatalogue::H264},
    {"(RTSP)", CameraTypeCatalogue::Rtsp},
    {"RTSP", CameraTypeCatalogue::Rtsp},
    {"ONVIF", CameraTypeCatalogue::Onvif},
    {"(ONVIF)", CameraTypeCatalogue::Onvif},
}};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

CameraTypeCatalogue CameraTypeCatalogue::fromJson(const char* text, std::size_t length) {
    pt::ptree tree;
    parseJsonBounded(std::string(text, length), tree);
    CameraTypeCatalogue catalogue;
    for (const auto& brand : tree.get_child("brands")) {
        for (const auto& model : brand.second.get_child("models")) {
            for (const auto& mode : model.second.get_child("modes")) {
                std::string id = mode.second.get<std::string>("id");
                catalogue.brands_[brand.second.get<std::string>("name")][model.second.get<std::string>(
                    "name")][mode.second.get<std::string>("name")] = std::move(id);
            }
        }
    }
    return catalogue;
}

pt::ptree CameraTypeCatalogue::toJson() const {
    pt::ptree brands;
    for (const auto& [brandName, models] : brands_) {
        pt::ptree brand;
        brand.put("name", brandName);
        pt::ptree modelArray;
        for (const auto& [modelName, modes] : models) {
            pt::ptree model;
            model.put("name", modelName);
            pt::ptree modeArray;
            for (const auto& [kindName, typeName] : modes) {
                pt::ptree mode;
                mode.put("name", kindName);
                mode.put("id", typeName);
                modeArray.push_back({"", mode});
            }
            model.add_child("modes", modeArray);
            modelArray.push_back({"", model});
        }
        brand.add_child("models", modelArray);
        brands.push_back({"", brand});
    }
    return brands;
}

void CameraTypeCatalogue::addCameraType(const std::string& typeName, const std::string& friendlyName) {
    Selection selection;
    setCurrentByDriverName(selection, friendlyName);
    brands_[selection.brand][selection.model][streamKindName(selection)] = typeName;
}

void CameraTypeCatalogue::setCurrentByDriverName(Selection& selection, const std::string& friendlyName) {
    const std::size_t bar = friendlyName.find('|');
    if (bar == std::string::npos) {
        selection.brand = friendlyName;
        selection.model = friendlyName;
    } else {
        selection.brand = trimmed(std::string_view(friendlyName).substr(0, bar));
        selection.model = trimmed(std::string_view(friendlyName).substr(bar + 1));
    }
    for (const KindSuffix& entry : kKindSuffixes) {
        if (!endsWith(selection.model, entry.suffix)) continue;
        selection.kind = entry.kind;
        std::string model = trimmed(
            std::string_view(selection.model).substr(0, selection.model.size() - entry.suffix.size()));
        if (!model.empty() && model.back() == '|')
            model = trimmed(std::string_view(model).substr(0, model.size() - 1));
        selection.model = model.empty() ? selection.brand : model;
        return;
    }
    selection.kind = Jpeg;
}

std::string CameraTypeCatalogue::streamKindName(const Selection& selection) {
    switch (selection.kind) {
        case Mjpeg:
            return "MJPEG";
        case H264:
            return "H264";
        case Rtsp:
            return "RTSP";
        case Onvif:
            return "ONVIF";
        default:
            return "JPEG";
    }
}

}  // namespace QVLib
