#include "devices/Ubiquiti/UbiquitiIpCamera.h"

#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

// The vendor's factory login, as its manuals give it.
constexpr const char* kFactoryUserName = "ubnt";
constexpr const char* kFactoryPassword = "kvqm";
constexpr int kRtspPort = 554;

}  // namespace

UbiquitiIpCamera::UbiquitiIpCamera() {
    const Request live("rtsp://{3}:{9}/live/ch0{34}_0", std::string(), nullptr, 0, Request::ModeRtp,
                       Request::MethodByBody);
    addRequest(arGetJpeg, live);
    addRequest(arRtsp, live);
}

UbiquitiIpCamera* UbiquitiIpCamera::getInstance() {
    static UbiquitiIpCamera* const instance = new UbiquitiIpCamera();
    return instance;
}

bool UbiquitiIpCamera::hasRequest(int id) const {
    return id != arBaseUrl && BaseHttpApi::hasRequest(id);
}

std::string UbiquitiIpCamera::getDefaultUserName() const {
    return kFactoryUserName;
}

std::string UbiquitiIpCamera::getDefaultPassword() const {
    return kFactoryPassword;
}

const CapabilityList* UbiquitiIpCamera::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addNameCapability(l);
        addUserNameCapability(l, kFactoryUserName);
        // Never the factory password: it would be sent without the user's word.
        addPasswordCapability(l, std::string());
        addAddressCapability(l);
        Capability port;
        port.type = Capability::Int;
        port.intDefault = kRtspPort;
        l.setCapability(ParamName::Port, port);
        l.setCapability(ParamName::InputChannel,
                        makeTextChoices({{"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}}, "0"));
        l.setCapability(ParamName::TransportProtocol,
                        makeTextChoices({{"UDP", "UDP"}, {"TCP", "TCP"}}, "TCP"));
        return l;
    }();
    return &list;
}

}  // namespace QVLib
