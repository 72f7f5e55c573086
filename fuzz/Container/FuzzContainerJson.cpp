// The JSON readers of Containers and events on arbitrary text: every input
// gives a Container, an event list or an empty result. What toJson writes
// for a Container that was read must read back.
//
// The Container form is defined by Boost.PropertyTree's reader and writer;
// the implementation reads and writes with RapidJSON. Every input is also
// read with Boost's reader (within the size and depth limits), and the two
// must agree on whether the text is taken and on every value and child; the
// text written for what was read must equal what Boost's writer prints for
// the tree the form describes.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Event/EventJson.h"
#include "QVLib/Util/Log.h"

namespace {

namespace pt = boost::property_tree;
using QVLib::Container;
using QVLib::ContainerJson;
using QVLib::ParamName;

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

// Parameters other than the fresh UUIDs every new Container gets.
std::map<ParamName, std::string> storedParams(const Container& c) {
    auto params = c.getParamMap().params;
    params.erase(ParamName::UUID);
    params.erase(ParamName::CurrentUUID);
    return params;
}

bool sameRead(const Container& a, const Container& b) {
    if (storedParams(a) != storedParams(b) || a.getChildCount() != b.getChildCount()) return false;
    for (int i = 0; i < a.getChildCount(); ++i) {
        if (storedParams(*a.getChild(i)) != storedParams(*b.getChild(i))) return false;
        if (a.getChild(i)->getChildCount() != 0) return false;
    }
    return true;
}

// Reads with Boost and builds as the form says; null when Boost refuses.
QVLib::AutoContainer readWithBoost(const std::string& text, const std::vector<ParamName>& params,
                                   bool withChildren) {
    pt::ptree tree;
    try {
        std::istringstream in(text);
        pt::read_json(in, tree);
    } catch (const pt::json_parser_error&) {
        return {};
    }
    QVLib::AutoContainer read = ContainerJson::fromPropertyTree(tree, params, withChildren);
    if (!read) std::abort();
    return read;
}

pt::ptree referenceTree(const Container& c) {
    pt::ptree tree;
    for (const auto& [id, value] : c.getParamMap().params) {
        const std::string key = QVLib::getParamKey(id);
        if (!key.empty()) tree.put(key, value);
    }
    if (c.getChildCount() > 0) {
        pt::ptree children;
        for (const Container* child : c.getChildren()) children.push_back({"", referenceTree(*child)});
        tree.add_child("children", children);
    }
    return tree;
}

std::string referenceJson(const Container& c) {
    std::ostringstream out;
    pt::write_json(out, referenceTree(c), true);
    return out.str();
}

void checkAgainstBoost(const std::string& text, const std::vector<ParamName>& params, bool withChildren) {
    QVLib::AutoContainer read = ContainerJson::fromJson(text, params, withChildren);
    if (text.size() > QVLib::kMaxJsonBytes || !QVLib::jsonNestingWithin(text, QVLib::kMaxJsonDepth)) {
        if (read) std::abort();
        return;
    }
    QVLib::AutoContainer reference = readWithBoost(text, params, withChildren);
    if (!read != !reference) std::abort();
    if (read && !sameRead(*read, *reference)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (QVLib::setLogSink(std::make_shared<NullSink>()), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);

    QVLib::AutoContainer read = ContainerJson::fromJson(text, ContainerJson::allParams, true);
    if (read) {
        const std::string written = ContainerJson::toJson(read.get(), true);
        if (written != referenceJson(*read)) std::abort();
        QVLib::AutoContainer again = ContainerJson::fromJson(written, ContainerJson::allParams, true);
        if (!again || !sameRead(*again, *read)) std::abort();
    }
    const std::vector<ParamName> some = {ParamName::Name, ParamName::Port};
    checkAgainstBoost(text, ContainerJson::allParams, true);
    checkAgainstBoost(text, some, true);
    checkAgainstBoost(text, some, false);

    QVLib::EventJson::listFromJson(text);
    return 0;
}
