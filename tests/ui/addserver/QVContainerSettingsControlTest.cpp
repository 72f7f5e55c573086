#include "ui/addserver/QVContainerSettingsControl.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "support/LogCapture.h"

namespace {

using QVLib::Capability;
using QVLib::CapabilityList;
using QVLib::Container;
using QVLib::ParamName;
using Model = Ui::QVContainerSettingsModel;

Capability kind(int type, int intDefault = 0, const std::string& text = {}, int flags = 0) {
    Capability c;
    c.type = type;
    c.intDefault = intDefault;
    c.stringDefault = text;
    c.flags = flags;
    return c;
}

Capability choices() {
    Capability c = kind(Capability::StringEnum, 0, "tcp");
    c.addValue("TCP", "tcp");
    c.addValue("UDP", "udp");
    c.addValue("HTTP tunnel", "http");
    return c;
}

// A driver listing five parameters: the connection fields, a choice and a flag.
QVLib::Testing::FakeApi& driver() {
    static QVLib::Testing::FakeApi a(QVLib::IpCameraKind, "Camera.Table");
    static const bool filled = [] {
        CapabilityList list;
        list.setCapability(ParamName::Name, kind(Capability::String, 0, "Camera"));
        list.setCapability(ParamName::Address, kind(Capability::String));
        list.setCapability(ParamName::Port, kind(Capability::Int, 80));
        list.setCapability(ParamName::Password, kind(Capability::String, 0, {}, 1));
        list.setCapability(ParamName::TransportProtocol, choices());
        a.setCapabilities(list);
        return true;
    }();
    (void)filled;
    return a;
}

class SettingsTable : public ::testing::Test {
  protected:
    SettingsTable() {
        original->setApi(&driver());
        CapabilityList own;
        own.setCapability(ParamName::IsRecording, kind(Capability::Bool, 1));
        own.setCapability(ParamName::ModelName, kind(Capability::String, 0, "fixed", 2));
        original->setCapabilities(own);
        original->setParam(ParamName::Address, "10.0.0.5");
        table.resize(500, 400);
        table.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&table));
        table.setContainer(original.get());
    }
    // The row of a parameter, -1 when none.
    int rowOf(ParamName id) const {
        for (int row = 0; row < table.capsCount(); ++row) {
            ParamName at{};
            const Capability* c = nullptr;
            if (table.capabilityAtIndex(row, at, c) == 0 && at == id) return row;
        }
        return -1;
    }
    QModelIndex value(ParamName id) const { return table.model()->index(rowOf(id), Model::ValueColumn); }
    QWidget* editor(ParamName id) const { return table.tableView()->indexWidget(value(id)); }

    QVLib::AutoContainer original = Container::create();
    Ui::QVContainerSettingsControl table;
};

TEST_F(SettingsTable, RowsAreTheDriversListThenTheContainersOwn) {
    std::vector<ParamName> order;
    for (int row = 0; row < table.capsCount(); ++row) {
        ParamName id{};
        const Capability* c = nullptr;
        ASSERT_EQ(table.capabilityAtIndex(row, id, c), 0);
        order.push_back(id);
    }
    // The driver's five first, then the own two, each list in its own order.
    std::vector<ParamName> expected;
    const CapabilityList* lists[] = {driver().getCapabilities(), &std::as_const(*original).getCapabilities()};
    for (const CapabilityList* list : lists)
        for (int i = 0; i < list->getCount(); ++i) {
            ParamName id{};
            const Capability* c = nullptr;
            list->getAt(i, id, c);
            expected.push_back(id);
        }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(std::vector<ParamName>(order.begin(), order.begin() + 5),
              (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port,
                                      ParamName::Password, ParamName::TransportProtocol}));
    EXPECT_EQ(table.model()->rowCount(), 7);
    ParamName id{};
    const Capability* c = nullptr;
    EXPECT_EQ(table.capabilityAtIndex(7, id, c), -1);
    EXPECT_EQ(table.model()->index(1, Model::NameColumn).data().toString(),
              QString::fromStdString(QVLib::getParamDisplayName(ParamName::Address)) + ":");

    // Hidden driver list: only the own two, from the next reload on.
    table.setHideApiCaps(true);
    EXPECT_EQ(table.capsCount(), 7);
    table.reload();
    EXPECT_EQ(table.capsCount(), 2);
    EXPECT_EQ(table.model()->rowCount(), 2);
}

