#include "bridge/wrappers/JsonParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bridge::JsonParser;

QVariant parsed(const char* json) {
    int error = 0;
    auto tree = JsonParser::parse(QByteArray(json), &error);
    EXPECT_TRUE(tree) << json << " error " << error;
    return tree.value_or(QVariant());
}

TEST(JsonParser, ScalarsBecomeTextsAndContainersMapsAndLists) {
    const QVariant tree =
        parsed(R"({"a": 1, "b": [true, null], "c": -1.50e3, "d": "x\u00e9\n", "e": false})");
    ASSERT_EQ(tree.typeId(), QMetaType::QVariantMap);
    const QVariantMap map = tree.toMap();
    EXPECT_EQ(map.value("a"), QVariant(QString("1")));
    EXPECT_EQ(map.value("b"), QVariant(QVariantList{QString("true"), QString("null")}));
    EXPECT_EQ(map.value("c"), QVariant(QString("-1.50e3"))) << "numbers keep their written digits";
    EXPECT_EQ(map.value("d"), QVariant(QString::fromUtf8("x\xc3\xa9\n")));
    EXPECT_EQ(map.value("e"), QVariant(QString("false")));
}

TEST(JsonParser, EmptyContainersDuplicateKeysAndMixedMembers) {
    struct Case {
        const char* json;
        QVariant expected;
    };
    const Case cases[] = {
        {"[]", QVariantList{}},
        {"{}", QVariantList{}},
        {"\"text\"", QVariantList{}},  // a root without members
        {"42", QVariantList{}},
        {R"({"k": 1, "k": 2})", QVariantMap{{"k", QString("2")}}},
        {R"({"a": [], "b": {}})", QVariantMap{{"a", QString()}, {"b", QString()}}},
        {R"([[1, 2], {"x": "y"}])",
         QVariantList{QVariantList{QString("1"), QString("2")}, QVariantMap{{"x", QString("y")}}}},
        // The empty key makes a list element, and the list wins over the members.
        {R"({"a": 1, "": 2, "b": 3, "": 4})", QVariantList{QString("2"), QString("4")}},
        // The text ends at its first NUL byte.
        {"{\"a\": 1}\0garbage", QVariantMap{{"a", QString("1")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(parsed(c.json), c.expected);
    }
}

TEST(JsonParser, ARootReadAsWrittenKeepsItsForm) {
    struct Case {
        const char* json;
        QVariant expected;
    };
    const Case cases[] = {
        {"[]", QVariantList{}},
        {" {} ", QVariantMap{}},
        {"null", QString("null")},
        {"\"text\"", QString("text")},
        {"42", QString("42")},
        {R"({"a": []})", QVariantMap{{"a", QString()}}},
        {R"([{"x": "y"}])", QVariantList{QVariantMap{{"x", QString("y")}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        int error = 0;
        const auto tree = JsonParser::parse(QByteArray(c.json), &error, JsonParser::Root::AsWritten);
        ASSERT_TRUE(tree) << error;
        EXPECT_EQ(tree->typeId(), c.expected.typeId());
        EXPECT_EQ(*tree, c.expected);
    }
}

TEST(JsonParser, FailuresGiveNoneAndTheirCode) {
    struct Case {
        QByteArray bytes;
        int code;
    };
    const Case cases[] = {
        {QByteArray("{\"a\": \"\xff\"}"), JsonParser::kNotUtf8},
        {QByteArray("\xc3\x28"), JsonParser::kNotUtf8},
        {QByteArray("{\"a\": 1"), JsonParser::kNotJson},
        {QByteArray(""), JsonParser::kNotJson},
        {QByteArray("{\"a\": 1} x"), JsonParser::kNotJson},
        {QByteArray(R"(["\ud800"])"), JsonParser::kNotJson},  // a lone surrogate
        {QByteArray(std::string(JsonParser::kMaxDepth + 1, '[').c_str()) +
             QByteArray(std::string(JsonParser::kMaxDepth + 1, ']').c_str()),
         JsonParser::kNotJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        int error = 0;
        EXPECT_FALSE(JsonParser::parse(c.bytes, &error));
        EXPECT_EQ(error, c.code);
    }
    EXPECT_FALSE(JsonParser::parse("{", nullptr)) << "the error is optional";
    // The deepest nesting allowed still reads.
    const std::string deep =
        std::string(JsonParser::kMaxDepth, '[') + "1" + std::string(JsonParser::kMaxDepth, ']');
    EXPECT_TRUE(JsonParser::parse(QByteArray(deep.c_str())));
}

}  // namespace
