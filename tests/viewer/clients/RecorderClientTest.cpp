// The recorder client's login and connection state against loaders the test
// answers, on a manual clock: retries, the multi-address race, what follows
// a login, the storage sums, the online state and the loader registry.
// RecorderClientPeer runs logins against a real qvrecorder and a Python stub.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Util/Clock.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "RecorderClientHarness.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/recorder/RecorderModel.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using RecorderClientTesting::bytes;
using Viewer::QVMHClient;
using namespace std::chrono_literals;

class RecorderTestManager final : public Viewer::QVIClientManager {
  public:
    Container* container() override { return root.get(); }
    void clientConnecting(Viewer::QVIClient&) override { heard.push_back("connecting"); }
    void clientChanged(Viewer::QVIClient& client) override {
        heard.push_back("changed");
        if (dropOnChange) {
            // As the manager removes a client: the Container goes, then the client.
            client.deleteContainer();
            held.reset();
        }
    }
    void clientFailedWithError(Viewer::QVIClient&, const QString&) override { heard.push_back("failed"); }
    void clientOnlineStateChanged(Viewer::QVIClient& client) override {
        heard.push_back("online " + client.getParamValue(QVMHClient::kOnlineState));
    }
    void loadedStorageInfo(Viewer::QVIClient&, Container* info) override {
        heard.push_back("storage " + info->getParam(ParamName::Available, false) + " / " +
                        info->getParam(ParamName::Capacity, false));
    }

    AutoContainer root = Container::create();
    std::vector<std::string> heard;
    bool dropOnChange = false;
    std::shared_ptr<QVMHClient> held;
};

class RecorderClient : public RecorderClientTesting::HarnessOf<RecorderTestManager> {
  protected:
    // Log lines as "message + comment".
    std::string allLogged() const {
        std::string text;
        for (const QVLib::Testing::LoggedCall& c : log.calls()) text += c.message + " + " + c.comment + "\n";
        return text;
    }

    static constexpr const char* kDevices = "/qvnvr/devices";
    static constexpr const char* kSystem = "/qvnvr/system/system";
    static constexpr const char* kMaps = "/qvnvr/map/info";
    static constexpr const char* kStorages = "/qvnvr/storage";
};

TEST_F(RecorderClient, ConstructionGivesTheRecorderContainerUnderTheRoot) {
    auto client = makeClient();
    Container* c = client->container();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getParent(), manager->root.get());
    EXPECT_EQ(c->getParam(ParamName::Id, false), "7");
    EXPECT_EQ(c->getApi(), QVLib::VelmoraNvrApi::getInstance());
    EXPECT_FALSE(c->getParam(ParamName::DeviceType, false).empty());
    EXPECT_EQ(client->server()->container(), c);
    EXPECT_EQ(client->getRecorderById("whatever"), c);
    manager->root->setParam(ParamName::Name, "inherited");
    EXPECT_EQ(client->getParamValue(ParamName::Name), "inherited");
}

TEST_F(RecorderClient, FailedLoginsBackOffDoublingToFiveMinutesWithOneAttemptAtATime) {
    auto client = makeClient();
    EXPECT_EQ(client->login(), 0);
    ASSERT_EQ(loaders->made.size(), 1u);
    EXPECT_EQ(loaders->last()->stringRequest(), "http://10.0.0.9:47127/qvnvr/devices");
    EXPECT_EQ(loaders->last()->httpMethod().value_or("GET"), "GET");
    EXPECT_EQ(loaders->credentials.back().user, "admin");

    const std::chrono::milliseconds waits[] = {9s, 18s, 36s, 72s, 144s, 288s, 300s, 300s};
    for (std::size_t round = 0; round < std::size(waits); ++round) {
        SCOPED_TRACE(round);
        // Nothing more while an attempt runs or waits.
        EXPECT_EQ(client->login(), 0);
        fail(kDevices);
        EXPECT_EQ(client->login(), 0);
        EXPECT_EQ(timers->pendingCount(), 1u);
        timers->advance(waits[round] - 1ms);
        EXPECT_EQ(sentTo(kDevices), static_cast<int>(round) + 1) << "retried early";
        timers->advance(1ms);
        EXPECT_EQ(sentTo(kDevices), static_cast<int>(round) + 2);
        EXPECT_EQ(waiting(kDevices).size(), 1u);
    }
    // Replies that are not a camera list count as failures too.
    for (const std::string& reply : {std::string("{\"error\": \"x\"}"), std::string("not json")}) {
        answer(kDevices, reply);
        timers->advance(QVMHClient::kMaxLoginRetryDelay);
        EXPECT_EQ(waiting(kDevices).size(), 1u) << reply;
    }
    EXPECT_EQ(client->container()->getParam(ParamName::IsSessionObtained, false), "");

    // A login starts the count afresh: once the recorder is lost, the next
    // failure waits 9 s again.
    answer(kDevices, "[]");
    EXPECT_EQ(client->container()->getParamInt(ParamName::IsSessionObtained, false), 1);
    client->fireOnlineState();
    client->fireOfflineState();
    timers->advance(QVMHClient::kLoginRetryDelay);
    fail(kDevices);
    const int sent = sentTo(kDevices);
    timers->advance(QVMHClient::kLoginRetryDelay);
    EXPECT_EQ(sentTo(kDevices), sent + 1);
}

