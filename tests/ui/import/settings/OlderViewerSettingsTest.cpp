#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "devices/BuiltinDrivers.h"
#include "ui/import/settings/OlderViewerSettings.h"

using QVLib::ParamName;
using Ui::Import::OlderSettingsRead;
using Ui::Import::OlderViewerSettings;
using Outcome = OlderSettingsRead::Outcome;

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QV_TEST_DATA) / "import" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

}  // namespace
