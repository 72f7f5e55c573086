#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "devices/BuiltinDrivers.h"
#include "ui/import/settings/OlderViewerSettings.h"
#include "ui/import/settings/PlistBuilders.h"

using QVLib::ParamName;
using Ui::Import::OlderSettingsRead;
using Ui::Import::OlderViewerSettings;
using Outcome = OlderSettingsRead::Outcome;

namespace {

using QVTest::Plist::fixture;

TEST(OlderViewerSettings, ReadsTheClientsOfBinaryAndXmlFiles) {
    for (const char* name : {"older_viewer.plist", "older_viewer_xml.plist"}) {
        SCOPED_TRACE(name);
        const OlderSettingsRead read = OlderViewerSettings::readPreferences(fixture(name));
        ASSERT_EQ(read.outcome, Outcome::kRead) << read.error;
        ASSERT_EQ(read.clients.size(), 3u);
        EXPECT_EQ(read.clients[0].at("2"), "Gate");
        EXPECT_EQ(read.clients[0].at("12"), "gate-pass");
        EXPECT_EQ(read.clients[1].at("16"), "NoSuchBrand|Model");
        EXPECT_EQ(read.clients[2].at("9"), "554");
    }
}

TEST(OlderViewerSettings, ImportsClientsWithARegisteredDriver) {
    QVLib::DriverRegistry drivers;
    QVLib::Devices::registerBuiltinDrivers(drivers);
    const OlderSettingsRead read = OlderViewerSettings::readPreferences(fixture("older_viewer.plist"));
    QVLib::AutoContainer cameras = QVLib::Container::create();
    int imported = 0;
    for (const auto& client : read.clients)
        imported += OlderViewerSettings::importCamera(client, drivers, *cameras);
    EXPECT_FALSE(OlderViewerSettings::importCamera({{"2", "no type"}}, drivers, *cameras));
    ASSERT_EQ(imported, 2);
    ASSERT_EQ(cameras->getChildCount(), 2);

    const QVLib::Container* gate = cameras->getChild(0);
    EXPECT_EQ(gate->getParam(ParamName::Name, false), "Gate");
    EXPECT_EQ(gate->getParam(ParamName::Address, false), "192.0.2.10");
    EXPECT_EQ(gate->getParam(ParamName::Port, false), "8080");
    EXPECT_EQ(gate->getParam(ParamName::UserName, false), "viewer");
    EXPECT_EQ(gate->getParam(ParamName::Password, false), "gate-pass");
    EXPECT_EQ(gate->getParam(ParamName::DeviceType, false), " IpCamera.mjpeg");
    EXPECT_EQ(gate->getParam(ParamName::Schedule, false), "2");
    EXPECT_EQ(gate->getApi(), drivers.findApi(" IpCamera.mjpeg"));
    EXPECT_EQ(cameras->getChild(1)->getParam(ParamName::Name, false), "Yard");
}

TEST(OlderViewerSettings, RefusesWhatIsNotTheViewersSettings) {
    const std::vector<uint8_t> good = fixture("older_viewer.plist");
    std::vector<uint8_t> flipped = good;
    for (size_t i = 40; i < flipped.size(); i += 37) flipped[i] ^= 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"another application's preferences", fixture("other_app.plist"), Outcome::kNotSettings},
        {"empty", {}, Outcome::kDamaged},
        {"not a property list", std::vector<uint8_t>(300, 'x'), Outcome::kDamaged},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), Outcome::kDamaged},
        {"bytes flipped", flipped, Outcome::kDamaged},
        {"a reference past the objects", fixture("bad_reference.plist"), Outcome::kDamaged},
        {"settings that are no archive", fixture("not_archive.plist"), Outcome::kDamaged},
        {"a client list that is no list", fixture("clients_not_list.plist"), Outcome::kDamaged},
        {"too large", std::vector<uint8_t>(OlderViewerSettings::kMaxFileBytes + 1, 0), Outcome::kDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OlderSettingsRead read = OlderViewerSettings::readPreferences(c.bytes);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_TRUE(read.clients.empty()) << "a refused file adds nothing";
        EXPECT_FALSE(read.error.empty());
    }
}

// Files that would end the program inside libplist: its assertion on a text
// with a NUL character (a client's key in UTF-16), the stack overflowing on
// deep nesting (while parsing, or while freeing). Each is read in a child
// process, so a crash fails this test alone, and must come back refused
// with its reason and no client.
TEST(OlderViewerSettingsDeathTest, HostileFilesAreRefusedAndEndNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    namespace P = QVTest::Plist;
    constexpr uint32_t kDeep = 200000;
    struct Case {
        const char* what;
        P::Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"a NUL in a client's key", fixture("nul_in_key.plist"), "NUL character"},
        {"XML nested 200,000 levels (3 MB)", P::nestedXml(kDeep), "nests deeper"},
        {"binary nested 200,000 levels", P::nestedBinary(kDeep), "nests deeper"},
        {"an archive nested 200,000 levels", P::preferencesHolding(P::nestedXml(kDeep)), "nests deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                const OlderSettingsRead read = OlderViewerSettings::readPreferences(c.bytes);
                const bool refused = read.outcome == Outcome::kDamaged && read.clients.empty() &&
                                     read.error.find(c.reason) != std::string::npos;
                std::_Exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
