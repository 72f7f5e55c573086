#include "devices/BuiltinDrivers.h"

#include <mutex>

#include "QVLib/Container/DeviceApiFactory.h"
#include "devices/GenericDrivers.h"
#include "devices/PseudoDrivers.h"

namespace QVLib::Devices {

void registerBuiltinDrivers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // In list order; a later entry with an equal type name replaces an earlier one.
        IHttpApi* const listed[] = {
            MjpegIpCamera::getInstance(),
            JpegIpCamera::getInstance(),
            RtspIpCamera::getInstance(),
        };
        IHttpApi* const byName[] = {
            SnapshotApi::getInstance(),
            SnapshotGroupApi::getInstance(),
            MovieApi::getInstance(),
            MovieGroupApi::getInstance(),
        };
        DeviceApiFactory::registerBuiltinApis(listed, byName);
    });
}

}  // namespace QVLib::Devices
