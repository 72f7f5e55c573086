// The recorder client's PTZ moves, preset recalls and preset lists, its push
// device registration and its saved form, against loaders the test answers.
// RecorderClientPtzPeer sends the same requests through a real qvrecorder to
// a camera that logs them.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QVLib/Container/VideoSample.h"
#include "RecorderClientHarness.h"
#include "viewer/log/Logger.h"
#include "viewer/support/ContainerDict.h"

namespace {

using namespace RecorderClientTesting;
using namespace std::chrono_literals;

class RecorderClientPtz : public Harness {
  protected:
    // A logged-in client with camera 4 "Dome" (no presets) and camera 5
    // "Gate" with preset 3.
    std::shared_ptr<QVMHClient> loggedInClient() {
        auto client = makeClient();
        logIn(*client, R"([{"Id": "4", "Name": "Dome"}, {"Id": "5", "Name": "Gate"}])");
        Container* gate = client->container()->getChild(1);
        Container* preset = gate->createChild();
        preset->setParamInt(ParamName::Id, 3);
        preset->setParam(ParamName::Name, "Door");
        return client;
    }
    static Container* dome(QVMHClient& client) { return client.container()->getChild(0); }
    static Container* gate(QVMHClient& client) { return client.container()->getChild(1); }
};

TEST_F(RecorderClientPtz, MovesStopsAndPresetRecallsGoToTheRecorderByPost) {
    auto client = loggedInClient();
    struct Case {
        const char* name;
        std::function<int()> send;
        const char* url;
        int key;
    };
    const Case cases[] = {
        {"left", [&] { return client->startPTZ(202, dome(*client), nullptr); },
         "http://10.0.0.9:47127/qvnvr/ptz/4?cmd=continuousLeft", QVMHClient::kPtzKey},
        {"zoom in", [&] { return client->startPTZ(208, gate(*client), nullptr); },
         "http://10.0.0.9:47127/qvnvr/ptz/5?cmd=continuousZoomIn", QVMHClient::kPtzKey},
        {"stop a zoom", [&] { return client->stopPTZ(dome(*client), 1, nullptr); },
         "http://10.0.0.9:47127/qvnvr/ptz/4?cmd=continuousZoomStop", QVMHClient::kPtzKey},
        {"stop", [&] { return client->stopPTZ(dome(*client), 0, nullptr); },
         "http://10.0.0.9:47127/qvnvr/ptz/4?cmd=continuousStop", QVMHClient::kPtzKey},
        {"stop, bit 1 only", [&] { return client->stopPTZ(dome(*client), 2, nullptr); },
         "http://10.0.0.9:47127/qvnvr/ptz/4?cmd=continuousStop", QVMHClient::kPtzKey},
        {"preset", [&] { return client->selectPtzPreset(gate(*client)->getChild(0), nullptr); },
         "http://10.0.0.9:47127/qvnvr/presets/5?goto=3", QVMHClient::kPtzPresetKey},
    };
    for (const Case& k : cases) {
        const std::size_t before = loaders->made.size();
        EXPECT_EQ(k.send(), 0) << k.name;
        ASSERT_EQ(loaders->made.size(), before + 1) << k.name;
        const auto& loader = loaders->last();
        EXPECT_EQ(loader->stringRequest(), k.url) << k.name;
        EXPECT_EQ(loader->httpMethod().value_or(""), "POST") << k.name;
        EXPECT_EQ(loader->key(), k.key) << k.name;
        EXPECT_EQ(loader->connects, 1) << k.name;
        EXPECT_EQ(loaders->credentials.back().user, "admin") << k.name;
    }
    // Replies and failures are not read and report nothing; the loaders go.
    const std::size_t registered = client->loaderCount();
    loaders->made[loaders->made.size() - 1]->completeWith(bytes("{\"error\": \"x\"}"));
    loaders->made[loaders->made.size() - 2]->fail();
    EXPECT_EQ(client->loaderCount(), registered - 2);
    EXPECT_TRUE(manager->heard.empty());

    // No template, no camera or no Container: nothing is sent.
    const std::size_t before = loaders->made.size();
    EXPECT_EQ(client->startPTZ(999, dome(*client), nullptr), -1);
    EXPECT_EQ(client->startPTZ(202, nullptr, nullptr), -1);
    EXPECT_EQ(client->selectPtzPreset(nullptr, nullptr), -1);
    client->deleteContainer();
    EXPECT_EQ(client->startPTZ(202, manager->root.get(), nullptr), -1);
    EXPECT_EQ(client->stopPTZ(manager->root.get(), 0, nullptr), -1);
    EXPECT_EQ(loaders->made.size(), before);
}

TEST_F(RecorderClientPtz, APresetListFillsACameraThatHasNone) {
    auto client = loggedInClient();
    EXPECT_EQ(client->downloadPtzPresetsForCamera(gate(*client)), -1) << "presets known";
    EXPECT_EQ(sentTo("/qvnvr/presets/5"), 0);

    ASSERT_EQ(client->downloadPtzPresetsForCamera(dome(*client)), 0);
    const auto loader = only("/qvnvr/presets/4");
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->httpMethod().value_or(""), "GET");
    EXPECT_EQ(loader->CUserData(), dome(*client));
    answer("/qvnvr/presets/4",
           R"([{"Id": 1, "Name": "Hall"}, {"Id": "2", "Name": "Yard"}, {"Name": "no id"}])");
    Container* camera = dome(*client);
    ASSERT_EQ(camera->getChildCount(), 2);
    EXPECT_EQ(camera->getChild(0)->getParamInt(ParamName::Id, false), 1);
    EXPECT_EQ(camera->getChild(0)->getParam(ParamName::Name, false), "Hall");
    EXPECT_EQ(camera->getChild(1)->getParamInt(ParamName::Id, false), 2);
    EXPECT_EQ(camera->getChild(1)->getParam(ParamName::Name, false), "Yard");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"presets Dome"}));
    EXPECT_EQ(countLogged("alert:"), 0);

    // The presets fill the template of a recall.
    client->selectPtzPreset(camera->getChild(1), nullptr);
    EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9:47127/qvnvr/presets/4?goto=2");
}

