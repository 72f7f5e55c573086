#include "QVLib/Container/Forms/ContainerJson.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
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
        {"an object without members is printed open and closed on two lines",
         {},
         {},
         true,
         nullptr,
         {},
         "{\n}\n"},
        {"an extra key with a dot becomes a nested object",
         {{ParamName::Name, "A"}},
         {},
         false,
         nullptr,
         {{"a.b", "1"}, {"a.c", "2"}},
         "{\n    \"Name\": \"A\",\n    \"a\": {\n        \"b\": \"1\",\n        \"c\": \"2\"\n    }\n}\n"},
        {"an extra pair named children comes before the children array",
         {},
         {{{ParamName::Name, "c"}}},
         true,
         nullptr,
         {{"children", "x"}},
         "{\n    \"children\": \"x\",\n    \"children\": [\n        {\n            \"Name\": \"c\"\n"
         "        }\n    ]\n}\n"},
        {"extra keys are escaped like values",
         {},
         {},
         false,
         nullptr,
         {{"k/\"ey", "v"}},
         "{\n    \"k\\/\\\"ey\": \"v\"\n}\n"},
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

// --- Agreement with Boost.PropertyTree -------------------------------------------
//
// The form is defined as what Boost.PropertyTree's JSON writer prints for the
// tree that Part of the form describes, and what its reader accepts. These
// tests hold the implementation to that definition on inputs chosen to reach
// the corners of both.

namespace pt = boost::property_tree;

// The tree of a Container as the form describes it: parameters put under
// their keys, then the extra pairs put (paths split at "."), then the
// children as the array "children".
pt::ptree referenceTree(const Container& c, bool withChildren, const std::vector<ParamName>& list,
                        const std::map<std::string, std::string>* extra) {
    pt::ptree tree;
    for (const auto& [id, value] : c.getParamMap().params) {
        if (&list != &ContainerJson::allParams && std::find(list.begin(), list.end(), id) == list.end())
            continue;
        const std::string key = getParamKey(id);
        if (!key.empty()) tree.put(key, value);
    }
    if (extra) {
        // A key with an empty step names no place in a property tree (Boost
        // stops on it): the form leaves such a pair out.
        for (const auto& [key, value] : *extra) {
            if (!key.empty() &&
                (key.front() == '.' || key.back() == '.' || key.find("..") != std::string::npos))
                continue;
            tree.put(key, value);
        }
    }
    if (withChildren && c.getChildCount() > 0) {
        pt::ptree children;
        for (const Container* child : c.getChildren()) {
            children.push_back({"", referenceTree(*child, true, list, nullptr)});
        }
        tree.add_child("children", children);
    }
    return tree;
}

std::string referenceJson(const Container& c, bool withChildren, const std::vector<ParamName>& list,
                          const std::map<std::string, std::string>& extra) {
    try {
        std::ostringstream out;
        pt::write_json(out, referenceTree(c, withChildren, list, &extra), true);
        return out.str();
    } catch (const std::exception&) {
        return "{}";
    }
}

// A tree three levels deep whose values hold every byte value, slashes,
// quotes and UTF-8, with an empty child and a child that holds only a
// parameter without a key.
AutoContainer makeAwkwardTree() {
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    AutoContainer root = makeContainer({{ParamName::Id, "7"},
                                        {ParamName::Name, "Root \"quoted\" / \xC3\xBC"},
                                        {ParamName::Address, allBytes},
                                        {ParamName::Port, "80"},
                                        {ParamName::StreamUri, "rtsp://10.0.0.1:554/a/b?c=d&e=f"},
                                        {ParamName::Comment, ""},
                                        {ParamName::ReportedRtspPort, "8554"},
                                        {ParamName::CurrentUUID, "c-1"}});
    AutoContainer first = makeContainer({{ParamName::Name, "first"}, {ParamName::Port, "1"}});
    first->addChild(makeContainer({{ParamName::Name, "grandchild"}, {ParamName::Password, "p\\w"}}).get());
    first->addChild(makeContainer({}).get());
    root->addChild(first.get());
    root->addChild(makeContainer({}).get());
    root->addChild(makeContainer({{ParamName::ReportedRtspPort, "1"}}).get());
    root->addChild(makeContainer({{ParamName::Name, allBytes.substr(0, 40)}}).get());
    return root;
}