// A recorder that holds logins back (429) names how long: the next attempt
// waits that long when it is longer than the client's own wait, and the
// entry says so in words; the recorder of this process is asked again at
// the first pace whatever failed before.
TEST_F(RecorderClient, ARecorderThatHoldsLoginsBackIsAskedAgainWhenItSays) {
    const struct {
        const char* retryAfter;
        std::chrono::milliseconds wait;
    } cases[] = {
        {"120", 120s},
        {" 3 ", QVMHClient::kLoginRetryDelay},
        {"Fri, 31 Dec 1999 23:59:59 GMT", QVMHClient::kLoginRetryDelay},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.retryAfter);
        auto client = makeClient();
        client->login();
        const auto loader = only(kDevices);
        ASSERT_NE(loader, nullptr);
        loader->status = 429;
        loader->setAllResponseHeaderFields({{"Retry-After", k.retryAfter}});
        loader->fail();
        timers->advance(k.wait - 1ms);
        EXPECT_TRUE(waiting(kDevices).empty()) << "asked again early";
        timers->advance(1ms);
        EXPECT_EQ(waiting(kDevices).size(), 1u);
        client->deleteContainer();
    }

    auto local = makeClient();
    local->setParamValue(ParamName::L, QVMHClient::kLocalMark);
    local->login();
    for (int round = 0; round < 4; ++round) {
        fail(kDevices);
        timers->advance(QVMHClient::kLoginRetryDelay);
        EXPECT_EQ(waiting(kDevices).size(), 1u) << round;
    }
}

TEST_F(RecorderClient, RefreshStartsAtOnceAndTheReplacedAttemptIsIgnored) {
    auto client = makeClient();
    client->login();
    EXPECT_EQ(client->refresh(), 0);
    ASSERT_EQ(waiting(kDevices).size(), 2u);
    const auto first = waiting(kDevices)[0];
    first->fail();
    EXPECT_EQ(timers->pendingCount(), 0u) << "the replaced attempt schedules no retry";
    answer(kDevices, R"([{"Id": "1", "Name": "Gate"}])");
    EXPECT_EQ(client->container()->getParamInt(ParamName::IsSessionObtained, false), 1);

    // A logged-in client ignores login; refresh while a retry waits drops the retry.
    client->login();
    EXPECT_EQ(sentTo(kDevices), 2);
    client->refresh();
    fail(kDevices);
    client->refresh();
    EXPECT_EQ(sentTo(kDevices), 4);
    timers->advance(QVMHClient::kLoginRetryDelay);
    EXPECT_EQ(sentTo(kDevices), 4);
}

TEST_F(RecorderClient, ALoginMergesCamerasAsksForSystemAndMapsAndTellsTheManager) {
    auto client = makeClient();
    client->login();
    answer(kDevices, R"([{"Id": "1", "Name": "Gate"}, {"Id": "2", "Name": "Yard"}])");
    Container* c = client->container();
    ASSERT_EQ(c->getChildCount(), 2);
    Container* gate = c->getChild(0);
    Container* yard = c->getChild(1);
    EXPECT_EQ(gate->getParam(ParamName::Name, false), "Gate");
    EXPECT_EQ(gate->getParamInt(ParamName::HasRecorded, false), 1);
    EXPECT_EQ(yard->getParamInt(ParamName::HasRecorded, false), 1);
    EXPECT_EQ(c->getParamInt(ParamName::IsSessionObtained, false), 1);
    EXPECT_TRUE(manager->heard.empty()) << "the merge itself reports nothing";

    answer(kSystem, R"({"role": "3", "name": "nvr"})");
    EXPECT_EQ(c->getParamInt(ParamName::Role, false), 3);
    answer(kMaps, R"([{"Id": "4", "Name": "Floor"}])");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"changed", "changed"}));
    // The settings' Maps page reads the login's list from the model's store.
    ASSERT_NE(client->recorderModel(), nullptr);
    const Viewer::Recorder::MapStore& maps = client->recorderModel()->maps();
    EXPECT_TRUE(maps.isLoaded());
    ASSERT_EQ(maps.count(), 1);
    EXPECT_EQ(maps.idAt(0), 4);

    // A second login keeps each known camera's Container and place.
    client->refresh();
    answer(kDevices, R"([{"Id": "3", "Name": "Door"}, {"Id": "2", "Name": "Yard 2"}, {"Id": "1"}])");
    ASSERT_EQ(c->getChildCount(), 3);
    EXPECT_EQ(c->getChild(0), gate);
    EXPECT_EQ(c->getChild(1), yard);
    EXPECT_EQ(c->getChild(2)->getParam(ParamName::Id, false), "3");
    EXPECT_EQ(yard->getParam(ParamName::Name, false), "Yard 2");
}

