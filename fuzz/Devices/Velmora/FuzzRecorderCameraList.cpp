// A recorder's reply to the camera list request, read by the recorder API
// driver into one child Container per camera.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "common/QuietLog.h"
#include "devices/Velmora/VelmoraNvrApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    QVLib::AutoContainer server = QVLib::Container::create();
    std::string error;
    QVLib::VelmoraNvrApi::parseDevices(std::string(reinterpret_cast<const char*>(data), size), server.get(),
                                       error);
    // Written back as a request body.
    QVLib::VelmoraNvrApi::containerToJson(server.get(), true);
    return 0;
}
