// A client that serves nothing of its own, for tiles bound to cameras whose
// pictures come through their device API.
#pragma once

#include <memory>
#include <string>

#include "viewer/clients/ClientInterfaces.h"

namespace TileTesting {

// A camera reached directly: the client of a device API.
class FakeClient : public Viewer::QVIClient {
  public:
    QVLib::Container* container() const override { return nullptr; }
    Bridge::QVMIServer* server() const override { return nullptr; }
    std::shared_ptr<Viewer::QVIClientManager> manager() const override { return nullptr; }
    void setManager(std::weak_ptr<Viewer::QVIClientManager>) override {}
    void deleteContainer() override {}
    void setParamValue(QVLib::ParamName, const std::string&) override {}
    std::string getParamValue(QVLib::ParamName) const override { return {}; }
    QVLib::Container* getRecorderById(const std::string&) const override { return nullptr; }
    int login() override { return 0; }
    int refresh() override { return 0; }
    void logConfiguration() override {}
    void requestThumbImage(QVLib::Container*) override {}
    int startPTZ(int, QVLib::Container*, Viewer::QVIPtzClient*) override { return 0; }
    int stopPTZ(QVLib::Container*, int, Viewer::QVIPtzClient*) override { return 0; }
    int selectPtzPreset(QVLib::Container*, Viewer::QVIPtzClient*) override { return 0; }
    int downloadPtzPresetsForCamera(QVLib::Container*) override { return 0; }
    const Viewer::EventRecordList& recentEvents() const override { return events_; }
    int loadFromDict(const QVariantMap&) override { return 0; }
    QVariantMap saveToDict() override { return {}; }

  private:
    Viewer::EventRecordList events_;
};

}  // namespace TileTesting