TEST_F(RecorderClient, ACameraListWithoutMembersIsAFailedLoginThatKeepsTheCameras) {
    auto client = makeClient();
    client->login();
    answer(kDevices, R"([{"Id": "1", "Name": "Gate"}, {"Id": "2", "Name": "Yard"}])");
    Container* c = client->container();
    ASSERT_EQ(c->getChildCount(), 2);
    for (const char* reply : {"{}", "null", "0", "\"\"", R"("[]")"}) {
        SCOPED_TRACE(reply);
        c->setParam(ParamName::IsSessionObtained, "");
        client->refresh();
        answer(kDevices, reply);
        EXPECT_EQ(c->getChildCount(), 2) << "the cameras went";
        EXPECT_EQ(c->getParam(ParamName::IsSessionObtained, false), "") << "counted as a login";
        EXPECT_TRUE(waiting(kDevices).empty());
        timers->advance(QVMHClient::kLoginRetryDelay);
        EXPECT_EQ(waiting(kDevices).size(), 1u) << "no retry";
        answer(kDevices, reply);
    }
}

TEST_F(RecorderClient, TheRoleAndTheChangeReportsFollowWhatTheRepliesWere) {
    struct Case {
        const char* name;
        bool systemFails;
        const char* system;
        bool mapsFail;
        int role;
        std::size_t changes;
    };
    const Case cases[] = {
        {"both answer", false, R"({"role": "1"})", false, 1, 2},
        {"no role", false, R"({"name": "nvr"})", false, 0, 2},
        {"system fails", true, "", false, 0, 1},
        {"maps fail", false, R"({"role": "1"})", true, 1, 1},
    };
    for (const Case& k : cases) {
        manager->heard.clear();
        auto client = makeClient();
        client->setParamValue(ParamName::Role, "9");
        client->login();
        answer(kDevices, "[]");
        if (k.systemFails)
            fail(kSystem);
        else
            answer(kSystem, k.system);
        if (k.mapsFail)
            fail(kMaps);
        else
            answer(kMaps, "[]");
        EXPECT_EQ(client->container()->getParamInt(ParamName::Role, false), k.role) << k.name;
        EXPECT_EQ(manager->heard.size(), k.changes) << k.name;
        client->deleteContainer();
    }
}

TEST_F(RecorderClient, StoragesAreSummedOneSecondAfterLoginThenEveryMinute) {
    auto client = makeClient();
    logIn(*client, "[]");
    manager->heard.clear();
    EXPECT_EQ(sentTo(kStorages), 0);
    timers->advance(QVMHClient::kFirstStorageListDelay - 1ms);
    EXPECT_EQ(sentTo(kStorages), 0);
    timers->advance(1ms);
    ASSERT_EQ(waiting(kStorages).size(), 1u);
    answer(kStorages, R"([{"Id": "1", "IsRecording": "1", "Available": "10", "Capacity": "100"},
                          {"Id": "2", "IsRecording": "0", "Available": "1000", "Capacity": "1000"},
                          {"Id": "3", "IsRecording": "1", "Available": "20", "Capacity": "200"}])");
    EXPECT_DOUBLE_EQ(client->container()->getParamDouble(ParamName::Available, false), 30);
    EXPECT_DOUBLE_EQ(client->container()->getParamDouble(ParamName::Capacity, false), 300);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"storage 30.000000 / 300.000000"}));

    timers->advance(QVMHClient::kStorageListPeriod - 1ms);
    EXPECT_EQ(sentTo(kStorages), 1);
    timers->advance(1ms);
    EXPECT_EQ(sentTo(kStorages), 2);
    // A failure is listed again a minute later; one request at a time.
    fail(kStorages);
    timers->advance(QVMHClient::kStorageListPeriod);
    EXPECT_EQ(sentTo(kStorages), 3);
    client->refresh();
    answer(kDevices, "[]");
    timers->advance(QVMHClient::kFirstStorageListDelay);
    EXPECT_EQ(waiting(kStorages).size(), 1u) << "no second request while one is under way";
}