TEST_F(ContainerJsonTest, WritingAgreesWithThePropertyTreeWriter) {
    AutoContainer root = makeAwkwardTree();
    const std::vector<ParamName> nameAndPort = {ParamName::Name, ParamName::Port};
    const std::vector<ParamName> empty;
    const std::vector<ParamName> keyless = {ParamName::ReportedRtspPort};
    const std::vector<const std::vector<ParamName>*> lists = {&ContainerJson::allParams, &nameAndPort, &empty,
                                                              &keyless};
    const std::vector<std::map<std::string, std::string>> extras = {
        {},
        {{"Name", "B"}, {"Port", "9"}, {"zz", ""}},
        {{"children", "x"}},
        {{"a.b", "1"}, {"a.c", "2"}},
        {{"x.", "v"}, {".y", "v"}, {"a..b", "v"}, {"z", "kept"}},
        {{"a", "1"}, {"a.b", "2"}},
        {{"", "x"}},
        {{"k/\"ey\x01", "v\x7F"}, {"\xC3\xBC", "\b\f\n\r\t"}},
    };
    for (const Container* c : {root.get(), root->getChild(0), root->getChild(1)}) {
        for (const auto* list : lists) {
            for (const auto& extra : extras) {
                for (const bool withChildren : {false, true}) {
                    EXPECT_EQ(ContainerJson::toJson(c, withChildren, *list, extra),
                              referenceJson(*c, withChildren, *list, extra))
                        << "list " << list->size() << ", extra " << extra.size() << ", children "
                        << withChildren;
                }
            }
        }
    }
    std::string array = "[";
    for (const Container* child : root->getChildren()) {
        if (array.size() > 1) array += ",";
        array += referenceJson(*child, true, ContainerJson::allParams, {{"Name", "n"}});
    }
    array += "]";
    EXPECT_EQ(ContainerJson::toJsonArray(root.get(), true, ContainerJson::allParams, {{"Name", "n"}}), array);
}

// Parameters and children of two read results, UUIDs aside.
void expectSameRead(const Container& read, const Container& reference, const std::string& what) {
    EXPECT_EQ(storedParams(read), storedParams(reference)) << what;
    ASSERT_EQ(read.getChildCount(), reference.getChildCount()) << what;
    for (int i = 0; i < read.getChildCount(); ++i) {
        EXPECT_EQ(storedParams(*read.getChild(i)), storedParams(*reference.getChild(i))) << what;
        EXPECT_EQ(read.getChild(i)->getChildCount(), 0) << what;
        EXPECT_EQ(read.getChild(i)->getParent(), &read) << what;
    }
}

