// The type page over both forms of the recorder's type list: the catalogue
// by brands with its placeholder, and the older flat list.

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "ui/addcamera/WizardPages.h"

namespace Ui::AddCamera {
namespace {

const QByteArray kTypeCatalogue = R"({"ver":"2","brands":[
 {"name":"Axis","models":[
   {"name":"M1011","modes":[{"name":"H264","id":"IpCamera.Axis.M1011.H264"},
                            {"name":"MJPEG","id":"IpCamera.Axis.M1011.MJPEG"}]},
   {"name":"P1311","modes":[{"name":"MJPEG","id":"IpCamera.Axis.P1311"}]}]},
 {"name":"Generic","models":[{"name":"RTSP","modes":[{"name":"RTSP","id":"IpCamera.Rtsp"}]}]}]})";

QVariantMap type(const char* id, const char* name) {
    return {{QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("name"), QString::fromLatin1(name)}};
}

class CameraTypePage : public ::testing::Test {
  protected:
    QVLib::AutoContainer camera = QVLib::Container::create();
    QVRecSelectCamTypeControl page{camera.get()};
};

TEST_F(CameraTypePage, CatalogueOpensOnThePlaceholderWhoseIdIsEmpty) {
    page.setCameraTypesByBrands(kTypeCatalogue);
    EXPECT_EQ(page.brands(), (QStringList{QStringLiteral(" Choose Camera Model "), QStringLiteral("Axis"),
                                          QStringLiteral("Generic")}));
    EXPECT_EQ(page.selectedBrandIndex(), 0);
    EXPECT_EQ(page.models(), QStringList{QStringLiteral(" Choose Camera Model ")});
    EXPECT_EQ(page.codecs(), QStringList{QStringLiteral("JPEG")});
    EXPECT_FALSE(page.hasManyModels());
    EXPECT_FALSE(page.hasManyCodecs());
    ASSERT_TRUE(page.selectedModel());
    EXPECT_EQ(page.selectedModel()->id, QString());

    page.setSelectedBrandIndex(1);
    EXPECT_TRUE(page.hasManyModels());
    EXPECT_TRUE(page.hasManyCodecs());
    page.setSelectedCodecIndex(1);
    EXPECT_EQ(page.selectedModel()->id, QStringLiteral("IpCamera.Axis.M1011.MJPEG"));
    EXPECT_EQ(page.selectedModel()->name, QStringLiteral("Axis | M1011 (MJPEG)"));
}

TEST_F(CameraTypePage, DriverNameSelectsBrandModelAndCodec) {
    page.setCameraTypesByBrands(kTypeCatalogue);
    struct Case {
        const char* driver;
        const char* id;  // what Next would load afterwards
    };
    const Case cases[] = {
        {"Axis | M1011 (H.264)", "IpCamera.Axis.M1011.H264"},
        {"Axis | M1011 MJPEG", "IpCamera.Axis.M1011.MJPEG"},
        // A model the catalogue lacks: the brand with its first model.
        {"Axis | Q6000 (H264)", "IpCamera.Axis.M1011.H264"},
        {"Generic | RTSP", "IpCamera.Rtsp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        page.setSelectedBrandIndex(0);
        page.setCurrentByDriverName(QString::fromLatin1(c.driver));
        ASSERT_TRUE(page.selectedModel());
        EXPECT_EQ(page.selectedModel()->id, QString::fromLatin1(c.id));
    }
    // An unknown brand changes nothing.
    page.setSelectedBrandIndex(2);
    page.setCurrentByDriverName(QStringLiteral("Nobody | X (MJPEG)"));
    EXPECT_EQ(page.selectedBrandIndex(), 2);
}

TEST_F(CameraTypePage, SelectBrandByNameKeepsTheSelectionForAnUnknownName) {
    page.setCameraTypesByBrands(kTypeCatalogue);
    page.selectBrand(QStringLiteral("Generic"));
    EXPECT_EQ(page.selectedBrandIndex(), 2);
    page.selectBrand(QStringLiteral("Nobody"));
    EXPECT_EQ(page.selectedBrandIndex(), 2);
    EXPECT_EQ(page.initialBrand(), QStringLiteral("Nobody"));

    page.setCameraTypes({type("A.1", "Acme | One"), type("B.1", "Bosch | Two")});
    page.selectBrand(QStringLiteral("Bosch"));
    EXPECT_EQ(page.selectedBrandIndex(), 1);
    page.selectBrand(QStringLiteral("Nobody"));
    EXPECT_EQ(page.selectedBrandIndex(), 1);
}

TEST_F(CameraTypePage, MalformedCatalogueKeepsWhatWasListed) {
    page.setCameraTypesByBrands(kTypeCatalogue);
    page.setSelectedBrandIndex(1);
    const QByteArray malformed[] = {"{\"ver\":\"2\",\"brands\":[{\"name\":\"X\"", "{\"ver\":\"2\"}",
                                    "{\"ver\":\"2\",\"brands\":[{\"name\":\"X\",\"models\":[{\"name\":\"Y\","
                                    "\"modes\":[{\"name\":\"Z\"}]}]}]}",
                                    "not json"};
    for (const QByteArray& bytes : malformed) {
        SCOPED_TRACE(bytes.toStdString());
        page.setCameraTypesByBrands(bytes);
        EXPECT_EQ(page.brands().size(), 3);
        EXPECT_EQ(page.selectedBrandIndex(), 1);
        EXPECT_EQ(page.selectedModel()->id, QStringLiteral("IpCamera.Axis.M1011.H264"));
    }
}

TEST_F(CameraTypePage, FlatListSelectsTheLastOnvifBrand) {
    page.setCameraTypes({type("Z.1", "Zavio | F3100"), type("O.1", "ONVIF | Generic"),
                         type("O.2", "ONVIF-Compatible IP Camera | Any"), type("A.1", "Acme | One"),
                         type("A.2", "Acme | Two")});
    EXPECT_FALSE(page.isCatalogue());
    ASSERT_EQ(page.brands().size(), 4);
    EXPECT_EQ(page.brands().at(page.selectedBrandIndex()), QStringLiteral("ONVIF-Compatible IP Camera"));
    EXPECT_EQ(page.selectedModel()->id, QStringLiteral("O.2"));
    // The flat list has no catalogue: a driver name changes nothing.
    page.setCurrentByDriverName(QStringLiteral("Acme | Two"));
    EXPECT_EQ(page.selectedModel()->id, QStringLiteral("O.2"));

    page.selectBrand(QStringLiteral("Acme"));
    EXPECT_TRUE(page.hasManyModels());
    page.setSelectedModelIndex(1);
    EXPECT_EQ(page.selectedModel()->id, QStringLiteral("A.2"));

    page.setCameraTypes({type("Z.1", "Zavio | F3100"), type("A.1", "Acme | One")});
    EXPECT_EQ(page.selectedBrandIndex(), 0);
    page.setCameraTypes({});
    EXPECT_EQ(page.selectedModel(), std::nullopt);
}

}  // namespace
}  // namespace Ui::AddCamera
