// The recorder client's events poll on a manual clock: which request follows
// which answer after how long, the events it delivers and the alarms they
// raise, the recent-events list, camera-list events, and the online state
// the poll decides (the local recorder's token rejection included).

#include <gtest/gtest.h>

#include "RecorderClientHarness.h"

namespace {

using namespace RecorderClientTesting;
using namespace std::chrono_literals;

// An event object of the recorder's list.
std::string event(int id, int type, int device) {
    return "{\"time\": \"2026-01-02T03:04:05.250Z\", \"type\": \"" + std::to_string(type) + "\", \"id\": \"" +
           std::to_string(id) + "\", \"device\": \"" + std::to_string(device) + "\"}";
}

std::string list(const std::vector<std::string>& events) {
    std::string text = "[";
    for (std::size_t i = 0; i < events.size(); ++i) text += (i ? ", " : "") + events[i];
    return text + "]";
}

std::string newEvents(int from) {
    return "/qvnvr/events/" + std::to_string(from) + "?count=100&overlay=1";
}

class RecorderClientEvents : public Harness {
  protected:
    // Logged in with cameras 7 and 8; the first events request waits.
    std::shared_ptr<QVMHClient> loggedInClient() {
        auto client = makeClient();
        logIn(*client, R"([{"Id": "7", "Name": "Gate"}, {"Id": "8", "Name": "Yard"}])");
        return client;
    }
    // Moves the clock to just before `delay` and checks nothing was sent to
    // `path`, then to `delay` and checks one request went there.
    void expectNextAfter(std::chrono::milliseconds delay, const std::string& path) {
        const int before = sentTo(path);
        timers->advance(delay - 1ms);
        EXPECT_EQ(sentTo(path), before) << path << " sent before " << delay.count() << " ms";
        timers->advance(1ms);
        EXPECT_EQ(sentTo(path), before + 1) << path << " not sent after " << delay.count() << " ms";
    }
};

TEST_F(RecorderClientEvents, AnEmptyFirstAnswerMakesTheClientOnlineAndAsksForTheLatestAgain) {
    auto client = loggedInClient();
    const auto first = only(kLastEvents);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->stringRequest(), "http://10.0.0.9:47127/qvnvr/events/-20?overlay=1");
    EXPECT_EQ(first->key(), QVMHClient::kLastEventKey);
    answer(kLastEvents, "[]");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1"}));
    EXPECT_EQ(client->newEventId(), 0);
    expectNextAfter(QVMHClient::kPollAfterLastEvents, kLastEvents);
    answer(kLastEvents, "[]");
    EXPECT_EQ(manager->heard.size(), 1u) << "online once";
    expectNextAfter(QVMHClient::kPollAfterLastEvents, kLastEvents);
}

TEST_F(RecorderClientEvents, TheLatestEventsAreDeliveredAsPastThenNewOnesAsLive) {
    auto client = loggedInClient();
    answer(kLastEvents, list({event(40, 3000, 7), event(41, 3001, 7), event(42, 103, 8)}));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1", "event 3000", "event 3001", "event 103"}))
        << "past events raise no alarms";
    EXPECT_EQ(client->newEventId(), 43);
    EXPECT_TRUE(client->recentEvents().empty());
    ASSERT_EQ(manager->events.size(), 3u);
    const std::string uuid = client->container()->getChild(0)->getParam(ParamName::UUID, true);
    EXPECT_FALSE(uuid.empty());
    EXPECT_EQ(manager->events[0]->deviceUUID().toStdString(), uuid);
    EXPECT_EQ(manager->events[0]->eventId(), 40);

    expectNextAfter(QVMHClient::kPollAfterLastEvents, newEvents(43));
    EXPECT_EQ(only(newEvents(43))->key(), QVMHClient::kRecentEventsKey);
    manager->heard.clear();
    answer(newEvents(43), list({event(43, 3000, 7), event(44, 3001, 7)}));
    EXPECT_EQ(manager->heard,
              (std::vector<std::string>{"event 3000", "alarm 7", "event 3001", "disalarm 7"}));
    ASSERT_EQ(client->recentEvents().size(), 2u);
    EXPECT_EQ(client->recentEvents()[1]->eventId(), 44);
    EXPECT_EQ(client->newEventId(), 45);

    // A list, even an empty one, polls again 5 s later; anything else 21 s.
    expectNextAfter(QVMHClient::kPollAfterNewEvents, newEvents(45));
    answer(newEvents(45), "[]");
    expectNextAfter(QVMHClient::kPollAfterNewEvents, newEvents(45));
    manager->heard.clear();
    answer(newEvents(45), R"({"error": "busy"})");
    EXPECT_TRUE(manager->heard.empty());
    expectNextAfter(QVMHClient::kPollAfterUnreadableEvents, newEvents(45));
}

