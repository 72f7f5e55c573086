#pragma once

#include <string>
#include <utility>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib::Testing {

// A driver made of data, for tests: its kind and names, and optionally its own
// requests, info texts, resolutions and capability list.
class FakeApi : public BaseHttpApi {
  public:
    FakeApi(int32_t kind, std::string typeName) : kind_(kind), typeName_(std::move(typeName)) {}

    int32_t getKind() const override { return kind_; }
    std::string getTypeName() const override { return typeName_; }
    std::string getFriendlyName() const override { return friendlyName_.empty() ? typeName_ : friendlyName_; }
    const ResolutionSet* getResolutions() const override {
        return hasResolutions_ ? &resolutions_ : BaseHttpApi::getResolutions();
    }
    const CapabilityList* getCapabilities() const override {
        return hasCapabilities_ ? &capabilities_ : BaseHttpApi::getCapabilities();
    }

    void setFriendlyName(std::string name) { friendlyName_ = std::move(name); }
    void putRequest(int id, const Request& request) { addRequest(id, request); }
    void putInfo(int key, const std::string& text) { setInfo(key, text); }
    void setResolutions(ResolutionSet resolutions) {
        resolutions_ = std::move(resolutions);
        hasResolutions_ = true;
    }
    void setCapabilities(CapabilityList capabilities) {
        capabilities_ = std::move(capabilities);
        hasCapabilities_ = true;
    }

  private:
    int32_t kind_;
    std::string typeName_;
    std::string friendlyName_;
    bool hasResolutions_ = false;
    ResolutionSet resolutions_;
    bool hasCapabilities_ = false;
    CapabilityList capabilities_;
};

}  // namespace QVLib::Testing
