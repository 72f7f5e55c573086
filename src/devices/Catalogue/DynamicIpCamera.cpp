#include "devices/Catalogue/DynamicIpCamera.h"

#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

const CapabilityList* ipCameraList(bool fishEye) {
    // Never destroyed: drivers answer with them until the very end.
    static const CapabilityList* const plain = [] {
        auto* list = new CapabilityList();
        addIpCameraCapabilities(*list);
        return list;
    }();
    static const CapabilityList* const withFishEye = [] {
        auto* list = new CapabilityList(*plain);
        addFishEyeCapability(*list);
        return list;
    }();
    return fishEye ? withFishEye : plain;
}

}  // namespace

DynamicIpCamera::DynamicIpCamera() : capabilities_(ipCameraList(false)) {}

void DynamicIpCamera::setFishEye(bool fishEye) {
    capabilities_ = ipCameraList(fishEye);
}

}  // namespace QVLib
