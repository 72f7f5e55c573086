// The storages table's cells (sizes beyond the int range, a storage of
// unknown size) and the user sheet's rules: validation texts, the
// allowed-camera entries and the user Container as it is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "ui/settings/StorageUserRules.h"

namespace {

using namespace Ui::Settings;
using QVLib::ParamName;

QVLib::AutoContainer storage(const char* capacity, const char* available) {
    QVLib::AutoContainer s = QVLib::Container::create();
    s->setParam(ParamName::Address, "/srv/video");
    s->setParam(ParamName::IsRecording, "1");
    if (capacity != nullptr) s->setParam(ParamName::Capacity, capacity);
    if (available != nullptr) s->setParam(ParamName::Available, available);
    return s;
}

std::vector<std::string> ids(const QVLib::Container* user) {
    std::vector<std::string> out;
    for (const QVLib::Container* child : user->getChildren()) {
        EXPECT_FALSE(child->hasParam(ParamName::Name, false)) << "an entry holds only its Id";
        out.push_back(child->getParam(ParamName::Id, false));
    }
    return out;
}

TEST(StorageCells, SizesFreeSpaceAndGaugeIncludingUnknownCapacity) {
    struct Case {
        const char* capacity;
        const char* available;
        QString size, free;
        QVariant gauge;
    };
    const Case cases[] = {
        // Two terabytes, a quarter free: beyond the int range.
        {"2000000000000", "500000000000", "2000", "500 GB (25 %)", 7.5},
        // Rounded to the nearest gigabyte; the percentage truncated.
        {"1499999999", "1000000000", "1", "1 GB (66 %)", 10.0 - 6.6},
        {"8000000000000", "0", "8000", "0 GB (0 %)", 10.0},
        // No capacity: nothing is divided by it.
        {"0", "500000000000", "n/a", "n/a", QVariant()},
        {nullptr, "5", "n/a", "n/a", QVariant()},
        {"garbage", "5", "n/a", "n/a", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity != nullptr ? c.capacity : "missing");
        const QVLib::AutoContainer s = storage(c.capacity, c.available);
        EXPECT_EQ(storageCellValue(s.get(), 3).toString(), c.size);
        EXPECT_EQ(storageCellValue(s.get(), 4).toString(), c.free);
        const QVariant gauge = storageCellValue(s.get(), 5);
        EXPECT_EQ(gauge.isValid(), c.gauge.isValid());
        if (c.gauge.isValid()) {
            EXPECT_DOUBLE_EQ(gauge.toDouble(), c.gauge.toDouble());
        }
    }
    const QVLib::AutoContainer s = storage("100", "50");
    EXPECT_EQ(storageCellValue(s.get(), 1), QVariant(true));
    EXPECT_EQ(storageCellValue(s.get(), 2).toString(), "/srv/video");
    EXPECT_FALSE(storageCellValue(s.get(), 6).isValid());
    s->setParam(ParamName::IsRecording, "0");
    EXPECT_EQ(storageCellValue(s.get(), 1), QVariant(false));
}

TEST(UserValidation, FirstFailureWinsWithTheExactTexts) {
    struct Case {
        QString name;
        bool needPassword;
        QString password, repeat;
        bool canSave;
        QString comment;
    };
    const Case cases[] = {
        {"", true, "", "", false, "The User Name is empty!"},
        {"", false, "secret1", "secret1", false, "The User Name is empty!"},
        {"kate", true, "12345", "12345", false, "The Password must be at least 6 characters long!"},
        {"kate", true, "", "", false, "The Password must be at least 6 characters long!"},
        {"kate", true, "123456", "123457", false, "Passwords do now match!"},
        {"kate", true, "123456", "123456", true, ""},
        // Editing without changing the password checks the name only.
        {"kate", false, "", "x", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + "/" + c.password.toStdString());
        const UserValidation v = validateUser(c.name, c.needPassword, c.password, c.repeat);
        EXPECT_EQ(v.canSave, c.canSave);
        EXPECT_EQ(v.comment, c.comment);
    }
}

TEST(UserCameras, EntriesFollowTheChecksAndTheAllCamerasChoice) {
    QVLib::AutoContainer user = QVLib::Container::create();
    startWithAllCameras(user.get());
    EXPECT_EQ(ids(user.get()), std::vector<std::string>{"0"});
    EXPECT_EQ(isSelectedCameras(user.get()), 0);

    setIsSelectedCameras(user.get(), 1);
    EXPECT_TRUE(ids(user.get()).empty());
    // Unchecking a camera never checked changes nothing; checking twice
    // adds one entry.
    setCameraAllowed(user.get(), "7", false);
    setCameraAllowed(user.get(), "3", true);
    setCameraAllowed(user.get(), "3", true);
    setCameraAllowed(user.get(), "7", true);
    EXPECT_EQ(ids(user.get()), (std::vector<std::string>{"3", "7"}));
    EXPECT_TRUE(isCameraAllowed(user.get(), "7"));
    setCameraAllowed(user.get(), "3", false);
    EXPECT_EQ(ids(user.get()), std::vector<std::string>{"7"});
    EXPECT_FALSE(isCameraAllowed(user.get(), "3"));

    // Back to all cameras keeps the checks for later, once.
    setIsSelectedCameras(user.get(), 0);
    setIsSelectedCameras(user.get(), 0);
    EXPECT_EQ(ids(user.get()), (std::vector<std::string>{"7", "0"}));
    // A user with entries is left as it is.
    startWithAllCameras(user.get());
    EXPECT_EQ(ids(user.get()).size(), 2U);
}

TEST(UserToSend, RoleDecidesTheEntriesAndThePasswordGoesOnlyWhenGiven) {
    QVLib::AutoContainer user = QVLib::Container::create();
    user->setParam(ParamName::Id, "4");
    user->setParam(ParamName::Name, "old");
    user->setParam(ParamName::Password, "stored");
    user->setParam(ParamName::Comment, "kept");
    QVLib::Container* seven = user->createChild();
    seven->setParam(ParamName::Id, "7");
    seven->setParam(ParamName::Name, "camera name is not sent");
    user->createChild()->setParam(ParamName::Id, "9");

    struct Case {
        int role;
        bool allCameras;
        std::optional<QString> password;
        std::vector<std::string> entries;
        std::string sentPassword;
    };
    const Case cases[] = {
        {0, false, QString("newpass"), {}, "newpass"},  {0, true, std::nullopt, {}, "stored"},
        {1, false, std::nullopt, {"7", "9"}, "stored"}, {1, true, QString(""), {"0"}, "stored"},
        {2, true, QString("abcdef"), {"0"}, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        user->setParamInt(ParamName::Role, c.role);
        setIsSelectedCameras(user.get(), c.allCameras ? 0 : 1);
        const QVLib::AutoContainer sent = userToSend(user.get(), "kate", c.password);
        EXPECT_EQ(sent->getParam(ParamName::Name, false), "kate");
        EXPECT_EQ(sent->getParam(ParamName::Id, false), "4");
        EXPECT_EQ(sent->getParam(ParamName::Comment, false), "kept");
        EXPECT_EQ(sent->getParam(ParamName::Password, false), c.sentPassword);
        EXPECT_EQ(ids(sent.get()), c.entries);
        EXPECT_EQ(user->getParam(ParamName::Name, false), "old") << "the user itself is not changed";
    }
}

}  // namespace
