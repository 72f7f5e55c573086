// The device client's login: which requests it sends for which driver, and
// what the manager and the user hear of each outcome. The loaders are fakes
// that the test completes; DeviceClientPeer runs the same logins against a
// Python camera over real sockets.

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/FakeLoaders.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "viewer/clients/DeviceClientFakes.h"
#include "viewer/clients/QVClient.h"
#include "viewer/log/Logger.h"

namespace {

using Bridge::LoaderError;
using Bridge::Testing::FakeLoader;
using Bridge::Testing::FakeLoaderFactory;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Request;
using Viewer::QVClient;

Request get(const std::string& url) {
    return Request(url, "", nullptr, 0, Request::ModeOne, 0);
}

using Viewer::Testing::Manager;
using Viewer::Testing::TestApi;

struct DeviceAlert {
    QString title, message, comment, url;
};

class DeviceAlerts final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(Container*, const QString& title, const QString& message, const QString& comment,
                     const QString& url) override {
        shown.push_back({title, message, comment, url});
        return true;
    }
    std::vector<DeviceAlert> shown;
};

// Qt timers on the system clock: these clients meet their loaders in real time.
std::shared_ptr<Platform::ITimerService> realTimers() {
    return std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
}

class DeviceClient : public ::testing::Test {
  protected:
    DeviceClient() {
        log->setDelegate(alerts);
        api.setFriendlyName("Brand | Model");
        api.putInfo(QVLib::InfoHelpLink, "https://help.example/cam");
    }

    std::shared_ptr<QVClient> makeClient(int category = QVLib::IpCameraKind) {
        Viewer::ClientContext context{loaders, {}, realTimers()};
        context.log = log;
        context.initReaderForApi = [this](const QVLib::IHttpApi*) { return reader; };
        auto client = QVClient::create(context, manager, "0");
        Container* cam = client->container();
        cam->setApi(&api);
        cam->setParam(ParamName::Name, "Porch");
        cam->setParam(ParamName::Address, "10.0.0.9");
        cam->setParam(ParamName::Port, "8080");
        cam->setParam(ParamName::Protocol, "http");
        cam->setParam(ParamName::Category, std::to_string(category));
        return client;
    }

    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<Manager> manager = std::make_shared<Manager>();
    std::shared_ptr<DeviceAlerts> alerts = std::make_shared<DeviceAlerts>();
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    TestApi api{QVLib::IpCameraKind, "Test cam"};
    Viewer::InitReplyReader reader;
};

TEST_F(DeviceClient, ACameraWithInitRequestZeroSendsExactlyItAndReportsAChange) {
    api.putRequest(0, get("http://{3}:{9}/init"));
    api.putRequest(100, get("http://{3}:{9}/servers"));
    auto client = makeClient();
    EXPECT_EQ(client->container()->getParent(), manager->root.get());
    EXPECT_EQ(client->getParamValue(ParamName::Id), "0");

    EXPECT_EQ(client->login(), 0);
    ASSERT_EQ(loaders->made.size(), 1u);
    EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9:8080/init");
    EXPECT_EQ(loaders->last()->key(), QVClient::kInitKeyBase);
    EXPECT_EQ(loaders->last()->connects, 1);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"connecting"}));

    loaders->last()->completeWith({'n', 'o', 't', ' ', 'j', 's', 'o', 'n'});
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"connecting", "changed"}));
    EXPECT_FALSE(loaders->last()->hasDelegate()) << "the loader lets the client go";
    EXPECT_TRUE(alerts->shown.empty());

    // A client object logs in once.
    EXPECT_EQ(client->login(), 0);
    EXPECT_EQ(loaders->made.size(), 1u);
}