TEST_F(SettingsTable, EachKindShowsItsValueOrTheDefaultAndWritesTextBack) {
    table.setIsLocked(false);
    Container* copy = table.container();
    // Present values win; absent ones show the capability's default.
    EXPECT_EQ(value(ParamName::Address).data().toString(), "10.0.0.5");
    EXPECT_EQ(value(ParamName::Name).data().toString(), "Camera");
    EXPECT_EQ(value(ParamName::Port).data(Qt::EditRole).toInt(), 80);
    EXPECT_EQ(value(ParamName::IsRecording).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    copy->setParam(ParamName::IsRecording, "256");  // only the low byte counts
    EXPECT_EQ(value(ParamName::IsRecording).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(table.model()->flags(value(ParamName::IsRecording)) & Qt::ItemIsUserCheckable);

    // Writing back: numbers and flags as decimal text, a choice as its value.
    struct Case {
        ParamName id;
        QVariant input;
        int role;
        std::string stored;
    };
    const Case cases[] = {
        {ParamName::IsRecording, Qt::Checked, Qt::CheckStateRole, "1"},
        {ParamName::IsRecording, Qt::Unchecked, Qt::CheckStateRole, "0"},
        {ParamName::Port, 8080, Qt::EditRole, "8080"},
        {ParamName::Name, "Porch ", Qt::EditRole, "Porch "},
        {ParamName::TransportProtocol, 2, Qt::EditRole, "http"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(table.model()->setData(value(c.id), c.input, c.role));
        EXPECT_EQ(copy->getParam(c.id, false), c.stored) << static_cast<int>(c.id);
    }
    // An index outside the choices writes nothing.
    {
        QVLib::Testing::ScopedLogCapture log;
        EXPECT_FALSE(table.model()->setData(value(ParamName::TransportProtocol), 3, Qt::EditRole));
        EXPECT_TRUE(log.logged("invalid string index"));
    }
    EXPECT_EQ(copy->getParam(ParamName::TransportProtocol, false), "http");
    // The original is untouched: the table edits its own copy.
    EXPECT_FALSE(original->hasParam(ParamName::Port, false));
    EXPECT_NE(copy, original.get());
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(copy->getApi(), &driver());
}

TEST_F(SettingsTable, EditorsFollowTheKind) {
    table.setIsLocked(false);
    // Number: a field that takes digits only.
    table.editFieldAtIndex(rowOf(ParamName::Port));
    auto* number = qobject_cast<QLineEdit*>(editor(ParamName::Port));
    ASSERT_NE(number, nullptr);
    EXPECT_NE(qobject_cast<const QIntValidator*>(number->validator()), nullptr);
    EXPECT_EQ(number->selectedText(), "80");
    EXPECT_EQ(number->echoMode(), QLineEdit::Normal);
    table.stopEditing();

    // Secret text: a password field, and the cell never shows the text.
    table.container()->setParam(ParamName::Password, "s3cret");
    table.editFieldAtIndex(rowOf(ParamName::Password));
    auto* secret = qobject_cast<QLineEdit*>(editor(ParamName::Password));
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(value(ParamName::Password).data().toString(), QString(6, QChar(0x2022)));
    table.stopEditing();

    // Choice: a pop-up of the display names, on the stored value's entry.
    table.editFieldAtIndex(rowOf(ParamName::TransportProtocol));
    auto* popUp = qobject_cast<QComboBox*>(editor(ParamName::TransportProtocol));
    ASSERT_NE(popUp, nullptr);
    ASSERT_EQ(popUp->count(), 3);
    EXPECT_EQ(popUp->itemText(2), "HTTP tunnel");
    EXPECT_EQ(popUp->currentIndex(), 0);
    popUp->setCurrentIndex(1);
    emit popUp->activated(1);
    EXPECT_EQ(table.container()->getParam(ParamName::TransportProtocol, false), "udp");
    table.stopEditing();

    // Read-only text: shown, never edited; a flag has no editor of its own.
    EXPECT_EQ(value(ParamName::ModelName).data().toString(), "fixed");
    EXPECT_FALSE(table.model()->flags(value(ParamName::ModelName)) & Qt::ItemIsEditable);
    table.editFieldAtIndex(rowOf(ParamName::ModelName));
    EXPECT_EQ(editor(ParamName::ModelName), nullptr);
    table.editFieldAtIndex(rowOf(ParamName::IsRecording));
    EXPECT_EQ(editor(ParamName::IsRecording), nullptr);
}

TEST_F(SettingsTable, TypingAndEndingTheEditWritesTheValue) {
    table.setIsLocked(false);
    table.editFieldAtIndex(rowOf(ParamName::Address));
    auto* field = qobject_cast<QLineEdit*>(editor(ParamName::Address));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->selectedText(), "10.0.0.5") << "the text is selected, so typing replaces it";
    QTest::keyClicks(field, "192.168.1.9");
    table.stopEditing();
    EXPECT_EQ(table.container()->getParam(ParamName::Address, false), "192.168.1.9");
    EXPECT_EQ(editor(ParamName::Address), nullptr) << "the editor is closed";
    // Nothing under way: nothing happens.
    table.stopEditing();
    EXPECT_EQ(table.container()->getParam(ParamName::Address, false), "192.168.1.9");
}

TEST_F(SettingsTable, ATypedPasswordIsNeverLoggedNorShown) {
    QVLib::Testing::ScopedLogCapture log;
    table.setIsLocked(false);
    table.editFieldAtIndex(rowOf(ParamName::Password));
    auto* field = qobject_cast<QLineEdit*>(editor(ParamName::Password));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "Hunter2-typed");
    table.stopEditing();
    EXPECT_EQ(table.container()->getParam(ParamName::Password, false), "Hunter2-typed");
    // Locked, reloaded and drawn again: still masked everywhere it shows.
    table.setIsLocked(true);
    table.grab();
    for (int column : {0, 1})
        EXPECT_FALSE(
            table.model()->index(rowOf(ParamName::Password), column).data().toString().contains("Hunter2"));
    EXPECT_FALSE(table.descriptionView()->toPlainText().contains("Hunter2"));
    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.message.find("Hunter2"), std::string::npos) << call.message;
        EXPECT_EQ(call.comment.find("Hunter2"), std::string::npos) << call.comment;
    }
}

