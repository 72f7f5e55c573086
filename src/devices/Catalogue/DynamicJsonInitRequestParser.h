#pragma once

// The parser of a start-up reply that a JSON camera description declares in a
// request's "response" object:
//
//   "response": {"result": "next", "parser": "textNameValuePairs",
//                "lineSeparator": "\n", "pairSeparator": "=",
//                "rules": [{"rule": "setParamValue", "filter": "sysinfo.modelname",
//                           "param": "ModelName", "value": "_1"},
//                          {"rule": "setPtz", "filter": "ptzcfg.",
//                           "ptz": "Continuous8|ContinuousZoom|Presets", "generatePresets": "9"}]}
//
// The reply is cut into (name, value) pairs, each rule in turn writes camera
// parameters from them, and the fixed result tells the camera client how to
// go on: 0 the first start-up set is complete, 1 start again, 2 next request.
//
// Threads: built once at start; parse keeps no state and may serve several
// cameras; the Container belongs to the caller.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Parser/IResponseParser.h"

namespace QVLib::Devices {

// A "response" object this program cannot carry out: an unknown "parser" or
// "rule". The description that holds it is refused.
class UnknownDescriptionItem : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class DynamicJsonInitRequestParser : public Network::Parser::IInitRequestParser {
  public:
    DynamicJsonInitRequestParser(std::shared_ptr<Network::Parser::IResponseParser> textParser,
                                 std::vector<std::shared_ptr<Network::Parser::IRule>> rules, int result);

    // Builds the parser of a "response" object. Throws the property tree's
    // errors for a missing key or a "generatePresets" that is not an integer,
    // and UnknownDescriptionItem ("unknown parser type", "unknown rule name").
    static std::shared_ptr<DynamicJsonInitRequestParser> fromJson(
        const boost::property_tree::ptree& response);

    // Ignores the request id. Returns the text parser's
    // code when it refused the reply, else the first non-zero rule code, else
    // the configured result.
    int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
              std::string& error) override;

    int result() const { return result_; }

    // A rule that threw (the start-up fails with its reason in `error`).
    static constexpr int kRuleFailed = -1;

  private:
    int result_;
    std::shared_ptr<Network::Parser::IResponseParser> textParser_;
    std::vector<std::shared_ptr<Network::Parser::IRule>> rules_;
};

}  // namespace QVLib::Devices
