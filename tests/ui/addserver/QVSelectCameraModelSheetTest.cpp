#include "ui/addserver/QVSelectCameraModelSheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <deque>
#include <string>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"

namespace {

using QVLib::Testing::FakeApi;

// A registry of camera drivers made from "type name = friendly name" pairs.
class Drivers {
  public:
    FakeApi* add(const std::string& typeName, const std::string& friendlyName,
                 int kind = QVLib::IpCameraKind) {
        FakeApi& api = apis_.emplace_back(kind, typeName);
        api.setFriendlyName(friendlyName);
        registry.registerApi(typeName, &api);
        return &api;
    }
    QVLib::DriverRegistry registry;

  private:
    std::deque<FakeApi> apis_;
};

TEST(SelectCameraModel, BrandsSortAsPlainTextAndTheSheetOpensOnTheFirstSingleModelBrand) {
    Drivers drivers;
    drivers.add(" IpCamera.rtsp", "RTSP Stream");
    drivers.add(" IpCamera.mjpeg", "MJPEG Stream");
    drivers.add("Acme.B200", "Acme|B200");
    FakeApi* a100 = drivers.add("Acme.A100", "Acme | A100");
    drivers.add("acme.x", "acme|X");
    FakeApi* zeta = drivers.add("Zeta.Z1", "Zeta|Z1");
    drivers.add("Recorder", "Recorder", QVLib::RecorderKind);  // not a camera

    Ui::QVSelectCameraModelSheet sheet(drivers.registry);
    EXPECT_EQ(sheet.brandNames(), (QStringList{" Generic", "Acme", "Zeta", "acme"}));
    EXPECT_EQ(sheet.selectedBrandIndex(), 2) << "Generic and Acme have two models each";
    EXPECT_FALSE(sheet.hasManyModels());
    EXPECT_EQ(sheet.selectedModelIndex(), 0);
    EXPECT_EQ(sheet.selectedApi(), zeta);
    sheet.show();
    EXPECT_FALSE(sheet.modelPopUp()->isVisible()) << "a single model needs no choice";

    // Choosing a brand through its pop-up resets the model to its first.
    sheet.brandPopUp()->setCurrentIndex(1);
    EXPECT_EQ(sheet.modelNames(), (QStringList{"A100", "B200"}));
    EXPECT_TRUE(sheet.hasManyModels());
    EXPECT_TRUE(sheet.modelPopUp()->isVisible());
    EXPECT_EQ(sheet.selectedApi(), a100);
    sheet.modelPopUp()->setCurrentIndex(1);
    EXPECT_EQ(sheet.selectedApi()->getTypeName(), "Acme.B200");
    sheet.setSelectedBrandIndex(0);
    sheet.setSelectedBrandIndex(1);
    EXPECT_EQ(sheet.selectedModelIndex(), 0);
    EXPECT_EQ(sheet.modelPopUp()->currentIndex(), 0);
    EXPECT_EQ(sheet.selectedApi(), a100);
}

TEST(SelectCameraModel, EveryBrandWithSeveralModelsOpensOnTheLast) {
    Drivers drivers;
    drivers.add("A.1", "Alpha|1");
    drivers.add("A.2", "Alpha|2");
    drivers.add("B.1", "Beta|1");
    drivers.add("B.2", "Beta|2");
    Ui::QVSelectCameraModelSheet sheet(drivers.registry);
    EXPECT_EQ(sheet.selectedBrandIndex(), 1);
    EXPECT_EQ(sheet.selectedApi()->getTypeName(), "B.1");
}

TEST(SelectCameraModel, DoneEndsWithOneAndCancelWithZero) {
    Drivers drivers;
    drivers.add("Zeta.Z1", "Zeta|Z1");
    struct Case {
        bool done;
        int code;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        Ui::QVSelectCameraModelSheet sheet(drivers.registry);
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.show();
        QTest::mouseClick(c.done ? sheet.doneButton() : sheet.cancelButton(), Qt::LeftButton);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.front().front().toInt(), c.code);
    }
}

}  // namespace
