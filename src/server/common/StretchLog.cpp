#include "server/common/StretchLog.h"

#include "QVLib/Util/Log.h"

namespace QVLib::HttpServer {

bool StretchLog::note(std::chrono::steady_clock::time_point now, const std::string& message,
                      const std::string& detail) {
    if (logged_ && now - lastLine_ < period_) {
        ++unlogged_;
        return false;
    }
    std::string comment = detail;
    if (unlogged_ > 0) comment += " (" + std::to_string(unlogged_) + " more since the last line)";
    logError(__FILE__, __LINE__, message, comment);
    logged_ = true;
    lastLine_ = now;
    unlogged_ = 0;
    return true;
}

}  // namespace QVLib::HttpServer