TEST_F(RecorderClientEvents, RepliesWithoutMembersAreNoEventListAndNoSignOfLife) {
    for (const char* reply : {"null", "{}", "7", "\"[]\""}) {
        SCOPED_TRACE(reply);
        auto client = loggedInClient();
        manager->heard.clear();
        answer(kLastEvents, reply);
        EXPECT_TRUE(manager->heard.empty()) << "the recorder counts as online";
        EXPECT_EQ(client->getParamValue(QVMHClient::kOnlineState), "0");
    }
}

TEST_F(RecorderClientEvents, TheLargestEventIdIsFollowedWithoutWrappingOrDeliveringItTwice) {
    auto client = loggedInClient();
    answer(kLastEvents, list({event(2147483646, 3000, 7), event(2147483647, 3001, 7)}));
    EXPECT_EQ(client->newEventId(), 2147483648LL);
    // The recorder numbers its events with ints: the poll asks for the
    // last one again, never for events/-2147483648.
    expectNextAfter(QVMHClient::kPollAfterLastEvents, newEvents(2147483647));
    manager->heard.clear();
    answer(newEvents(2147483647), list({event(2147483647, 3001, 7)}));
    EXPECT_TRUE(manager->heard.empty()) << "delivered twice";
    EXPECT_EQ(client->newEventId(), 2147483648LL);
    expectNextAfter(QVMHClient::kPollAfterNewEvents, newEvents(2147483647));
}

// The recorder's "Disconnected" and "Connected" events of a camera, past or
// live, set the camera's own online state, and the manager hears of each
// change once, so the sidebar shows the camera as its tiles do.
TEST_F(RecorderClientEvents, ConnectionEventsSetTheCamerasOwnOnlineState) {
    auto client = loggedInClient();
    Container* gate = client->container()->getChild(0);
    Container* yard = client->container()->getChild(1);
    const auto state = [](const Container* camera) {
        return camera->hasParam(QVMHClient::kOnlineState, false)
                   ? camera->getParam(QVMHClient::kOnlineState, false)
                   : std::string("-");
    };
    answer(kLastEvents, list({event(40, 100, 7), event(41, 101, 8)}));
    EXPECT_EQ(state(gate), "0");
    EXPECT_EQ(state(yard), "1");
    timers->advance(QVMHClient::kPollAfterLastEvents);
    manager->heard.clear();
    answer(newEvents(42),
           list({event(42, 100, 7), event(43, 101, 7), event(44, 101, 7), event(45, 3000, 8)}));
    EXPECT_EQ(state(gate), "1");
    EXPECT_EQ(state(yard), "1");
    // Heard of only when the state changes: not for the "Disconnected" the
    // past events told already, nor for the repeated "Connected".
    EXPECT_EQ(manager->heard,
              (std::vector<std::string>{"event 100", "alarm 7", "online 1", "event 101", "disalarm 7",
                                        "event 101", "disalarm 7", "event 3000", "alarm 8"}));
}

