#include "viewer/log/Logger.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "QVLib/Services/AppInfo.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "viewer/support/AppInformation.h"

namespace {

using Viewer::Logger;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every test starts from a fresh sink whose system-log lines it sees.
class LoggerTest : public ::testing::Test {
  protected:
    // What the program names itself in the mail and the form.
    static Viewer::ReportSettings demoSettings() {
        Viewer::ReportSettings s;
        s.productName = "Demo 2.1";
        s.productVersion = "2.1";
        return s;
    }
    void SetUp() override {
        install([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            systemLog_.push_back(line);
        });
        log_->setReportSettings(demoSettings());
        log_->setDelegate(nullptr);
        log_->setAlertPanel({});
        log_->setUrlOpener({});
    }
    void TearDown() override { QVLib::setLogSink(nullptr); }
    // A new sink for the log, which the core's log calls end in, as the
    // program sets it up.
    void install(QVLib::DefaultLogSink::SystemLogWriter writer) {
        const auto sink = Logger::makeSink(std::move(writer));
        log_->setSink(sink);
        QVLib::setLogSink(sink);
    }
    std::vector<std::string> systemLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        return systemLog_;
    }
    QTemporaryDir dir_;
    std::shared_ptr<Logger> log_ = Logger::create();

  private:
    std::mutex mutex_;
    std::vector<std::string> systemLog_;
};

TEST_F(LoggerTest, KeepsTheNewestFiftyLinesInTheirFormats) {
    for (int i = 1; i <= 50; ++i) Logger::logErrorInt("/a/b/c/Camera.cpp", i, "line", i);
    EXPECT_EQ(log_->diagnosticsMessages().count('\n'), 50);
    EXPECT_TRUE(log_->diagnosticsMessages().contains("Camera.cpp(1): line + 1\n"));
    Logger::logError("/src/viewer/Tile.mm", 51, "stream lost", "camera 2");
    const QStringList lines = log_->diagnosticsMessages().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 50);
    EXPECT_TRUE(lines.front().endsWith(" Camera.cpp(2): line + 2")) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(" Tile.mm(51): stream lost + camera 2")) << lines.back().toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} Camera.cpp)")
                    .match(lines.front())
                    .hasMatch());
    Logger::logException("/x/Grid.cpp", 7, std::runtime_error("bad index"), "layout");
    EXPECT_TRUE(log_->diagnosticsMessages().endsWith(" Grid.cpp(7): ex: bad index + layout\n"));
    // The system log received every line, in the same order.
    const auto written = systemLog();
    ASSERT_EQ(written.size(), 52u);
    EXPECT_EQ(QString::fromStdString(written[50]), lines.back());
    EXPECT_EQ(Logger::shortFileName("/one/two/Three.cpp"), "Three.cpp");
    EXPECT_EQ(Logger::shortFileName("Plain.cpp"), "Plain.cpp");
}

