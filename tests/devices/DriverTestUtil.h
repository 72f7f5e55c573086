#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Capability.h"

namespace QVLib::Testing {

// The ids of a list in its enumeration order.
inline std::vector<ParamName> idsOf(const CapabilityList& list) {
    std::vector<ParamName> ids;
    ParamName id{};
    const Capability* capability = nullptr;
    for (int i = 0; list.getAt(i, id, capability) == 0; ++i) ids.push_back(id);
    return ids;
}

// The capability stored under the id; fails the test when there is none.
inline const Capability& capabilityOf(const CapabilityList& list, ParamName id) {
    static const Capability none;
    const Capability* capability = nullptr;
    if (list.getCapability(id, capability) != 0) {
        ADD_FAILURE() << "no capability " << static_cast<int>(id);
        return none;
    }
    return *capability;
}

// What a capability should be: its kind, defaults, flags and choices.
struct ExpectedCapability {
    ParamName id;
    int32_t type;
    std::string stringDefault;
    int32_t intDefault;
    int32_t flags;
    std::vector<std::string> names;   // display texts, in order
    std::vector<std::string> values;  // stored texts, same order
};

inline void expectCapability(const CapabilityList& list, const ExpectedCapability& e) {
    SCOPED_TRACE("capability " + std::to_string(static_cast<int>(e.id)));
    const Capability& c = capabilityOf(list, e.id);
    EXPECT_EQ(c.type, e.type);
    EXPECT_EQ(c.stringDefault, e.stringDefault);
    EXPECT_EQ(c.intDefault, e.intDefault);
    EXPECT_EQ(c.flags, e.flags);
    EXPECT_EQ(c.names, e.names);
    EXPECT_EQ(c.values, e.values);
}

}  // namespace QVLib::Testing