TEST_F(SettingsTable, ANewCopyStartsLockedTheSameCopyKeepsItsLockAndNullKeepsTheCopy) {
    EXPECT_TRUE(table.isLocked());
    for (int row = 0; row < table.capsCount(); ++row)
        EXPECT_FALSE(table.model()->flags(table.model()->index(row, Model::ValueColumn)) &
                     (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))
            << row;
    // Locked, a choice is plain text of its display name, and disabled.
    table.container()->setParam(ParamName::TransportProtocol, "udp");
    table.reload();
    EXPECT_EQ(value(ParamName::TransportProtocol).data().toString(), "UDP");
    EXPECT_FALSE(table.model()->flags(value(ParamName::TransportProtocol)) & Qt::ItemIsEnabled);
    table.editFieldAtIndex(rowOf(ParamName::Address));
    EXPECT_EQ(editor(ParamName::Address), nullptr);

    // Unlocked, the owner changes the copy and gives it back: reload only.
    table.setIsLocked(false);
    Container* copy = table.container();
    copy->setParam(ParamName::Address, "10.0.0.6");
    table.setContainer(copy);
    EXPECT_FALSE(table.isLocked());
    EXPECT_EQ(table.container(), copy);
    EXPECT_EQ(value(ParamName::Address).data().toString(), "10.0.0.6");

    // Null keeps the copy and locks it.
    table.setContainer(nullptr);
    EXPECT_TRUE(table.isLocked());
    EXPECT_EQ(table.container(), copy);

    // Another Container replaces the copy, locked.
    table.setIsLocked(false);
    QVLib::AutoContainer other = Container::create();
    other->setParam(ParamName::Name, "Other");
    table.setContainer(other.get());
    EXPECT_TRUE(table.isLocked());
    EXPECT_NE(table.container(), copy);
    EXPECT_EQ(table.container()->getParam(ParamName::Name, false), "Other");
    EXPECT_EQ(table.capsCount(), 0);
}