TEST_F(LoggerTest, TheErrorReportTakesTheServerLogTailAndTheNewestCrashReport) {
    Logger::logError("/v/Login.cpp", 3, "login failed", "http://admin:hunter2@10.0.0.5/video");
    QByteArray log;
    for (int i = 1; i <= 1000; ++i) log += "server line " + QByteArray::number(i) + "\n";
    writeFile(dir_.filePath("error.log"), log);
    writeFile(dir_.filePath("QVNVR_2024-05-01-101010.crash"), "old crash");
    writeFile(dir_.filePath("QVNVR_2024-05-02-090000.crash"), "new crash password=topsecret");
    writeFile(dir_.filePath("QVNVR_2024-06-01-000000.txt"), "not a crash report");
    Viewer::ReportSettings s = demoSettings();
    s.serverErrorLog = dir_.filePath("error.log").toStdString();
    s.serverCrashFolder = dir_.path().toStdString();
    s.serverCrashPrefix = "QVNVR_";
    log_->setReportSettings(s);

    const QString report = log_->errorReport();
    EXPECT_TRUE(report.startsWith(log_->diagnosticsMessages().left(20)));
    const qsizetype logs = report.indexOf("\n\nServer logs:");
    ASSERT_GE(logs, 0);
    // The log's final line feed leaves an empty last line: 1000 lines and it.
    EXPECT_TRUE(report.contains("\n\nServer logs:\r\nserver line 702\r\n"));
    EXPECT_FALSE(report.contains("server line 701\r\n"));
    EXPECT_EQ(report.count("\r\nserver line"), 299);
    EXPECT_TRUE(
        report.contains("\r\nserver line 1000\r\n\n\nServer crash report: QVNVR_2024-05-02-090000.crash\r\n"
                        "new crash password=***\r\n"));
    EXPECT_FALSE(report.contains("old crash"));
    // Nothing secret leaves the machine.
    EXPECT_FALSE(report.contains("hunter2"));
    EXPECT_FALSE(report.contains("topsecret"));

    writeFile(dir_.filePath("error.log"), QByteArray("a\nb\nc\nd\ne\nf\ng\nh\ni\nj"));
    EXPECT_TRUE(log_->errorReport().contains(
        "Server logs:\r\na\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\n\nServer"));
    s.serverErrorLog = dir_.filePath("missing.log").toStdString();
    s.serverCrashFolder.clear();
    log_->setReportSettings(s);
    EXPECT_EQ(log_->errorReport(), log_->diagnosticsMessages().replace("hunter2", "***"));
}

// Lines of every level from info up, tagged or not, still make the report,
// in the order they were logged; debug lines stay out of it.
TEST_F(LoggerTest, TheErrorReportCollectsEveryLevelledLine) {
    Logger::log(QVLib::LogLevel::Info, QVLib::LogTag::Viewer, "/v/Display.cpp", 1,
                "display 0x0 200x100, ori 0", "");
    Logger::log(QVLib::LogLevel::Warning, QVLib::LogTag::Platform, "/p/Settings.cpp", 2,
                "the settings file is damaged", "/x/qvviewer.conf");
    Logger::log(QVLib::LogLevel::Debug, QVLib::LogTag::Viewer, "/v/Display.cpp", 3, "detail", "");
    Logger::logException(QVLib::LogTag::Events, "/e/List.cpp", 4, std::runtime_error("bad row"),
                         "table value");
    Logger::logError("/v/Login.cpp", 5, "login failed", "http://admin:hunter2@10.0.0.5/");
    QVLib::logError(QVLib::LogTag::Viewer, "/v/Manager.cpp", 6, "missing camera type", "Acme");

    const QStringList lines = log_->errorReport().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << log_->errorReport().toStdString();
    EXPECT_TRUE(lines[0].endsWith(" info [viewer] Display.cpp(1): display 0x0 200x100, ori 0 + "));
    EXPECT_TRUE(
        lines[1].endsWith(" warning [platform] Settings.cpp(2): the settings file is damaged + "
                          "/x/qvviewer.conf"));
    EXPECT_TRUE(lines[2].endsWith(" error [events] List.cpp(4): ex: bad row + table value"));
    EXPECT_TRUE(lines[3].endsWith(" Login.cpp(5): login failed + http://admin:***@10.0.0.5/"));
    EXPECT_FALSE(lines[3].contains("error"));
    EXPECT_TRUE(lines[4].endsWith(" error [viewer] Manager.cpp(6): missing camera type + Acme"));
    EXPECT_EQ(systemLog().size(), 5u);
}

