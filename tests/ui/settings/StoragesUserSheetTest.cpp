// The storages page and the user sheet offscreen, driven by clicks and keys
// against a recorder answering from a table.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include "ui/settings/SettingsFixture.h"
#include "ui/settings/StoragesPane.h"
#include "ui/settings/UserSheet.h"

namespace Ui::Settings {
namespace {

using QVLib::ParamName;

// A click on the check box of a table cell, where the item view's delegate
// takes it.
void clickCheck(QTableWidget* table, int row, int column) {
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.rect = table->visualItemRect(table->item(row, column));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
}

QJsonObject bodyOf(const QVTest::FakeRecorder::Sent* sent) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(sent->body())).object();
}

std::vector<std::string> childIds(const QJsonObject& body) {
    std::vector<std::string> out;
    for (const QJsonValue& child : body.value("children").toArray())
        out.push_back(child.toObject().value("Id").toVariant().toString().toStdString());
    return out;
}

// Two terabytes a quarter free and recording; a disk of unknown size.
const char* const kStorages = R"([
  {"Id": "1", "Name": "Main", "Address": "/srv/video", "IsRecording": "1",
   "Capacity": "2000000000000", "Available": "500000000000"},
  {"Id": "2", "Name": "Spare", "Address": "/mnt/spare", "IsRecording": "0", "Capacity": "0",
   "Available": "0"}])";

class StoragesPane : public QVTest::SettingsPaneTest {
  protected:
    void SetUp() override {
        SettingsPaneTest::SetUp();
        recorder->fake.table[137] = {kStorages};
        recorder->fake.table[138] = {R"({"success": "true"})"};
        pane = std::make_unique<QVRecStoragesControl>(recorder, log);
        pane->resize(640, 200);
        pane->show();
        pane->refresh();
        recorder->fake.answer();
    }
    QString cell(int row, int id) const {
        return pane->table()->item(row, QVRecStoragesControl::columnOf(id))->text();
    }
    Qt::CheckState check(int row) const { return pane->table()->item(row, 0)->checkState(); }

    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    std::unique_ptr<QVRecStoragesControl> pane;
};

TEST_F(StoragesPane, ListsSizesFreeSpaceAndGaugeAndAnUnknownSizeAsNa) {
    ASSERT_EQ(pane->table()->rowCount(), 2);
    EXPECT_EQ(pane->storagesGroup()->getChildCount(), 2);
    EXPECT_EQ(check(0), Qt::Checked);
    EXPECT_EQ(check(1), Qt::Unchecked);
    EXPECT_EQ(cell(0, 2), "/srv/video");
    EXPECT_EQ(cell(0, 3), "2000");
    EXPECT_EQ(cell(0, 4), "500 GB (25 %)");
    EXPECT_EQ(cell(1, 3), "n/a");
    EXPECT_EQ(cell(1, 4), "n/a");
    const auto gauge = [&](int row) {
        return qobject_cast<QProgressBar*>(pane->table()->cellWidget(row, QVRecStoragesControl::columnOf(5)))
            ->value();
    };
    EXPECT_EQ(gauge(0), 75);
    EXPECT_EQ(gauge(1), 0);
    // Only the application's own recorder may add folders.
    EXPECT_FALSE(pane->canAddFolder());
    recorder->container()->setParam(ParamName::L, "local");
    EXPECT_TRUE(QVRecStoragesControl(recorder, log).canAddFolder());
}

TEST_F(StoragesPane, UncheckingAsksFirstAndCancelSendsNothing) {
    clickCheck(pane->table(), 0, 0);
    EXPECT_EQ(alertText(), "Are you sure you want to stop recording video to \"Main\"?");
    ASSERT_TRUE(answerAlert("Cancel"));
    EXPECT_TRUE(recorder->fake.sentWith(138).empty());
    EXPECT_EQ(check(0), Qt::Checked);
    EXPECT_EQ(pane->storagesGroup()->getChild(0)->getParam(ParamName::IsRecording, false), "1");

    clickCheck(pane->table(), 0, 0);
    ASSERT_TRUE(answerAlert("Remove"));
    const auto updates = recorder->fake.sentWith(138);
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_TRUE(updates[0]->urlEndsWith("/storage/1")) << updates[0]->url();
    EXPECT_EQ(updates[0]->field("IsRecording"), "0");
    // Off until the recorder's new list comes.
    EXPECT_FALSE(pane->table()->isEnabled());
    recorder->fake.table[137] = {
        std::string(kStorages).replace(std::string(kStorages).find("\"1\",\n"), 3, "\"0\"")};
    recorder->fake.answer();
    ASSERT_EQ(recorder->fake.sentWith(137).size(), 2U);
    EXPECT_FALSE(pane->table()->isEnabled());
    recorder->fake.answer();
    EXPECT_TRUE(pane->table()->isEnabled());
}