TEST_F(RecorderClient, TheSecondAddressAnsweringFirstWins) {
    auto client = makeClient();
    client->setParamValue(ParamName::Address2, "10.0.0.5:47127\r\n10.0.0.6:8443\n\nhttp://10.0.0.7/");
    client->login();
    ASSERT_EQ(loaders->made.size(), 3u);
    EXPECT_EQ(loaders->made[0]->stringRequest(), "https://10.0.0.5:47127/qvnvr/devices");
    EXPECT_EQ(loaders->made[1]->stringRequest(), "https://10.0.0.6:8443/qvnvr/devices");
    EXPECT_EQ(loaders->made[2]->stringRequest(), "https://10.0.0.7:80/qvnvr/devices") << "no port is 80";
    EXPECT_EQ(client->getParamValue(ParamName::Address), "10.0.0.7");

    loaders->made[1]->setAllResponseHeaderFields({{"Content-Type", "application/json"}});
    loaders->made[1]->completeWith(bytes(R"([{"Id": "1"}])"));
    EXPECT_EQ(client->getParamValue(ParamName::Protocol), "https");
    EXPECT_EQ(client->getParamValue(ParamName::Address), "10.0.0.6");
    EXPECT_EQ(client->getParamValue(ParamName::Port), "8443");
    for (int i : {0, 2}) {
        EXPECT_FALSE(loaders->made[static_cast<std::size_t>(i)]->hasDelegate()) << i;
        EXPECT_GE(loaders->made[static_cast<std::size_t>(i)]->cancels, 1) << i;
    }
    EXPECT_EQ(client->container()->getChildCount(), 1);
    EXPECT_EQ(sentTo(kSystem), 1) << "one login success";
    EXPECT_EQ(sentTo(kMaps), 1);
    EXPECT_EQ(timers->pendingCount(), 1u) << "only the storage list waits, no retry";
}

TEST_F(RecorderClient, AMultiAddressAttemptThatFailsEverywhereStartsAgainAfterNineSeconds) {
    auto client = makeClient();
    client->setParamValue(ParamName::Address2, "10.0.0.5:1\nhttp://:0/\n10.0.0.6:2");
    client->login();
    ASSERT_EQ(loaders->made.size(), 2u) << "the entry without a host is skipped";
    EXPECT_EQ(countLogged("no address"), 1);
    loaders->made[0]->fail();
    loaders->made[1]->fail();
    EXPECT_EQ(timers->pendingCount(), 1u);
    timers->advance(QVMHClient::kLoginRetryDelay - 1ms);
    EXPECT_EQ(loaders->made.size(), 2u);
    timers->advance(1ms);
    EXPECT_EQ(loaders->made.size(), 4u);
}

TEST_F(RecorderClient, AddressTwoWithOnlyEmptyLinesSendsNothing) {
    auto client = makeClient();
    client->setParamValue(ParamName::Address2, "\r\n\n");
    EXPECT_EQ(client->login(), 0);
    EXPECT_TRUE(loaders->made.empty());
    EXPECT_EQ(countLogged("no addresses"), 1);
    EXPECT_EQ(timers->pendingCount(), 0u);
    EXPECT_TRUE(client->isLogInRequested());
}

TEST_F(RecorderClient, GoingOfflineReportsOnceAndLogsInNineSecondsLater) {
    auto client = makeClient();
    logIn(*client, "[]");
    manager->heard.clear();
    client->fireOfflineState();
    EXPECT_TRUE(manager->heard.empty()) << "not online yet";

    client->fireOnlineState();
    client->fireOnlineState();
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1"}));
    client->fireOfflineState();
    client->fireOfflineState();
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1", "online 0"}));
    EXPECT_EQ(sentTo(kDevices), 1);
    timers->advance(QVMHClient::kLoginRetryDelay);
    EXPECT_EQ(sentTo(kDevices), 2);
}

