// Fuzz targets log nothing: their inputs are meant to fail, and a log line per
// input would drown the fuzzer's own output.
#pragma once

#include <memory>

#include "QVLib/Util/Log.h"

namespace QVFuzz {

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

// Sends the log nowhere, once per process, whoever calls first.
inline void quietLog() {
    static const bool quiet = [] {
        QVLib::setLogSink(std::make_shared<NullSink>());
        return true;
    }();
    (void)quiet;
}

}  // namespace QVFuzz