TEST_F(RecorderClientPtz, AnEmptyOrUnreadablePresetListAlertsAndStillReports) {
    struct Alerts final : Viewer::LoggerDelegate {
        bool loggerAlert(Container* container, const QString& title, const QString& message,
                         const QString& comment, const QString&) override {
            seen.push_back({container, title.toStdString(), message.toStdString(), comment.toStdString()});
            return true;
        }
        struct Seen {
            Container* container;
            std::string title, message, comment;
        };
        std::vector<Seen> seen;
    };
    const auto alerts = std::make_shared<Alerts>();
    viewerLog->setDelegate(alerts);
    auto client = loggedInClient();
    const char* replies[] = {"[]", R"({"error": "not a PTZ camera"})", "not json", ""};
    for (const char* reply : replies) {
        manager->heard.clear();
        alerts->seen.clear();
        ASSERT_EQ(client->downloadPtzPresetsForCamera(dome(*client)), 0) << reply << ": asked again";
        answer("/qvnvr/presets/4", reply);
        EXPECT_EQ(dome(*client)->getChildCount(), 0) << reply;
        EXPECT_EQ(manager->heard, (std::vector<std::string>{"presets Dome"})) << reply;
        ASSERT_EQ(alerts->seen.size(), 1u) << reply;
        EXPECT_EQ(alerts->seen[0].container, client->container());
        EXPECT_EQ(alerts->seen[0].title, "Dome");
        EXPECT_EQ(alerts->seen[0].message, QVMHClient::kNoPresetsText);
        EXPECT_EQ(alerts->seen[0].comment, reply);
    }
    // A failed request reports nothing; the next one asks again.
    manager->heard.clear();
    client->downloadPtzPresetsForCamera(dome(*client));
    fail("/qvnvr/presets/4");
    EXPECT_TRUE(manager->heard.empty());
    EXPECT_EQ(client->downloadPtzPresetsForCamera(dome(*client)), 0);
}

TEST_F(RecorderClientPtz, AListThatBreaksOffKeepsWhatCameBeforeAndReportsNoCamera) {
    auto client = loggedInClient();
    client->downloadPtzPresetsForCamera(dome(*client));
    answer("/qvnvr/presets/4", R"([{"Id": "1", "Name": "Hall"}, "oops", {"Id": "2", "Name": "Yard"}])");
    ASSERT_EQ(dome(*client)->getChildCount(), 1);
    EXPECT_EQ(dome(*client)->getChild(0)->getParam(ParamName::Name, false), "Hall");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"presets -"}));
    EXPECT_EQ(countLogged("ex: "), 1);
}

