#include "QVLib/Container/Capability.h"

#include <vector>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

std::vector<int> enumeratedIds(const CapabilityList& list) {
    std::vector<int> ids;
    ParamName id{};
    const Capability* capability = nullptr;
    for (int i = 0; list.getAt(i, id, capability) == 0; ++i) ids.push_back(static_cast<int>(id));
    return ids;
}

Capability stringCapability(const std::string& def) {
    Capability c;
    c.type = Capability::String;
    c.stringDefault = def;
    return c;
}

TEST(CapabilityListTest, ListedParametersEnumerateFirst) {
    CapabilityList list;
    list.setCapability(ParamName::Schedule, stringCapability("Always"));
    list.setCapability(ParamName::Quality, stringCapability("50"));
    EXPECT_EQ(enumeratedIds(list), (std::vector<int>{64, 7}));

    // Every listed id, then the others, whatever order they were set in.
    const int all[] = {7,    6010, 92, 90, 89, 64, 73, 72, 65, 53,    34, 6002,
                       6001, 6000, 12, 11, 15, 9,  3,  2,  1,  10004, 41};
    CapabilityList full;
    for (int id : all) full.setCapability(static_cast<ParamName>(id), stringCapability(""));
    EXPECT_EQ(enumeratedIds(full), (std::vector<int>{2,  3,  9,  11,   12,   15,   34,   53, 64, 65, 72,   73,
                                                     89, 90, 92, 6000, 6001, 6002, 6010, 1,  7,  41, 10004}));
}

TEST(CapabilityListTest, LookupsFindEntriesByIdWhateverTheirKey) {
    CapabilityList list;
    list.setCapability(ParamName::Schedule, stringCapability("Always"));
    list.setCapability(ParamName::Quality, stringCapability("50"));
    EXPECT_EQ(list.entries().count(30007), 1u);
    EXPECT_EQ(list.entries().count(64), 1u);

    const Capability* found = nullptr;
    ASSERT_EQ(list.getCapability(ParamName::Quality, found), 0);
    EXPECT_EQ(found->stringDefault, "50");
    EXPECT_TRUE(list.hasCapability(ParamName::Schedule));
    EXPECT_FALSE(list.hasCapability(static_cast<ParamName>(30007)));
    EXPECT_EQ(list.getCapability(ParamName::Port, found), -1);

    const CapabilityList copy(list);
    EXPECT_EQ(enumeratedIds(copy), (std::vector<int>{7, 64}));
    EXPECT_EQ(copy.entries().count(7), 1u);
    ASSERT_EQ(copy.getCapability(ParamName::Quality, found), 0);
    EXPECT_EQ(found->stringDefault, "50");

    CapabilityList assigned;
    assigned = list;
    EXPECT_EQ(enumeratedIds(assigned), (std::vector<int>{64, 7}));
}

TEST(CapabilityListTest, SettingAnIdAgainKeepsOneEntry) {
    CapabilityList list;
    list.setCapability(ParamName::Quality, stringCapability("first"));
    list.setCapability(ParamName::Quality, stringCapability("second"));
    ASSERT_EQ(list.getCount(), 1);
    const Capability* found = nullptr;
    ASSERT_EQ(list.getCapability(ParamName::Quality, found), 0);
    EXPECT_EQ(found->stringDefault, "second");

    // Also on a copy, whose entries sit under their plain ids.
    CapabilityList copy(list);
    copy.setCapability(ParamName::Quality, stringCapability("third"));
    ASSERT_EQ(copy.getCount(), 1);
    ASSERT_EQ(copy.getCapability(ParamName::Quality, found), 0);
    EXPECT_EQ(found->stringDefault, "third");
    copy.removeCapability(ParamName::Quality);
    EXPECT_EQ(copy.getCount(), 0);
}

TEST(CapabilityListTest, AddAllLetsTheLaterListWin) {
    CapabilityList driver;
    driver.setCapability(ParamName::Port, stringCapability("80"));
    driver.setCapability(ParamName::Quality, stringCapability("50"));
    CapabilityList own;
    own.setCapability(ParamName::Port, stringCapability("8080"));
    CapabilityList out;
    out.addAll(driver);
    out.addAll(own);
    EXPECT_EQ(enumeratedIds(out), (std::vector<int>{9, 7}));
    const Capability* found = nullptr;
    ASSERT_EQ(out.getCapability(ParamName::Port, found), 0);
    EXPECT_EQ(found->stringDefault, "8080");
    out.removeCapability(ParamName::Port);
    out.removeCapability(ParamName::Port);
    EXPECT_EQ(enumeratedIds(out), (std::vector<int>{7}));
}

TEST(CapabilityTest, TypeNames) {
    const struct {
        int type;
        const char* name;
    } names[] = {{100, "Bool"}, {101, "Int"}, {102, "String"}, {103, "StringEnum"}, {0, ""}, {104, ""}};
    for (const auto& n : names) EXPECT_EQ(Capability::getTypeName(n.type), n.name) << n.type;

    const struct {
        const char* text;
        int type;
    } parsed[] = {{"Bool", 100}, {"Int", 101}, {"StringEnum", 103}, {"String", 102}, {"string", 102},
                  {"bool", 102}, {"", 102}};
    for (const auto& p : parsed) EXPECT_EQ(Capability::parseTypeName(p.text), p.type) << p.text;
}

TEST(CapabilityTest, ChoicesAndFlags) {
    Capability c;
    c.type = Capability::StringEnum;
    c.addValue("High", "90");
    c.addValue("Low", 10);
    ASSERT_EQ(c.getValueCount(), 2);
    EXPECT_EQ(c.getValue(1), "10");
    EXPECT_EQ(c.getValueName(1), "Low");
    EXPECT_EQ(c.indexOfValue("10"), 1);
    EXPECT_EQ(c.indexOfValue("1"), -1);

    c.setFlag1(true);
    EXPECT_FALSE(c.getFlag0());
    EXPECT_TRUE(c.isRequired()) << "read-only but not optional";
    EXPECT_TRUE(c.getFlag1());
    c.setFlag0(true);
    EXPECT_FALSE(c.isRequired());
    EXPECT_EQ(c.getFlags(), 3);
    c.setFlag1(false);
    EXPECT_EQ(c.getFlags(), 1);
}

TEST(ResolutionTest, SetKeepsTheFirstOfEqualArea) {
    ResolutionSet set;
    set.insert(Resolution(1280, 720));
    set.insert(Resolution(720, 1280));
    set.insert(Resolution(640, 480));
    set.insert(Resolution(480, 640));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()->command, "640x480");
    EXPECT_EQ(set.rbegin()->command, "1280x720");
    const Resolution none = Resolution::none();
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.command, "0x0");
}

}  // namespace
}  // namespace QVLib
