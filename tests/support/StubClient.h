// A client of the viewer that does nothing: its own Container, every request
// answered 0 at once, no events. Tests derive from it and override what
// they watch. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "QVLib/Container/Container.h"
#include "viewer/clients/ClientInterfaces.h"

namespace QVTest {

class StubClient : public Viewer::QVIClient {
  public:
    StubClient() : own_(QVLib::Container::create()) {}

    QVLib::Container* container() const override { return own_.get(); }
    Bridge::QVMIServer* server() const override { return nullptr; }
    std::shared_ptr<Viewer::QVIClientManager> manager() const override { return nullptr; }
    void setManager(std::weak_ptr<Viewer::QVIClientManager>) override {}
    void deleteContainer() override {}
    void setParamValue(QVLib::ParamName id, const std::string& value) override { own_->setParam(id, value); }
    std::string getParamValue(QVLib::ParamName id) const override { return own_->getParam(id, true); }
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

  protected:
    QVLib::AutoContainer own_;
    Viewer::EventRecordList events_;
};

// A client of a recorder the test holds (a fake answering from a table):
// the client's Container and its requests are the recorder's.
template <class Recorder>
class RecorderStubClient final : public StubClient {
  public:
    explicit RecorderStubClient(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    QVLib::Container* container() const override { return recorder_->container(); }
    Bridge::QVMIServer* server() const override { return recorder_.get(); }

  private:
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace QVTest
