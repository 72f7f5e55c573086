// The slow-client attack with the deadlines the service really uses: the
// viewer is answered all along, and a connection that says
// nothing is closed at the real first-byte deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <vector>

#include "QVLib/Util/OpenFileLimit.h"
#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"
#include "server/unit/SlowAttack.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace QVLib::HttpServer;
using namespace std::chrono_literals;

TEST(SlowClientsRealTime, ViewerIsAnsweredWhileTheDeadlinesRun) {
    QVLib::Util::raiseOpenFileLimit();
    QVLib::Testing::ScopedLogCapture log;
    QVTest::TestListener listener(std::make_shared<ConnectionFactory>());
    QVTest::SlowAttack attack(listener.port, {"127.0.0.1"}, 400,
                              "GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\n");
    // A few silent connections from an address under its cap: only the
    // first-byte deadline ends them.
    const auto start = std::chrono::steady_clock::now();
    auto silent = std::async(std::launch::async, [&] {
        std::vector<std::unique_ptr<QVTest::Client>> clients;
        for (int i = 0; i < 5; ++i)
            clients.push_back(std::make_unique<QVTest::Client>(listener.port, 15000, 0, "127.0.0.3"));
        for (auto& client : clients) EXPECT_EQ(client->readToEnd(), "");
        return std::chrono::steady_clock::now() - start;
    });

    const auto times = QVTest::keepAsking(
        12s, 200ms,
        [&] {
            QVTest::Client client(listener.port, 10000);
            return client.connected &&
                   client.write("GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
                   client.readToEnd() ==
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                       "2\r\nConnection: "
                       "close\r\n\r\n{}";
        },
        99999ms);
    attack.stop();
    // The viewer shares its address with the attack, whose connections drop
    // the oldest pending ones of that address, so now and then one of its
    // requests is dropped before it is read (as in the unit test). It is not
    // locked out: nearly every request is answered, and each answer comes
    // within three seconds however loaded the machine, while a locked-out
    // viewer (no answer until a deadline frees a place, 5 s and more) fails.
    std::vector<std::chrono::milliseconds> answered;
    std::copy_if(times.begin(), times.end(), std::back_inserter(answered),
                 [](auto t) { return t < 99999ms; });
    EXPECT_GE(answered.size() * 10, times.size() * 9) << times.size() << " requests";
    ASSERT_FALSE(answered.empty());
    EXPECT_LT(*std::max_element(answered.begin(), answered.end()), 3000ms) << times.size() << " requests";

    const auto closedAfter = silent.get();
    EXPECT_GE(closedAfter, ConnectionSettings::kFirstByteTimeout);
    EXPECT_LT(closedAfter, ConnectionSettings::kHeadTimeout);
}
