#pragma once

#include <map>

#include "QVLib/Container/IHttpApi.h"

namespace QVLib {

// Base of every driver: the answers a driver gives unless it says otherwise,
// its info texts and its table of request templates. getKind,
// getFriendlyName and getTypeName have no default; every driver supplies them.
//
// The info and request maps are filled by the driver's constructor and never
// changed afterwards, so any thread may read them without a lock.
class BaseHttpApi : public IHttpApi {
  public:
    // The friendly name.
    std::string getModelName() const override;
    // The info map's text for the key; empty when absent.
    std::string getInfo(int key) const override;
    // -1: no limit.
    int getMaxOpenStreams() const override;
    // The template of the id from the request map. For arBaseUrl (31) a
    // driver without its own gives "{15}://{3}:{9}/" (mode 2, GET). Any other
    // missing id returns false and leaves `out` as it was.
    bool getRequest(int id, Request& out) const override;
    // True exactly when getRequest succeeds for the id.
    bool hasRequest(int id) const override;
    // getRequest: the templates depend on no device setting.
    bool getDeviceRequest(int id, const Container* device, Request& out) const override;
    // Null: the driver lists no resolutions.
    const ResolutionSet* getResolutions() const override;
    // False.
    bool needsSession() const override;
    // 80.
    int getDefaultPort() const override;
    // Empty.
    std::string getDefaultUserName() const override;
    std::string getDefaultPassword() const override;
    // False.
    bool hasRecordedVideo() const override;
    bool hasQualityLevels() const override;
    // Empty.
    std::string getQualityValue(int level) const override;
    // Name, Address, Port (default 80) and Protocol ("http" or "https",
    // default "http"): one list, built on first use, for the program's life.
    const CapabilityList* getCapabilities() const override;
    // 0: no PTZ, no presets.
    int32_t getPtzCapabilities() const override;
    int getPresetCount() const override;
    std::vector<PtzPreset> getPresets() const override;
    // No prefixes.
    std::vector<std::string> getBonjourPrefixes() const override;
    // -1: no parser.
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;
    // Empty.
    Network::Parser::IInitVideoParserPtr getInitVideoParser() const override;

    // The template of the base-URL probe that every driver has unless it says otherwise.
    static const char* const kBaseUrlTemplate;

  protected:
    BaseHttpApi() = default;
    BaseHttpApi(const BaseHttpApi&) = delete;
    BaseHttpApi& operator=(const BaseHttpApi&) = delete;

    // For constructors only: a driver is immutable once built.
    void setInfo(int key, const std::string& text) { info_[key] = text; }
    // Stores the template under the id, replacing an earlier one.
    void addRequest(int id, const Request& request) { requests_[id] = request; }

  private:
    std::map<int, std::string> info_;
    std::map<int, Request> requests_;
};

}  // namespace QVLib