TEST_F(DeviceClient, A401ReplyToAnInitRequestIsAWrongPasswordAndFailsTheLogin) {
    api.putRequest(0, get("http://{3}:{9}/init"));
    auto client = makeClient();
    client->login();
    loaders->last()->status = 401;
    loaders->last()->completeWith({'d', 'e', 'n', 'i', 'e', 'd'});

    ASSERT_EQ(alerts->shown.size(), 1u);
    const DeviceAlert& alert = alerts->shown[0];
    EXPECT_EQ(alert.title, "Porch");
    EXPECT_EQ(alert.message,
              "The user name or password you entered for Porch ( Brand | Model) on 10.0.0.9:8080 is "
              "incorrect. Make "
              "sure you are entering them correctly, and then try again.");
    EXPECT_EQ(alert.comment, "denied");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"connecting", "failed"}));
    EXPECT_EQ(manager->failures.at(0), alert.message);
}

TEST_F(DeviceClient, ErrorStatusesOtherThan401AreLoggedAndHandledAsReplies) {
    api.putRequest(0, get("http://{3}:{9}/init"));
    auto client = makeClient();
    client->login();
    loaders->last()->status = 404;
    loaders->last()->complete();
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"connecting", "changed"}));
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(DeviceClient, WhatALoginDoesForEachKindOfDriver) {
    struct Case {
        const char* name;
        int category;
        std::vector<int> requests;  // of the driver
        bool offline;
        int result;
        std::vector<int> sentKeys;
        std::vector<std::string> heard;
    } cases[] = {
        {"camera without init requests", QVLib::IpCameraKind, {}, false, 0, {}, {"changed"}},
        {"picture source", QVLib::SnapshotKind, {}, false, 0, {}, {}},
        {"offline camera", QVLib::IpCameraKind, {0}, true, -2, {}, {}},
        {"server list and init 1", QVLib::IpCameraKind, {100, 1}, false, 0, {0, 101}, {"connecting"}},
        {"recorder with a camera list", QVLib::RecorderKind, {134}, false, 0, {1}, {}},
        {"recorder without a camera list", QVLib::RecorderKind, {}, false, -2, {}, {}},
    };
    for (const Case& c : cases) {
        TestApi driver(c.category, "driver");
        for (int id : c.requests) driver.putRequest(id, get("http://{3}/r" + std::to_string(id)));
        auto mgr = std::make_shared<Manager>();
        auto factory = std::make_shared<FakeLoaderFactory>();
        auto client = QVClient::create(Viewer::ClientContext{factory, {}, realTimers()}, mgr, "3");
        client->container()->setApi(&driver);
        client->container()->setParam(ParamName::Category, std::to_string(c.category));
        if (c.offline) mgr->root->setParam(ParamName::IsOffline, "1");  // inherited from the root

        EXPECT_EQ(client->login(), c.result) << c.name;
        std::vector<int> keys;
        for (const auto& loader : factory->made) keys.push_back(loader->key());
        EXPECT_EQ(keys, c.sentKeys) << c.name;
        EXPECT_EQ(mgr->heard, c.heard) << c.name;

        // Removed by its manager, the client lets its pending requests go.
        std::weak_ptr<QVClient> weak = client;
        client->deleteContainer();
        client.reset();
        EXPECT_TRUE(weak.expired()) << c.name;
        for (const auto& loader : factory->made) EXPECT_FALSE(loader->hasDelegate()) << c.name;
    }
}

TEST_F(DeviceClient, StoppedLoginsAndTheUnsupportedDeviceAlert) {
    auto noManager =
        QVClient::create(Viewer::ClientContext{loaders, {}, realTimers()}, std::weak_ptr<Manager>(), "1");
    EXPECT_EQ(noManager->login(), -1);

    auto client = makeClient();
    client->container()->setApi(nullptr);
    EXPECT_EQ(client->login(), -1);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Unsupported device");
    EXPECT_EQ(alerts->shown[0].title, "Porch ( )");
    EXPECT_EQ(client->login(), 0) << "also after a failed first login nothing is sent again";
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_TRUE(loaders->made.empty());
}

