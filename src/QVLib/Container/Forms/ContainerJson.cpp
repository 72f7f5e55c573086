#include "QVLib/Container/Forms/ContainerJson.h"

#include <algorithm>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace pt = boost::property_tree;

const std::vector<ParamName> ContainerJson::allParams;

namespace {

bool isAllParams(const std::vector<ParamName>& params) {
    return &params == &ContainerJson::allParams;
}

bool takesPart(const std::vector<ParamName>& params, ParamName id) {
    return isAllParams(params) || std::find(params.begin(), params.end(), id) != params.end();
}

pt::ptree buildTree(const Container& container, bool withChildren, const std::vector<ParamName>& params,
                    const std::map<std::string, std::string>* extraPairs) {
    pt::ptree tree;
    for (const auto& [id, value] : container.getParamMap().params) {
        if (!takesPart(params, id)) continue;
        const std::string key = getParamKey(id);
        if (key.empty()) continue;
        tree.put(key, value);
    }
    if (extraPairs) {
        // put() replaces a member of the same name in place.
        for (const auto& [key, value] : *extraPairs) tree.put(key, value);
    }
    if (withChildren && container.getChildCount() > 0) {
        pt::ptree children;
        for (const Container* child : container.getChildren()) {
            children.push_back(std::make_pair(std::string(), buildTree(*child, true, params, nullptr)));
        }
        tree.add_child("children", children);
    }
    return tree;
}

void storeText(Container& container, ParamName id, const std::string& text) {
    if (text.empty()) return;
    if (text == "true") {
        container.setParam(id, "1");
    } else if (text == "false") {
        container.setParam(id, "0");
    } else {
        container.setParam(id, text);
    }
}

const pt::ptree* firstMember(const pt::ptree& node, const std::string& name) {
    for (const auto& [key, value] : node) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

std::string ContainerJson::toJson(const Container* container, bool withChildren,
                                  const std::vector<ParamName>& params,
                                  const std::map<std::string, std::string>& extraPairs) {
    if (!container) return "{}";
    try {
        const pt::ptree tree = buildTree(*container, withChildren, params, &extraPairs);
        std::ostringstream out;
        pt::write_json(out, tree, true);
        return out.str();
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, container->getParam(ParamName::Name, true));
        return "{}";
    }
}

std::string ContainerJson::toJson(const Container* container, bool withChildren) {
    return toJson(container, withChildren, allParams, {});
}

std::string ContainerJson::toJsonArray(const Container* container, bool withChildren,
                                       const std::vector<ParamName>& params,
                                       const std::map<std::string, std::string>& extraPairs) {
    std::string text = "[";
    if (container) {
        bool first = true;
        for (const Container* child : container->getChildren()) {
            if (!first) text += ",";
            first = false;
            text += toJson(child, withChildren, params, extraPairs);
        }
    }
    text += "]";
    return text;
}

AutoContainer ContainerJson::fromJson(const std::string& text, const std::vector<ParamName>& params,
                                      bool withChildren) {
    pt::ptree tree;
    try {
        parseJsonBounded(text, tree);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, jsonForLog(text));
        return {};
    }
    return fromPropertyTree(tree, params, withChildren);
}

AutoContainer ContainerJson::fromPropertyTree(const pt::ptree& node, const std::vector<ParamName>& params,
                                              bool withChildren) {
    try {
        AutoContainer root = Container::create();
        if (isAllParams(params)) {
            for (const auto& [name, value] : node) {
                const ParamName id = getParamByKey(name);
                if (id == ParamName::Unknown) continue;
                storeText(*root, id, value.data());
            }
        } else {
            for (const ParamName id : params) {
                const std::string key = getParamKey(id);
                if (key.empty()) continue;
                if (const pt::ptree* member = firstMember(node, key)) storeText(*root, id, member->data());
            }
        }
        if (withChildren) {
            if (const pt::ptree* children = firstMember(node, "children")) {
                // One level only: a child's own "children" are not read.
                for (const auto& element : *children) {
                    AutoContainer child = fromPropertyTree(element.second, params, false);
                    if (child) root->addChild(child.get());
                }
            }
        }
        return root;
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "");
        return {};
    }
}

}  // namespace QVLib
