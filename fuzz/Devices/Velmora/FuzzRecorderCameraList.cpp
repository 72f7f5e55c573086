// A recorder's reply to the camera list request, read by the recorder API
// driver into one child Container per camera.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace {

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        QVLib::setLogSink(std::make_shared<NullSink>());
        return true;
    }();
    (void)quiet;
    QVLib::AutoContainer server = QVLib::Container::create();
    std::string error;
    QVLib::VelmoraNvrApi::parseDevices(std::string(reinterpret_cast<const char*>(data), size), server.get(),
                                       error);
    // Written back as a request body.
    QVLib::VelmoraNvrApi::containerToJson(server.get(), true);
    return 0;
}