TEST_F(SettingsTable, AChoiceOutsideTheListShowsNothingAndIsLoggedWhenLocked) {
    table.container()->setParam(ParamName::TransportProtocol, "carrier-pigeon");
    QVLib::Testing::ScopedLogCapture log;
    table.setIsLocked(false);
    EXPECT_EQ(value(ParamName::TransportProtocol).data(Qt::EditRole).toInt(), -1);
    EXPECT_EQ(value(ParamName::TransportProtocol).data().toString(), "");
    table.editFieldAtIndex(rowOf(ParamName::TransportProtocol));
    auto* popUp = qobject_cast<QComboBox*>(editor(ParamName::TransportProtocol));
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->currentIndex(), -1) << "no entry is selected";
    table.stopEditing();
    EXPECT_EQ(table.container()->getParam(ParamName::TransportProtocol, false), "carrier-pigeon");

    table.setIsLocked(true);
    EXPECT_EQ(value(ParamName::TransportProtocol).data().toString(), "");
    int lines = 0;
    for (const auto& call : log.calls()) lines += call.message.find("carrier-pigeon") != std::string::npos;
    EXPECT_EQ(lines, 1) << "logged once, however often the cell is drawn";
}

TEST_F(SettingsTable, SelectingARowShowsItsDescriptionAndEditsItsText) {
    table.setIsLocked(false);
    table.tableView()->setCurrentIndex(table.model()->index(rowOf(ParamName::Address), Model::NameColumn));
    EXPECT_EQ(table.descriptionView()->toPlainText(),
              QString::fromStdString(QVLib::getParamDescription(ParamName::Address)));
    EXPECT_NE(editor(ParamName::Address), nullptr) << "a text row is edited once selected";
    table.stopEditing();

    // A flag row is not a text row: no editor opens by itself.
    table.tableView()->setCurrentIndex(
        table.model()->index(rowOf(ParamName::IsRecording), Model::NameColumn));
    EXPECT_EQ(editor(ParamName::IsRecording), nullptr);
    table.showDescriptionForRow(-1);
    EXPECT_EQ(table.descriptionView()->toPlainText(), "");
}

TEST_F(SettingsTable, SetCapabilitiesEndsTheEditAndHidingMotionRemovesItsSettings) {
    table.setIsLocked(false);
    table.editFieldAtIndex(rowOf(ParamName::Address));
    QTest::keyClicks(qobject_cast<QLineEdit*>(editor(ParamName::Address)), "10.1.1.1");
    CapabilityList list;
    for (ParamName id : {ParamName::ServerMotionDetection, ParamName::EmailCooldown,
                         ParamName::TransportProtocol, static_cast<ParamName>(150), ParamName::Duration})
        list.setCapability(id, kind(Capability::Int));
    table.hideMotionCapabilities(list);
    EXPECT_EQ(table.container()->getParam(ParamName::Address, false), "10.1.1.1") << "the edit was written";
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_TRUE(list.hasCapability(ParamName::Duration));
    EXPECT_EQ(table.capsCount(), 6);
    EXPECT_EQ(rowOf(ParamName::Duration), 5);
}

}  // namespace
