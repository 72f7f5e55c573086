// The process-wide application-information record.
//
// The viewer registers its own builder at start-up (before the first call of
// getApplicationInfo); without one, the default record names this program
// with the version of its build.
#pragma once

#include <functional>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"

namespace QVLib {

class AppInfo {
  public:
    // Parameters of the record that have no key in the parameter table.
    static constexpr ParamName kBundleIdentifier = static_cast<ParamName>(227);
    static constexpr ParamName kBundleName = static_cast<ParamName>(228);
    static constexpr ParamName kBundleVersion = static_cast<ParamName>(229);

    // Makes a new record (one reference, owned by the caller).
    using Builder = std::function<AutoContainer()>;

    // Replaces the builder. Only the first getApplicationInfo() call builds,
    // so a builder registered later has no effect; returns false then.
    static bool setBuilder(Builder builder);

    // The default record: AppFriendlyName "<name> <version>", the bundle
    // name, version and identifier (the identifier is the name).
    static AutoContainer buildDefault();

    static std::string getFriendlyName();
    static std::string getBundleIdentifier();
    static std::string getBundleName();
    static std::string getBundleVersion();
};

// The record. The first call builds it once (thread-safe) with the
// registered builder; every call returns the same Container, which lives
// until the process ends and is only read. Any thread.
Container* getApplicationInfo();

}  // namespace QVLib
