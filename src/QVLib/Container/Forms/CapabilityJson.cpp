#include "QVLib/Container/Forms/CapabilityJson.h"

#include <exception>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace pt = boost::property_tree;

namespace {

bool isNumericKind(int32_t type) {
    return type == Capability::Bool || type == Capability::Int;
}

void writeString(CompactJsonWriter& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

void writeCapabilityJson(CompactJsonWriter& writer, ParamName param, const Capability& capability) {
    const std::string key = getParamKey(param);
    if (key.empty()) return;
    writer.StartObject();
    writer.Key("param");
    writeString(writer, key);
    writer.Key("friendlyName");
    writeString(writer, getParamDisplayName(param));
    writer.Key("kind");
    writeString(writer, Capability::getTypeName(capability.type));
    if (isNumericKind(capability.type)) {
        writer.Key("default");
        writeString(writer, std::to_string(capability.intDefault));
    } else if (!capability.stringDefault.empty()) {
        writer.Key("default");
        writeString(writer, capability.stringDefault);
    }
    if (capability.getFlag0()) {
        writer.Key("optional");
        writer.Bool(true);
    }
    if (capability.type == Capability::StringEnum) {
        writer.Key("enum");
        writer.StartArray();
        for (std::size_t i = 0; i < capability.values.size(); ++i) {
            writer.StartObject();
            writer.Key("id");
            writeString(writer, capability.values[i]);
            writer.Key("name");
            writeString(writer, i < capability.names.size() ? capability.names[i] : capability.values[i]);
            writer.EndObject();
        }
        writer.EndArray();
    }
    writer.EndObject();
}

void readCapabilityJson(const pt::ptree& node, CapabilityList& list) {
    const ParamName param = getParamByKey(node.get<std::string>("param"));
    if (param == ParamName{}) return;
    Capability capability;
    capability.type = Capability::parseTypeName(node.get<std::string>("kind"));
    // A value that is no boolean ("yes") counts as absent, as a default that is no integer does.
    if (const auto optional = node.get_optional<bool>("optional")) capability.setFlag0(*optional);
    if (!isNumericKind(capability.type)) {
        if (const auto text = node.get_optional<std::string>("default")) capability.stringDefault = *text;
        if (const auto values = node.get_child_optional("enum")) {
            for (const auto& element : *values) {
                const std::string id = element.second.get<std::string>("id");
                const std::string name = element.second.get<std::string>("name", id);
                capability.addValue(name, id);
            }
        }
    } else if (const auto number = node.get_optional<int32_t>("default")) {
        capability.intDefault = *number;
    }
    list.setCapability(param, capability);
}

std::string writeCameraTypeJson(const std::string& name, const CapabilityList& capabilities) {
    rapidjson::StringBuffer buffer;
    CompactJsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("ver");
    writer.String("2");
    writer.Key("name");
    writeString(writer, name);
    writer.Key("capabilities");
    writer.StartArray();
    // The copy keys every entry by its plain id, so it walks in ascending id.
    const CapabilityList ordered(capabilities);
    for (const auto& [key, capability] : ordered.entries())
        writeCapabilityJson(writer, CapabilityList::idOf(key), capability);
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

int parseCameraTypeCapabilities(const std::string& text, CapabilityList& capabilities) {
    try {
        pt::ptree tree;
        parseJsonBounded(text, tree);
        for (const auto& element : tree.get_child("capabilities"))
            readCapabilityJson(element.second, capabilities);
        return 0;
    } catch (const std::exception& e) {
        // The text is not logged: an answer may carry default credentials.
        logError(__FILE__, __LINE__, e, "camera type answer not read");
        return -1;
    }
}

}  // namespace QVLib