TEST_F(LoggerTest, TheSupportMailCarriesTheNameAndTheReport) {
    Viewer::ReportSettings s = demoSettings();
    s.supportEmail = "help@example.org";
    log_->setReportSettings(s);
    Logger::logError("/v/A.cpp", 1, "cats & dogs", "a?b#c");
    const QUrl url = log_->supportMailUrl();
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "help@example.org");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Demo 2.1");
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    EXPECT_TRUE(body.startsWith("\n\nHere are the most recent log messages:\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("cats _AMP_ dogs + a?b#c")) << body.toStdString();

    QUrl opened;
    log_->setUrlOpener([&](const QUrl& u) { opened = u; });
    log_->sendSupportEmail();
    EXPECT_EQ(opened, url);
}

TEST_F(LoggerTest, TheSupportFormHasSixPartsBetweenItsBoundaries) {
    EXPECT_FALSE(log_->postErrorReportRequest()) << "no address, no form";
    writeFile(dir_.filePath("Brevanto 5_2024-01-01.crash"), "client crash token=abc123");
    Viewer::ReportSettings s = demoSettings();
    s.supportFormUrl = QUrl("https://support.example.org/store/index.php/support/createTicket");
    s.clientCrashFolder = dir_.path().toStdString();
    s.clientCrashPrefix = "Brevanto 5_";
    log_->setReportSettings(s);
    Logger::logError("/v/A.cpp", 1, "x", "y");
    const auto form = log_->postErrorReportRequest();
    ASSERT_TRUE(form);
    const QByteArray boundary = Logger::kFormBoundary;
    EXPECT_EQ(form->request.header(QNetworkRequest::ContentTypeHeader).toByteArray(),
              "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(form->request.url(), s.supportFormUrl);
    EXPECT_EQ(form->request.transferTimeout(), 60000);
    EXPECT_TRUE(form->body.startsWith("--" + boundary + "\r\n"));
    EXPECT_TRUE(form->body.endsWith("\r\n--" + boundary + "--"));
    qsizetype at = 0;
    for (const char* name : {"product", "productVersion", "os", "osVersion", "userAgent", "log"}) {
        const QByteArray head =
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        const qsizetype found = form->body.indexOf(head, at);
        ASSERT_GE(found, at) << name;
        at = found + head.size();
    }
    EXPECT_TRUE(form->body.contains("name=\"product\"\r\n\r\nDemo 2.1\r\n"));
    EXPECT_TRUE(form->body.contains("name=\"productVersion\"\r\n\r\n2.1\r\n"));
    EXPECT_TRUE(QRegularExpression(R"(name="osVersion"\r\n\r\n\d+\.\d+\.\d+\r\n)")
                    .match(QString::fromUtf8(form->body))
                    .hasMatch());
    EXPECT_TRUE(form->body.contains(
        "\n\nClient crash report: " + dir_.filePath("Brevanto 5_2024-01-01.crash").toUtf8() +
        "\r\nclient crash token=***\r\n"));
}

struct RecordingDelegate : Viewer::LoggerDelegate {
    bool handles = true;
    int alerts = 0;
    QString title, message, comment, url;
    bool loggerAlert(QVLib::Container*, const QString& t, const QString& m, const QString& c,
                     const QString& u) override {
        if (!handles) return false;
        ++alerts;
        title = t, message = m, comment = c, url = u;
        return true;
    }
};

TEST_F(LoggerTest, AnExcerptKeepsShortTextsAndCutsLongOnesWholeCharacters) {
    EXPECT_EQ(Logger::excerpt("short", 10), "short");
    EXPECT_EQ(Logger::excerpt("0123456789", 10), "0123456789");
    EXPECT_EQ(Logger::excerpt("0123456789ab", 10), QString::fromUtf8("0123456789\u2026 (2 more characters)"));
    // A character outside the basic plane is two UTF-16 units: never halved.
    const QString emoji = QString::fromUtf8("abc\U0001F600def");
    EXPECT_EQ(Logger::excerpt(emoji, 4), QString::fromUtf8("abc\u2026 (5 more characters)"));

    // What an alert shows and logs is cut the same way.
    auto delegate = std::make_shared<RecordingDelegate>();
    log_->setDelegate(delegate);
    const QString huge(1 << 20, u'x');
    log_->alertError("/v/Client.cpp", 12, nullptr, "Error", huge, huge, QString());
    EXPECT_EQ(delegate->message, Logger::excerpt(huge));
    EXPECT_EQ(delegate->comment, Logger::excerpt(huge));
    const QString line = log_->diagnosticsMessages().split(u'\n', Qt::SkipEmptyParts).last();
    EXPECT_LT(line.size(), 3 * Logger::kMaxAlertTextChars);
}

TEST_F(LoggerTest, AlertsGoToTheDelegateOrElseToThePanel) {
    int panels = 0;
    std::function<void(bool)> answer;
    QString reportButton, closeButton;
    log_->setAlertPanel([&](const QString&, const QString&, const QString& report, const QString& close,
                            std::function<void(bool)> a) {
        ++panels;
        reportButton = report;
        closeButton = close;
        answer = std::move(a);
    });
    int mails = 0;
    log_->setUrlOpener([&](const QUrl&) { ++mails; });

    auto delegate = std::make_shared<RecordingDelegate>();
    log_->setDelegate(delegate);
    log_->alertError("/v/Client.cpp", 9, nullptr, "Login failed", "wrong password", QString(), QString());
    EXPECT_EQ(delegate->alerts, 1);
    EXPECT_EQ(delegate->comment, "");
    EXPECT_EQ(panels, 0);
    EXPECT_TRUE(
        log_->diagnosticsMessages().endsWith("Client.cpp(9): alert: Login failed + wrong password + \n"));

    delegate->handles = false;  // a delegate that does not show alerts
    log_->alertError("/v/Client.cpp", 10, nullptr, "Login failed", "again", "c", "u");
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(reportButton, "Report error");
    EXPECT_EQ(closeButton, "Close");
    answer(false);
    EXPECT_EQ(mails, 0) << "the close button does nothing more";
    log_->setDelegate(nullptr);
    log_->alertError("/v/Client.cpp", 11, nullptr, "t", "m", "c", "u");
    EXPECT_EQ(panels, 2);
    answer(true);
    EXPECT_EQ(mails, 1) << "Report error opens the support mail";
}

// Two viewers (or two tests) in one process each have their own log: an
// alert reaches only the delegate and panel of the log it was raised on, and
// each report holds only the lines of its own sink.
TEST_F(LoggerTest, EachLogHasItsOwnDelegatePanelAndLines) {
    const std::shared_ptr<Logger> other = Logger::create();
    auto mine = std::make_shared<RecordingDelegate>();
    auto theirs = std::make_shared<RecordingDelegate>();
    log_->setDelegate(mine);
    other->setDelegate(theirs);
    int otherPanels = 0;
    other->setAlertPanel([&](const QString&, const QString&, const QString&, const QString&,
                             std::function<void(bool)>) { ++otherPanels; });

    other->alertError("/v/Client.cpp", 20, nullptr, "Other", "for the other log", QString(), QString());
    EXPECT_EQ(mine->alerts, 0);
    EXPECT_EQ(theirs->alerts, 1);
    EXPECT_EQ(theirs->message, "for the other log");
    log_->alertError("/v/Client.cpp", 21, nullptr, "Mine", "for this log", QString(), QString());
    EXPECT_EQ(mine->alerts, 1);
    EXPECT_EQ(theirs->alerts, 1);
    EXPECT_EQ(otherPanels, 0);

    // The other log has no sink: its report has no lines, while this one's
    // sink got both alerts' lines through the core's log.
    EXPECT_EQ(other->diagnosticsMessages(), "");
    EXPECT_TRUE(log_->diagnosticsMessages().contains("Client.cpp(20): alert: Other + for the other log + "));
    EXPECT_TRUE(log_->diagnosticsMessages().contains("Client.cpp(21): alert: Mine + for this log + "));

    // Without a log an alert is only its line.
    Viewer::raiseAlert(nullptr, "/v/Client.cpp", 22, nullptr, "Nobody", "shown", QString(), QString());
    EXPECT_EQ(mine->alerts, 1);
    EXPECT_TRUE(log_->diagnosticsMessages().endsWith("Client.cpp(22): alert: Nobody + shown + \n"));
}

// The panel's answer may come after its log is gone (the user answers later):
// then "Report error" does nothing.
TEST_F(LoggerTest, APanelAnsweredAfterItsLogIsGoneDoesNothing) {
    int mails = 0;
    std::function<void(bool)> answer;
    {
        const std::shared_ptr<Logger> gone = Logger::create();
        gone->setAlertPanel([&](const QString&, const QString&, const QString&, const QString&,
                                std::function<void(bool)> a) { answer = std::move(a); });
        gone->setUrlOpener([&](const QUrl&) { ++mails; });
        gone->alertError("/v/Client.cpp", 30, nullptr, "t", "m", QString(), QString());
    }
    ASSERT_TRUE(answer);
    answer(true);
    EXPECT_EQ(mails, 0);
}

TEST_F(LoggerTest, LinesReachASyslogSocket) {
    const std::string path = dir_.filePath("log.sock").toStdString();
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    install(Viewer::syslogSocketWriter(path, "qvviewer"));
    Logger::logError("/v/Net.cpp", 42, "connect failed", "camera 3");
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    const std::string datagram(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(datagram.rfind("<11>qvviewer: ", 0), 0u) << datagram;
    EXPECT_NE(datagram.find(" Net.cpp(42): connect failed + camera 3"), std::string::npos) << datagram;
    // Without a listener the line is dropped and logging goes on.
    install(Viewer::syslogSocketWriter(dir_.filePath("none.sock").toStdString(), "qvviewer"));
    Logger::logError("/v/Net.cpp", 43, "still", "logging");
    EXPECT_TRUE(log_->diagnosticsMessages().endsWith("Net.cpp(43): still + logging\n"));
}

// The support form posted to a real HTTP server, whose own multipart reader
// must find the six fields.
class LoggerPeer : public LoggerTest {};

TEST_F(LoggerPeer, PostedFormIsReadByAnHttpServer) {
    QV_REQUIRE_PROGRAMS("python3");
    const QString output = dir_.filePath("form.json");
    QVTest::PeerProcess peer(
        {QVTest::kPython, QVTest::peerScript("form_recorder_peer.py"), "0", output.toStdString()},
        QVTest::PeerPort::Reported);
    ASSERT_GT(peer.port(), 0);
    Viewer::ReportSettings s = demoSettings();
    s.supportFormUrl =
        QUrl(QString("http://127.0.0.1:%1/store/index.php/support/createTicket").arg(peer.port()));
    log_->setReportSettings(s);
    Logger::logError("/v/A.cpp", 1, "report me", "Authorization: Basic YWRtaW46c2VjcmV0");

    QNetworkAccessManager manager;
    QNetworkReply* reply = log_->postErrorReport(manager);
    ASSERT_NE(reply, nullptr);
    QElapsedTimer waited;
    waited.start();
    while (!reply->isFinished() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), "ticket created");
    reply->deleteLater();

    QFile f(output);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject recorded = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(recorded["path"].toString(), "/store/index.php/support/createTicket");
    EXPECT_TRUE(recorded["defects"].toArray().isEmpty());
    const QJsonArray fields = recorded["fields"].toArray();
    ASSERT_EQ(fields.size(), 6);
    const char* names[] = {"product", "productVersion", "os", "osVersion", "userAgent", "log"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fields[i].toArray()[0].toString(), names[i]);
    EXPECT_EQ(fields[0].toArray()[1].toString(), "Demo 2.1");
    const QString logField = fields[5].toArray()[1].toString();
    EXPECT_TRUE(logField.contains("A.cpp(1): report me + Authorization: Basic ***"))
        << logField.toStdString();
    EXPECT_FALSE(logField.contains("YWRtaW46c2VjcmV0"));
}

}  // namespace
