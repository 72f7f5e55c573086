// The motion, edit-camera and status sheets through their widgets, offscreen,
// with real tiles, against a recorder answering from a table and with every
// delay on a manual clock: clicks on the drawing, the table of areas, the
// mode, what Save sends, and the status polls while the sheet is shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "support/StubClient.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/camera/sheets/QVRecCameraStatusSheet.h"
#include "ui/camera/sheets/QVRecEditCameraSheet.h"
#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/camera/sheets/QVRecMotionSheet.h"
#include "ui/camera/sheets/QVUMacCameraMotionSettingsControl.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/log/Logger.h"

namespace Ui::Camera {
namespace {

using QVLib::ParamName;
using namespace std::chrono_literals;

// A client whose recorder answers from the fake's table.
using RecorderClient = QVTest::RecorderStubClient<QVTest::FakeRecorder>;

QVLib::Capability choice(std::vector<std::pair<std::string, std::string>> entries) {
    QVLib::Capability c;
    c.type = QVLib::Capability::StringEnum;
    for (const auto& [name, value] : entries) c.addValue(name, value);
    return c;
}

QVLib::CapabilityList descriptions() {
    QVLib::CapabilityList list;
    QVLib::Capability text;
    text.type = QVLib::Capability::String;
    list.setCapability(ParamName::Name, text);
    list.setCapability(ParamName::Password, text);
    list.setCapability(ParamName::ServerMotionDetection, choice({{"No", "0"}, {"Yes", "1"}}));
    list.setCapability(ParamName::ServerMotionDetectionThreshold,
                       choice({{"0%", "0"}, {"10%", "1"}, {"20%", "2"}}));
    return list;
}

class CameraSheets : public ::testing::Test {
  protected:
    void SetUp() override {
        // The client's cameras as the recorder client holds them: a name and
        // ids, the address being the recorder's.
        for (const auto& [id, name] : {std::pair{"7", "Door"}, std::pair{"8", "Yard"}}) {
            QVLib::AutoContainer camera = QVLib::Container::create();
            camera->setParam(ParamName::Id, id);
            camera->setParam(ParamName::Name, name);
            camera->setParamInt(ParamName::IsCamera, 1);
            recorder->container()->addChild(camera.get());
        }
        recorder->table[132] = {QVLib::writeCameraTypeJson("type", descriptions())};
        recorder->table[136] = {R"({"success":true})"};
        recorder->table[170] = {"{}"};
        recorder->table[171] = {R"({"success":true})"};
        services.timers = timers;
        services.makeTile = [this](Viewer::IQVImageControlCallback* owner) {
            Ui::TileServices tile;
            tile.timers = timers;
            tile.clock = clock;
            return std::make_shared<Ui::QVImageStreamControl>(owner, context, tile);
        };
        services.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        window.resize(900, 700);
        window.show();
    }
    void TearDown() override {
        if (QDialog* open = Platform::openSheetOf(&window)) open->reject();
        QApplication::processEvents();
    }
    QVLib::Container* camera(int index) const { return recorder->container()->getChild(index); }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext context{clock};
    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    std::shared_ptr<RecorderClient> client = std::make_shared<RecorderClient>(recorder);
    CameraSheetServices services;
    std::vector<QUrl> opened;
    QWidget window;
};

// ---- The drawing ----

TEST_F(CameraSheets, TheDrawingAddsClickedPointsWithYFromThePicturesTopAndDrawsTheCurrentPolygonWider) {
    MotionPolygons areas;
    QVRecMotionPolygonView view(
        areas, [&](const Point& p) { areas.addPoint(p); }, &window);
    view.setGeometry(0, 0, 200, 100);
    view.show();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_EQ(areas.count(), 1);
    ASSERT_EQ(areas.polygons()[0].size(), 1U);
    EXPECT_FLOAT_EQ(areas.polygons()[0][0].x, 0.2f);
    EXPECT_FLOAT_EQ(areas.polygons()[0][0].y, 0.1f);

    // The one point is a dot of radius 5 where it was clicked.
    const QImage drawn = view.grab().toImage();
    EXPECT_NE(drawn.pixelColor(40, 10).alpha(), 0);
    EXPECT_NE(drawn.pixelColor(44, 10).alpha(), 0);
    EXPECT_EQ(drawn.pixelColor(40, 90).alpha(), 0);
    EXPECT_EQ(drawn.pixelColor(48, 10).alpha(), 0);
}

TEST_F(CameraSheets, PolygonImagesHoldTheFrameThePolygonAndNothingForAnIndexPastTheEnd) {
    MotionPolygons areas;
    areas.setPolygons({{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}}, {}});
    QVRecMotionPolygonView view(areas, {}, &window);
    EXPECT_TRUE(view.imageFromPolygon(2, QSize(40, 30)).isNull());
    const QImage filled = view.imageFromPolygon(0, QSize(40, 40));
    EXPECT_EQ(filled.pixelColor(20, 20), QColor(0, 255, 0));  // opaque green inside
    EXPECT_EQ(filled.pixelColor(0, 0), QColor(Qt::black));    // the frame
    EXPECT_EQ(filled.pixelColor(5, 5).alpha(), 0);            // outside: clear