TEST_F(DeviceClient, PtzPresetChildrenComeFromTheDriverAtLogin) {
    struct Case {
        const char* name;
        int32_t bits;
        int count;
        std::vector<QVLib::PtzPreset> list;
        bool hasChild;
        std::vector<std::string> ids, names;
    } cases[] = {
        {"count only", QVLib::PtzPresets, 3, {}, false, {"1", "2", "3"}, {"1", "2", "3"}},
        {"a list", QVLib::PtzPresets, 9, {{"a", "Gate"}, {"b", "Yard"}}, false, {"a", "b"}, {"Gate", "Yard"}},
        {"existing children", QVLib::PtzPresets, 9, {}, true, {"x"}, {""}},
        {"no PTZ", 0, 9, {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        api.ptzBits = c.bits;
        api.presetCount = c.count;
        api.presets = c.list;
        api.recorded = true;
        auto client = makeClient();
        if (c.hasChild) client->container()->createChild()->setParam(ParamName::Id, "x");
        client->login();
        std::vector<std::string> ids, names;
        for (Container* child : client->container()->getChildren()) {
            ids.push_back(child->getParam(ParamName::Id, false));
            names.push_back(child->getParam(ParamName::Name, false));
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(client->container()->hasParam(ParamName::PtzCapabilities, false), c.bits != 0) << c.name;
        EXPECT_EQ(client->getParamValue(ParamName::HasRecorded), "1") << c.name;
    }

    api.presetCount = 9;
    api.ptzBits = QVLib::PtzPresets;
    api.presets.clear();
    auto nine = makeClient();
    nine->login();
    EXPECT_EQ(nine->recorderCount(), 9);
    EXPECT_EQ(nine->getRecorder(8)->getParam(ParamName::Name, false), "9");
    EXPECT_EQ(nine->getRecorderById("4"), nine->getRecorder(3));
    EXPECT_EQ(nine->getRecorderByName("7"), nine->getRecorder(6));
}

TEST_F(DeviceClient, TransportFailuresRaiseAlertsAndFailOnlyTheFirstRequests) {
    api.putRequest(0, get("http://{3}:{9}/init?pwd={12}"));
    api.putRequest(1, get("http://{3}:{9}/second"));
    struct Case {
        const char* name;
        int init;
        LoaderError error;
        bool challengeCancelled;
        QString message;
        bool failsLogin;
    } cases[] = {
        {"refused",
         0,
         {LoaderError::kPosixDomain, 1, "Connection refused"},
         false,
         "Connection refused Porch ( Brand | Model)",
         true},
        {"timed out",
         0,
         {LoaderError::kUrlDomain, LoaderError::kTimedOut, "timed out"},
         false,
         "The server is not responding. Make sure that you entered the address and the port correctly and "
         "the "
         "server is running, then try again.",
         true},
        {"no TLS",
         0,
         {LoaderError::kUrlDomain, LoaderError::kSecureConnectionFailed, "tls"},
         false,
         "The server does not support the SSL protocol.",
         true},
        {"credentials refused",
         0,
         {LoaderError::kPosixDomain, 1, "401"},
         true,
         "The user name or password you entered for Porch ( Brand | Model) on http://10.0.0.9:8080 is "
         "incorrect. Make sure you are entering them correctly, and then try again.",
         true},
        {"no text from the loader",
         0,
         {LoaderError::kPosixDomain, 1, ""},
         false,
         "The connection failed. Porch ( Brand | Model)",
         true},
        {"second init request",
         1,
         {LoaderError::kPosixDomain, 1, "Connection reset"},
         false,
         "Connection reset Porch ( Brand | Model)",
         false},
    };
    for (const Case& c : cases) {
        manager->heard.clear();
        manager->failures.clear();
        alerts->shown.clear();
        auto client = makeClient();
        client->setParamValue(ParamName::Password, "hunter2");
        client->requestInit(c.init);
        auto loader = loaders->last();
        loader->challengeCancelled = c.challengeCancelled;
        loader->failWith(c.error);

        ASSERT_EQ(alerts->shown.size(), 1u) << c.name;
        const DeviceAlert& alert = alerts->shown[0];
        EXPECT_EQ(alert.title, "Porch on http://10.0.0.9:8080") << c.name;
        EXPECT_EQ(alert.message, c.message) << c.name;
        EXPECT_EQ(alert.url, "https://help.example/cam") << c.name;
        EXPECT_TRUE(alert.comment.startsWith(QString::fromStdString(c.error.description))) << c.name;
        EXPECT_FALSE(alert.comment.contains("hunter2")) << c.name << ": the password is masked";
        EXPECT_EQ(manager->failures.size(), c.failsLogin ? 1u : 0u) << c.name;
        if (c.failsLogin) {
            const QString text = c.error.description.empty() ? QString("The connection failed.")
                                                             : QString::fromStdString(c.error.description);
            EXPECT_EQ(manager->failures[0], text) << c.name;
        }
    }
}

TEST_F(DeviceClient, InitReplyReaderResultsDriveTheNextRequest) {
    api.putRequest(0, get("http://{3}/zero"));
    api.putRequest(1, get("http://{3}/one"));
    std::vector<int> results;
    std::vector<int> indexes;
    reader = [&](int index, const Bridge::QVIObjCUrlLoader&, Container* client, std::string& error) {
        indexes.push_back(index);
        EXPECT_EQ(client->getParam(ParamName::IsSessionObtained, false), "1");
        error = "bad reply";
        const int result = results.front();
        results.erase(results.begin());
        return result;
    };
    results = {1, 2, 0};
    auto client = makeClient();
    client->login();
    for (int i = 0; i < 3; ++i) loaders->made.at(static_cast<std::size_t>(i))->complete();
    EXPECT_EQ(indexes, (std::vector<int>{0, 0, 1})) << "again, then the next";
    EXPECT_EQ(manager->heard.back(), "changed");

    results = {-5};
    alerts->shown.clear();
    auto failing = makeClient();
    failing->login();
    loaders->last()->completeWith({'x'});
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "bad reply");
    EXPECT_EQ(alerts->shown[0].comment, "x");
    EXPECT_EQ(manager->failures.back(), "bad reply");

    // Result 2 for the last init request ends the login without a message.
    results = {2};
    api.putRequest(0, get("http://{3}/zero"));
    TestApi single(QVLib::IpCameraKind, "single");
    single.putRequest(0, get("http://{3}/zero"));
    auto last = makeClient();
    last->container()->setApi(&single);
    manager->heard.clear();
    last->login();
    const std::size_t made = loaders->made.size();
    loaders->last()->complete();
    EXPECT_EQ(loaders->made.size(), made);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"connecting"}));
}

