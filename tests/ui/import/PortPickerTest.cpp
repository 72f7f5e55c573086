#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/OpenFileLimit.h"
#include "support/DescriptorLimit.h"
#include "platform/core/Timers.h"
#include "LocalResponders.h"
#include "ui/import/QVImportPortPicker.h"

using QVTest::LocalResponders;
using Ui::Import::QVImportPortPicker;

namespace {

QVImportPortPicker::Options narrow(int first, int last) {
    QVImportPortPicker::Options o;
    o.firstPort = first;
    o.lastPort = last;
    o.spacing = std::chrono::milliseconds(1);
    o.probeTimeout = std::chrono::milliseconds(10000);
    return o;
}

class PortScan : public ::testing::Test {
  protected:
    Platform::QtTimerService timers_{QVLib::makeSystemClock()};
};

TEST_F(PortScan, ListsOnlyPortsThatAnswerLikeARecorder) {
    LocalResponders ports(8);
    ASSERT_TRUE(ports.ok());
    const int b = ports.base();
    ports.answer(0, 200, "application/json",
                 R"({"id":"rec-1","friendlyVersion":"6.2","modelName":"Brevanto","cameras":"4"})");
    ports.answer(1, 200, "text/html", "<html><body>It works</body></html>");
    ports.answer(2, 200, "application/json", R"({"id":"rec-2","friendlyVersion":"5.0"})");
    ports.answer(3, 200, "application/json", R"({"id":"rec-3","modelName":"No version"})");
    ports.answer(4, 401, "text/html", "<html>denied</html>", QVTest::kRecorderChallenge);
    ports.answer(5, 401, "text/html", "<html>denied</html>", "WWW-Authenticate: Basic realm=\"router\"");
    ports.answer(6, 200, "application/json", R"(["id","friendlyVersion"])");
    ports.close(7);  // refuses

    // The scan covers base+1 .. base+7: the recorder at base is below it.
    QVImportPortPicker picker(timers_, narrow(b + 1, b + 7));
    QSignalSpy finished(&picker, &QVImportPortPicker::scanFinished);
    picker.findViewers();
    EXPECT_EQ(picker.status(), "Scanning for Trevalo Port...");
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(picker.status(), "Scanning is complete.");
    EXPECT_EQ(picker.scanProgress(), 1000);

    std::vector<int> found;
    for (const auto& [port, reply] : picker.results()) found.push_back(port);
    EXPECT_EQ(found, (std::vector<int>{b + 2, b + 4}));
    QTableWidget* table = picker.table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "5.0");
    EXPECT_EQ(table->item(0, 1)->text(), QString::number(b + 2));
    EXPECT_EQ(table->item(1, 0)->text(), QVImportPortPicker::kSignInNeeded);
    EXPECT_EQ(QVImportPortPicker::applicationText(
                  {{"id", "x"}, {"friendlyVersion", "6.2"}, {"modelName", "Brevanto"}}),
              "Brevanto 6.2");

    EXPECT_EQ(picker.getCurrentPort(), 0);
    table->selectRow(1);
    EXPECT_EQ(picker.getCurrentPort(), b + 4);

    // Coming back to the page starts nothing new and keeps the results.
    picker.findViewers();
    EXPECT_FALSE(picker.isScanning());
    EXPECT_EQ(picker.results().size(), 2u);
    EXPECT_EQ(picker.status(), "Scanning is complete.");
}

TEST_F(PortScan, StoppedScanEndsWithTheProbesInFlight) {
    // A hundred ports of the test's own, so the scan knocks on no other
    // test's server.
    LocalResponders ports(100);
    ASSERT_TRUE(ports.ok());
    QVImportPortPicker picker(timers_, narrow(ports.base(), ports.base() + 99));
    picker.findViewers();
    EXPECT_TRUE(picker.isScanning());
    picker.setStopped(true);
    // The 40 probes in flight answer; no other starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.scanProgress() == 400; }, 30000));
    QTest::qWait(50);
    EXPECT_EQ(picker.scanProgress(), 400);
    EXPECT_NE(picker.status(), "Scanning is complete.");
}