TEST_F(RecorderClient, AfterDeleteContainerNothingIsSetReadOrSent) {
    auto client = makeClient();
    client->login();
    fail(kDevices);
    client->deleteContainer();
    EXPECT_EQ(client->container(), nullptr);
    EXPECT_EQ(client->server(), nullptr);
    EXPECT_EQ(client->getParamValue(ParamName::Address), "");
    client->setParamValue(ParamName::Address, "x");
    EXPECT_EQ(client->getParamValue(ParamName::Address), "");
    EXPECT_EQ(client->login(), -1);
    EXPECT_EQ(client->refresh(), -1);
    timers->advance(QVMHClient::kLoginRetryDelay * 3);
    EXPECT_EQ(loaders->made.size(), 1u);
    client->fireOnlineState();
    client->logConfiguration();
    EXPECT_EQ(loaders->made.size(), 1u);
}

TEST_F(RecorderClient, TheClientsRecorderJobsEndWithItAndNoneReportsLater) {
    // Removed while its login, system information and map list run: the
    // jobs are cancelled and their loaders let go.
    auto client = makeClient();
    client->login();
    answer(kDevices, R"([{"Id": "1"}])");
    EXPECT_EQ(client->jobCount(), 2u) << "system information and maps";
    client->logConfiguration();
    EXPECT_EQ(client->jobCount(), 3u);
    const auto system = only(kSystem);
    const auto maps = only(kMaps);
    ASSERT_TRUE(system && maps);
    manager->heard.clear();
    client->deleteContainer();
    EXPECT_EQ(client->jobCount(), 0u);
    for (const auto& loader : {system, maps}) {
        EXPECT_FALSE(loader->hasDelegate());
        EXPECT_EQ(loader->cancels, 1);
    }
    EXPECT_TRUE(manager->heard.empty());

    // Destroyed while a job runs: the same, and a reply the loader still
    // delivers reaches nobody (AddressSanitizer sees any use of the client).
    client = makeClient();
    client->login();
    const auto login = only(kDevices);
    ASSERT_TRUE(login);
    client.reset();
    EXPECT_FALSE(login->hasDelegate());
    EXPECT_EQ(login->cancels, 1);
    login->completeWith(bytes("[]"));
    EXPECT_TRUE(manager->heard.empty());
}

TEST_F(RecorderClient, AManagerThatDropsTheClientWhileHearingOfItIsSafe) {
    auto client = makeClient();
    manager->held = client;
    manager->dropOnChange = true;
    const std::weak_ptr<QVMHClient> weak = client;
    client->login();
    client.reset();
    answer(kDevices, "[]");
    answer(kSystem, R"({"role": "1"})");
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(waiting(kMaps).empty()) << "the requests under way end with the Container";
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"changed"}));
    timers->advance(QVMHClient::kStorageListPeriod);
    EXPECT_EQ(sentTo(kStorages), 0);
}

TEST_F(RecorderClient, TheLoaderRegistryKeepsLoadersUntilTheirOutcome) {
    auto client = makeClient();
    const QVLib::Request request("{15}://{3}:{9}/qvnvr/events", "", nullptr, 0, QVLib::Request::ModeOne, 0);
    auto done = client->createLoader(request, QVMHClient::kLastEventKey, client->container());
    auto failed = client->createLoader(request, QVMHClient::kPtzKey, client->container());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->stringRequest(), "http://10.0.0.9:47127/qvnvr/events");
    EXPECT_EQ(done->key(), QVMHClient::kLastEventKey);
    EXPECT_EQ(client->loaderCount(), 2u);
    loaders->made[0]->complete();
    EXPECT_EQ(client->loaderCount(), 1u);
    EXPECT_FALSE(loaders->made[0]->hasDelegate());
    loaders->made[1]->fail();
    EXPECT_EQ(client->loaderCount(), 0u);

    // Destruction lets the loaders under way go.
    client->createLoader(request, QVMHClient::kThumbKey, client->container());
    const auto running = loaders->last();
    client.reset();
    EXPECT_FALSE(running->hasDelegate());
    EXPECT_EQ(running->cancels, 1);
}

TEST_F(RecorderClient, TheErrorLogIsWrittenIntoTheViewersLog) {
    auto client = makeClient();
    client->logConfiguration();
    answer("/qvnvr/system/error", R"({"lines": ["disk full"]})");
    EXPECT_EQ(countLogged("10.0.0.9 + {\"lines\":[\"disk full\"]}"), 1) << allLogged();
    client->logConfiguration();
    fail("/qvnvr/system/error");
    EXPECT_EQ(countLogged("+ 10.0.0.9"), 1) << allLogged();
}

}  // namespace
