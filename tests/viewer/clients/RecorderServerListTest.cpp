#include <gtest/gtest.h>

#include <memory>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/ContainerText.h"
#include "support/LogCapture.h"
#include "viewer/clients/QVMManager.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMManager;

QVLib::IHttpApi* recorderApi() {
    return QVLib::VelmoraNvrApi::getInstance();
}

class RecorderServerList : public ::testing::Test {
  protected:
    RecorderServerList() { drivers.registerApi(recorderApi()->getTypeName(), recorderApi()); }

    QVMManager::ServerPtr server(const std::string& name) {
        AutoContainer recorder = Container::create();
        recorder->setApi(recorderApi());
        recorder->setParam(ParamName::DeviceType, recorderApi()->getTypeName());
        recorder->setParam(ParamName::Name, name);
        recorder->setParam(ParamName::Address, name + ".local");
        recorder->createChild()->setParam(ParamName::Name, name + " camera");
        return std::make_shared<Bridge::QVMHServer>(recorder.get(), loaders);
    }

    std::shared_ptr<Bridge::Testing::FakeLoaderFactory> loaders =
        std::make_shared<Bridge::Testing::FakeLoaderFactory>();
    // The viewer's drivers: the recorder driver only.
    QVLib::DriverRegistry drivers;
};

TEST_F(RecorderServerList, SavedServersComeBackInOrderWithTheRecorderApi) {
    QVMManager manager(loaders, drivers);
    auto first = server("first");
    auto second = server("second");
    ASSERT_EQ(manager.addServer(first), 0);
    ASSERT_EQ(manager.addServer(second), 0);
    EXPECT_EQ(first->container()->getParent(), manager.container());
    const QVariantMap saved = manager.saveToDict();

    QVMManager restored(loaders, drivers);
    ASSERT_EQ(restored.loadFromDict(saved), 0);
    ASSERT_EQ(restored.listServers().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        Container* original = manager.listServers()[i]->container();
        Container* copy = restored.listServers()[i]->container();
        EXPECT_EQ(copy->getParam(ParamName::Name, false), original->getParam(ParamName::Name, false));
        EXPECT_EQ(copy->getParam(ParamName::Address, false), original->getParam(ParamName::Address, false));
        EXPECT_EQ(copy->getApi(), recorderApi());
        EXPECT_EQ(copy->getParent(), restored.container());
        EXPECT_EQ(restored.container()->getChild(static_cast<int>(i)), copy);
        EXPECT_EQ(copy->getChildCount(), 1);
    }

    // Loading again replaces the list instead of adding to it.
    ASSERT_EQ(restored.loadFromDict(saved), 0);
    EXPECT_EQ(restored.listServers().size(), 2u);
    EXPECT_EQ(restored.container()->getChildCount(), 2);
}

TEST_F(RecorderServerList, AnEntryOfAnUnknownTypeIsLoggedAndLeftOut) {
    QVLib::Testing::ScopedLogCapture log;
    QVMManager manager(loaders, drivers);
    const QVariantMap dict{
        {"servers", QVariantList{QVariantMap{{"2", "old"}, {"16", "No.Such.Type"}},
                                 QVariantMap{{"2", "good"},
                                             {"16", QString::fromStdString(recorderApi()->getTypeName())}}}}};
    ASSERT_EQ(manager.loadFromDict(dict), 0);
    ASSERT_EQ(manager.listServers().size(), 1u);
    EXPECT_EQ(manager.listServers()[0]->container()->getParam(ParamName::Name, false), "good");
    bool logged = false;
    for (const auto& call : log.calls())
        logged |= call.message == "missing camera type" && call.comment == "No.Such.Type";
    EXPECT_TRUE(logged);
    EXPECT_EQ(manager.saveToDict().value("servers").toList().size(), 1)
        << "the dropped entry is not saved again";

    QVMManager empty(loaders, drivers);
    EXPECT_EQ(empty.loadFromDict({}), 0);
    EXPECT_TRUE(empty.listServers().empty());
}

TEST_F(RecorderServerList, RemovingAndFindingServers) {
    QVMManager manager(loaders, drivers);
    auto first = server("first");
    auto second = server("second");
    auto stranger = server("stranger");
    manager.addServer(first);
    manager.addServer(second);

    Container* camera = second->container()->getChild(0);
    EXPECT_EQ(manager.serverForContainer(camera), second);
    EXPECT_EQ(manager.serverForContainer(first->container()), first);
    EXPECT_EQ(manager.serverForContainer(stranger->container()), nullptr);

    EXPECT_EQ(manager.removeServer(stranger), -1);
    EXPECT_EQ(manager.listServers().size(), 2u);
    EXPECT_EQ(manager.removeServer(first), 0);
    EXPECT_EQ(manager.listServers().size(), 1u);
    EXPECT_EQ(first->container()->getParent(), nullptr);
    EXPECT_EQ(manager.container()->getChildCount(), 1);
    EXPECT_EQ(manager.serverForContainer(first->container()), nullptr);
}

}  // namespace
