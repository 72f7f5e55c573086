#pragma once

// The driver behind every table-described camera model: a plain holder of
// names, request templates, PTZ abilities and presets that the catalogue
// loader fills before registering it. It has no vendor logic of its own.
//
// Threads: the loader fills a driver completely on one thread before it is
// registered; from then on it is only read, from any thread. getCapabilities
// answers a list built by the setters, so reading never writes.

#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/Capability.h"

namespace QVLib {

class DynamicIpCamera : public BaseHttpApi {
  public:
    DynamicIpCamera();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return friendlyName_; }
    std::string getTypeName() const override { return typeName_; }
    // The model name as set: empty when the loader set none (not the friendly name).
    std::string getModelName() const override { return modelName_; }
    bool hasRecordedVideo() const override { return false; }
    // Name, Address, Port (80), Protocol ("http"), UserName and Password, and
    // FishEye when the picture is a fish-eye one: one of two lists that every
    // driver of the class shares and that live as long as the program.
    const CapabilityList* getCapabilities() const override { return capabilities_; }
    int32_t getPtzCapabilities() const override { return ptzCapabilities_; }
    std::vector<PtzPreset> getPresets() const override { return presets_; }

    // Setters for the loader; each replaces what was there.
    void setFriendlyName(const std::string& name) { friendlyName_ = name; }
    void setTypeName(const std::string& name) { typeName_ = name; }
    void setModelName(const std::string& name) { modelName_ = name; }
    // Info text 4 (InfoProductLink), the product page link.
    void setProductPage(const std::string& link) { setInfo(InfoProductLink, link); }
    void setPtzCapabilities(int32_t bits) { ptzCapabilities_ = bits; }
    void setPresets(const std::vector<PtzPreset>& presets) { presets_ = presets; }
    void setFishEye(bool fishEye);
    // Stores a copy under the id; a later call for the same id wins.
    void addRequest(int id, const Request& request) { BaseHttpApi::addRequest(id, request); }

  private:
    std::string friendlyName_;
    std::string typeName_;
    std::string modelName_;
    int32_t ptzCapabilities_ = 0;
    std::vector<PtzPreset> presets_;
    const CapabilityList* capabilities_;
};

}  // namespace QVLib