TEST_F(RecorderClientEvents, LiveEventsMarkTheirCamerasByType) {
    struct Case {
        const char* name;
        std::string events;
        std::vector<std::string> heard;
        std::size_t recent;
    };
    const Case cases[] = {
        {"start and end",
         list({event(50, 3000, 7), event(51, 3001, 7)}),
         {"event 3000", "alarm 7", "event 3001", "disalarm 7"},
         2},
        {"103 marks nothing", list({event(50, 103, 8)}), {"event 103"}, 1},
        {"no camera", list({event(50, 2000, -1)}), {"event 2000", "alarm -"}, 1},
        // Dropped before the lists, still among the recent events.
        {"unknown camera", list({event(50, 3000, 99), event(51, 3000, 8)}), {"event 3000", "alarm 8"}, 2},
        {"not an event",
         R"([{"type": "3000"}, "x", )" + event(50, 3002, 8) + "]",
         {"event 3002", "alarm 8"},
         1},
    };
    for (const Case& k : cases) {
        auto client = loggedInClient();
        answer(kLastEvents, list({event(49, 1, 7)}));
        timers->advance(QVMHClient::kPollAfterLastEvents);
        manager->heard.clear();
        answer(newEvents(50), k.events);
        EXPECT_EQ(manager->heard, k.heard) << k.name;
        EXPECT_EQ(client->recentEvents().size(), k.recent) << k.name;
        client->deleteContainer();
        timers->advance(QVMHClient::kPollAfterNewEvents);
    }
}

TEST_F(RecorderClientEvents, TheRecentListKeepsTheNewestHundred) {
    auto client = loggedInClient();
    answer(kLastEvents, list({event(1, 1, 7)}));
    timers->advance(QVMHClient::kPollAfterLastEvents);
    std::vector<std::string> batch;
    for (int id = 2; id <= 101; ++id) batch.push_back(event(id, 103, 7));
    answer(newEvents(2), list(batch));
    ASSERT_EQ(client->recentEvents().size(), 100u);
    timers->advance(QVMHClient::kPollAfterNewEvents);
    answer(newEvents(102), list({event(102, 103, 7)}));
    ASSERT_EQ(client->recentEvents().size(), 100u);
    EXPECT_EQ(client->recentEvents().front()->eventId(), 3);
    EXPECT_EQ(client->recentEvents().back()->eventId(), 102);
}

TEST_F(RecorderClientEvents, ACameraListEventRereadsTheCamerasInsteadOfReachingTheLists) {
    auto client = loggedInClient();
    answer(kLastEvents, list({event(60, 4001, -1)}));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1"}));
    EXPECT_EQ(client->newEventId(), 61);
    answer("/qvnvr/devices", R"([{"Id": "7", "Name": "Gate"}, {"Id": "8"}, {"Id": "9", "Name": "Door"}])");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1", "touched 9", "changed"}));
    ASSERT_EQ(client->container()->getChildCount(), 3);

    // A failed or unreadable list changes nothing.
    timers->advance(QVMHClient::kPollAfterLastEvents);
    manager->heard.clear();
    answer(newEvents(61), list({event(61, 4005, -1)}));
    fail("/qvnvr/devices");
    EXPECT_TRUE(manager->heard.empty());
    EXPECT_EQ(client->container()->getChildCount(), 3);
}

// A camera's first event comes in the same answer as the event that added
// the camera: it waits for the camera list rather than being lost.
TEST_F(RecorderClientEvents, AnEventOfACameraBeingAddedWaitsForTheCameraList) {
    auto client = loggedInClient();
    answer(kLastEvents, list({event(60, 4001, -1), event(61, 3000, 9)}));
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1"}));
    answer("/qvnvr/devices", R"([{"Id": "7", "Name": "Gate"}, {"Id": "8"}, {"Id": "9", "Name": "Door"}])");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 1", "touched 9", "changed", "event 3000"}));

    // Without a camera list the waiting event is dropped, once.
    timers->advance(QVMHClient::kPollAfterLastEvents);
    manager->heard.clear();
    answer(newEvents(62), list({event(62, 4001, -1), event(63, 3000, 10)}));
    fail("/qvnvr/devices");
    timers->advance(QVMHClient::kPollAfterNewEvents);
    answer(newEvents(64), list({event(64, 4001, -1)}));
    answer("/qvnvr/devices", R"([{"Id": "7"}, {"Id": "8"}, {"Id": "9"}, {"Id": "10"}])");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"touched 10", "changed"}));
}

