#include "devices/BuiltinDrivers.h"

#include "QVLib/Container/DriverRegistry.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/CNB/CNBIpCamera.h"
#include "devices/GenericDrivers.h"
#include "devices/JVC/JvcIpCamera.h"
#include "devices/Mobotix/MobotixIpCameras.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "devices/Panasonic/PanasonicIpCameras.h"
#include "devices/PseudoDrivers.h"
#include "devices/Sony/SonyIpCameras.h"
#include "devices/Ubiquiti/UbiquitiIpCamera.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace QVLib::Devices {

void registerBuiltinDrivers(DriverRegistry& registry) {
    // In list order; a later entry with an equal type name replaces an earlier one.
    IHttpApi* const listed[] = {
        VelmoraNvrApi::getInstance(),      AxisVapix3IpCamera::getInstance(),
        MjpegIpCamera::getInstance(),      JpegIpCamera::getInstance(),
        OnvifIpCamera::getInstance(),      PanasonicNewIpCamera::getInstance(),
        RtspIpCamera::getInstance(),       SonyIpCamera::getInstance(),
        SonyPTZIpCamera::getInstance(),    MobotixIpCamera::getInstance(),
        MobotixIpCameraM24::getInstance(), CNBIpCamera::getInstance(),
        JvcIpCamera::getInstance(),        UbiquitiIpCamera::getInstance(),
    };
    IHttpApi* const byName[] = {
        AxisVapix1IpCamera::getInstance(),
        AxisVapix1IpCamera4Channels::getInstance(),
        AxisVapix2IpCamera::getInstance(),
        AxisVapix2IpCamera4Channels::getInstance(),
        AxisVapix3IpCamera4Channels::getInstance(),
        PanasonicOldIpCamera::getInstance(),
        SnapshotApi::getInstance(),
        SnapshotGroupApi::getInstance(),
        MovieApi::getInstance(),
        MovieGroupApi::getInstance(),
    };
    registry.registerBuiltinApis(listed, byName);
}

}  // namespace QVLib::Devices
