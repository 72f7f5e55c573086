#include "devices/Catalogue/DynamicIpCamera.h"

#include "devices/CameraCapabilities.h"

namespace QVLib {

DynamicIpCamera::DynamicIpCamera() {
    addIpCameraCapabilities(capabilities_);
}

void DynamicIpCamera::setFishEye(bool fishEye) {
    fishEye_ = fishEye;
    if (fishEye_)
        addFishEyeCapability(capabilities_);
    else
        capabilities_.removeCapability(ParamName::FishEye);
}

}  // namespace QVLib
