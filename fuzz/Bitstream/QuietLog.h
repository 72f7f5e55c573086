// Fuzz inputs are mostly malformed: keep their log lines out of the system log.
#pragma once

#include <memory>

#include "QVLib/Util/Log.h"

namespace QVLib::Fuzzing {

class NullLogSink : public ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

inline const bool kQuietLog = [] {
    setLogSink(std::make_shared<NullLogSink>());
    return true;
}();

}  // namespace QVLib::Fuzzing