TEST_F(StoragesPane, CheckingSendsAtOnceAndAFailureIsShownThenTheListReadAgain) {
    recorder->fake.table[138] = {R"({"success": "false", "message": "disk is read-only"})"};
    clickCheck(pane->table(), 1, 0);
    EXPECT_EQ(Platform::openSheetOf(nullptr), nullptr) << "turning on asks nothing";
    const auto updates = recorder->fake.sentWith(138);
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_TRUE(updates[0]->urlEndsWith("/storage/2"));
    EXPECT_EQ(updates[0]->field("IsRecording"), "1");
    recorder->fake.answer();
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not update the storage");
    EXPECT_EQ(catcher->alerts[0].message, "disk is read-only");
    // The recorder's unchanged state comes back.
    recorder->fake.answer();
    EXPECT_EQ(check(1), Qt::Unchecked);
    EXPECT_TRUE(pane->table()->isEnabled());
}

TEST_F(StoragesPane, AFailedListKeepsTheRows) {
    recorder->fake.table[137] = {"", Bridge::LoaderError{"posix", 111, "connection refused"}};
    pane->refresh();
    recorder->fake.answer();
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not connect to the Recorder");
    EXPECT_EQ(pane->table()->rowCount(), 2);
}

// ---- The user sheet -----------------------------------------------------------

class UserSheet : public QVTest::SettingsPaneTest {
  protected:
    void SetUp() override {
        SettingsPaneTest::SetUp();
        QVLib::AutoContainer cameras = QVLib::Container::create();
        for (const auto& [id, name] : {std::pair{"3", "Gate"}, std::pair{"7", "Porch"}}) {
            QVLib::Container* camera = cameras->createChild();
            camera->setParam(ParamName::Id, id);
            camera->setParam(ParamName::Name, name);
        }
        recorder->container()->setNamedChild(QVLib::ContainerType::Cameras, cameras.get());
        recorder->fake.table[149] = {R"({"success": "true", "id": "12"})"};
        recorder->fake.table[152] = {R"({"success": "true"})"};
    }
    void TearDown() override {
        sheet.reset();
        SettingsPaneTest::TearDown();
    }
    QVRecEditUserSheet* open(QVLib::Container* user, bool adding) {
        sheet = std::make_unique<QVRecEditUserSheet>(recorder, log, user, adding);
        sheet->show();
        return sheet.get();
    }
    static void type(QLineEdit* field, const char* text) {
        field->clear();
        QTest::keyClicks(field, text);
    }

    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    std::unique_ptr<QVRecEditUserSheet> sheet;
};

