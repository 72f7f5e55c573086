// The brand, model and stream-kind tree of camera types: how friendly names
// split, how entries merge, positions, and the JSON form both ways.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "devices/Catalogue/CameraTypeCatalogue.h"

namespace {

using QVLib::CameraTypeCatalogue;

TEST(CameraTypeCatalogueTest, FriendlyNamesSplitIntoBrandModelAndKind) {
    const struct {
        const char* friendlyName;
        const char* brand;
        const char* model;
        const char* kind;
    } cases[] = {
        {"ACTi | PTZ (MJPEG)", "ACTi", "PTZ", "MJPEG"},
        {"Axis | H264 H.264", "Axis", "H264", "H264"},  // "H.264" matches, "H264" does not
        {"CNB | RTSP", "CNB", "CNB", "RTSP"},           // an emptied model takes the brand
        {"Anbash", "Anbash", "Anbash", "JPEG"},
        {"Foscam | FI9821 (JPEG Low Res)", "Foscam", "FI9821", "JPEG"},
        {"Amcrest | Outdoor 720P HD WiFi Bullet (H264)", "Amcrest", "Outdoor 720P HD WiFi Bullet", "H264"},
        {"Kaicong | MJPEG", "Kaicong", "Kaicong", "MJPEG"},  // MJPEG is tried before JPEG
        {"Dahua | ONVIF", "Dahua", "Dahua", "ONVIF"},
        {"X | Y |  (JPEG)", "X", "Y", "JPEG"},  // a bar left at the end goes
        {" Generic IP Camera", " Generic IP Camera", " Generic IP Camera", "JPEG"},  // no bar: untrimmed
        {"Brand | ", "Brand", "", "JPEG"},
    };
    for (const auto& c : cases) {
        CameraTypeCatalogue::Selection s;
        CameraTypeCatalogue::setCurrentByDriverName(s, c.friendlyName);
        EXPECT_EQ(s.brand, c.brand) << c.friendlyName;
        EXPECT_EQ(s.model, c.model) << c.friendlyName;
        EXPECT_EQ(CameraTypeCatalogue::streamKindName(s), c.kind) << c.friendlyName;
    }
}

TEST(CameraTypeCatalogueTest, TypesMergeByBrandAndModelAndTheLastOfOneKindStays) {
    CameraTypeCatalogue catalogue;
    catalogue.addCameraType("X.Y.JPEG", "X | Y (JPEG)");
    catalogue.addCameraType("X.Y.H264", "X | Y (H.264)");
    catalogue.addCameraType("X.Y.Other", "X | Y JPEG");
    catalogue.addCameraType("placeholder", " choose a camera");
    catalogue.addCameraType("A.Z", "a | Z");

    const auto& brands = catalogue.brands();
    ASSERT_EQ(brands.size(), 3u);
    // Byte order: a blank before capitals before small letters.
    EXPECT_EQ(CameraTypeCatalogue::brandAt(brands, 0).first, " choose a camera");
    EXPECT_EQ(CameraTypeCatalogue::brandAt(brands, 1).first, "X");
    EXPECT_EQ(CameraTypeCatalogue::indexOfBrand(brands, "a"), 2);
    EXPECT_EQ(CameraTypeCatalogue::indexOfBrand(brands, "missing"), -1);
    const auto& modes = brands.at("X").at("Y");
    EXPECT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes.at("JPEG"), "X.Y.Other");
    EXPECT_EQ(modes.at("H264"), "X.Y.H264");
    EXPECT_EQ(CameraTypeCatalogue::indexOfMode(modes, "JPEG"), 1);
    EXPECT_EQ(CameraTypeCatalogue::modeAt(modes, 0).second, "X.Y.H264");
    EXPECT_EQ(CameraTypeCatalogue::indexOfModel(brands.at("X"), "Y"), 0);

    for (int bad : {-1, 3}) {
        try {
            CameraTypeCatalogue::brandAt(brands, bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "index");
        }
    }
    EXPECT_THROW(CameraTypeCatalogue::modelAt(brands.at("X"), 1), std::invalid_argument);
    EXPECT_THROW(CameraTypeCatalogue::modeAt(modes, 2), std::invalid_argument);
}

TEST(CameraTypeCatalogueTest, JsonFormReadsBackAndRefusesMissingKeys) {
    CameraTypeCatalogue catalogue;
    catalogue.addCameraType("X.Y.JPEG", "X | Y (JPEG)");
    catalogue.addCameraType("X.Y.H264", "X | Y (H.264)");
    catalogue.addCameraType("Q", "Q | R (RTSP)");
    boost::property_tree::ptree root;
    root.add_child("brands", catalogue.toJson());
    std::ostringstream out;
    boost::property_tree::write_json(out, root, false);
    const std::string text = out.str();
    EXPECT_EQ(text, R"({"brands":[{"name":"Q","models":[{"name":"R","modes":[{"name":"RTSP","id":"Q"}]}]},)"
                    R"({"name":"X","models":[{"name":"Y","modes":[{"name":"H264","id":"X.Y.H264"},)"
                    R"({"name":"JPEG","id":"X.Y.JPEG"}]}]}]})"
                    "\n");
    const CameraTypeCatalogue back = CameraTypeCatalogue::fromJson(text.data(), text.size());
    EXPECT_EQ(back.brands(), catalogue.brands());

    // A brand without models adds nothing; repeated keys merge.
    const std::string merged =
        R"({"brands":[{"name":"E","models":[]},{"name":"B","models":[{"name":"M","modes":[{"name":"JPEG","id":"1"}]}]},)"
        R"({"name":"B","models":[{"name":"M","modes":[{"name":"H264","id":"2"},{"name":"JPEG","id":"3"}]}]}]})";
    const CameraTypeCatalogue m = CameraTypeCatalogue::fromJson(merged.data(), merged.size());
    EXPECT_EQ(m.brands().count("E"), 0u);
    EXPECT_EQ(m.brands().at("B").at("M"), (CameraTypeCatalogue::ModeMap{{"H264", "2"}, {"JPEG", "3"}}));

    CameraTypeCatalogue kept = catalogue;
    for (const std::string& bad :
         {std::string("{"), std::string(R"({"types":[]})"), std::string(R"({"brands":[{"name":"B"}]})"),
          std::string(R"({"brands":[{"name":"B","models":[{"name":"M","modes":[{"name":"J"}]}]}]})"),
          std::string(R"({"brands":[{"models":[{"name":"M","modes":[{"name":"J","id":"1"}]}]}]})")}) {
        EXPECT_ANY_THROW(kept.setFromJson(bad.data(), bad.size())) << bad;
        EXPECT_EQ(kept.brands(), catalogue.brands());  // the previous catalogue stays
    }
}

}  // namespace