TEST_F(ContainerJsonTest, ReadingAgreesWithThePropertyTreeReader) {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {
        // Values and duplicates.
        R"({"IsOffline": true, "IsRoot": false, "Port": "", "Address": null, "Comment": "true", "A": "false"})",
        R"({"Name": "A", "Name": "B", "Port": 1, "Port": ""})",
        R"({"Name": "A", "Name": {}, "Address": [], "Address": "h"})",
        R"({"Name": {"Name": "inner"}, "Name": "A", "Port": [1, 2], "Port": 3})",
        R"({"Port": -0.5e+10, "Width": 0, "Height": -0, "Quality": 1E-2, "Id": 18446744073709551616})",
        R"({"Port": 1e400, "Width": 123456789012345678901234567890123456789, "Height": 1E-400})",
        R"({"Width": 1.7976931348623157e308, "Height": 17976931348623157000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000})",
        // Children.
        R"({"children": "x", "children": [{"Name": "a"}]})",
        R"({"children": [{"Name": "a", "children": [{"Name": "b"}]}, "x", [1, {"Name": "c"}], null, {}, 5]})",
        R"({"children": {"k": {"Name": "a"}, "k": "v", "j": [{"Name": "b"}]}, "Name": "after"})",
        R"({"children": [{"Name": "a"}], "children": [{"Name": "b"}]})",
        R"({"children": [{"Name": "a", "Name": "b", "Address": {"Name": "x"}, "Address": "h"}]})",
        R"({"children": [[{"Name": "a"}], {"children": [{"Name": "b"}], "Name": "c"}]})",
        R"([{"children": [{"Name": "a"}]}, {"Name": "b"}])",
        R"({"children": []})",
        R"({"children": {}})",
        R"({"Name": "p", "children": [{"Port": 1, "Port": 2, "children": "ignored"}]})",
        // Top-level values that are not objects.
        R"([{"Name": "a"}])",
        R"("text")",
        "5",
        "null",
        "true",
        "[]",
        "{}",
        " \t\r\n{ \"Name\" : \"A\" } \n",
        // Escapes.
        R"({"Name": "a\/b\"\\\b\f\n\r\t\u0041\u00e9\u20AC\uD83D\uDE00\ud83d\ude00"})",
        R"({"Name": "\u0000x", "Address": "\u007f"})",
        R"({"Name": "\\uDC00"})",
        R"({"Name": "\uDC00"})",
        R"({"Name": "\uDFFF", "Port": "1"})",
        R"({"Name": "\uD800"})",
        R"({"Name": "\uD800\u0041"})",
        R"({"Name": "\uD800\uDBFF"})",
        R"({"Name": "\u12G4"})",
        R"({"Name": "\x41"})",
        // Raw bytes in strings: Boost's reader checks only the shape of UTF-8
        // sequences (lead byte, number of continuation bytes).
        "{\"Name\": \"\xC3\xA9\"}",
        "{\"Name\": \"\xED\xA0\x80\"}",
        "{\"Name\": \"\xED\xB0\x80\"}",
        "{\"Name\": \"\xC0\x80\", \"Port\": \"\xF7\xBF\xBF\xBF\"}",
        "{\"Name\": \"\x80\"}",
        "{\"Name\": \"\xC3\"}",
        "{\"Name\": \"\xC3\\u0041\"}",
        "{\"Name\": \"\\u00e9\xA9\"}",
        "{\"Name\": \"\xF8\x80\x80\x80\x80\"}",
        "{\"Name\": \"\xFF\"}",
        "{\"\xC3\xA9\": \"1\", \"\x80\": \"2\"}",
        "{\"Name\": \"a\x01b\"}",
        "{\"Name\": \"a\x7F\"}",
        "{\"Name\": \"a\tb\"}",
        // A byte-order mark, or whatever three bytes follow a leading 0xEF.
        "\xEF\xBB\xBF{\"Name\": \"A\"}",
        "\xEFxx{\"Name\": \"A\"}",
        "\xEF",
        // NUL bytes.
        "{\"Name\": \"A\"}\0"s,
        "{\"Name\": \"A\0\"}"s,
        "\0{}"s,
        // Malformed.
        R"({"Port": 01})",
        R"({"Port": 1.})",
        R"({"Port": -})",
        R"({"Port": .5})",
        R"({"Port": +1})",
        R"({"Port": 1e})",
        R"({"Port": 1e+})",
        R"({"Port": -01})",
        R"({"Name": "A"} x)",
        R"({"Name": "A"},)",
        R"({"Name": "A",})",
        "[1,]",
        R"({"Name" "A"})",
        R"({Name: "A"})",
        "{'Name': 'A'}",
        "// c\n{}",
        "nul",
        "tru",
        "fals",
        "nulll",
        R"({"a": [})",
        "",
        "   ",
        "{\"Name\": \"A\"}\f",
        "{",
        "}",
        "[",
        R"({"a")",
        R"({"a":)",
        R"({"a": 1 "b": 2})",
        R"("unterminated)",
        "[1 2]",
        "{\"Name\": \"A\"}{}",
    };
    const std::vector<ParamName> some = {ParamName::Name, ParamName::Address, ParamName::Port};
    const std::vector<ParamName> none;
    for (const std::string& text : texts) {
        for (const auto* list : {&ContainerJson::allParams, &some, &none}) {
            for (const bool withChildren : {true, false}) {
                const std::string what = "text <" + text + ">, list " + std::to_string(list->size()) +
                                         ", children " + std::to_string(withChildren);
                sink_->lines.clear();
                AutoContainer read = ContainerJson::fromJson(text, *list, withChildren);
                pt::ptree tree;
                std::string error;
                try {
                    std::istringstream in(text);
                    pt::read_json(in, tree);
                } catch (const pt::json_parser_error& e) {
                    error = e.what();
                }
                if (!error.empty()) {
                    EXPECT_FALSE(read) << what;
                    ASSERT_EQ(sink_->lines.size(), 1u) << what;
                    // The sink takes C strings: a NUL ends the comment.
                    EXPECT_EQ(sink_->lines[0], error + " + " + jsonForLog(text).c_str()) << what;
                    continue;
                }
                ASSERT_TRUE(read) << what;
                EXPECT_TRUE(sink_->lines.empty()) << what;
                AutoContainer reference = ContainerJson::fromPropertyTree(tree, *list, withChildren);
                ASSERT_TRUE(reference) << what;
                expectSameRead(*read, *reference, what);
            }
        }
    }
}

TEST_F(ContainerJsonTest, TextLongerThanTheLimitIsRefusedUnread) {
    const std::string head = R"({"Name": "A", "Comment": ")";
    std::string text = head + std::string(kMaxJsonBytes - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(text.size(), kMaxJsonBytes);
    AutoContainer read = ContainerJson::fromJson(text, ContainerJson::allParams, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getParam(ParamName::Comment, false).size(), kMaxJsonBytes - head.size() - 2);
    text.insert(head.size(), "x");
    EXPECT_FALSE(ContainerJson::fromJson(text, ContainerJson::allParams, false));
    ASSERT_EQ(sink_->lines.size(), 1u);
    // The logged text is cut.
    EXPECT_LT(sink_->lines[0].size(), kMaxLoggedJsonChars + 200);
}

}  // namespace
}  // namespace QVLib
