#pragma once

// The driver of a camera model described by a JSON document. A description
// names the type, its requests (URL templates), settings, resolutions, PTZ
// abilities and presets, and may inherit all of that from earlier
// descriptions ("baseClass", repeatable):
//
//   {"name": "IpCamera.Example.PTZ", "friendlyName": "Example | PTZ (MJPEG)",
//    "baseClass": "IpCamera.Example.MJPEG",
//    "requests": [{"name": "ptzUp", "url": "/ptz?move=up"}],
//    "ptz": {"caps": "Relative8|Presets", "presets": "9"}}
//
// Inheritance copies, base by base in order: default credentials, model, PTZ
// bits and preset count when the base has them (a later base wins), Bonjour
// prefixes and presets appended, requests, start-up parsers and resolutions
// the driver does not have yet (the first base wins), and capabilities
// overlaid. Name, friendly name and the hidden flag are never inherited. The
// description itself is read after its bases and replaces what it names.
//
// Threads: built on the service thread at start, read-only afterwards.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/Capability.h"

namespace QVLib::Devices {

class DynamicJsonCamera : public BaseHttpApi {
  public:
    // Builds the driver from the description and its already-built bases,
    // in "baseClass" order. Throws std::exception (the property tree's
    // errors for malformed JSON, a missing key or an integer that does not
    // read; UnknownDescriptionItem for an unknown request name, parser or rule).
    DynamicJsonCamera(const std::string& description, const std::vector<const DynamicJsonCamera*>& bases);

    // The values of every top-level "baseClass" key in document order.
    // Throws on malformed JSON.
    static std::vector<std::string> baseClassNames(const std::string& description);
    // The same from an already parsed description.
    static std::vector<std::string> baseClassNames(const boost::property_tree::ptree& description);
    // The request id of a JSON request name; -1 for a name outside the table.
    static int32_t enumOfRequest(const std::string& name);
    // The request mode of a request object's "mode": absent or unknown 2.
    static int32_t modeOfRequest(const boost::property_tree::ptree& request);

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return friendlyName_; }
    std::string getTypeName() const override { return typeName_; }
    // Empty when neither the description nor a base gave a model.
    std::string getModelName() const override { return model_; }
    const ResolutionSet* getResolutions() const override { return &resolutions_; }
    std::string getDefaultUserName() const override { return defaultUserName_; }
    std::string getDefaultPassword() const override { return defaultPassword_; }
    bool hasRecordedVideo() const override { return false; }
    const CapabilityList* getCapabilities() const override { return &capabilities_; }
    int32_t getPtzCapabilities() const override { return ptzCapabilities_; }
    int getPresetCount() const override { return presetCount_; }
    std::vector<PtzPreset> getPresets() const override { return presets_; }
    std::vector<std::string> getBonjourPrefixes() const override { return bonjourPrefixes_; }
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;

    // Registered by name only, not offered in pickers.
    bool isHidden() const { return hidden_; }

  private:
    void inheritFrom(const DynamicJsonCamera& base);
    void readDescription(const boost::property_tree::ptree& description);
    void addRequest(const boost::property_tree::ptree& request);
    void readResolution(const boost::property_tree::ptree& resolution);
    void readPtz(const boost::property_tree::ptree& ptz);

    CapabilityList capabilities_;
    bool hidden_ = false;
    ResolutionSet resolutions_;
    std::vector<std::string> bonjourPrefixes_;
    std::map<int, Network::Parser::IInitRequestParserPtr> parsers_;
    std::string defaultUserName_;
    std::string defaultPassword_;
    std::string friendlyName_;
    std::string typeName_;
    std::string model_;
    int32_t ptzCapabilities_ = 0;
    int presetCount_ = 0;
    std::vector<PtzPreset> presets_;
    // The templates as built, kept for heirs; handed to the base's map at the end.
    std::map<int, Request> requests_;
};

}  // namespace QVLib::Devices
