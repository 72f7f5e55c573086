// The maps page offscreen, driven by clicks against a recorder answering
// from a table; picture files from a temporary folder.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "ui/settings/MapsPane.h"
#include "ui/settings/SettingsFixture.h"
#include "viewer/recorder/RecorderModel.h"

namespace Ui::Settings {
namespace {

using QVLib::ContainerType;
using QVLib::ParamName;

// The recorder keeps the pictures of the maps it knew, as the real one does.
class MapsRecorder final : public Bridge::QVMIServer {
  public:
    QVLib::Container* container() const override { return fake.container(); }
    std::unique_ptr<Bridge::RecorderJob> job(Bridge::RecorderRequest request) const override {
        return fake.job(std::move(request));
    }
    void mergeCameras(QVLib::Container*, const CameraTouched&) override {}
    void mergeMapInfo(QVLib::Container* list) override {
        const QVLib::AutoContainer old(container()->getNamedChild(ContainerType::Maps));
        for (QVLib::Container* map : list->getChildren())
            if (QVLib::Container* known = old->findChild(ParamName::Id, map->getParam(ParamName::Id, false)))
                map->setSample(known->getSample());
        container()->setNamedChild(ContainerType::Maps, list);
    }
    QVTest::FakeRecorder fake;
};

QByteArray jpegBytes(int width, int height, int quality = 90) {
    QImage image(width, height, QImage::Format_RGB32);
    // Noise keeps a large picture large after compression.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 251, (x ^ y) % 256));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return out;
}

std::string asText(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

const char* const kHead =
    "--BoundaryMacClient\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.jpg\"\r\n"
    "Content-Type: image/jpeg\r\n\r\n";
const char* const kTail = "\r\n--BoundaryMacClient\r\n";

class MapsPane : public QVTest::SettingsPaneTest {
  protected:
    void SetUp() override {
        SettingsPaneTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        recorder->fake.table[144] = {R"([{"Id": "1", "Name": "Ground floor"}, {"Id": "2", "Name": "Yard"}])"};
        recorder->fake.table[147] = {
            QVTest::FakeRecorder::Answer(picture.toStdString(), std::nullopt, 200, "image/jpeg")};
        recorder->fake.table[143] = {R"({"success": "true", "id": "9"})"};
        recorder->fake.table[148] = {R"({"success": "true"})"};
        recorder->fake.table[145] = {R"({"success": "true"})"};
        recorder->fake.table[146] = {R"({"success": "true"})"};
        pane = std::make_unique<QVRecMapsListControl>(recorder, log,
                                                      [this](QWidget*, QVLib::Container* map, auto ended) {
                                                          editing = QVLib::AutoContainer(map);
                                                          endEdit = std::move(ended);
                                                      });
        pane->resize(600, 400);
        pane->show();
        pane->refresh();
        recorder->fake.answer();  // the list
        recorder->fake.answer();  // the pictures it asked for
    }
    QString file(const char* name, const QByteArray& bytes) const {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    void select(std::initializer_list<int> rows) {
        pane->table()->clearSelection();
        QTableWidget* t = pane->table();
        for (int row : rows)
            t->selectionModel()->select(t->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Add clicked, the sheet filled in and its own Add clicked.
    void addThroughSheet(const QString& name, const QString& path, bool confirm = true) {
        QTest::mouseClick(pane->addButton(), Qt::LeftButton);
        QVAddMapSheet* sheet = pane->openAddSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->nameField(), name);
        sheet->setFilename(path);
        QTest::mouseClick(confirm ? sheet->addButton() : sheet->cancelButton(), Qt::LeftButton);
    }
    std::size_t sent(int number) const { return recorder->fake.sentWith(number).size(); }

    QTemporaryDir dir;
    QByteArray picture = jpegBytes(64, 48);
    std::shared_ptr<MapsRecorder> recorder = std::make_shared<MapsRecorder>();
    std::unique_ptr<QVRecMapsListControl> pane;
    QVLib::AutoContainer editing;
    std::function<void(int, QVLib::Container*)> endEdit;
};

TEST(MapPictureBody, IsTheFormPartAroundTheJpegByteForByte) {
    EXPECT_EQ(std::string(kHead).size(), 115U);
    EXPECT_EQ(std::string(kTail).size(), 23U);
    const QByteArray jpeg = jpegBytes(16, 16);
    const QVLib::AutoVideoSample sample = QVLib::VideoSample::createJpegFromBuffer(
        reinterpret_cast<const uint8_t*>(jpeg.constData()), static_cast<uint64_t>(jpeg.size()));
    ASSERT_TRUE(sample);
    EXPECT_EQ(asText(QVRecMapsListControl::createJPEGBody(sample)), kHead + jpeg.toStdString() + kTail);
}

TEST_F(MapsPane, ListsMapsWithTheirPicturesFetchedOnce) {
    ASSERT_EQ(pane->table()->rowCount(), 2);
    EXPECT_EQ(pane->table()->item(0, 1)->text(), "Ground floor");
    ASSERT_EQ(sent(147), 2U);
    EXPECT_TRUE(recorder->fake.sentWith(147)[1]->url().find("/2") != std::string::npos)
        << recorder->fake.sentWith(147)[1]->url();
    for (const char* id : {"1", "2"}) {
        QVLib::Container* map = pane->mapsGroup()->findChild(ParamName::Id, std::string(id));
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(map->getSample()) << id;
    }
    // A refresh keeps the pictures and asks for none again; a failed list
    // changes nothing.
    pane->refresh();
    recorder->fake.answer();
    EXPECT_EQ(sent(147), 2U);
    EXPECT_TRUE(pane->mapsGroup()->getChild(0)->getSample());
    recorder->fake.table[144] = {QVTest::FakeRecorder::Answer("", Bridge::LoaderError{})};
    pane->refresh();
    recorder->fake.answer();
    EXPECT_EQ(pane->table()->rowCount(), 2);
}

TEST_F(MapsPane, AddSendsTheNameThenTheJpegAloneAsTheFormBody) {
    // Other bytes around the picture are not sent.
    const QString path = file("plan.jpg", "garbage before" + picture + "and after");
    addThroughSheet("Second floor", path);
    ASSERT_EQ(sent(143), 1U);
    EXPECT_EQ(recorder->fake.sentWith(143)[0]->field("Name"), "Second floor");
    EXPECT_EQ(sent(148), 0U);
    recorder->fake.answer();
    ASSERT_EQ(sent(148), 1U);
    const auto* upload = recorder->fake.sentWith(148)[0];
    EXPECT_TRUE(upload->url().find("/9") != std::string::npos) << upload->url();
    EXPECT_EQ(asText(upload->loader->bodyData()), kHead + picture.toStdString() + kTail);
    EXPECT_EQ(upload->loader->bodyString().value_or(""), "");
    // The list is read again afterwards.
    const std::size_t lists = sent(144);
    recorder->fake.answer();
    EXPECT_EQ(sent(144), lists + 1);
    EXPECT_TRUE(catcher->alerts.empty());
}

TEST_F(MapsPane, RefusedFilesSendNothing) {
    QByteArray large;
    // A noisy picture well over 2 MB.
    large = jpegBytes(2400, 1800, 100);
    ASSERT_GT(large.size(), 2 * 1024 * 1024);
    struct Case {
        const char* name;
        QString path;
        const char* message;
    };
    const std::vector<Case> cases{
        {"missing", dir.filePath("none.jpg"), "Could not open the image file"},
        {"empty", file("empty.jpg", {}), "Could not open the image file"},
        {"not a JPEG", file("plan.png", QByteArray(200, 'x')), "This is not a JPEG image file"},
        {"too large", file("large.jpg", large), "The image is larger than the Recorder accepts (2 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catcher->alerts.clear();
        addThroughSheet("Plan", c.path);
        ASSERT_EQ(catcher->alerts.size(), 1U);
        EXPECT_EQ(catcher->alerts[0].message, c.message);
    }
    // Cancel in the sheet sends nothing either.
    addThroughSheet("Plan", file("ok.jpg", picture), false);
    EXPECT_EQ(sent(143), 0U);
    EXPECT_EQ(sent(148), 0U);
}

TEST_F(MapsPane, AFailedAddSaysSoAndReadsTheListAgain) {
    recorder->fake.table[143] = {R"({"success": "false", "message": "Disk full"})"};
    addThroughSheet("Plan", file("plan.jpg", picture));
    const std::size_t lists = sent(144);
    recorder->fake.answer();
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].message, "Could not add the map");
    EXPECT_EQ(sent(148), 0U);
    EXPECT_EQ(sent(144), lists + 1);
}

TEST_F(MapsPane, RemoveAsksFirstAndTheMapGoesBeforeTheAnswer) {
    select({1});
    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(nullptr));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), "Are you sure you want to remove map \"Yard\"?");
    ASSERT_TRUE(answerAlert("Cancel"));
    EXPECT_EQ(sent(145), 0U);

    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(answerAlert("Remove"));
    ASSERT_EQ(sent(145), 1U);
    EXPECT_EQ(recorder->fake.sentWith(145)[0]->method, "DELETE");
    EXPECT_EQ(pane->table()->rowCount(), 1);
    EXPECT_EQ(pane->table()->item(0, 1)->text(), "Ground floor");
}

TEST_F(MapsPane, EditSendsTheEditedMapAndTwoRowsDoNothing) {
    select({0, 1});
    EXPECT_FALSE(pane->editButton()->isEnabled());
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    pane->onEdit();
    pane->onRemove();
    EXPECT_FALSE(editing);
    EXPECT_EQ(Platform::openSheetOf(nullptr), nullptr);

    select({0});
    QTest::mouseClick(pane->editButton(), Qt::LeftButton);
    ASSERT_TRUE(editing);
    EXPECT_EQ(editing->getParam(ParamName::Id, false), "1");
    // Cancelled: nothing sent.
    endEdit(0, nullptr);
    EXPECT_EQ(sent(146), 0U);

    QVLib::AutoContainer copy = QVLib::Container::create();
    copy->copyParams(editing.get());
    copy->setParam(ParamName::Comment, "not sent");
    QVLib::Container* point = copy->createChild();
    point->setParam(ParamName::Reference, "cam-uuid");
    point->setParamDouble(ParamName::X, 0.25);
    point->setParam(ParamName::Password, "never sent");
    select({0});
    QTest::mouseClick(pane->editButton(), Qt::LeftButton);
    endEdit(1, copy.get());
    ASSERT_EQ(sent(146), 1U);
    const std::string body = recorder->fake.sentWith(146)[0]->body();
    EXPECT_NE(body.find("cam-uuid"), std::string::npos) << body;
    EXPECT_NE(body.find("0.250000"), std::string::npos) << body;
    EXPECT_EQ(body.find("not sent"), std::string::npos) << body;
    EXPECT_EQ(body.find("never sent"), std::string::npos) << body;
    EXPECT_TRUE(recorder->fake.sentWith(146)[0]->url().find("/1") != std::string::npos);
}

// The client's model outlives the settings: a placement saved and a map
// added just before the page goes still reach the recorder, picture and all,
// and the list read after them reaches the viewer's maps.
TEST_F(MapsPane, ChangesMadeAsThePageGoesAreSentAndTheListAfterThemReachesTheViewersMaps) {
    Viewer::Recorder::RecorderModel client(recorder);
    client.maps().setListReceiver([this](QVLib::Container& list) { recorder->mergeMapInfo(&list); });
    pane = std::make_unique<QVRecMapsListControl>(
        recorder, log,
        [this](QWidget*, QVLib::Container* map, auto ended) {
            editing = QVLib::AutoContainer(map);
            endEdit = std::move(ended);
        },
        nullptr, &client);
    pane->show();
    pane->refresh();
    recorder->fake.answer();
    ASSERT_EQ(pane->table()->rowCount(), 2);

    select({0});
    QTest::mouseClick(pane->editButton(), Qt::LeftButton);
    ASSERT_TRUE(editing);
    QVLib::AutoContainer copy = QVLib::Container::create();
    copy->copyParams(editing.get());
    QVLib::Container* point = copy->createChild();
    point->setParam(ParamName::Reference, "cam-uuid");
    point->setParamDouble(ParamName::X, 0.25);
    endEdit(1, copy.get());
    addThroughSheet("Garage", file("garage.jpg", picture));
    pane.reset();

    recorder->fake.table[144] = {
        R"([{"Id": "1", "Name": "Ground floor", "children": [{"Reference": "cam-uuid", "X": "0.250000"}]},)"
        R"( {"Id": "2", "Name": "Yard"}, {"Id": "9", "Name": "Garage"}])"};
    for (int round = 0; round < 4 && recorder->fake.openCount() > 0; ++round) recorder->fake.answer();
    EXPECT_EQ(recorder->fake.openCount(), 0);
    ASSERT_EQ(sent(146), 1U);
    EXPECT_NE(recorder->fake.sentWith(146)[0]->body().find("cam-uuid"), std::string::npos);
    ASSERT_EQ(sent(148), 1U);
    EXPECT_TRUE(recorder->fake.sentWith(148)[0]->urlEndsWith("/9"));
    EXPECT_EQ(asText(recorder->fake.sentWith(148)[0]->loader->bodyData()),
              kHead + picture.toStdString() + kTail);

    QVLib::Container* maps = recorder->container()->getNamedChild(ContainerType::Maps);
    QVLib::Container* ground = maps->findChild(ParamName::Id, 1);
    ASSERT_NE(ground, nullptr);
    ASSERT_EQ(ground->getChildCount(), 1U);
    EXPECT_EQ(ground->getChild(0)->getParam(ParamName::Reference, false), "cam-uuid");
    EXPECT_NE(maps->findChild(ParamName::Id, 9), nullptr);
    EXPECT_EQ(client.maps().count(), 3);
    EXPECT_TRUE(catcher->alerts.empty());
}

}  // namespace
}  // namespace Ui::Settings