    // An empty polygon: only the frame, over the background when given.
    QImage background(40, 40, QImage::Format_ARGB32_Premultiplied);
    background.fill(Qt::blue);
    const QImage empty = QVRecMotionPolygonView::imageFromPolygon(
        {}, QSize(40, 40), 1, &background, QVRecMotionPolygonView::kStroke, QVRecMotionPolygonView::kFill);
    EXPECT_EQ(empty.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(empty.pixelColor(20, 20), QColor(Qt::blue));
}

// ---- The motion sheet ----

TEST_F(CameraSheets, MotionSheetLaysItsDrawingOverThePictureAndEditsAreasWithClicks) {
    recorder->table[170] = {
        R"({"polygons":[{"points":[{"x":0.1,"y":0.1},{"x":0.9,"y":0.1},{"x":0.5,"y":0.9}]}]})"};
    auto* sheet = new QVRecMotionSheet(recorder, client, QVLib::AutoContainer(camera(0)), services, &window);
    std::optional<int> result;
    Platform::openSheet(sheet, [&](int code) { result = code; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_NE(sheet->tile(), nullptr);
    EXPECT_EQ(sheet->tile()->camera(), camera(0));
    EXPECT_TRUE(sheet->wholeButton()->isChecked());
    EXPECT_FALSE(sheet->wholeButton()->isVisible());  // until the areas are known
    const int heightBefore = sheet->height();

    recorder->answer();
    EXPECT_TRUE(sheet->areasButton()->isChecked());
    EXPECT_TRUE(sheet->wholeButton()->isVisible());
    EXPECT_EQ(sheet->height(), heightBefore + QVRecMotionSheet::kAreasExtraHeight);
    EXPECT_EQ(sheet->table()->rowCount(), 1);
    ASSERT_TRUE(sheet->polygonView()->isVisible());

    // The drawing covers exactly the picture (4 by 3 until a sample comes).
    QApplication::processEvents();
    timers->advance(QVRecMotionSheet::kPlaceDelay);
    const QRect view = sheet->tile()->view()->geometry();
    const QRectF picture = sheet->tile()->view()->scaledImageRect();
    EXPECT_EQ(sheet->polygonView()->geometry(),
              QRectF(view.x() + picture.x(), view.y() + picture.y(), picture.width(), picture.height())
                  .toAlignedRect());
    EXPECT_NEAR(double(sheet->polygonView()->width()) / sheet->polygonView()->height(), 4.0 / 3.0, 0.02);

    // Add a second area: Add stays off until it has three points.
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->table()->rowCount(), 2);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    QVRecMotionPolygonView* drawing = sheet->polygonView();
    const QPoint topLeftish(drawing->width() / 10, drawing->height() / 10);
    for (QPoint p : {topLeftish, QPoint(drawing->width() / 2, drawing->height() / 10),
                     QPoint(drawing->width() / 2, drawing->height() / 2)})
        QTest::mouseClick(drawing, Qt::LeftButton, {}, p);
    const Polygons& drawn = sheet->editor().areas().polygons();
    ASSERT_EQ(drawn.size(), 2U);
    ASSERT_EQ(drawn[1].size(), 3U);
    EXPECT_NEAR(drawn[1][0].x, 0.1, 0.02);
    EXPECT_NEAR(drawn[1][0].y, 0.1, 0.02);  // near the top: small y
    EXPECT_TRUE(sheet->addButton()->isEnabled());

    // Remove the first area: the index stays 1, which now names nothing;
    // the next click goes to the last area rather than outside the list.
    sheet->table()->selectRow(0);
    EXPECT_TRUE(sheet->removeButton()->isEnabled());
    sheet->editor().setSelectedRow(1);
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->table()->rowCount(), 1);
    QTest::mouseClick(drawing, Qt::LeftButton, {}, QPoint(drawing->width() / 2, drawing->height() - 2));
    ASSERT_EQ(sheet->editor().areas().count(), 1);
    EXPECT_EQ(sheet->editor().areas().polygons()[0].size(), 4U);

    // The whole picture: the drawing hides, the sheet shrinks, Save hands over no areas.
    QTest::mouseClick(sheet->wholeButton(), Qt::LeftButton);
    EXPECT_FALSE(drawing->isVisible());
    EXPECT_EQ(sheet->height(), heightBefore);
    EXPECT_TRUE(sheet->savedPolygons().empty());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(result, 1);
    // Nothing but the areas' request was sent.
    EXPECT_EQ(recorder->sent.size(), 1U);
}

TEST_F(CameraSheets, AMotionSheetWithoutAreasStaysOnTheWholePicture) {
    auto* sheet = new QVRecMotionSheet(recorder, client, QVLib::AutoContainer(camera(0)), services, &window);
    Platform::openSheet(sheet, [](int) {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const int heightBefore = sheet->height();
    recorder->answer();
    EXPECT_TRUE(sheet->wholeButton()->isChecked());
    EXPECT_TRUE(sheet->wholeButton()->isVisible());
    EXPECT_FALSE(sheet->polygonView()->isVisible());
    EXPECT_EQ(sheet->height(), heightBefore);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
}

// ---- The camera settings' motion page ----

TEST_F(CameraSheets, MotionPageDrawsAreasIntoATilesOverlayFromItsClicks) {
    QVLib::CapabilityList withBackground = descriptions();
    QVLib::Capability background;
    background.type = QVLib::Capability::StringEnum;
    background.addValue("Disabled", "0");
    background.addValue("Enabled", "1");
    withBackground.setCapability(ParamName::BackgroundSubstractor, background);
    camera(0)->setCapabilities(withBackground);
    camera(0)->setParam(ParamName::BackgroundSubstractor, "1");

    QVUMacCameraMotionSettingsControl page(&window);
    std::shared_ptr<Ui::QVImageStreamControl> tile = services.makeTile(&page);
    tile->view()->setParent(&window);
    tile->view()->setGeometry(0, 0, 600, 300);  // a 4 by 3 picture 400 wide at x = 100
    tile->view()->show();
    page.setImageControl(tile.get());
    page.setClient(recorder, QVLib::AutoContainer(camera(0)));
    page.show();
    EXPECT_TRUE(page.backgroundBox()->isVisibleTo(&page));
    EXPECT_TRUE(page.backgroundBox()->isChecked());
    recorder->answer();
    EXPECT_TRUE(page.wholeButton()->isChecked());
    EXPECT_TRUE(page.overlay().isNull());

    // The tile reports clicks with the origin at its bottom left.
    const auto click = [&](double x, double yFromTop) {
        page.imageControlTouched(tile.get(), 1, Viewer::GridPoint{x, 300 - yFromTop});
    };
    click(300, 150);
    EXPECT_EQ(page.editor()->areas().count(), 0);  // the whole picture takes no points

    QTest::mouseClick(page.areasButton(), Qt::LeftButton);
    click(200, 30);
    ASSERT_EQ(page.editor()->areas().count(), 1);
    const Point first = page.editor()->areas().polygons()[0][0];
    EXPECT_FLOAT_EQ(first.x, 0.25f);
    EXPECT_FLOAT_EQ(first.y, 0.1f);
    // A dot of radius 3 in the tile's overlay, which the tile stretches
    // over the picture: the image is the view's size, the point a fraction of it.
    ASSERT_FALSE(page.overlay().isNull());
    EXPECT_EQ(page.overlay().size(), QSize(600, 300));
    EXPECT_NE(page.overlay().pixelColor(150, 30).alpha(), 0);
    EXPECT_NE(page.overlay().pixelColor(152, 30).alpha(), 0);
    EXPECT_EQ(page.overlay().pixelColor(156, 30).alpha(), 0);
    EXPECT_FALSE(page.addButton()->isEnabled());

    // In the bars beside the picture: kept outside 0..1.
    click(50, 150);
    EXPECT_FLOAT_EQ(page.editor()->areas().polygons()[0][1].x, -0.125f);
    click(450, 250);
    EXPECT_TRUE(page.addButton()->isEnabled());
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    EXPECT_EQ(page.table()->rowCount(), 2);
    EXPECT_EQ(page.editor()->areas().currentIndex(), 1);
    click(300, 150);
    EXPECT_EQ(page.editor()->areas().polygons()[1].size(), 1U);

    // Removing the first area moves the current index down with the second.
    page.table()->selectRow(0);
    EXPECT_EQ(page.editor()->areas().currentIndex(), 0);
    page.editor()->areas().setCurrentIndex(1);
    QTest::mouseClick(page.removeButton(), Qt::LeftButton);
    EXPECT_EQ(page.editor()->areas().currentIndex(), 0);
    EXPECT_FALSE(page.addButton()->isEnabled());  // the last area has one point

    QVLib::AutoContainer saved = QVLib::Container::create();
    QTest::mouseClick(page.backgroundBox(), Qt::LeftButton, {},
                      QPoint(8, page.backgroundBox()->height() / 2));
    page.saveToCamera(*saved);
    EXPECT_EQ(saved->getParam(ParamName::BackgroundSubstractor, false), "0");
    EXPECT_EQ(page.savedPolygons().size(), 1U);
    QTest::mouseClick(page.wholeButton(), Qt::LeftButton);
    EXPECT_TRUE(page.savedPolygons().empty());
    EXPECT_EQ(polygonsToJson(page.savedPolygons()), "{}");
    EXPECT_TRUE(page.overlay().isNull());
    tile->removeViewFromSuperview();
}

// ---- The edit-camera sheet ----

class EditSheet : public CameraSheets {
  protected:
    // The cameras page opens the sheet once it has listed the recorder's
    // cameras: the list holds copies of them with their settings.
    QVRecEditCameraSheet* open() {
        QVLib::AutoContainer listed = QVLib::Container::create();
        for (const QVLib::Container* own : recorder->container()->getChildren())
            listed->createChild()->copyParams(own);
        recorder->container()->setNamedChild(QVLib::ContainerType::Cameras, listed.get());
        QVRecEditCameraSheet* sheet =
            QVRecEditCameraSheet::open(client, 7, services, &window, [this](int code) { result = code; });
        EXPECT_NE(sheet, nullptr);
        EXPECT_FALSE(sheet->saveButton()->isEnabled());  // until the descriptions come
        recorder->answer();
        EXPECT_TRUE(sheet->saveButton()->isEnabled());
        return sheet;
    }
    QLineEdit* passwordField(QVRecEditCameraSheet* sheet) const {
        QTableWidget* table = sheet->parameters()->table();
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text().startsWith(
                    QString::fromStdString(QVLib::getParamDisplayName(ParamName::Password))))
                return qobject_cast<QLineEdit*>(sheet->parameters()->editorAt(row));
        return nullptr;
    }
    QVariantMap sentCamera() const {
        const auto updates = recorder->sentWith(136);
        return updates.size() == 1 ? QJsonDocument::fromJson(QByteArray::fromStdString(updates[0]->body()))
                                         .toVariant()
                                         .toMap()
                                   : QVariantMap();
    }
    std::optional<int> result;
};

TEST_F(EditSheet, ThePasswordRowStartsEmptyAndSendsOnlyWhatWasTypedIntoIt) {
    // The row is clicked and typed into as a user does, without selecting
    // anything first: the kept password is not text in the field.
    const QString key = QString::fromStdString(QVLib::getParamKey(ParamName::Password));
    const struct {
        const char* name;
        const char* typed;  // none: untouched
        int erased;         // Backspaces after the typing
        std::optional<QString> sent;
    } cases[] = {{"untouched", nullptr, 0, std::nullopt},
                 {"typed", "abc", 0, QString("abc")},
                 {"emptied", "x", 1, QString()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->sent.clear();
        result.reset();
        QVRecEditCameraSheet* sheet = open();
        EXPECT_EQ(sheet->titleLabel()->text(), "Editing Camera: Door");
        QTableWidget* table = sheet->parameters()->table();
        // The motion rows are the motion sheet's.
        for (int row = 0; row < table->rowCount(); ++row)
            EXPECT_FALSE(table->item(row, 0)->text().contains("Motion"))
                << table->item(row, 0)->text().toStdString();
        QLineEdit* password = passwordField(sheet);
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(password->text(), "");
        EXPECT_EQ(password->placeholderText(), Ui::AddCamera::ParametersView::kKeptPasswordText);
        if (c.typed) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
            QTest::mouseClick(password, Qt::LeftButton, {},
                              QPoint(password->width() - 4, password->height() / 2));
            QTest::keyClicks(password, c.typed);
            for (int i = 0; i < c.erased; ++i) QTest::keyClick(password, Qt::Key_Backspace);
            if (std::string(c.name) == "typed") QVTest::saveScreenshot(*sheet, "edit-camera-password-typed");
        } else {
            QVTest::saveScreenshot(*sheet, "edit-camera-password-untouched");
        }
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        const QVariantMap body = sentCamera();
        ASSERT_FALSE(body.isEmpty());
        EXPECT_EQ(body.contains(key), c.sent.has_value());
        if (c.sent) {
            EXPECT_EQ(body.value(key).toString(), *c.sent);
        }
        EXPECT_FALSE(body.values().contains(QString::fromLatin1(EditCamera::kPasswordPlaceholder)));
        recorder->answer();
        EXPECT_EQ(result, 0);
    }
}

TEST_F(EditSheet, MotionCancelSendsNothingAndMotionSaveSendsTheCameraAndItsAreas) {
    camera(0)->setParam(ParamName::ServerMotionDetection, "0");
    QVRecEditCameraSheet* sheet = open();
    QTest::mouseClick(sheet->motionButton(), Qt::LeftButton);
    ASSERT_NE(sheet->motionSheet(), nullptr);
    recorder->answer();
    QTest::mouseClick(sheet->motionSheet()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->motionSheet(), nullptr);
    EXPECT_TRUE(recorder->sentWith(136).empty());
    EXPECT_TRUE(recorder->sentWith(171).empty());
    EXPECT_FALSE(result.has_value());

    QTest::mouseClick(sheet->motionButton(), Qt::LeftButton);
    QVRecMotionSheet* motion = sheet->motionSheet();
    ASSERT_NE(motion, nullptr);
    recorder->answer();
    EXPECT_FALSE(motion->detectBox()->isChecked());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(motion));
    // On the box itself: the row is wider than what a click toggles.
    QTest::mouseClick(motion->detectBox(), Qt::LeftButton, {}, QPoint(8, motion->detectBox()->height() / 2));
    EXPECT_TRUE(motion->detectBox()->isChecked());
    motion->combo(0)->setCurrentIndex(1);
    QTest::mouseClick(motion->areasButton(), Qt::LeftButton);
    QVRecMotionPolygonView* drawing = motion->polygonView();
    QTest::mouseClick(drawing, Qt::LeftButton, {}, QPoint(drawing->width() / 4, drawing->height() / 4));
    QTest::mouseClick(motion->saveButton(), Qt::LeftButton);

    const QVariantMap body = sentCamera();
    EXPECT_EQ(
        body.value(QString::fromStdString(QVLib::getParamKey(ParamName::ServerMotionDetection))).toString(),
        "1");
    EXPECT_EQ(
        body.value(QString::fromStdString(QVLib::getParamKey(ParamName::ServerMotionDetectionThreshold)))
            .toString(),
        "1");
    ASSERT_EQ(recorder->sentWith(171).size(), 1U);
    const std::optional<Polygons> areas =
        polygonsFromReply(QByteArray::fromStdString(recorder->sentWith(171)[0]->body()));
    ASSERT_TRUE(areas && areas->size() == 1 && (*areas)[0].size() == 1);
    EXPECT_NEAR((*areas)[0][0].x, 0.25, 0.02);
    EXPECT_NEAR((*areas)[0][0].y, 0.25, 0.02);
    recorder->answer();
    EXPECT_EQ(result, 0);
}

// ---- The status sheet ----

TEST_F(CameraSheets, StatusPollsEveryTwoSecondsWhileShownKeepsTheChosenUnitAndStopsWhenClosed) {
    recorder->table[162] = {R"({"addressState":"0","initState":"1","videoState":"4","codec":"H264",)"
                            R"("resolution":"640x480","bitrate":"2097152","framerate":"10"})"};
    auto* sheet =
        new QVRecCameraStatusSheet(client, QVLib::AutoContainer(camera(0)), false, services, &window);
    // Not shown yet: nothing is asked.
    timers->advance(10s);
    EXPECT_TRUE(recorder->sentWith(162).empty());
    std::optional<int> result;
    Platform::openSheet(sheet, [&](int code) { result = code; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_EQ(recorder->sentWith(162).size(), 1U);
    EXPECT_TRUE(recorder->sentWith(162)[0]->urlEndsWith("/qvnvr/status/camera/7"));
    EXPECT_EQ(sheet->control()->tile()->camera(), camera(0));
    recorder->answer();
    QVRecCameraStatusControl* pane = sheet->control();
    EXPECT_EQ(pane->addressState()->text(), "Success");
    EXPECT_EQ(pane->initState()->text(), "Working...");
    EXPECT_EQ(pane->videoState()->text(), "Access is Denied");
    EXPECT_EQ(pane->videoState()->property("look").toInt(), static_cast<int>(StageLook::Error));
    EXPECT_EQ(pane->codec()->text(), "H264");
    EXPECT_EQ(pane->framerate()->text(), "10.0 fps");
    ASSERT_EQ(pane->bitrates()->count(), 4);

    // The user picks GByte/day; the next poll brings a new figure in that unit.
    pane->bitrates()->setCurrentIndex(2);
    recorder->table[162] = {R"({"addressState":"0","initState":"0","videoState":"0","bitrate":"4194304"})"};
    timers->advance(1999ms);
    EXPECT_EQ(recorder->sentWith(162).size(), 1U);
    timers->advance(1ms);
    ASSERT_EQ(recorder->sentWith(162).size(), 2U);
    recorder->answer();
    EXPECT_EQ(pane->bitrates()->currentIndex(), 2);
    EXPECT_EQ(pane->bitrates()->currentText(), "Bitrate: 42.19 GByte/day");
    EXPECT_EQ(pane->videoState()->text(), "Success");

    // A failed poll turns the stages red and clears bit rate and frame rate.
    recorder->table[162] = {"", Bridge::LoaderError{"posix", 111, "refused"}};
    timers->advance(2s);
    recorder->answer();
    EXPECT_EQ(pane->videoState()->property("look").toInt(), static_cast<int>(StageLook::Error));
    EXPECT_EQ(pane->bitrates()->count(), 0);
    EXPECT_TRUE(pane->framerate()->text().isEmpty());

    // The selector lists the client's cameras; picking Yard switches to it.
    EXPECT_EQ(sheet->cameraSelector()->count(), 2);
    EXPECT_EQ(sheet->closeButton()->text(), "Done");
    timers->advance(2s);  // a poll for Door is on its way
    sheet->cameraSelector()->setCurrentIndex(1);
    EXPECT_EQ(sheet->camera(), camera(1));
    EXPECT_EQ(recorder->sentWith(162).back()->url().substr(recorder->sentWith(162).back()->url().size() - 2),
              "/8");
    sheet->setSelectedCameraIndex(5);  // past the list: nothing changes
    EXPECT_EQ(sheet->camera(), camera(1));

    // Remove: the sheet ends with 1, naming Yard; no poll follows.
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    EXPECT_EQ(result, QVRecCameraStatusSheet::kRemove);
    const std::size_t sent = recorder->sentWith(162).size();
    EXPECT_EQ(recorder->openCount(), 0);
    timers->advance(10s);
    EXPECT_EQ(recorder->sentWith(162).size(), sent);
}

TEST_F(CameraSheets, StatusEndsNamingTheCameraOnShowAndRemovesOnlyItsOwnRecordersCameras) {
    // A second recorder whose camera has Door's Id: removing it through
    // Door's recorder would take Door.
    auto otherRecorder = std::make_shared<QVTest::FakeRecorder>();
    QVLib::AutoContainer porch = QVLib::Container::create();
    porch->setParam(ParamName::Id, "7");
    porch->setParam(ParamName::Name, "Porch");
    porch->setParamInt(ParamName::IsCamera, 1);
    otherRecorder->container()->addChild(porch.get());
    auto other = std::make_shared<RecorderClient>(otherRecorder);
    services.clients = [this, other] {
        return std::vector<std::shared_ptr<Viewer::QVIClient>>{client, other};
    };
    std::optional<std::pair<int, int>> ended;
    QVRecCameraStatusSheet* sheet =
        QVRecCameraStatusSheet::open(client, 7, false, services, &window, [&](int code, int shown) {
            ended = std::pair{code, shown};
        });
    ASSERT_NE(sheet, nullptr);
    QComboBox* selector = sheet->cameraSelector();
    ASSERT_EQ(selector->count(), 3);
    EXPECT_EQ(selector->currentText(), "Door");
    EXPECT_TRUE(sheet->removeButton()->isEnabled());

    selector->setCurrentIndex(selector->findText("Porch"));
    EXPECT_EQ(sheet->client(), other);
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    selector->setCurrentIndex(selector->findText("Yard"));
    EXPECT_TRUE(sheet->removeButton()->isEnabled());
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    EXPECT_EQ(ended, (std::pair{QVRecCameraStatusSheet::kRemove, 8}));
}

TEST_F(CameraSheets, StatusInAddingModeShowsTheNewCameraOnlyAndOpensItsPage) {
    recorder->table[162] = {R"({"videoState":"1"})"};
    QVRecCameraStatusSheet* sheet = QVRecCameraStatusSheet::open(client, 8, true, services, &window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->cameraSelector()->count(), 0);
    EXPECT_EQ(sheet->closeButton()->text(), "Add Camera");
    EXPECT_EQ(QVRecCameraStatusSheet::open(client, 99, true, services, &window), nullptr);
    // The camera's own page, from the recorder's camera list: not the
    // recorder's address, which the client's copy of the camera inherits.
    recorder->table[134] = {R"([{"Id": "7", "Name": "Door", "Protocol": "http", "Address": "10.0.0.4",)"
                            R"( "Port": "80"}, {"Id": "8", "Name": "Yard", "Protocol": "https",)"
                            R"( "Address": "10.0.0.5", "Port": "8443"}])"};
    QTest::mouseClick(sheet->control()->browserButton(), Qt::LeftButton);
    recorder->answer();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].toString(), "https://10.0.0.5:8443");
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
}

// Only a web page goes to the browser.
TEST(CameraWebPage, OnlyHttpAndHttpsAddressesAreOpened) {
    struct Case {
        const char* protocol;
        const char* address;
        int port;
        const char* url;  // empty: none
    };
    const Case cases[] = {
        {"http", "10.0.0.5", 80, "http://10.0.0.5:80"},
        {"HTTPS", "cam.local", 443, "https://cam.local:443"},
        {"rtsp", "10.0.0.5", 554, ""},
        {"file", "x", 1, ""},
        {"http", "a/b@c", 80, ""},
        {"http", "", 80, ""},
        {"http", "10.0.0.5", 0, ""},
        {"", "10.0.0.5", 80, ""},
    };
    for (const Case& c : cases) {
        QVLib::AutoContainer camera = QVLib::Container::create();
        camera->setParam(ParamName::Protocol, c.protocol);
        camera->setParam(ParamName::Address, c.address);
        camera->setParamInt(ParamName::Port, c.port);
        EXPECT_EQ(QVRecCameraStatusControl::cameraWebPage(camera.get()).toString().toStdString(), c.url)
            << c.protocol << " " << c.address;
    }
}

// The selector lists cameras: a recorder's, and a camera reached directly
// (not its presets). Switching to the latter, which has no recorder to ask,
// leaves nothing of the previous camera's status on show; its page is its
// own address.
TEST_F(CameraSheets, StatusSelectorListsCamerasAndACameraOffRecordersShowsNoOldStatus) {
    auto porch = std::make_shared<QVTest::StubClient>();
    static QVLib::Testing::FakeApi cameraApi{QVLib::IpCameraKind, "Camera"};
    porch->container()->setApi(&cameraApi);
    porch->container()->setParam(ParamName::Name, "Porch");
    porch->container()->setParam(ParamName::Protocol, "http");
    porch->container()->setParam(ParamName::Address, "10.0.0.9");
    porch->container()->setParamInt(ParamName::Port, 81);
    porch->container()->createChild()->setParam(ParamName::Name, "Door preset");
    services.clients = [this, porch] {
        return std::vector<std::shared_ptr<Viewer::QVIClient>>{client, porch};
    };
    recorder->table[162] = {R"({"addressState":"0","initState":"0","videoState":"0","codec":"H264",)"
                            R"("resolution":"640x480","bitrate":"2097152","framerate":"10"})"};
    QVRecCameraStatusSheet* sheet = QVRecCameraStatusSheet::open(client, 7, false, services, &window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    recorder->answer();
    QVRecCameraStatusControl* pane = sheet->control();
    ASSERT_EQ(pane->videoState()->text(), "Success");
    QStringList names;
    for (int i = 0; i < sheet->cameraSelector()->count(); ++i) names << sheet->cameraSelector()->itemText(i);
    EXPECT_EQ(names, QStringList({"Door", "Yard", "Porch"}));

    sheet->cameraSelector()->setCurrentIndex(2);
    EXPECT_EQ(sheet->client(), porch);
    for (QLabel* stage : {pane->addressState(), pane->initState(), pane->videoState(), pane->codec(),
                          pane->resolution(), pane->framerate()})
        EXPECT_TRUE(stage->text().isEmpty()) << stage->text().toStdString();
    EXPECT_EQ(pane->bitrates()->count(), 0);
    EXPECT_FALSE(pane->isPolling());
    const std::size_t polls = recorder->sentWith(162).size();
    timers->advance(10s);
    EXPECT_EQ(recorder->sentWith(162).size(), polls);
    QTest::mouseClick(pane->browserButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].toString(), "http://10.0.0.9:81");
}

}  // namespace
}  // namespace Ui::Camera