TEST_F(DeviceClient, RepliesAfterTheManagerIsGoneAreDropped) {
    api.putRequest(0, get("http://{3}/zero"));
    auto client = makeClient();
    client->login();
    auto loader = loaders->last();
    std::weak_ptr<QVClient> weak = client;
    client.reset();
    ASSERT_FALSE(weak.expired()) << "the loader holds its delegate";
    manager.reset();
    loader->status = 401;
    loader->complete();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(weak.expired());
}

TEST_F(DeviceClient, SavedDictionariesRestoreWithTheDefaultProtocol) {
    auto client = makeClient();
    client->setParamValue(ParamName::UserName, "admin");
    const QVariantMap saved = client->saveToDict();
    EXPECT_EQ(saved.value("11").toString(), "admin");

    auto restored = QVClient::create(Viewer::ClientContext{loaders, {}, realTimers()}, manager, "5");
    EXPECT_EQ(restored->loadFromDict(QVariantMap{{"2", "Yard"}}), 0);
    EXPECT_EQ(restored->getParamValue(ParamName::Protocol), "http");
    EXPECT_EQ(restored->getParamValue(ParamName::Name), "Yard");
    restored->deleteContainer();
    EXPECT_EQ(restored->container(), nullptr);
    EXPECT_TRUE(restored->saveToDict().isEmpty());
    EXPECT_EQ(restored->description(), "Client");
    EXPECT_TRUE(restored->reportName().isNull());
}