TEST_F(UserSheet, AddingValidatesAsTheUserTypesAndSendsTheCheckedCameras) {
    QVLib::AutoContainer user = QVLib::Container::create();
    QVRecEditUserSheet* s = open(user.get(), true);
    EXPECT_EQ(s->saveButton()->text(), "Add");
    EXPECT_FALSE(s->saveButton()->isEnabled());
    EXPECT_FALSE(s->changePasswordBox()->isVisible());
    EXPECT_EQ(s->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(s->repeatField()->echoMode(), QLineEdit::Password);

    type(s->nameField(), "kate");
    type(s->passwordField(), "12345");
    EXPECT_EQ(s->commentLabel()->text(), "The Password must be at least 6 characters long!");
    type(s->passwordField(), "123456");
    type(s->repeatField(), "123457");
    EXPECT_EQ(s->commentLabel()->text(), "Passwords do now match!");
    EXPECT_FALSE(s->saveButton()->isEnabled());
    s->nameField()->selectAll();
    QTest::keyClick(s->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(s->commentLabel()->text(), "The User Name is empty!");
    type(s->nameField(), "kate");
    QTest::keyClick(s->repeatField(), Qt::Key_Backspace);
    QTest::keyClick(s->repeatField(), Qt::Key_6);
    EXPECT_EQ(s->commentLabel()->text(), "");
    EXPECT_TRUE(s->saveButton()->isEnabled());

    // A new user starts with view rights and every camera; then only Porch.
    EXPECT_EQ(s->roleBox()->currentIndex(), 1);
    EXPECT_FALSE(s->camerasTable()->isEnabled());
    QTest::mouseClick(s->selectedCamerasButton(), Qt::LeftButton, {},
                      QPoint(6, s->selectedCamerasButton()->height() / 2));
    ASSERT_TRUE(s->camerasTable()->isEnabled());
    ASSERT_EQ(s->camerasTable()->rowCount(), 2);
    EXPECT_EQ(s->camerasTable()->item(1, 1)->text(), "Porch");
    clickCheck(s->camerasTable(), 1, 0);
    EXPECT_EQ(s->camerasTable()->item(1, 0)->checkState(), Qt::Checked);

    QTest::mouseClick(s->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(s->saveButton()->isEnabled());
    const auto adds = recorder->fake.sentWith(149);
    ASSERT_EQ(adds.size(), 1U);
    const QJsonObject body = bodyOf(adds[0]);
    EXPECT_EQ(body.value("Name").toString(), "kate");
    EXPECT_EQ(body.value("Password").toString(), "123456");
    EXPECT_EQ(body.value("Role").toVariant().toInt(), 1);
    EXPECT_EQ(childIds(body), std::vector<std::string>{"7"});
    recorder->fake.answer();
    EXPECT_EQ(s->result(), QDialog::Accepted);
    EXPECT_FALSE(s->isVisible());
}

TEST_F(UserSheet, EditingKeepsThePasswordUnlessChangedAndRoleZeroSendsNoCameras) {
    QVLib::AutoContainer user = QVLib::Container::create();
    user->setParam(ParamName::Id, "4");
    user->setParam(ParamName::Name, "kate");
    user->setParamInt(ParamName::Role, 1);
    user->createChild()->setParam(ParamName::Id, "3");
    QVRecEditUserSheet* s = open(user.get(), false);
    EXPECT_EQ(s->saveButton()->text(), "Update");
    EXPECT_TRUE(s->saveButton()->isEnabled());
    EXPECT_EQ(s->nameField()->text(), "kate");
    EXPECT_TRUE(s->passwordField()->text().isEmpty());
    EXPECT_FALSE(s->passwordField()->isEnabled());
    EXPECT_TRUE(s->selectedCamerasButton()->isChecked());
    EXPECT_EQ(s->camerasTable()->item(0, 0)->checkState(), Qt::Checked);

    // Only the name is checked while the password stays.
    type(s->nameField(), "katie");
    EXPECT_TRUE(s->saveButton()->isEnabled());
    // A password typed and then given up is not sent.
    QTest::mouseClick(s->changePasswordBox(), Qt::LeftButton, {},
                      QPoint(6, s->changePasswordBox()->height() / 2));
    ASSERT_TRUE(s->needChangePassword());
    type(s->passwordField(), "abc");
    EXPECT_FALSE(s->saveButton()->isEnabled());
    QTest::mouseClick(s->changePasswordBox(), Qt::LeftButton, {},
                      QPoint(6, s->changePasswordBox()->height() / 2));
    EXPECT_TRUE(s->saveButton()->isEnabled());
    EXPECT_TRUE(s->passwordField()->text().isEmpty());

    // Full rights: the camera list is not sent, even with a camera checked.
    s->roleBox()->setFocus();
    QTest::keyClick(s->roleBox(), Qt::Key_Up);
    ASSERT_EQ(s->selectedRole(), 0);
    QTest::mouseClick(s->saveButton(), Qt::LeftButton);
    const auto updates = recorder->fake.sentWith(152);
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_TRUE(updates[0]->urlEndsWith("/users/4")) << updates[0]->url();
    const QJsonObject body = bodyOf(updates[0]);
    EXPECT_EQ(body.value("Name").toString(), "katie");
    EXPECT_FALSE(body.contains("Password")) << updates[0]->body();
    EXPECT_EQ(body.value("Role").toVariant().toInt(), 0);
    EXPECT_FALSE(body.contains("children")) << updates[0]->body();
    EXPECT_TRUE(recorder->fake.sentWith(149).empty());
}

TEST_F(UserSheet, AnonymousSavesAtOnceAndAFailedAddKeepsTheSheetOpen) {
    QVLib::AutoContainer user = QVLib::Container::create();
    user->setParam(ParamName::Name, "anonymous");
    QVRecEditUserSheet* s = open(user.get(), true);
    ASSERT_TRUE(s->saveButton()->isEnabled());
    recorder->fake.table[149] = {R"({"success": "false", "message": "User exists"})"};
    QTest::mouseClick(s->saveButton(), Qt::LeftButton);
    const auto adds = recorder->fake.sentWith(149);
    ASSERT_EQ(adds.size(), 1U);
    // Every camera: one entry with Id 0.
    EXPECT_EQ(childIds(bodyOf(adds[0])), std::vector<std::string>{"0"});
    recorder->fake.answer();
    ASSERT_EQ(catcher->alerts.size(), 1U);
    EXPECT_EQ(catcher->alerts[0].title, "Could not add the user.");
    EXPECT_EQ(catcher->alerts[0].message, "User exists");
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(s->saveButton()->isEnabled());
}

}  // namespace
}  // namespace Ui::Settings