TEST_F(RecorderClientEvents, AFailureAfterAnOnlinePeriodReportsOfflineOnceAndPollingGoesOn) {
    auto client = loggedInClient();
    answer(kLastEvents, "[]");
    timers->advance(QVMHClient::kPollAfterLastEvents);
    manager->heard.clear();
    fail(kLastEvents);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 0"}));
    EXPECT_EQ(sentTo("/qvnvr/devices"), 1);
    timers->advance(QVMHClient::kLoginRetryDelay);
    EXPECT_EQ(sentTo("/qvnvr/devices"), 2) << "a login 9 s after going offline";
    fail("/qvnvr/devices");

    timers->advance(QVMHClient::kPollAfterFailure - QVMHClient::kLoginRetryDelay - 1ms);
    EXPECT_EQ(sentTo(kLastEvents), 2);
    timers->advance(1ms);
    EXPECT_EQ(sentTo(kLastEvents), 3);
    fail(kLastEvents);
    expectNextAfter(QVMHClient::kPollAfterFailure, kLastEvents);
    fail(kLastEvents);
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 0"})) << "offline is told once";

    // The first answer after the offline time brings it back.
    expectNextAfter(QVMHClient::kPollAfterFailure, kLastEvents);
    answer(kLastEvents, "[]");
    EXPECT_EQ(manager->heard, (std::vector<std::string>{"online 0", "online 1"}));
}

TEST_F(RecorderClientEvents, TheLocalRecordersRejectionIsReportedAs401WithoutALogin) {
    struct Case {
        const char* name;
        const char* mark;
        int status;
        std::vector<std::string> heard;
        int logins;
    };
    const Case cases[] = {
        {"local, 401", "local", 401, {"online 401", "online 401"}, 1},
        {"local, 500", "local", 500, {"online 0"}, 2},
        {"remote, 401", "", 401, {"online 0"}, 2},
    };
    for (const Case& k : cases) {
        loaders->made.clear();
        auto client = loggedInClient();
        client->setParamValue(ParamName::L, k.mark);
        answer(kLastEvents, "[]");
        timers->advance(QVMHClient::kPollAfterLastEvents);
        manager->heard.clear();
        fail(kLastEvents, k.status);
        EXPECT_EQ(client->getParamValue(QVMHClient::kOnlineState), "0") << k.name;
        timers->advance(QVMHClient::kPollAfterFailure);
        fail(kLastEvents, k.status);
        EXPECT_EQ(manager->heard, k.heard) << k.name;
        EXPECT_EQ(client->getParamValue(QVMHClient::kOnlineState), "0") << k.name;
        EXPECT_EQ(sentTo("/qvnvr/devices"), k.logins) << k.name;
        client->deleteContainer();
        timers->advance(QVMHClient::kPollAfterFailure);
    }
}

TEST_F(RecorderClientEvents, ThePollEndsWithTheContainer) {
    auto client = loggedInClient();
    answer(kLastEvents, list({event(5, 3000, 7)}));
    client->deleteContainer();
    const std::size_t made = loaders->made.size();
    timers->advance(QVMHClient::kPollAfterLastEvents * 3);
    EXPECT_EQ(loaders->made.size(), made);
    EXPECT_EQ(timers->pendingCount(), 0u);

    // A reply that arrives after the client went delivers nothing.
    auto other = loggedInClient();
    const auto pending = only(kLastEvents);
    other.reset();
    ASSERT_NE(pending, nullptr);
    manager->heard.clear();
    pending->completeWith(bytes(list({event(6, 3000, 7)})));
    EXPECT_TRUE(manager->heard.empty());
}

}  // namespace
