#include "devices/Catalogue/DynamicJsonInitRequestParser.h"

#include <exception>

#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Parser/Rules.h"
#include "QVLib/Network/Parser/TextNameValuePairsParser.h"

namespace QVLib::Devices {

namespace pt = boost::property_tree;
namespace np = Network::Parser;

namespace {

int resultOf(const pt::ptree& response) {
    const std::string text = response.get<std::string>("result", "");
    if (text == "next") return np::InitNext;
    if (text == "retry") return np::InitRestart;
    return np::InitComplete;
}

// A filter is compiled once here so that a description with a broken
// expression is refused at start rather than failing on a camera's reply.
std::string checkedFilter(std::string filter) {
    const boost::regex compiled(filter, boost::regex::ECMAScript);  // throws boost::regex_error
    (void)compiled;
    return filter;
}

std::shared_ptr<np::IRule> ruleOf(const pt::ptree& rule) {
    const std::string name = rule.get<std::string>("rule");
    if (name == "setParamValue") {
        return std::make_shared<np::SetParameterRule>(
            checkedFilter(rule.get<std::string>("filter")),
            static_cast<int32_t>(getParamByKey(rule.get<std::string>("param"))),
            rule.get<std::string>("value"));
    }
    if (name == "setPtz") {
        return std::make_shared<np::SetPtzRule>(checkedFilter(rule.get<std::string>("filter", "")),
                                                rule.get<std::string>("ptz"),
                                                rule.get<int32_t>("generatePresets", 0));
    }
    throw UnknownDescriptionItem("unknown rule name");
}

}  // namespace

DynamicJsonInitRequestParser::DynamicJsonInitRequestParser(std::shared_ptr<np::IResponseParser> textParser,
                                                           std::vector<std::shared_ptr<np::IRule>> rules,
                                                           int result)
    : result_(result), textParser_(std::move(textParser)), rules_(std::move(rules)) {}

std::shared_ptr<DynamicJsonInitRequestParser> DynamicJsonInitRequestParser::fromJson(
    const pt::ptree& response) {
    const int result = resultOf(response);
    if (response.get<std::string>("parser") != "textNameValuePairs")
        throw UnknownDescriptionItem("unknown parser type");
    auto textParser = std::make_shared<np::TextNameValuePairsParser>(
        response.get<std::string>("lineSeparator"), response.get<std::string>("pairSeparator"));
    std::vector<std::shared_ptr<np::IRule>> rules;
    for (const auto& element : response.get_child("rules")) rules.push_back(ruleOf(element.second));
    return std::make_shared<DynamicJsonInitRequestParser>(std::move(textParser), std::move(rules), result);
}

int DynamicJsonInitRequestParser::parse(int, const uint8_t* begin, const uint8_t* end, Container* camera,
                                        std::string& error) {
    np::NameValuePairs pairs;
    const int32_t parsed =
        textParser_->parse(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end), pairs);
    if (parsed != 0) return parsed;
    for (const auto& rule : rules_) {
        int32_t applied = 0;
        try {
            applied = rule->apply(pairs, camera);
        } catch (const std::exception& e) {
            // Filters were compiled when the description was read; a rule
            // still must not throw into the camera client's handler.
            error = e.what();
            return kRuleFailed;
        }
        if (applied != 0) return applied;
    }
    return result_;
}

}  // namespace QVLib::Devices
