// What the recorder client's tests share: a manager that counts what it
// hears, and a real network (the core's loaders on an I/O thread) with the
// client's delays on a manual clock.
#pragma once

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/RealLoaders.h"

namespace QVTest {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMHClient;

inline constexpr int kReplyWaitMs = 30000;

class Manager final : public Viewer::QVIClientManager {
  public:
    Container* container() override { return root.get(); }
    void clientConnecting(Viewer::QVIClient&) override {}
    void clientChanged(Viewer::QVIClient&) override { ++changes; }
    void clientFailedWithError(Viewer::QVIClient&, const QString&) override {}
    void loadedStorageInfo(Viewer::QVIClient&, Container*) override { ++storageReports; }
    void loadedThumbForCam(Viewer::QVIClient&, Container* camera) override { thumbs.push_back(camera); }

    AutoContainer root = Container::create();
    int changes = 0;
    int storageReports = 0;
    std::vector<Container*> thumbs;
};

// What a real client needs: the core's loaders on an I/O thread, the
// client's delays on a manual clock.
struct RealNetwork : RecorderClientTesting::RealLoaders {
    std::shared_ptr<QVMHClient> client(const std::string& address, int port, const std::string& protocol,
                                       const std::string& user, const std::string& password) {
        Viewer::RecorderClientContext context{loaders, timers};
        auto made = QVMHClient::initWithManager(context, manager, 1, QVLib::VelmoraNvrApi::getInstance());
        made->setParamValue(ParamName::Protocol, protocol);
        made->setParamValue(ParamName::Address, address);
        made->setParamValue(ParamName::Port, std::to_string(port));
        made->setParamValue(ParamName::UserName, user);
        made->setParamValue(ParamName::Password, password);
        return made;
    }
    static bool loggedIn(const QVMHClient& client) {
        return QTest::qWaitFor([&] { return client.getParamValue(ParamName::IsSessionObtained) == "1"; },
                               kReplyWaitMs);
    }
    // True once the failed attempt has armed its retry.
    bool retryArmed() const {
        return QTest::qWaitFor([&] { return timers->pendingCount() == 1; }, kReplyWaitMs);
    }

    std::shared_ptr<Manager> manager = std::make_shared<Manager>();
};

}  // namespace QVTest
