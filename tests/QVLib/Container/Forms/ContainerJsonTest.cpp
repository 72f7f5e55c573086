#include "QVLib/Container/Forms/ContainerJson.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"

namespace QVLib {
namespace {

using Params = std::map<ParamName, std::string>;

// Collects log lines while a test runs.
class CapturingSink : public ILogSink {
  public:
    void write(const char*, int, const char* message, const char* comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(std::string(message ? message : "") + " + " + (comment ? comment : ""));
    }
    std::vector<std::string> lines;

  private:
    std::mutex mutex_;
};

class ContainerJsonTest : public ::testing::Test {
  protected:
    void SetUp() override { setLogSink(sink_); }
    void TearDown() override { setLogSink(nullptr); }
    std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
};

// A Container with exactly the given parameters (no fresh UUIDs).
AutoContainer makeContainer(const Params& params) {
    AutoContainer c = Container::create();
    c->clearParams();
    for (const auto& [id, value] : params) c->setParam(id, value);
    return c;
}

// Parameters other than the fresh UUIDs every new Container gets.
Params storedParams(const Container& c) {
    Params params = c.getParamMap().params;
    params.erase(ParamName::UUID);
    params.erase(ParamName::CurrentUUID);
    return params;
}

// --- Writing --------------------------------------------------------------------

TEST_F(ContainerJsonTest, CameraWithAllParamsListsMembersInIdOrder) {
    AutoContainer camera = Container::create();
    camera->setParam(ParamName::UUID, "u-1");
    camera->setParam(ParamName::CurrentUUID, "c-1");
    camera->setParamInt(ParamName::Port, 80);
    camera->setParam(ParamName::Address, "192.0.2.1");
    camera->setParam(ParamName::Name, "Cam");
    EXPECT_EQ(ContainerJson::toJson(camera.get(), false),
              "{\n"
              "    \"Name\": \"Cam\",\n"
              "    \"Address\": \"192.0.2.1\",\n"
              "    \"Port\": \"80\",\n"
              "    \"UUID\": \"u-1\",\n"
              "    \"CurrentUUID\": \"c-1\"\n"
              "}\n");
}

struct WriteCase {
    const char* name;
    Params params;
    std::vector<Params> children;
    bool withChildren;
    const std::vector<ParamName>* list;  // null: allParams
    std::map<std::string, std::string> extra;
    std::string expected;
};

TEST_F(ContainerJsonTest, WritingTable) {
    const std::vector<ParamName> empty;
    const std::vector<ParamName> nameOnly = {ParamName::Name};
    const std::vector<WriteCase> cases = {
        {"an id without key is never written",
         {{ParamName::Name, "A"}, {ParamName::ReportedRtspPort, "8554"}},
         {},
         false,
         nullptr,
         {},
         "{\n    \"Name\": \"A\"\n}\n"},
        {"an empty list that is not allParams writes only the extra pairs",
         {{ParamName::Name, "A"}, {ParamName::Port, "80"}},
         {},
         false,
         &empty,
         {{"result", "ok"}},
         "{\n    \"result\": \"ok\"\n}\n"},
        {"an extra pair named like a parameter replaces its value in place",
         {{ParamName::Name, "A"}, {ParamName::Port, "80"}},
         {},
         false,
         nullptr,
         {{"Name", "B"}, {"extra", "x"}},
         "{\n    \"Name\": \"B\",\n    \"Port\": \"80\",\n    \"extra\": \"x\"\n}\n"},
        {"slashes, quotes, backslashes and control bytes are escaped; UTF-8 passes",
         {{ParamName::Address, "http://h/p\"\\\t\x01\xC3\xBC"}},
         {},
         false,
         nullptr,
         {},
         "{\n    \"Address\": \"http:\\/\\/h\\/p\\\"\\\\\\t\\u0001\xC3\xBC\"\n}\n"},
        {"children in list order; a child without members is an empty string",
         {{ParamName::Name, "P"}},
         {{}, {{ParamName::Name, "c"}}},
         true,
         nullptr,
         {},
         "{\n    \"Name\": \"P\",\n    \"children\": [\n        \"\",\n        {\n            \"Name\": "
         "\"c\"\n"
         "        }\n    ]\n}\n"},
        {"children take the list but not the extra pairs",
         {{ParamName::Name, "P"}, {ParamName::Port, "1"}},
         {{{ParamName::Name, "c"}, {ParamName::Port, "2"}}},
         true,
         &nameOnly,
         {{"extra", "x"}},
         "{\n    \"Name\": \"P\",\n    \"extra\": \"x\",\n    \"children\": [\n        {\n"
         "            \"Name\": \"c\"\n        }\n    ]\n}\n"},
        {"without the flag children are left out",
         {{ParamName::Name, "P"}},
         {{{ParamName::Name, "c"}}},
         false,
         nullptr,
         {},
         "{\n    \"Name\": \"P\"\n}\n"},
    };
    for (const WriteCase& c : cases) {
        AutoContainer container = makeContainer(c.params);
        for (const Params& child : c.children) container->addChild(makeContainer(child).get());
        const std::vector<ParamName>& list = c.list ? *c.list : ContainerJson::allParams;
        EXPECT_EQ(ContainerJson::toJson(container.get(), c.withChildren, list, c.extra), c.expected)
            << c.name;
    }
}

TEST_F(ContainerJsonTest, ArrayJoinsTheChildrenTexts) {
    AutoContainer parent = makeContainer({});
    EXPECT_EQ(ContainerJson::toJsonArray(parent.get(), false, ContainerJson::allParams, {}), "[]");
    parent->addChild(makeContainer({{ParamName::Name, "a"}}).get());
    parent->addChild(makeContainer({{ParamName::Name, "b"}}).get());
    EXPECT_EQ(ContainerJson::toJsonArray(parent.get(), false, ContainerJson::allParams, {}),
              "[{\n    \"Name\": \"a\"\n}\n,{\n    \"Name\": \"b\"\n}\n]");
}

TEST_F(ContainerJsonTest, UnwritableTreeGivesEmptyObjectAndOneLogLine) {
    AutoContainer camera = makeContainer({{ParamName::Name, "Cam"}});
    // An extra pair with an empty key would put data on the object itself,
    // which JSON cannot express.
    EXPECT_EQ(ContainerJson::toJson(camera.get(), false, ContainerJson::allParams, {{"", "x"}}), "{}");
    ASSERT_EQ(sink_->lines.size(), 1u);
    EXPECT_NE(sink_->lines[0].find("+ Cam"), std::string::npos) << sink_->lines[0];
}

// --- Reading --------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    const std::vector<ParamName>* list;  // null: allParams
    bool withChildren;
    Params expected;
    std::vector<Params> expectedChildren;
};

TEST_F(ContainerJsonTest, ReadingTable) {
    const std::vector<ParamName> nameAndAddress = {ParamName::Name, ParamName::Address};
    const std::vector<ParamName> withKeyless = {ParamName::ReportedRtspPort, ParamName::Name};
    const std::vector<ReadCase> cases = {
        {"true and false become 1 and 0; an empty value stores nothing",
         R"({"Name": "A", "IsOffline": "true", "IsRoot": false, "Port": ""})",
         nullptr,
         false,
         {{ParamName::Name, "A"}, {ParamName::IsOffline, "1"}, {ParamName::IsRoot, "0"}},
         {}},
        {"numbers and null are taken as their text",
         R"({"Port": 8080, "Address": null})",
         nullptr,
         false,
         {{ParamName::Port, "8080"}, {ParamName::Address, "null"}},
         {}},
        {"unknown names, objects and arrays are ignored",
         R"({"name": "lower case", "Nonsense": "1", "Address": {"a": "b"}, "Port": [1]})",
         nullptr,
         false,
         {},
         {}},
        {"a list reads only its ids",
         R"({"Name": "A", "Address": "h", "Port": "80"})",
         &nameAndAddress,
         false,
         {{ParamName::Name, "A"}, {ParamName::Address, "h"}},
         {}},
        {"a list takes the first member of a name and skips ids without key",
         R"({"Name": "first", "Name": "second"})",
         &withKeyless,
         false,
         {{ParamName::Name, "first"}},
         {}},
        {"one level of children is read",
         R"({"Name": "p", "children": [{"Name": "a", "children": [{"Name": "b"}]}, "x"]})",
         nullptr,
         true,
         {{ParamName::Name, "p"}},
         {{{ParamName::Name, "a"}}, {}}},
        {"children of an object are its member values",
         R"({"children": {"one": {"Name": "a"}, "two": {"Name": "b"}}})",
         nullptr,
         true,
         {},
         {{{ParamName::Name, "a"}}, {{ParamName::Name, "b"}}}},
        {"without the flag no children are read",
         R"({"Name": "p", "children": [{"Name": "a"}]})",
         nullptr,
         false,
         {{ParamName::Name, "p"}},
         {}},
    };
    for (const ReadCase& c : cases) {
        const std::vector<ParamName>& list = c.list ? *c.list : ContainerJson::allParams;
        AutoContainer read = ContainerJson::fromJson(c.text, list, c.withChildren);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(storedParams(*read), c.expected) << c.name;
        EXPECT_FALSE(read->getParam(ParamName::UUID, false).empty()) << c.name;
        EXPECT_FALSE(read->getParam(ParamName::CurrentUUID, false).empty()) << c.name;
        ASSERT_EQ(static_cast<std::size_t>(read->getChildCount()), c.expectedChildren.size()) << c.name;
        for (std::size_t i = 0; i < c.expectedChildren.size(); ++i) {
            const Container* child = read->getChild(static_cast<int>(i));
            EXPECT_EQ(storedParams(*child), c.expectedChildren[i]) << c.name;
            EXPECT_EQ(child->getChildCount(), 0) << c.name;
            EXPECT_EQ(child->getParent(), read.get()) << c.name;
        }
    }
    EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(ContainerJsonTest, UnreadableTextGivesEmptyHolderAndOneRedactedLogLine) {
    const std::vector<std::string> texts = {
        R"({"Name": "A", "Password": "hunter2")",  // unterminated
        "not json",
        "",
        std::string(static_cast<std::size_t>(kMaxJsonDepth) + 1, '[') +
            std::string(static_cast<std::size_t>(kMaxJsonDepth) + 1, ']'),
    };
    for (const std::string& text : texts) {
        sink_->lines.clear();
        EXPECT_FALSE(ContainerJson::fromJson(text, ContainerJson::allParams, true)) << text;
        ASSERT_EQ(sink_->lines.size(), 1u) << text;
        EXPECT_EQ(sink_->lines[0].find("hunter2"), std::string::npos) << sink_->lines[0];
    }
}

TEST_F(ContainerJsonTest, NestingWithinTheLimitIsRead) {
    const std::string nested = R"({"Name": "A", "Comment": )" +
                               std::string(static_cast<std::size_t>(kMaxJsonDepth) - 1, '[') +
                               std::string(static_cast<std::size_t>(kMaxJsonDepth) - 1, ']') + "}";
    AutoContainer read = ContainerJson::fromJson(nested, ContainerJson::allParams, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getParam(ParamName::Name, false), "A");
    // Brackets inside strings do not count.
    EXPECT_TRUE(jsonNestingWithin(R"({"a": "[[[[[[\"[[[["})", 1));
}

TEST_F(ContainerJsonTest, WrittenTextReadsBack) {
    AutoContainer camera = makeContainer({{ParamName::Name, "Lobby \xC3\xBC"},
                                          {ParamName::Address, "http://h/p?a=\"1\""},
                                          {ParamName::Port, "80"}});
    camera->addChild(makeContainer({{ParamName::Name, "child"}}).get());
    AutoContainer read =
        ContainerJson::fromJson(ContainerJson::toJson(camera.get(), true), ContainerJson::allParams, true);
    ASSERT_TRUE(read);
    EXPECT_EQ(storedParams(*read), camera->getParamMap().params);
    ASSERT_EQ(read->getChildCount(), 1);
    EXPECT_EQ(storedParams(*read->getChild(0)), camera->getChild(0)->getParamMap().params);
}

}  // namespace
}  // namespace QVLib
