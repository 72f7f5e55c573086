// The local recorder's client Container: the port read from the token, the
// refresh with a new token, and the saved form that never holds the token.

#include <gtest/gtest.h>

#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "ui/app/LocalRecorder.h"

namespace {

using QVLib::ParamName;
namespace Local = Ui::LocalRecorder;

TEST(LocalRecorder, ThePortIsTheNumberBeforeTheFirstUnderscore) {
    const struct {
        const char* token;
        int port;
    } cases[] = {
        {"51000_aB3xYz", 51000},   {"8080_a_b", 8080}, {"47127", 47127},
        {"", Local::kDefaultPort}, {"abc_51000", 0},   {"99999999_x", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Local::portFromToken(c.token), c.port) << c.token;
}

TEST(LocalRecorder, AProbeAndARefreshCarryTheWholeTokenAndKeepTheUserName) {
    const std::string token = "51000_abcdefghijklmnopqrstuvwxyz1234";
    QVLib::AutoContainer probe = Local::makeProbe(token);
    EXPECT_EQ(probe->getParam(ParamName::Address, false), "localhost");
    EXPECT_EQ(probe->getParam(ParamName::Port, false), "51000");
    EXPECT_EQ(probe->getParam(ParamName::Protocol, false), "http");
    EXPECT_EQ(probe->getParam(ParamName::UserName, false), "admin");
    EXPECT_EQ(probe->getParam(ParamName::Password, false), token);
    EXPECT_EQ(probe->getApi(), QVLib::VelmoraNvrApi::getInstance());

    QVLib::AutoContainer saved = QVLib::Container::create();
    saved->setParam(ParamName::UserName, "operator");
    saved->setParam(ParamName::Address, "10.0.0.9");
    Local::refresh(*saved, "47200_zz");
    EXPECT_EQ(saved->getParam(ParamName::UserName, false), "operator");
    EXPECT_EQ(saved->getParam(ParamName::Address, false), "localhost");
    EXPECT_EQ(saved->getParam(ParamName::Port, false), "47200");
    EXPECT_EQ(saved->getParam(ParamName::Password, false), "47200_zz");
}

TEST(LocalRecorder, TheSystemInformationNamesTheClientAndTagsItLocal) {
    QVLib::AutoContainer probe = Local::makeProbe("51000_x");
    Local::applySystemInfo(*probe, {{"name", "Office"}, {"id", "5f0c-77"}, {"other", "kept out"}});
    EXPECT_EQ(probe->getParam(ParamName::Name, false), "Office");
    EXPECT_EQ(probe->getParam(ParamName::UUID, false), "5f0c-77");
    EXPECT_TRUE(Local::isLocal(*probe));

    // A reply without them leaves what the Container had.
    probe->setParam(ParamName::Name, "Kept");
    Local::applySystemInfo(*probe, {});
    EXPECT_EQ(probe->getParam(ParamName::Name, false), "Kept");
}

TEST(LocalRecorder, TheSavedFormRestoresEverythingButTheToken) {
    const std::string token = "51000_secretsecretsecretsecretsecret";
    QVLib::AutoContainer probe = Local::makeProbe(token);
    Local::applySystemInfo(*probe, {{"name", "Office"}, {"id", "5f0c-77"}});
    probe->setParam(ParamName::IsSessionObtained, "1");

    const QVariantMap saved = Local::save(*probe);
    for (const QVariant& value : saved) EXPECT_NE(value.toString().toStdString(), token);
    EXPECT_FALSE(saved.contains(QString::number(static_cast<int>(ParamName::Password))));
    EXPECT_FALSE(saved.contains(QString::number(static_cast<int>(ParamName::IsSessionObtained))));

    QVLib::AutoContainer restored = QVLib::Container::create();
    ASSERT_TRUE(Local::restore(*restored, saved));
    EXPECT_TRUE(Local::isLocal(*restored));
    EXPECT_EQ(restored->getParam(ParamName::Name, false), "Office");
    EXPECT_EQ(restored->getParam(ParamName::UUID, false), "5f0c-77");
    EXPECT_EQ(restored->getParam(ParamName::UserName, false), "admin");
    EXPECT_EQ(restored->getParam(ParamName::Port, false), "51000");
    EXPECT_FALSE(restored->hasParam(ParamName::Password, false));

    // Anything but a local recorder's saved form is refused whole.
    QVariantMap foreign = saved;
    foreign.remove(QString::number(static_cast<int>(ParamName::L)));
    QVLib::AutoContainer untouched = QVLib::Container::create();
    EXPECT_FALSE(Local::restore(*untouched, foreign));
    EXPECT_FALSE(untouched->hasParam(ParamName::Name, false));
    EXPECT_FALSE(Local::restore(*untouched, {}));
}

}  // namespace