TEST_F(RecorderClientPtz, AListForACameraThatLeftMeanwhileIsDropped) {
    auto client = loggedInClient();
    client->downloadPtzPresetsForCamera(dome(*client));
    // The recorder's next camera list no longer holds camera 4.
    client->refresh();
    answer("/qvnvr/devices", R"([{"Id": "5", "Name": "Gate"}])");
    ASSERT_EQ(client->container()->getChildCount(), 1);
    manager->heard.clear();
    answer("/qvnvr/presets/4", R"([{"Id": "1", "Name": "Hall"}])");
    EXPECT_TRUE(manager->heard.empty());

    // Nor does a list reach a client that lost its Container.
    Container* left = client->container()->getChild(0);
    left->removeAllChildren();
    ASSERT_EQ(client->downloadPtzPresetsForCamera(left), 0);
    const auto pending = only("/qvnvr/presets/5");
    client->deleteContainer();
    ASSERT_NE(pending, nullptr);
    pending->completeWith(bytes(R"([{"Id": "1", "Name": "Hall"}])"));
    EXPECT_TRUE(manager->heard.empty());
}

TEST_F(RecorderClientPtz, APushTokenIsSentOnceWhenTheClientIsOnline) {
    auto client = loggedInClient();
    const std::string push = "/qvnvr/push/apns/0123abcd";
    client->registeredAPNWithDevice("0123abcd");
    EXPECT_EQ(sentTo(push), 0) << "not online yet";
    EXPECT_EQ(client->pendingPushDevice(), "0123abcd");

    client->fireOnlineState();
    ASSERT_EQ(sentTo(push), 1);
    EXPECT_EQ(loaders->last()->httpMethod().value_or(""), "PUT");
    EXPECT_EQ(loaders->last()->key(), QVMHClient::kPushRegistrationKey);
    EXPECT_EQ(client->pendingPushDevice(), "");
    client->fireOfflineState();
    client->fireOnlineState();
    EXPECT_EQ(sentTo(push), 1) << "forgotten once sent";

    // Online: at once. The token is one path segment whatever it holds.
    client->registeredAPNWithDevice("ab/../cd?x=1");
    ASSERT_EQ(loaders->made.size() > 0, true);
    const std::string url = loaders->last()->stringRequest();
    EXPECT_EQ(url.rfind("http://10.0.0.9:47127/qvnvr/push/apns/", 0), 0u) << url;
    EXPECT_EQ(url.find("/../"), std::string::npos) << url;
    EXPECT_EQ(url.find('?'), std::string::npos) << url;
}

TEST_F(RecorderClientPtz, ASavedClientComesBackWithItsCamerasAndTheirPictures) {
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    picturesFolder = pictures.path() + "/";

    auto client = loggedInClient();
    client->setParamValue(ParamName::Name, "Office");
    client->setParamValue(ParamName::L, "local");
    client->fireOnlineState();
    dome(*client)->setSample(QVLib::VideoSample::createBuiltinJpeg80x60());
    const QVariantMap saved = client->saveToDict();

    auto restored =
        QVMHClient::initWithManager({loaders, timers}, manager, 8, QVLib::VelmoraNvrApi::getInstance());
    EXPECT_EQ(restored->loadFromDict(saved), 0);
    Container* c = restored->container();
    EXPECT_EQ(c->getParam(ParamName::Name, false), "Office");
    EXPECT_EQ(c->getParam(ParamName::L, false), "local");
    EXPECT_EQ(c->getParam(ParamName::Address, false), "10.0.0.9");
    EXPECT_EQ(c->getParam(ParamName::Password, false), "secret");
    EXPECT_FALSE(c->hasParam(QVMHClient::kOnlineState, false)) << "run-time values are not saved";
    EXPECT_FALSE(c->hasParam(ParamName::IsSessionObtained, false));
    ASSERT_EQ(c->getChildCount(), 2);
    EXPECT_EQ(c->getChild(0)->getParam(ParamName::Name, false), "Dome");
    ASSERT_EQ(c->getChild(1)->getChildCount(), 1) << "the preset comes back";
    EXPECT_EQ(c->getChild(1)->getChild(0)->getParam(ParamName::Name, false), "Door");
    const QString picture =
        QString::fromStdString(c->getChild(0)->getParam(ParamName::SavedImagePath, false));
    EXPECT_TRUE(picture.startsWith(pictures.path())) << picture.toStdString();
    EXPECT_GT(QFile(picture).size(), 0);
    EXPECT_FALSE(c->getChild(1)->hasParam(ParamName::SavedImagePath, false)) << "no picture, no file";

    restored->deleteContainer();
    EXPECT_EQ(restored->loadFromDict(saved), 0);
    EXPECT_TRUE(restored->saveToDict().isEmpty());
}

}  // namespace
