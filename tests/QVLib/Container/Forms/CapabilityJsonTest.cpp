// Capability objects as JSON: the writer's exact text for each kind, the
// reader's rules for what it skips, refuses and leaves at its default, and a
// round trip of a whole camera-type answer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/CapabilityJson.h"
#include "support/LogCapture.h"

namespace {

using QVLib::Capability;
using QVLib::CapabilityList;
using QVLib::ParamName;

std::string written(ParamName param, const Capability& capability) {
    rapidjson::StringBuffer buffer;
    QVLib::CompactJsonWriter writer(buffer);
    QVLib::writeCapabilityJson(writer, param, capability);
    return buffer.GetString();
}

Capability make(int32_t type, int32_t intDefault, std::string stringDefault, int32_t flags) {
    Capability c;
    c.type = type;
    c.intDefault = intDefault;
    c.stringDefault = std::move(stringDefault);
    c.flags = flags;
    return c;
}

CapabilityList read(const std::string& object) {
    boost::property_tree::ptree node;
    std::istringstream in(object);
    boost::property_tree::read_json(in, node);
    CapabilityList list;
    QVLib::readCapabilityJson(node, list);
    return list;
}

TEST(CapabilityJsonTest, WritesEachKindWithItsOwnDefaultAndOptionalRules) {
    Capability choice = make(Capability::StringEnum, 0, "60", 1);
    choice.addValue("Good", "40");
    choice.addValue("Better", "60");
    const struct {
        ParamName param;
        Capability capability;
        const char* json;
    } cases[] = {
        // A Bool or Int always carries its integer default, 0 when none was set.
        {ParamName::NeedAudio, make(Capability::Bool, 0, "", 0),
         R"({"param":"NeedAudio","friendlyName":"NeedAudio","kind":"Bool","default":"0"})"},
        // The text default of an Int is not carried; bit 1 is never written.
        {ParamName::Port, make(Capability::Int, 80, "ignored", 2),
         R"({"param":"Port","friendlyName":"Port","kind":"Int","default":"80"})"},
        // An empty text default has no key; optional is a JSON boolean.
        {ParamName::UserName, make(Capability::String, 0, "", 1),
         R"({"param":"UserName","friendlyName":"UserName","kind":"String","optional":true})"},
        {ParamName::Quality, choice,
         R"({"param":"Quality","friendlyName":"Quality","kind":"StringEnum","default":"60","optional":true,)"
         R"("enum":[{"id":"40","name":"Good"},{"id":"60","name":"Better"}]})"},
        // A StringEnum without values still has its (empty) array.
        {ParamName::Profile, make(Capability::StringEnum, 0, "", 0),
         R"({"param":"Profile","friendlyName":"Profile","kind":"StringEnum","enum":[]})"},
        // An unknown kind is written with an empty name.
        {ParamName::Address, make(7, 0, "x", 0),
         R"({"param":"Address","friendlyName":"Address","kind":"","default":"x"})"},
    };
    for (const auto& c : cases) {
        std::string json = written(c.param, c.capability);
        // Display labels come from the parameter table; compare the rest literally.
        const std::string label = QVLib::getParamDisplayName(c.param);
        const std::string key = QVLib::getParamKey(c.param);
        const std::string wanted =
            std::string(c.json).replace(std::string(c.json).find("\"friendlyName\":\"" + key + "\""),
                                        key.size() + 17, "\"friendlyName\":\"" + label + "\"");
        EXPECT_EQ(json, wanted) << key;
    }
    // A parameter without a key text writes nothing at all.
    EXPECT_EQ(written(static_cast<ParamName>(987654), make(Capability::Int, 1, "", 0)), "");
}

TEST(CapabilityJsonTest, ReaderSkipsUnknownParametersRefusesMissingKeysAndIgnoresBadValues) {
    EXPECT_EQ(read(R"({"param":"NoSuchParameter","kind":"Int"})").getCount(), 0);
    EXPECT_ANY_THROW(read(R"({"kind":"Int"})"));
    EXPECT_ANY_THROW(read(R"({"param":"Port"})"));
    EXPECT_ANY_THROW(read(R"({"param":"Quality","kind":"StringEnum","enum":[{"id":"1"},{"name":"two"}]})"));

    const Capability* c = nullptr;
    CapabilityList list = read(R"({"param":"Port","kind":"Int","default":"abc","optional":"maybe"})");
    ASSERT_EQ(list.getCapability(ParamName::Port, c), 0);
    EXPECT_EQ(c->type, Capability::Int);
    EXPECT_EQ(c->intDefault, 0);
    EXPECT_EQ(c->flags, 0);

    list = read(R"({"param":"Port","kind":"Int","default":"554","optional":"true"})");
    ASSERT_EQ(list.getCapability(ParamName::Port, c), 0);
    EXPECT_EQ(c->intDefault, 554);
    EXPECT_TRUE(c->getFlag0());
    list = read(R"({"param":"Port","kind":"Int","optional":false})");
    ASSERT_EQ(list.getCapability(ParamName::Port, c), 0);
    EXPECT_FALSE(c->getFlag0());

    // Any other kind name reads as String; an enum element without a name is shown as its id.
    list = read(
        R"({"param":"Quality","kind":"Choice","default":"5","enum":[{"id":"5"},{"id":"9","name":"Nine"}]})");
    ASSERT_EQ(list.getCapability(ParamName::Quality, c), 0);
    EXPECT_EQ(c->type, Capability::String);
    EXPECT_EQ(c->stringDefault, "5");
    EXPECT_EQ(c->values, (std::vector<std::string>{"5", "9"}));
    EXPECT_EQ(c->names, (std::vector<std::string>{"5", "Nine"}));
    // Numeric kinds take no enumeration.
    list = read(R"({"param":"Port","kind":"Bool","default":"1","enum":[{"id":"5"}]})");
    ASSERT_EQ(list.getCapability(ParamName::Port, c), 0);
    EXPECT_EQ(c->intDefault, 1);
    EXPECT_TRUE(c->values.empty());
}

TEST(CapabilityJsonTest, ACameraTypeAnswerReadsBackAsItWasWritten) {
    CapabilityList list;
    list.setCapability(ParamName::Port, make(Capability::Int, 8080, "", 1));
    list.setCapability(ParamName::Name, make(Capability::String, 0, "Gate \"A\" / 1", 0));
    list.setCapability(ParamName::NeedAudio, make(Capability::Bool, 1, "", 0));
    Capability choice = make(Capability::StringEnum, 0, "2", 1);
    choice.addValue("One", "1");
    choice.addValue("Two", "2");
    list.setCapability(ParamName::InputChannel, choice);
    list.setCapability(static_cast<ParamName>(987654), make(Capability::Int, 1, "", 0));

    const std::string json = QVLib::writeCameraTypeJson("Brand | Model", list);
    EXPECT_EQ(json.rfind(R"({"ver":"2","name":"Brand | Model","capabilities":[{"param":"Name")", 0), 0u)
        << json;

    CapabilityList back;
    ASSERT_EQ(QVLib::parseCameraTypeCapabilities(json, back), 0);
    EXPECT_EQ(back.getCount(), 4);  // the parameter without a key is not written
    for (const ParamName id :
         {ParamName::Port, ParamName::Name, ParamName::NeedAudio, ParamName::InputChannel}) {
        const Capability *a = nullptr, *b = nullptr;
        ASSERT_EQ(list.getCapability(id, a), 0);
        ASSERT_EQ(back.getCapability(id, b), 0) << QVLib::getParamKey(id);
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(b->intDefault, a->intDefault);
        EXPECT_EQ(b->stringDefault, a->stringDefault);
        EXPECT_EQ(b->getFlag0(), a->getFlag0());
        EXPECT_EQ(b->values, a->values);
        EXPECT_EQ(b->names, a->names);
    }
}

TEST(CapabilityJsonTest, AnUnreadableAnswerKeepsWhatWasReadAndLogsWithoutTheText) {
    QVLib::Testing::ScopedLogCapture log;
    CapabilityList list;
    const std::string answer =
        R"({"ver":"2","capabilities":[{"param":"Port","kind":"Int","default":"81"},)"
        R"({"param":"Password","default":"s3cret"},{"param":"Name","kind":"String"}]})";
    EXPECT_EQ(QVLib::parseCameraTypeCapabilities(answer, list), -1);
    EXPECT_TRUE(list.hasCapability(ParamName::Port));
    EXPECT_FALSE(list.hasCapability(ParamName::Name));
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].comment.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.calls()[0].message.find("s3cret"), std::string::npos);

    for (const char* bad : {"", "{", R"({"ver":"2"})", R"([1,2])"}) {
        CapabilityList empty;
        EXPECT_EQ(QVLib::parseCameraTypeCapabilities(bad, empty), -1) << bad;
        EXPECT_EQ(empty.getCount(), 0);
    }
}

}  // namespace
