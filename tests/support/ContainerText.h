// A Container tree as one text (parameters, children, named children), to
// compare a tree before and after an operation.
#pragma once

#include <string>

#include "QVLib/Container/Container.h"

namespace QVTest {

inline std::string containerText(const QVLib::Container* c) {
    if (!c) return "null";
    std::string out = "{";
    for (int i = 0; i < c->getParamCount(); ++i) {
        QVLib::ParamName id{};
        std::string value;
        c->getParamAt(i, id, value);
        out += std::to_string(static_cast<int>(id)) + "=" + value + ";";
    }
    for (const QVLib::Container* child : c->getChildren()) out += containerText(child);
    for (const auto& [type, named] : c->getNamedChildren())
        out += "#" + std::to_string(static_cast<int>(type)) + containerText(named);
    return out + "}";
}

}  // namespace QVTest