// The same logins against a Python camera, through the loader stream on a
// recorder-like I/O thread.
class DeviceClientPeer : public DeviceClient {
  protected:
    DeviceClientPeer() {
        Bridge::LoaderContext context;
        context.clock = QVLib::makeSystemClock();
        context.streams = streams;
        realLoaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
    }

    std::shared_ptr<QVClient> realClient(const std::string& path, int port, const std::string& password) {
        TestApi* driver = drivers.emplace_back(std::make_unique<TestApi>(QVLib::IpCameraKind, "peer")).get();
        driver->putRequest(0, get("http://{3}:{9}" + path));
        Viewer::ClientContext context{realLoaders, {}, realTimers()};
        context.log = log;
        auto client = QVClient::create(context, manager, "9");
        Container* cam = client->container();
        cam->setApi(driver);
        cam->setParam(ParamName::Name, "Stub");
        cam->setParam(ParamName::Address, "127.0.0.1");
        cam->setParam(ParamName::Port, std::to_string(port));
        cam->setParam(ParamName::Protocol, "http");
        cam->setParam(ParamName::UserName, "admin");
        cam->setParam(ParamName::Password, password);
        return client;
    }

    bool waitForOutcome() {
        return QTest::qWaitFor(
            [&] { return !manager->heard.empty() && manager->heard.back() != "connecting"; }, 20000);
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<Bridge::QVUrlLoaderFactory> realLoaders;
    std::vector<std::unique_ptr<TestApi>> drivers;
};

TEST_F(DeviceClientPeer, LoginSucceedsOrFailsAsTheCameraAnswers) {
    QV_REQUIRE_PROGRAMS(QVTest::kPython);
    auto peer = QVTest::startPythonPeer("device_login_camera.py");
    ASSERT_TRUE(peer && peer->port() > 0);
    const int port = peer->port();
    struct Case {
        const char* name;
        std::string path;
        std::string password;
        const char* outcome;
        const char* messageStart;
    } cases[] = {
        {"accepted", "/init", "secret", "changed", nullptr},
        {"refused without a challenge", "/plain401", "secret", "failed",
         "The user name or password you entered for Stub"},
        {"refused with a challenge", "/init", "wrong", "failed",
         "The user name or password you entered for Stub"},
        {"not HTTP", "/malformed", "secret", "failed", nullptr},
    };
    for (const Case& c : cases) {
        manager->heard.clear();
        manager->failures.clear();
        alerts->shown.clear();
        auto client = realClient(c.path, port, c.password);
        ASSERT_EQ(client->login(), 0) << c.name;
        ASSERT_TRUE(waitForOutcome()) << c.name << " heard " << manager->heard.size();
        EXPECT_EQ(manager->heard.back(), c.outcome) << c.name;
        if (std::string(c.outcome) == "failed") {
            ASSERT_EQ(alerts->shown.size(), 1u) << c.name;
            EXPECT_FALSE(alerts->shown[0].comment.contains(QString::fromStdString(c.password))) << c.name;
            if (c.messageStart) {
                EXPECT_TRUE(alerts->shown[0].message.startsWith(c.messageStart))
                    << c.name << " " << alerts->shown[0].message.toStdString();
            }
        } else {
            EXPECT_TRUE(alerts->shown.empty()) << c.name;
        }
    }

    // Nobody listens any more on the port.
    peer.reset();
    manager->heard.clear();
    alerts->shown.clear();
    auto client = realClient("/init", port, "secret");
    client->login();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(manager->heard.back(), "failed");
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].title, QString("Stub on http://127.0.0.1:%1").arg(port));
}

}  // namespace