// The answers a probe reads: framed by length, chunks or the end of the
// connection, and refused when broken or too large.
TEST(PortProbeAnswer, ReadsWhatArrivedAsFarAsItGoes) {
    using Answer = QVImportPortPicker::Answer;
    const QByteArray big(QVImportPortPicker::kMaxReplyBytes + 1, 'x');
    const struct {
        const char* name;
        QByteArray bytes;
        bool ended;
        Answer::State state;
        int status;
        QByteArray body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n{}{}", false, Answer::kComplete, 200, "{}{}"},
        {"length, more to come", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n{}", false, Answer::kIncomplete,
         0, ""},
        {"length, cut short", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n{}", true, Answer::kBad, 0, ""},
        {"to the end", "HTTP/1.0 404 Not Found\r\n\r\nnone", true, Answer::kComplete, 404, "none"},
        {"to the end, open", "HTTP/1.0 404 Not Found\r\n\r\nnone", false, Answer::kIncomplete, 0, ""},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\n{\"\r\n3\r\nid\"\r\n0\r\nT: "
         "1\r\n\r\n",
         false, Answer::kComplete, 200, "{\"id\""},
        {"chunked, last chunk pending", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n",
         false, Answer::kIncomplete, 0, ""},
        {"chunk without its line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}}\r\n0\r\n\r\n", false, Answer::kBad, 0,
         ""},
        {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         Answer::kBad, 0, ""},
        {"chunk above the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFF\r\n", false,
         Answer::kBad, 0, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false,
         Answer::kBad, 0, ""},
        {"length above the limit", "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n", false, Answer::kBad, 0,
         ""},
        {"body above the limit", "HTTP/1.1 200 OK\r\n\r\n" + big, false, Answer::kBad, 0, ""},
        {"head above the limit", "HTTP/1.1 200 OK\r\nX: " + big, false, Answer::kBad, 0, ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, Answer::kBad, 0, ""},
        {"header without a name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", true, Answer::kBad, 0, ""},
        {"silence, then the end", "", true, Answer::kBad, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = QVImportPortPicker::readAnswer(c.bytes, c.ended);
        EXPECT_EQ(answer.state, c.state);
        if (c.state != Answer::kComplete) continue;
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
    const Answer login = QVImportPortPicker::readAnswer(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"a\"\r\n"
        "www-authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n",
        false);
    EXPECT_EQ(login.state, Answer::kComplete);
    EXPECT_EQ(login.challenge, "Digest realm=\"a\", Basic realm=\"b\"");
}

// This process's TCP sockets connected to a port in [first, last] from a
// port outside it: the scan's side of its probes.
int scanSockets(int first, int last) {
    std::set<std::string> ours;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry->path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0) ours.insert(target.substr(8, target.size() - 9));
    }
    // Out of descriptors itself: the count cannot be taken.
    if (error) return -1;
    const auto portOf = [](const std::string& address) {
        return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    std::ifstream table("/proc/self/net/tcp");
    if (!table) return -1;
    std::string line;
    std::getline(table, line);  // the heading
    // By inode: a table read while others' connections come and go may
    // list one twice.
    std::set<std::string> counted;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const int from = portOf(local);
        const int to = portOf(remote);
        if (ours.count(inode) != 0 && to >= first && to <= last && (from < first || from > last))
            counted.insert(inode);
    }
    return static_cast<int>(counted.size());
}

// Ports that keep their connections open and ports that accept and never
// answer, with the open-file limit low: the scan never holds more sockets
// than its bound, leaves none behind, and a recording writing meanwhile
// loses nothing.
TEST_F(PortScan, HoldsNoMoreSocketsThanItsBoundWhileARecordingWrites) {
#if defined(QV_SANITIZE_ADDRESS)
    GTEST_SKIP() << "the sanitizer's runtime needs free descriptors";
#endif
    constexpr int kPorts = 3 * QVImportPortPicker::kParallelProbes;
    LocalResponders ports(kPorts);
    ASSERT_TRUE(ports.ok());
    const int first = ports.base();
    const int last = first + kPorts - 1;
    for (int i = 0; i < kPorts; ++i) {
        if (i % 4 < 2)
            ports.answerAndKeepOpen(i);
        else if (i % 4 == 2)
            ports.neverAnswer(i);
        else
            ports.close(i);
    }
    QTemporaryDir movies;
    ASSERT_TRUE(movies.isValid());
    constexpr std::size_t kReserve = 8;
    ASSERT_EQ(QVLib::Util::holdDescriptorReserve(kReserve), kReserve);
    // Room for every probe in flight at both its ends, and a little more.
    QVTest::SoftFileLimit limit(static_cast<rlim_t>(QVTest::lowestFreeDescriptor()) +
                                2 * QVImportPortPicker::kParallelProbes + 32);
    ASSERT_TRUE(limit.ok);

    // The recording: pieces written and synced one after another.
    std::atomic<bool> recording{true};
    std::atomic<int> written{0};
    std::atomic<int> failed{0};
    std::thread recorder([&] {
        const std::string folder = movies.path().toStdString();
        const std::string piece(4096, 'm');
        while (recording) {
            const std::string path = folder + "/piece" + std::to_string(written % 8) + ".mov";
            const int fd =
                QVLib::Util::openDrawingOnReserve(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const bool ok = fd >= 0 &&
                            ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size()) &&
                            ::fdatasync(fd) == 0;
            if (fd >= 0) ::close(fd);
            ++(ok ? written : failed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    QVImportPortPicker::Options options = narrow(first, last);
    options.probeTimeout = std::chrono::milliseconds(500);
    QVImportPortPicker picker(timers_, options);
    int most = 0;
    int uncounted = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const int now = scanSockets(first, last);
        most = std::max(most, now);
        uncounted += now < 0;
    });
    sampler.start(2);
    QSignalSpy finished(&picker, &QVImportPortPicker::scanFinished);
    picker.findViewers();
    const bool done = finished.wait(60000);
    sampler.stop();
    // However loaded the machine, the recording has written something.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (written + failed == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recording = false;
    recorder.join();
    limit.restore();
    QVLib::Util::holdDescriptorReserve(0);

    ASSERT_TRUE(done);
    EXPECT_EQ(picker.scanProgress(), 1000);
    EXPECT_TRUE(picker.results().empty());
    EXPECT_GT(most, 0);
    EXPECT_EQ(uncounted, 0);
    EXPECT_LE(most, QVImportPortPicker::kParallelProbes);
    // Nothing is left open once the answers are in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scanSockets(first, last) == 0; }, 5000))
        << scanSockets(first, last) << " sockets left";
    EXPECT_GT(written.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
