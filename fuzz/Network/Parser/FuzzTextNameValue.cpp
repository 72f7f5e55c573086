// Device replies in name-value form are outside input: parse any bytes with
// the separators the camera descriptions use, then run rules over the pairs.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Parser/Rules.h"
#include "QVLib/Network/Parser/TextNameValuePairsParser.h"
#include "QVLib/Util/Log.h"

namespace {

using namespace QVLib::Network::Parser;

class NullLogSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

const bool kQuietLog = [] {
    QVLib::setLogSink(std::make_shared<NullLogSink>());
    return true;
}();

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

void checkPairs(const NameValuePairs& pairs) {
    if (pairs.size() > TextNameValuePairsParser::kMaxPairs) std::abort();
    for (const auto& [name, value] : pairs) {
        if (name.empty()) std::abort();
        if (kWhiteSpace.find(name.front()) != std::string_view::npos) std::abort();
        if (kWhiteSpace.find(name.back()) != std::string_view::npos) std::abort();
        if (!value.empty() && kWhiteSpace.find(value.back()) != std::string_view::npos) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kQuietLog;
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;

    static TextNameValuePairsParser crlf("\r\n", "=");
    static TextNameValuePairsParser lf("\n", ":=");
    static SetParameterRule model("^root\\.Brand\\.ProdNbr$",
                                  static_cast<int32_t>(QVLib::ParamName::ModelName), "_1");
    static SetParameterRule anyZoom(".*Zoom.*", static_cast<int32_t>(QVLib::ParamName::Comment), "zoom");
    static SetPtzRule ptz("(a|b)*c", "Continuous8|ContinuousZoom|Presets", 2);

    NameValuePairs pairs;
    crlf.parse(begin, end, pairs);
    checkPairs(pairs);
    QVLib::AutoContainer camera = QVLib::Container::create();
    model.apply(pairs, camera.get());
    anyZoom.apply(pairs, camera.get());
    ptz.apply(pairs, camera.get());

    lf.parse(begin, end, pairs);
    checkPairs(pairs);
    model.apply(pairs, camera.get());
    return 0;
}
