#include "bridge/wrappers/CameraTypesTools.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

using Bridge::QVCameraTypesTools;

QVariantList typesOf(std::initializer_list<std::pair<const char*, const char*>> idsAndNames) {
    QVariantList types;
    for (const auto& [id, name] : idsAndNames) types.push_back(QVariantMap{{"id", id}, {"name", name}});
    return types;
}

QStringList field(const QVariant& group, const char* key) {
    QStringList out;
    for (const QVariant& entry : group.toList()) out << entry.toMap().value(key).toString();
    return out;
}

TEST(CameraTypesTools, TypesAreGroupedByExactBrandAndSortedIgnoringCase) {
    const QVariantList groups =
        QVCameraTypesTools::brandsFromTypes(typesOf({{"s1", "Stardot | NetCamXL"},
                                                     {"v1", "Vivotek | FE8172 (JPEG)"},
                                                     {"m1", "Messoa | NCR870"},
                                                     {"s2", "Stardot | NetCamSC"},
                                                     {"m2", "MESSOA | NCC800"},
                                                     {"o", " | ONVIF"},
                                                     {"a", "axis\t|\tM1011 "},
                                                     {"plain", "Generic camera"}}));
    QStringList brands;
    for (const QVariant& group : groups) brands << field(group, "brand").front();
    ASSERT_EQ(brands.size(), 7);
    EXPECT_EQ(brands.front(), "");
    EXPECT_EQ(brands[1], "axis");
    EXPECT_EQ(brands[2], "Generic camera");
    EXPECT_TRUE((brands.mid(3, 2) == QStringList{"Messoa", "MESSOA"}) ||
                (brands.mid(3, 2) == QStringList{"MESSOA", "Messoa"}))
        << "grouping compares exactly; the order of the two is open";
    EXPECT_EQ(brands.mid(5), (QStringList{"Stardot", "Vivotek"}));

    const QVariant stardot = groups[5];
    EXPECT_EQ(field(stardot, "model"), (QStringList{"NetCamSC", "NetCamXL"}));
    EXPECT_EQ(field(stardot, "id"), (QStringList{"s2", "s1"}));
    EXPECT_EQ(field(groups[6], "model"), QStringList{"FE8172 (JPEG)"});
    EXPECT_EQ(field(groups[6], "name"), QStringList{"Vivotek | FE8172 (JPEG)"});
    EXPECT_EQ(field(groups[0], "model"), QStringList{"ONVIF"});
    EXPECT_EQ(field(groups[1], "model"), QStringList{"M1011"});
    EXPECT_EQ(field(groups[2], "model"), QStringList{"Generic camera"});

    EXPECT_TRUE(QVCameraTypesTools::brandsFromTypes({}).isEmpty());
}

TEST(CameraTypesTools, CodecTagsAreCutAndAModelWithAnUnknownTagIsLogged) {
    const std::pair<const char*, const char*> cases[] = {
        {"IR-113 (MJPEG)", "IR-113"},   {"Cube HD (JPEG)", "Cube HD"},
        {"Predator H.264", "Predator"}, {"H.264", ""},
        {"NetCamXL", "NetCamXL"},       {"Dome (H264) RTSP", "Dome"},
    };
    QVLib::Testing::ScopedLogCapture log;
    for (const auto& [model, expected] : cases)
        EXPECT_EQ(QVCameraTypesTools::modelWithoutCodec(model), expected) << model;
    EXPECT_TRUE(log.calls().empty());
    EXPECT_EQ(QVCameraTypesTools::modelWithoutCodec("Bullet (4K)"), "Bullet (4K)");
    EXPECT_TRUE(log.logged("Bullet (4K)"));

    const auto parsed = QVCameraTypesTools::parseTypes(typesOf({{"a", "Axis | M1011"}, {"b", "Plain"}}));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.at("a").brand, "Axis ");
    EXPECT_EQ(parsed.at("a").model, " M1011");
    EXPECT_EQ(parsed.at("b").brand, "Plain");
    EXPECT_EQ(parsed.at("b").model, "Plain");
}

}  // namespace
